#include "procedure/run.h"

#include <sys/time.h>

#include <ctime>
#include <exception>
#include <memory>
#include <optional>

#include "host/globals.h"
#include "host/layouts.h"
#include "procedure/master_data.h"
#include "procedure/progress.h"
#include "procedure/routing.h"
#include "procedure/text_file.h"
#include "report/report.h"
#include "report/statement.h"
#include "schedule/schedule.h"
#include "schedule/state.h"

namespace kolva::procedure {

ClockReading systemClock() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const std::time_t seconds = tv.tv_sec;
    std::tm local{};
    localtime_r(&seconds, &local);
    ClockReading r;
    r.date = host::dayFromCivil({local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                 static_cast<unsigned>(local.tm_mday)});
    r.time = host::timeOfDay(local.tm_hour, local.tm_min, local.tm_sec,
                             static_cast<int>(tv.tv_usec / 10000));
    return r;
}

namespace {

// The progress window of one call: released (taken off the screen) with the call, whether or not
// it was ever opened.
class ProgressWindow {
  public:
    explicit ProgressWindow(UserInterface& ui) : ui_(ui) {}
    ~ProgressWindow() { release(); }
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    void open(ProgressCounters& counters) {
        ui_.openProgress();
        open_ = true;
        counters.thermometer = 0;
        ui_.setProgressTitle("Generando Reporte");
        ui_.setProgressUserString("");
    }
    void release() {
        if (open_) ui_.closeProgress();
        open_ = false;
    }

  private:
    UserInterface& ui_;
    bool open_ = false;
};

// Everything one call creates, in the order of the preparation. The return step releases it in
// its own order (release()); the destructor covers the way out by an exception.
struct CallState {
    explicit CallState(UserInterface& ui) : progress(ui) {}
    ~CallState() { release(); }

    void release() {
        if (!schedule) return;
        schedule->var = {};  // the working-variable block
        report.release();    // the preview page list and its page images
        progress.release();  // the progress window
        report.close();      // the report
        schedule.reset();    // the statement buffer, QLI and QCP
    }

