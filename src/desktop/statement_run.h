// How the desktop program runs a statement for its windows: on the calling thread's host buffers,
// the program's printer settings and the process's globals.
#pragma once

#include "procedure/run.h"
#include "procedure/ui.h"

namespace kolva::gui {

// procedure::runStatement on the calling thread's host buffers, the program's printer settings
// and a copy of the process's globals taken now; what the run changed in them is handed back at
// its end (GlobalStore::leaveRun). The LoanBrowser's StatementRunner of kolva-desktop.
procedure::RunOutcome runStatement(procedure::UserInterface& ui,
                                   const procedure::DeviceDialog& dialog);

}  // namespace kolva::gui
