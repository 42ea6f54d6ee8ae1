// --as-of: the run's clock fixed on the command line, so that the same data and the same moment
// give the same statement (the header's Fecha and Hora and the PDF's creation date).
#pragma once

#include <string_view>

#include "host/status.h"
#include "procedure/run.h"

namespace kolva::cli {

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" (a space may stand for the "T"): the
// date as a day number and the time of day (midnight when no time is given). Anything else, or a
// date or time that does not exist, is a usage error naming the text.
Result<procedure::ClockReading> parseAsOf(std::string_view text);

// The run's clock for an --as-of value: a clock that always reads parseAsOf(text), or an empty
// clock (the machine's, as RunContext takes it) when `text` is empty.
Result<procedure::Clock> runClock(std::string_view text);

}  // namespace kolva::cli
