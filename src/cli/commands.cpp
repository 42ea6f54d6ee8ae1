#include "cli/commands.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/batch_manifest.h"
#include "cli/cluster_share.h"
#include "cli/demo.h"
#include "cli/desktop.h"
#include "cli/schema_advice.h"
#include "cli/session.h"
#include "cli/terminal.h"
#include "host/atomic_file.h"
#include "host/layouts.h"
#include "procedure/as_of.h"
#include "procedure/loan.h"
#include "procedure/master_data.h"
#include "procedure/routing.h"
#include "procedure/run.h"
#include "procedure/terminal_ui.h"
#include "procedure/text_file.h"
#include "report/metrics.h"
#include "report/printer.h"
#include "report/schedule_format.h"
#include "schedule/schedule.h"

namespace kolva::cli {

namespace {

using procedure::RunResult;
using procedure::StopChoice;

StopChoice stopChoice(const std::string& onSqlError) {
    return onSqlError == "continue" ? StopChoice::kGoOn : StopChoice::kEnd;
}

constexpr std::string_view kEndedAtStop =
    "ended at the stop message of a failed SQL statement (--on-sql-error end)";

// Opens the command's database for the calling thread and loads the loan of `employee` / `loan`
// into MSP; a failure is reported on standard error and gives false.
bool openLoan(HostSession& session, const CommonOptions& common, std::string_view employee,
              std::string_view loan) {
    // The key fields' widths, said with the options that fill them.
    const std::tuple<const char*, std::string_view, const host::Field&> keys[] = {
        {"--employee", employee, host::msp::EMPLEADO}, {"--loan", loan, host::msp::N_PRESTAMO}};
    for (const auto& [option, value, field] : keys) {
        if (value.size() > field.capacity()) {
            reportError(std::string(option) + " \"" + std::string(value) + "\" is " +
                        std::to_string(value.size()) + " bytes long; it may have at most " +
                        std::to_string(field.capacity()));
            return false;
        }
    }
    if (Status s = session.openLoan(common.db, employee, loan); !s.ok()) {
        reportError(s.toString());
        return false;
    }
    return true;
}

// 15 significant digits with a ".", whatever the process locale.
std::string numberText(double v) {
    char buf[64];
    return std::string(buf,
                       std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15).ptr);
}

}  // namespace

void reportError(std::string_view text) {
    const std::string line = withHint(procedure::oneLine(text));
    std::fprintf(stderr, "kolva: error: %s\n", line.c_str());
}

ExitStatus exitFor(const Status& status) {
    return status.code() == StatusCode::kUsage ? ExitStatus::kUsage : ExitStatus::kFailure;
}

ExitStatus runInit(const InitOptions& options) {
    Result<std::unique_ptr<host::Database>> db = host::openDatabase(options.db, true);
    if (!db.ok()) {
        reportError(db.status().toString());
        return ExitStatus::kFailure;
    }
    if (Status s = db.value()->createSchema(); !s.ok()) {
        reportError(s.toString());
        return ExitStatus::kFailure;
    }
    if (options.demo) {
        if (Status s = addDemoCompany(*db.value()); !s.ok()) {
            reportError(s.toString());
            return ExitStatus::kFailure;
        }
    }
    std::printf("%s: schema ready%s\n", host::displayUrl(options.db).c_str(),
                options.demo ? ", demo company added" : "");
    return ExitStatus::kOk;
}

