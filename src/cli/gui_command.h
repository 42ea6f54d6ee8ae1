// `kolva gui [--db URL]`: the desktop face. A window lists the loans; the clerk picks one, chooses
// the output in the output-device dialog, watches the progress window, pages through the preview
// and prints.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "cli/exit_status.h"

namespace kolva::cli {

// Registers the `gui` subcommand on `app`. When the command line names it, `run` is set to run
// the desktop face (runGui) and return its exit status; the caller runs it after parsing.
void addGuiCommand(CLI::App& app, std::function<ExitStatus()>& run);

// Runs the desktop face on the database named by `url` until its window is closed, in the
// language of the locale (gui::faceLanguage). A database that cannot be used still opens the
// window, which names the problem and offers to choose another. Exit status: kOk when the window
// is closed; kFailure, with a one-line message, when there is no display or the user chose to end
// the program at a stop message. `open`
// names a window to show alone, for pictures of the program: "dialog" (the output-device
// dialog), "progress" (the progress window part way through the schedule phase; it stays until
// the process is ended), "preview" (the statement of `employee` / `loan`, or the first loan,
// sent to the printer destination without asking); empty for the loan list, with `employee` /
// `loan` selected when given.
ExitStatus runGui(const std::string& url, const std::string& open = {},
                  const std::string& employee = {}, const std::string& loan = {});

}  // namespace kolva::cli
