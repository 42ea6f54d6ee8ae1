// The statement run: one loan's statement, from its master data to the printed or written pages.
//
// runStatement takes everything the run reads and writes as arguments and keeps nothing between
// calls, so any number of runs may go on at once on different threads, each with its own inputs.
// The programs (the command line, the desktop, batch, the statement service) and the library's
// KOLVA call it; the library adds its per-thread state around it.
//
// One run, in order: the loan in host.msp checked; the loan class (CMP), employee (EMP) and payroll
// type (TNM) read by their keys — a missing one shows its message and ends the run; the payment
// form (FPF), cleared when absent; GLO:FECHA and GLO:HORA stamped from the clock; the output-device
// dialog — a blank TAV:PROCESO ends the run; GlobalRequest and GlobalResponse set to 0; the printer
// set up for the destination; the progress window and the report opened; the schedule built; the
// statement printed and routed; the printer settings put back. Every way out goes through one
// return step that releases everything the run made; no exception leaves runStatement.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "host/date.h"
#include "host/globals.h"
#include "host/status.h"
#include "procedure/routing.h"
#include "procedure/text_file.h"
#include "procedure/ui.h"
#include "report/pdf.h"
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

// The output-device dialog (the host's O_GETDEV) of one run: fills the run's TAV: globals, or
// leaves TAV:PROCESO blank when not accepted. It may select a printer in the run's printer
// settings (a printer chosen in a window).
using DeviceDialog =
    std::function<void(host::ProcessGlobals& globals, report::PrinterSettings& printer)>;

struct RunInputs {
    // The database (host.db; null: the run fails, "no database is open on this thread") and the
    // record buffers: the loan in host.msp, the company lines in host.mam, the buffers the run
    // reads into (CMP, EMP, TNM, FPF, ...), GlobalRequest and GlobalResponse.
    host::ThreadHost& host;
    // The run's own copy of the GLO: and TAV: globals (GlobalStore::snapshot), with GLO:EMPRESA
    // and GLO:USUARIO filled. The run stamps GLO:FECHA and GLO:HORA here and its dialog answers
    // here; hand it back with GlobalStore::leaveRun when the process's globals should show it.
    host::ProcessGlobals& globals;
    UserInterface& ui;
    // The platform's printer settings the run selects a printer in and puts back at its end.
    report::PrinterSettings& printer;
    // The module's text file.
    ModuleTextFile& textFile;
    // Empty: the dialog is not accepted (an early exit).
    DeviceDialog deviceDialog;
    // Empty: systemClock.
    Clock clock;
    // Where the statement's PDF is drawn (ReportSetup::pdfDrawing): batch workers that fill every
    // core draw it themselves.
    report::PdfDrawing pdfDrawing = report::PdfDrawing::kOwnThread;
    // The number of loans on file (MSP), which the schedule phase counts its progress against,
    // when the caller has counted them already (a batch, once for all its statements); empty:
    // the run counts them.
    std::optional<std::int64_t> loanCount = std::nullopt;
    // Takes the statement's PDF written beside its file ("Disco", one copy, nothing shown) in
    // place of committing it: the run then ends without waiting on the disk, and the caller
    // commits the file (a batch's committer). Empty: the run commits it.
    PdfHandOver pdfHandOver = {};
};

enum class RunResult : unsigned char {
    kNotRun,        // no run yet (the library's outcome before the first KOLVA)
    kCompleted,     // complete run: GlobalResponse 1
    kEarlyExit,     // master data missing or the dialog not accepted: GlobalResponse 2
    kEndRequested,  // the user chose to end the program at a stop message
    kFailed,        // bad data or an unusable database; status says what
    kPrintFailed,   // the statement was built and routed but printing it failed
};

struct RunOutcome {
    RunResult result = RunResult::kNotRun;
    Status status;  // ok for kCompleted and kEarlyExit; otherwise also shown through ui.error()
};

// Runs the statement of the loan in in.host.msp. Afterwards:
//   host.globalResponse  1 after a complete run, 2 after an early exit or a failure;
//   host.globalRequest   0 once the dialog was accepted, unchanged otherwise;
//   globals              GLO:FECHA/HORA the date and time of the run (set before the dialog), the
//                        TAV: globals as the dialog answered and the printer setup left them;
//   host's CMP, EMP, TNM, FPF buffers  the records read (a cleared FPF when there was none);
//   printer              put back as restorePrinter does (routing.h), not printing to a file.
RunOutcome runStatement(const RunInputs& in);

}  // namespace kolva::procedure