ExitStatus runLoans(const std::string& url) {
    Result<std::unique_ptr<host::Database>> db = openExisting(url);
    if (!db.ok()) {
        reportError(db.status().toString());
        return ExitStatus::kFailure;
    }
    Status sent;
    std::unique_ptr<host::Cursor> cursor = db.value()->execute(
        "SELECT EMPLEADO, N_PRESTAMO, DESCRIPCION, VALOR FROM MSP ORDER BY EMPLEADO, N_PRESTAMO",
        sent);
    if (!sent.ok()) {
        reportError(sent.toString());
        return ExitStatus::kFailure;
    }
    host::Record msp(host::kMsp);
    bool badRows = false;
    while (true) {
        Status s = cursor->fetch(msp);
        if (s.isNotFound()) break;
        if (s.code() == StatusCode::kInvalidData) {
            // A row that does not fit MSP is named; the others are listed all the same.
            reportError(s.toString());
            badRows = true;
            continue;
        }
        if (!s.ok()) {
            reportError(s.toString());
            return ExitStatus::kFailure;
        }
        std::printf("%s\t%s\t%s\t%s\n", std::string(msp.text(host::msp::EMPLEADO)).c_str(),
                    std::string(msp.text(host::msp::N_PRESTAMO)).c_str(),
                    std::string(msp.text(host::msp::DESCRIPCION)).c_str(),
                    numberText(msp.real(host::msp::VALOR)).c_str());
    }
    return badRows ? ExitStatus::kFailure : ExitStatus::kOk;
}

