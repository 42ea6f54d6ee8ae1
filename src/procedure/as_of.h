// --as-of (and the library's kolva_set_clock): the run's clock fixed, so that the same data and the
// same moment give the same statement (the header's Fecha and Hora and the PDF's creation date).
#pragma once

#include <string_view>

#include "host/status.h"
#include "procedure/run.h"

namespace kolva::procedure {

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" (a space may stand for the "T"): the
// date as a day number and the time of day (midnight when no time is given). Anything else, or a
// date or time that does not exist, is a usage error naming the text (its start, when long) and
// `what` gave it.
Result<ClockReading> parseAsOf(std::string_view text, std::string_view what = "--as-of");

// The run's clock for an --as-of value: a clock that always reads parseAsOf(text), or an empty
// clock (the machine's: runStatement reads systemClock) when `text` is empty.
Result<Clock> runClock(std::string_view text, std::string_view what = "--as-of");

}  // namespace kolva::procedure
