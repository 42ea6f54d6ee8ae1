#include "host/globals.h"

#include "host/text.h"

namespace kolva::host {

Status setGlobalText(std::string& global, std::string_view name, std::size_t width,
                     std::string_view value) {
    const std::size_t n = utf8Length(value);
    if (n > width) {
        // A value far too long (a host's wrong pointer, a pasted file) is shown by its start.
        constexpr std::size_t kShown = 200;
        const std::string shown =
            n > kShown ? std::string(utf8Left(value, kShown)) + "..." : std::string{value};
        return Status::InvalidData(std::string{name} + ": \"" + shown + "\" is " +
                                   std::to_string(n) + " characters long; it holds at most " +
                                   std::to_string(width));
    }
    global.assign(value);
    return Status::Ok();
}

ProcessGlobals& globals() {
    static ProcessGlobals instance;
    return instance;
}

ThreadHost::ThreadHost() = default;

ThreadHost& threadHost() {
    thread_local ThreadHost instance;
    return instance;
}

void O_GETDEV() {
    ThreadHost& host = threadHost();
    if (host.deviceDialog) {
        host.deviceDialog(globals());
    } else {
        globals().proceso.clear();
    }
}

}  // namespace kolva::host
