// The command line of the kolva program, defined once: its subcommands, their options and help.
// Both programs run it: kolva, which hands the commands that show windows to kolva-desktop, and
// kolva-desktop, which adds the desktop's own `gui` command.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "cli/commands.h"
#include "cli/exit_status.h"

namespace kolva::cli {

// Registers the `gui` subcommand on `app`; when the command line names it, `run` is to be set to
// the work of the command.
using GuiCommand = void (*)(CLI::App& app, std::function<ExitStatus()>& run);

struct CommandLine {
    // Defines every subcommand with its options. Without `gui` the `gui` subcommand is only
    // listed (for --help): kolva hands it to kolva-desktop before parsing.
    explicit CommandLine(GuiCommand gui);
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Parses `argv` and runs the subcommand named. Returns the exit status: the command's, 0 for
    // --help, kUsage (with a one-line error and a hint) for a bad command line.
    int main(int argc, char** argv);

    CLI::App app;
    // The chosen subcommand's callback leaves its work here; it runs once the whole command line
    // has been parsed, and its exit status is the program's.
    std::function<ExitStatus()> run;
    InitOptions init;
    std::string loansDb;
    ScheduleOptions sched;
    PrintOptions print;
    BatchOptions batch;
};

}  // namespace kolva::cli
