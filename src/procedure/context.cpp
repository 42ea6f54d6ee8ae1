/*
 * Keeps the installed context, the last outcome and a count of outcomes in thread-local variables,
 * so runs on different threads do not see each other's. The printer settings are shared by the
 * whole process instead.
 */
#include "procedure/context.h"

#include <sys/time.h>

#include <ctime>

namespace kolva::procedure {

namespace {

thread_local RunContext tlsContext;
thread_local RunOutcome tlsOutcome;
thread_local std::uint64_t tlsRunSerial = 0;

}  // namespace

ClockReading systemClock() {
    timeval tv{};
    // Date and time come from this one reading, so they cannot fall on different sides of
    // midnight.
    gettimeofday(&tv, nullptr);
    const std::time_t seconds = tv.tv_sec;
    std::tm local{};
    localtime_r(&seconds, &local);
    ClockReading r;
    r.date = host::dayFromCivil({local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                 static_cast<unsigned>(local.tm_mday)});
    // Microseconds are cut to hundredths: 987654 gives 98.
    r.time = host::timeOfDay(local.tm_hour, local.tm_min, local.tm_sec,
                             static_cast<int>(tv.tv_usec / 10000));
    return r;
}

report::PrinterSettings& processPrinterSettings() {
    static report::PrinterSettings settings = report::defaultPrinterSettings();
    return settings;
}

// The old context is copied before the body overwrites it; nested scopes must therefore end in
// reverse order, on the same thread.
ScopedRunContext::ScopedRunContext(const RunContext& context) : previous_(tlsContext) {
    tlsContext = context;
}

ScopedRunContext::~ScopedRunContext() { tlsContext = previous_; }

const RunContext& currentRunContext() { return tlsContext; }

const RunOutcome& lastRunOutcome() { return tlsOutcome; }

namespace detail {
void setLastRunOutcome(RunOutcome outcome) {
    tlsOutcome = std::move(outcome);
    ++tlsRunSerial;
}
std::uint64_t runSerial() { return tlsRunSerial; }
}  // namespace detail

}  // namespace kolva::procedure
