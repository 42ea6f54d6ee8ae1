// kolva: the command-line host of the loan statement module.
#include "cli/allocator.h"
#include "cli/command_line.h"
#include "cli/desktop.h"
#include "cli/stop_signals.h"

int main(int argc, char** argv) {
    // Before anything else, so that every thread leaves the stop signals to the one that cleans up.
    kolva::cli::handleStopSignals();
    kolva::cli::keepFreedMemory();
    // Windows are kolva-desktop's: this program loads no Qt.
    if (kolva::cli::wantsDesktop(argc, argv)) return kolva::cli::runDesktopProgram(argv);
    // The statement service is kolva-server's: this program links no network library.
    if (kolva::cli::wantsServer(argc, argv)) return kolva::cli::runServerProgram(argv);
    return kolva::cli::runCommandLine(argc, argv);
}
