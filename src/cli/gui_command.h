// `kolva gui [--db URL]`: the desktop face. A window lists the loans; the clerk picks one, chooses
// the output in the output-device dialog, watches the progress window, pages through the preview
// and prints.
#pragma once

#include <CLI/CLI.hpp>

namespace kolva::cli {

// Registers the `gui` subcommand on `app`. Its exit status: 0 when the window is closed, 1 when the
// database cannot be used or the user chose to end the program at a stop message, 2 for a bad
// command line.
void addGuiCommand(CLI::App& app);

// Runs the desktop face on the database named by `url` until its window is closed; returns the
// exit status. `open` names a window to show alone, for pictures of the program: "dialog" (the
// output-device dialog), "progress" (the progress window part way through the schedule phase),
// "preview" (the statement of `employee` / `loan`, or the first loan, sent to the printer
// destination without asking); empty for the loan list.
int runGui(const std::string& url, const std::string& open = {}, const std::string& employee = {},
           const std::string& loan = {});

}  // namespace kolva::cli
