// The command line of kolva: its subcommands and options, defined once for the program, its
// help, its manual page and its shell completion (cli_docs.h).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "host/status.h"

namespace kolva::cli {

// Where the options of each subcommand are parsed into, and the work of the one chosen.
struct CommandLine {
    InitOptions init;
    std::string loansDb;
    ScheduleOptions schedule;
    PrintOptions print;
    BatchOptions batch;
    // Set by the chosen subcommand's callback once the command line is parsed.
    std::function<ExitStatus()> run;
};

// Registers the desktop's `gui` subcommand on `app` (kolva-desktop's): when the command line names
// it, `run` is to be set to the work of the command.
using GuiCommand = void (*)(CLI::App& app, std::function<ExitStatus()>& run);

// Defines kolva's subcommands (init, loans, schedule, print, batch and, with `listGui`, the gui
// subcommand that kolva hands to kolva-desktop) and their options with their defaults on `app`,
// parsing into `line`; the help is wrapped to the terminal (WrappingFormatter).
void defineCommands(CLI::App& app, CommandLine& line, bool listGui = true);

// A Usage error when the first word of the command line that is not an option names no
// subcommand of `app` ("frobnicate" is not a command, with the commands listed); Ok otherwise
// (also when there is no such word: CLI11 then says a subcommand is required).
Status checkSubcommand(const CLI::App& app, int argc, const char* const* argv);

// The main program of both kolva and kolva-desktop: defines the commands (with `gui`, the
// desktop's gui subcommand; without it gui is only listed, kolva handing it over before parsing),
// parses `argv` and runs the subcommand named. Returns the exit status: the command's, 0 for
// --help and --version, kUsage (with a one-line error and a hint) for a bad command line.
int runCommandLine(int argc, char** argv, GuiCommand gui = nullptr);

}  // namespace kolva::cli
