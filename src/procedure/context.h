// What one call of KOLVA takes from the thread that runs it besides the host's own objects: the
// user interface, the clock, the print-setup globals and the platform's printer settings. A host
// installs a RunContext for the calling thread before it calls KOLVA (ScopedRunContext); without
// one, KOLVA uses the real clock, the process's globals and printer settings, and a user interface
// that writes to standard error (TerminalUserInterface with its defaults).
//
// After each call the outcome of the run is kept for the calling thread (lastRunOutcome), so that
// a host can tell a complete run from an early exit, an end requested at a stop message, a failure
// and a print job that failed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/date.h"
#include "host/globals.h"
#include "host/status.h"
#include "procedure/ui.h"
#include "report/printer.h"

namespace kolva::procedure {

// Today's day number and the current time of day.
struct ClockReading {
    host::DayNumber date = 0;
    host::TimeOfDay time = 0;
};
using Clock = std::function<ClockReading()>;

// The real clock: the local date and time of the machine.
ClockReading systemClock();

// The platform's printer settings of the process, as a report takes them over when it prints.
// Starts as report::defaultPrinterSettings() (read once, on first use).
report::PrinterSettings& processPrinterSettings();

struct RunContext {
    UserInterface* ui = nullptr;                 // null: the default terminal interface
    Clock clock;                                 // empty: systemClock
    host::ProcessGlobals* globals = nullptr;     // null: host::globals()
    report::PrinterSettings* printer = nullptr;  // null: processPrinterSettings()
    // Run at the start of each call once a database is known to be open, before anything is
    // read (a library host makes the Qt application here); an error ends the call as a failure.
    std::function<Status()> prepare;
};

// Installs `context` for the calling thread for the lifetime of this object; the previous one is
// put back afterwards. The pointed-to objects must outlive it.
class ScopedRunContext {
  public:
    explicit ScopedRunContext(const RunContext& context);
    ~ScopedRunContext();
    ScopedRunContext(const ScopedRunContext&) = delete;
    ScopedRunContext& operator=(const ScopedRunContext&) = delete;

  private:
    RunContext previous_;
};

// The context installed on the calling thread (all members null when none is).
const RunContext& currentRunContext();

enum class RunResult : unsigned char {
    kNotRun,        // KOLVA was not called on this thread yet
    kCompleted,     // complete run: GlobalResponse 1
    kEarlyExit,     // master data missing or the dialog not accepted: GlobalResponse 2
    kEndRequested,  // the user chose to end the program at a stop message
    kFailed,        // bad data or an unusable database; status says what
    kPrintFailed,   // the statement was built and routed but printing it failed
};

struct RunOutcome {
    RunResult result = RunResult::kNotRun;
    Status status;  // ok for kCompleted and kEarlyExit
};

// The outcome of the last call of KOLVA on the calling thread.
const RunOutcome& lastRunOutcome();

namespace detail {
void setLastRunOutcome(RunOutcome outcome);
// How many outcomes were set on the calling thread: tells a host layer whether a run ended since
// it last looked.
std::uint64_t runSerial();
}  // namespace detail

}  // namespace kolva::procedure
