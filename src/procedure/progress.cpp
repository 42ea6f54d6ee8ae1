#include "procedure/progress.h"

namespace kolva::procedure {

void advanceProgress(ProgressCounters& counters, UserInterface& ui) {
    // The count is a long in the host; saturating keeps a phase of more than 2^31 steps defined.
    if (counters.processed < INT32_MAX) ++counters.processed;
    if (counters.percent >= 100) return;
    if (counters.toprocess <= 0) return;
    // Exact integer arithmetic: 7 steps of 700 give exactly 1.
    std::int64_t pct = static_cast<std::int64_t>(counters.processed) * 100 / counters.toprocess;
    if (pct > 100) pct = 100;
    if (pct < 0) pct = 0;
    counters.percent = static_cast<std::uint8_t>(pct);
    if (counters.percent != counters.thermometer) {
        counters.thermometer = counters.percent;
        ui.redrawProgress(counters.thermometer);
    }
}

void startPhase(ProgressCounters& counters, std::int32_t steps) {
    counters.processed = 0;
    counters.percent = 0;
    counters.toprocess = steps;
}

}  // namespace kolva::procedure