ExitStatus runSchedule(const ScheduleOptions& options) {
    HostSession session;
    if (!openLoan(session, options.common, options.employee, options.loan)) {
        return ExitStatus::kFailure;
    }
    host::ThreadHost& host = session.host();
    procedure::TerminalOptions termOptions;
    termOptions.onSqlError = stopChoice(options.common.onSqlError);
    HostTerminal ui(termOptions, options.employee, options.loan);

    auto state = std::make_unique<schedule::ScheduleState>();
    Status error;
    switch (procedure::buildLoanSchedule(host, ui, *state, {.explain = options.explain}, error)) {
        case procedure::MasterData::kFound:
            break;
        case procedure::MasterData::kMissing:
            return ExitStatus::kEarlyExit;
        case procedure::MasterData::kFailed:
            reportError(error.code() == StatusCode::kEndRequested ? std::string(kEndedAtStop)
                                                                  : error.toString());
            return ExitStatus::kFailure;
    }
    const std::string employee(host::rtrim(host.msp.text(host::msp::EMPLEADO)));
    const std::string loan(host::rtrim(host.msp.text(host::msp::N_PRESTAMO)));
    const std::vector<schedule::RowWhy>* why = options.explain ? &state->explanations : nullptr;
    std::string text;
    if (options.format == "json") {
        text = report::formatJson(employee, loan, state->qli, why);
    } else if (options.format == "csv") {
        text = report::formatCsv(state->qli);
    } else {
        text = report::formatTable(employee, loan, state->qli, why);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return ExitStatus::kOk;
}

namespace {

ExitStatus exitForOutcome(const procedure::RunOutcome& outcome) {
    switch (outcome.result) {
        case RunResult::kCompleted:
            return ExitStatus::kOk;
        case RunResult::kEarlyExit:
            return ExitStatus::kEarlyExit;
        case RunResult::kPrintFailed:
            return ExitStatus::kPrintFailed;
        case RunResult::kEndRequested:
            reportError(kEndedAtStop);
            return ExitStatus::kFailure;
        case RunResult::kFailed:
        case RunResult::kNotRun:
            return ExitStatus::kFailure;
    }
    return ExitStatus::kFailure;
}

// "Disco" and "MetaFile" write files named by --file; without one they have nowhere to go.
Status checkOutput(const OutputOptions& output) {
    if (output.file.empty() && (procedure::isDiscoDestination(output.dest) ||
                                procedure::isMetaFileDestination(output.dest))) {
        return Status::Usage("--dest " + output.dest + " needs --file");
    }
    return Status::Ok();
}

}  // namespace

ExitStatus runPrint(const PrintOptions& options) {
    const bool gui = options.ui == "gui";
    if (options.asOfGiven && options.asOf.empty()) {
        reportError("--as-of \"\" is empty: give YYYY-MM-DD[THH:MM[:SS]] or leave the option out");
        return ExitStatus::kUsage;
    }
    Result<procedure::Clock> clock = procedure::runClock(options.asOf);
    if (!clock.ok()) {
        reportError(clock.status().toString());
        return ExitStatus::kUsage;
    }
    // The desktop dialog asks for the file itself when the clerk keeps a destination that needs
    // one; the command line's answer must be complete.
    if (!gui) {
        if (Status s = checkOutput(options.output); !s.ok()) {
            reportError(s.toString());
            return exitFor(s);
        }
    }
    host::ProcessGlobals answer;
    if (Status s = fillPrintSetup(options.output, answer); !s.ok()) {
        reportError(s.toString());
        return exitFor(s);
    }
    // The font configuration is read while the loan is: the statement needs it only then.
    report::startFontSetup();
    HostSession session;
    if (!openLoan(session, options.common, options.employee, options.loan)) {
        return ExitStatus::kFailure;
    }
    warnMissingIndexes(session.db(), true);
    host::ThreadHost& host = session.host();
    const std::string user = options.userGiven ? options.user : defaultUser();
    const host::ProcessGlobals start = host::globals().snapshot();
    host::ProcessGlobals glo = start;
    if (Status s = loadHostGlobals(session.db(), host, glo, user); !s.ok()) {
        reportError(s.toString());
        return ExitStatus::kFailure;
    }
    // Only the desktop face needs Qt; a run on the terminal loads none.
    const DesktopFace* face = gui ? desktopFace() : nullptr;
    if (gui && face == nullptr) {
        reportError("--ui gui: this program has no desktop face; run kolva-desktop");
        return ExitStatus::kFailure;
    }
    std::shared_ptr<void> app;
    if (face != nullptr) {
        Result<std::shared_ptr<void>> started = face->start(true);
        if (!started.ok()) {
            reportError(started.status().toString());
            return ExitStatus::kFailure;
        }
        app = std::move(started.value());
    }

    std::unique_ptr<procedure::UserInterface> ui;
    HostTerminal* hostTerminal = nullptr;
    procedure::DeviceDialog dialog;
    procedure::ModuleTextFile textFile;
    report::PrinterSettings terminalPrinter;
    report::PrinterSettings* printer = &terminalPrinter;
    if (gui) {
        // The clerk sees the output options in the dialog and confirms or changes them; the
        // dialog selects the printer chosen in it.
        dialog = face->deviceDialog(answer);
        ui = face->userInterface();
        printer = &programPrinterSettings();
    } else {
        dialog = [answer](host::ProcessGlobals& g, report::PrinterSettings&) {
            copyPrintSetup(answer, g);
        };
        // The printer named on the command line is the one selected for printing; "Disco"
        // selects its own in the printer setup and puts the previous one back afterwards.
        // Without a name the selected printer is the default one, by no name: CUPS names it
        // when a job is printed. What "Disco" saves and puts back is then that empty name, which
        // nothing reads after this one run, so a run into a file does not load libcups only to
        // ask CUPS for a name it never uses.
        if (!options.output.printer.empty() &&
            !procedure::isDiscoDestination(options.output.dest)) {
            terminalPrinter.printerName = options.output.printer;
        }
        procedure::TerminalOptions termOptions;
        termOptions.onSqlError = stopChoice(options.common.onSqlError);
        termOptions.print = !options.noPrint;
        auto terminal = std::make_unique<HostTerminal>(termOptions, options.employee, options.loan);
        hostTerminal = terminal.get();
        ui = std::move(terminal);
    }
    const procedure::RunOutcome outcome = procedure::runStatement({.host = host,
                                                                   .globals = glo,
                                                                   .ui = *ui,
                                                                   .printer = *printer,
                                                                   .textFile = textFile,
                                                                   .deviceDialog = dialog,
                                                                   .clock = clock.value()});
    host::globals().leaveRun(start, glo);
    if (hostTerminal != nullptr && outcome.result == RunResult::kCompleted) {
        hostTerminal->summarize(options.output.dest, options.output.file, options.output.printer,
                                !options.noPrint);
    }
    return exitForOutcome(outcome);
}

}  // namespace kolva::cli
