// The desktop face of the program (Qt windows) seen from the command line, which has no Qt of its
// own: a run that shows no window loads none. The program with the desktop (kolva-desktop, and
// the tests) installs the face at start; the kolva program hands the commands that show windows
// over to kolva-desktop (runDesktopProgram).
#pragma once

#include <functional>
#include <memory>

#include "host/globals.h"
#include "host/status.h"
#include "procedure/run.h"
#include "procedure/ui.h"

namespace kolva::cli {

struct DesktopFace {
    // Makes sure the process's QApplication exists (the flag is kept for callers; windows always
    // need one). An error names why there can be none (no display). The result holds nothing: the
    // application is kept until the process ends.
    std::function<Result<std::shared_ptr<void>>(bool widgets)> start;
    // The output-device dialog, shown on the command line's answer.
    std::function<procedure::DeviceDialog(const host::ProcessGlobals& answer)> deviceDialog;
    // The desktop user interface of the procedure.
    std::function<std::unique_ptr<procedure::UserInterface>()> userInterface;
};

// The installed face; null in a program without the desktop.
const DesktopFace* desktopFace();
void setDesktopFace(const DesktopFace* face);

// Installs the Qt face (defined by the desktop program's library, src/desktop/).
void installDesktopFace();

// Whether the command line `argv` asks for windows: `gui`, or `print` with `--ui gui`.
bool wantsDesktop(int argc, char** argv);

// Replaces the process with kolva-desktop (next to this program) on the same command line.
// Returns only when that fails, with the exit status to end with (a one-line error written).
int runDesktopProgram(char** argv);

// Whether the command line `argv` is `serve …`, the statement service of kolva-server.
bool wantsServer(int argc, char** argv);

// Replaces the process with kolva-server (next to this program) on the same command line, as
// runDesktopProgram does.
int runServerProgram(char** argv);

}  // namespace kolva::cli
