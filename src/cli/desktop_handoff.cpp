/*
 * Decides from the raw command line, before options are parsed, whether a sibling program has to
 * do the work, and if so replaces this process with it. It also keeps the pointer to the installed
 * desktop face, which stays null until setDesktopFace is called.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/commands.h"
#include "cli/desktop.h"
#include "cli/exit_status.h"

namespace kolva::cli {
namespace {

// Returns a reference to the pointer itself, so that the getter and the setter share one variable;
// nothing locks it.
const DesktopFace*& installed() {
    static const DesktopFace* face = nullptr;
    return face;
}

}  // namespace

const DesktopFace* desktopFace() { return installed(); }

void setDesktopFace(const DesktopFace* face) { installed() = face; }

// The command must be the first argument: `print --ui gui` matches at i = 2, while an option
// placed before `print` gives false.
bool wantsDesktop(int argc, char** argv) {
    if (argc < 2) return false;
    const std::string_view command = argv[1];
    if (command == "gui") return true;
    if (command != "print") return false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--ui=gui") return true;
        if (a == "--ui" && i + 1 < argc && std::string_view(argv[i + 1]) == "gui") return true;
    }
    return false;
}

namespace {

// Replaces the process with the program `name` next to this one; `what` names it in the error.
int runProgramNextToThis(std::string_view name, std::string_view what, char** argv) {
    std::error_code ec;
    // The link names the real executable, whatever the working directory or PATH.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path program = self.parent_path() / name;
    if (ec || !std::filesystem::exists(program)) {
        reportError(std::string(what) + " (" + program.string() +
                    ") is not installed next to this program");
        return code(ExitStatus::kFailure);
    }
    ::execv(program.c_str(), argv);
    // Reached only when execv fails, since on success it does not return.
    reportError("cannot start " + program.string() + ": " + std::strerror(errno));
    return code(ExitStatus::kFailure);
}

}  // namespace

int runDesktopProgram(char** argv) {
    return runProgramNextToThis("kolva-desktop", "the desktop face", argv);
}

bool wantsServer(int argc, char** argv) {
    return argc >= 2 && std::string_view(argv[1]) == "serve";
}

int runServerProgram(char** argv) {
    return runProgramNextToThis("kolva-server", "the statement service", argv);
}

}  // namespace kolva::cli
