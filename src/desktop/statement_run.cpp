/*
 * Runs a statement on a private copy of the process's globals, then gives the store the states
 * from before and after the run.
 */
#include "desktop/statement_run.h"

#include "cli/print_setup.h"
#include "host/globals.h"
#include "procedure/text_file.h"

namespace kolva::gui {

using procedure::RunOutcome;

RunOutcome runStatement(procedure::UserInterface& ui, const procedure::DeviceDialog& dialog) {
    const host::ProcessGlobals start = host::globals().snapshot();
    // The run changes only this copy; start stays as taken, so leaveRun can tell the two apart.
    host::ProcessGlobals globals = start;
    procedure::ModuleTextFile textFile;
    const RunOutcome outcome = procedure::runStatement({.host = host::threadHost(),
                                                        .globals = globals,
                                                        .ui = ui,
                                                        .printer = cli::programPrinterSettings(),
                                                        .textFile = textFile,
                                                        .deviceDialog = dialog,
                                                        .clock = {}});
    // The outcome is not looked at first, so a run that reports failure hands back its globals
    // too.
    host::globals().leaveRun(start, globals);
    return outcome;
}

}  // namespace kolva::gui
