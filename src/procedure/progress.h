// The progress counters of the procedure and the operation that advances them. The counters are
// reset by the procedure at the start of each phase; every unit of work of a phase advances them
// once, and the user interface's bar is redrawn only when the value it shows changes, so a phase
// costs at most 101 redraws however many steps it has.
#pragma once

#include <cstdint>

#include "procedure/ui.h"

namespace kolva::procedure {

struct ProgressCounters {
    std::int32_t toprocess = 0;    // PROGRESS:TOPROCESS steps that make 100 per cent
    std::int32_t processed = 0;    // PROGRESS:PROCESSED steps advanced in this phase
    std::uint8_t percent = 0;      // PROGRESS:PERCENT 0..100
    std::uint8_t thermometer = 0;  // PROGRESS:THERMOMETER the value the bar shows
};

// Advance progress: counts one step; once the percentage has reached 100 nothing else changes for
// the rest of the phase. Otherwise the percentage is the integer quotient of 100 * processed by
// toprocess (cut, no floating point), capped at 100; when it differs from the thermometer, the
// thermometer takes it and `ui` redraws the bar. A phase with toprocess 0 or less has no
// percentage: the step is counted and nothing is shown or redrawn.
void advanceProgress(ProgressCounters& counters, UserInterface& ui);

// Starts a phase: processed and percent 0, toprocess `steps`. The thermometer keeps the value the
// bar shows, as the bar is not reset between phases.
void startPhase(ProgressCounters& counters, std::int32_t steps);

}  // namespace kolva::procedure