    std::int32_t returnCode = 0;
    bool printerChanged = false;  // set by the printer setup; only then is there anything to undo
    ProgressCounters counters;
    std::unique_ptr<schedule::ScheduleState> schedule = std::make_unique<schedule::ScheduleState>();
    report::ReportVariables rpt;
    report::Report report;
    ProgressWindow progress;
};

RunOutcome failed(UserInterface& ui, Status status) {
    ui.error(status.toString());
    return {RunResult::kFailed, std::move(status)};
}

// The main sequence. Returns how the call ended; the caller takes the return step.
RunOutcome mainSequence(const RunInputs& env, CallState& call) {
    host::ThreadHost& host = env.host;
    if (!host.db) return failed(env.ui, Status::Unavailable("no database is open on this thread"));
    // The host filled the loan's buffer byte by byte: a date that is no calendar date or a real
    // that is no number would be read as day 0 or carried into every amount.
    if (Status s = host::validate(host.msp); !s.ok()) return failed(env.ui, std::move(s));
    host::Database& db = *host.db;
    Status error;

    call.schedule->qli.free();

    // The reads of a run go in two read transactions, so that each takes the database's locks
    // once and sees one state of it: the master data, and after the dialog everything up to the
    // finished statement. Neither spans a window the user may keep open (the dialog, the preview).
    MasterData master = MasterData::kFailed;
    {
        host::ReadTransaction reading(db);
        master = readMasterData(host, env.ui, error);
    }
    switch (master) {
        case MasterData::kFound:
            break;
        case MasterData::kMissing:
            return {RunResult::kEarlyExit, {}};
        case MasterData::kFailed:
            return failed(env.ui, std::move(error));
    }

    const ClockReading now = env.clock ? env.clock() : systemClock();
    env.globals.fecha = now.date;
    env.globals.hora = now.time;

    if (env.deviceDialog) {
        env.deviceDialog(env.globals, env.printer);
    } else {
        env.globals.proceso.clear();
    }
    if (host::isBlank(env.globals.proceso)) return {RunResult::kEarlyExit, {}};

    host.globalRequest = 0;
    host.globalResponse = 0;

    setUpPrinter(env.globals, env.printer);
    call.printerChanged = true;
    // From here on the printer settings are changed; every way out puts them back.
    auto abandon = [&](RunOutcome outcome) {
        call.report.close();
        restorePrinter(env.globals, env.printer);
        return outcome;
    };

    std::optional<host::ReadTransaction> reading;
    reading.emplace(db);
    Result<std::int64_t> loans =
        env.loanCount ? Result<std::int64_t>(*env.loanCount) : db.count(host::kMsp);
    if (!loans.ok()) return abandon(failed(env.ui, loans.status()));
    const std::int64_t n = loans.value();
    startPhase(call.counters, n > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(n));

    call.progress.open(call.counters);

    report::ReportSetup setup = reportSetupFrom(env.globals, env.ui.showsPages());
    setup.pdfDrawing = env.pdfDrawing;
    setup.pdfLinks = env.printer.fileLinks;
    if (Status s = call.report.open(setup); !s.ok()) {
        return abandon(failed(env.ui, std::move(s)));
    }

    PhaseEvents events(env.ui, call.counters);
    if (Status s = schedule::projectInstallments(*call.schedule, host, events); !s.ok()) {
        if (s.code() == StatusCode::kEndRequested) {
            return abandon({RunResult::kEndRequested, std::move(s)});
        }
        return abandon(failed(env.ui, std::move(s)));
    }

    call.returnCode = 1;

    const std::size_t rows = call.schedule->qli.count();
    startPhase(call.counters, rows > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(rows));

    const report::StatementSources sources{env.globals, host.msp, host.emp,
                                           host.cmp,    host.fpf, host.mam};
    const report::ConceptLookup lookup = report::cptLookup(db, host.cpt);
    const report::ProgressStep step = [&](std::string_view title) { events.advance(title); };
    if (Status s = report::printStatement(call.report, sources, call.schedule->qli, call.rpt,
                                          call.schedule->var.idxfila, lookup, step);
        !s.ok()) {
        // A statement with missing pages is not a complete run.
        call.returnCode = 0;
        return abandon(failed(env.ui, std::move(s)));
    }

    reading.reset();
    if (Status s = routeOutput(call.report, env.globals, env.printer, env.ui, env.textFile,
                               env.pdfHandOver);
        !s.ok()) {
        env.ui.error(s.toString());
        call.returnCode = 0;
        const RunResult result =
            s.code() == StatusCode::kPrintFailed ? RunResult::kPrintFailed : RunResult::kFailed;
        return {result, std::move(s)};
    }
    return {RunResult::kCompleted, {}};
}

}  // namespace

RunOutcome runStatement(const RunInputs& in) {
    // The C library reads the time zone when it first needs it, under a lock of its own that
    // ThreadSanitizer cannot see; the clock and the PDF writer of runs on other threads may ask
    // for it at once. It is read here once, before the first run goes on.
    static const bool zoneRead = (::tzset(), true);
    (void)zoneRead;
    RunOutcome outcome;
    try {
        CallState call(in.ui);
        try {
            outcome = mainSequence(in, call);
        } catch (const std::exception& e) {
            outcome =
                failed(in.ui, Status::IoError(std::string("unexpected failure: ") + e.what()));
            call.returnCode = 0;
            if (call.printerChanged) restorePrinter(in.globals, in.printer);
        }
        // The return step.
        if (call.schedule) call.schedule->qli.free();
        in.host.globalResponse =
            static_cast<std::uint8_t>(call.returnCode != 0 ? call.returnCode : 2);
        call.release();
    } catch (...) {
        // Nothing thrown by a user interface or a dialog leaves the run.
        outcome = {RunResult::kFailed, Status::IoError("unexpected failure in the run")};
        in.host.globalResponse = 2;
    }
    return outcome;
}

}  // namespace kolva::procedure
