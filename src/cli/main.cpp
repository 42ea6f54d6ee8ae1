// kolva: the command-line host of the loan statement module.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>

#include "cli/allocator.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/desktop.h"
#include "cli/stop_signals.h"
#ifdef KOLVA_DESKTOP
#include "cli/gui_command.h"
#endif

int main(int argc, char** argv) {
    using kolva::cli::ExitStatus;
    // Before anything else, so that every thread leaves the stop signals to the one that cleans up.
    kolva::cli::handleStopSignals();
    kolva::cli::keepFreedMemory();
#ifdef KOLVA_DESKTOP
    kolva::cli::installDesktopFace();
#else
    // Windows are kolva-desktop's: this program loads no Qt.
    if (kolva::cli::wantsDesktop(argc, argv)) return kolva::cli::runDesktopProgram(argv);
#endif
    // The statement service is kolva-server's: this program links no network library.
    if (kolva::cli::wantsServer(argc, argv)) return kolva::cli::runServerProgram(argv);
    CLI::App app;
    kolva::cli::CommandLine line;
#ifdef KOLVA_DESKTOP
    kolva::cli::defineCommands(app, line, false);
#else
    kolva::cli::defineCommands(app, line);
#endif
    // The chosen subcommand's callback leaves its work in `line.run`; it runs once the whole
    // command line has been parsed, and its exit status is the program's.
    std::function<ExitStatus()>& run = line.run;

    // Listed for --help; the command itself runs in kolva-server.
    app.add_subcommand("serve",
                       "the statement service over HTTP: schedules as JSON, statements as PDF "
                       "(kolva serve --help)")
        ->allow_extras();

#ifdef KOLVA_DESKTOP
    kolva::cli::addGuiCommand(app, run);
#endif

    if (kolva::Status s = kolva::cli::checkSubcommand(app, argc, argv); !s.ok()) {
        kolva::cli::reportError(s.message());
        return kolva::cli::code(ExitStatus::kUsage);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        kolva::cli::reportError(e.what());
        std::fprintf(stderr, "Run with --help for more information.\n");
        return kolva::cli::code(ExitStatus::kUsage);
    }
    if (!run) return kolva::cli::code(ExitStatus::kOk);
    return kolva::cli::code(run());
}
