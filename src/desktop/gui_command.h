// `kolva gui [--db URL] [--employee E --loan N]`: the desktop face. A window lists the loans; the
// clerk picks one, chooses the output in the output-device dialog, watches the progress window,
// pages through the preview and prints.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "cli/exit_status.h"
#include "host/status.h"

namespace kolva::cli {

// Registers the `gui` subcommand on `app`. When the command line names it, `run` is set to run
// the desktop face (runGui) and return its exit status; the caller runs it after parsing.
void addGuiCommand(CLI::App& app, std::function<ExitStatus()>& run);

// Makes the process's QApplication for the windows of the desktop program (or finds the one
// there is), with Qt's notes about the session kept off standard error. Without a display and
// without QT_QPA_PLATFORM it is an error that names `what` (the command that needs windows).
Status startDesktopApplication(std::string_view what);

// Runs the desktop face on the database named by `url` until its window is closed, in the
// language of the locale (gui::faceLanguage), with the loan of `employee` / `loan` selected when
// given. A database that cannot be used still opens the window, which names the problem and
// offers to choose another. Exit status: kOk when the window is closed; kFailure, with a one-line
// message, when there is no display or the user chose to end the program at a stop message.
ExitStatus runGui(const std::string& url, const std::string& employee = {},
                  const std::string& loan = {});

}  // namespace kolva::cli
