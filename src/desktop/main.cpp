// kolva-desktop: the kolva program with its desktop face. kolva hands it the commands that show
// windows (`kolva gui`, `kolva print --ui gui`) on the same command line.
#include "cli/allocator.h"
#include "cli/command_line.h"
#include "cli/desktop.h"
#include "cli/stop_signals.h"
#include "desktop/gui_command.h"

int main(int argc, char** argv) {
    // Before anything else, so that every thread leaves the stop signals to the one that cleans up.
    kolva::cli::handleStopSignals();
    kolva::cli::keepFreedMemory();
    kolva::cli::installDesktopFace();
    return kolva::cli::runCommandLine(argc, argv, &kolva::cli::addGuiCommand);
}
