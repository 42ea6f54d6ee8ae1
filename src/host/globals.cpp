#include "host/globals.h"

namespace kolva::host {

namespace {

// Characters of a UTF-8 text: the bytes that do not continue a sequence.
std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

}  // namespace

Status setGlobalText(std::string& global, std::string_view name, std::size_t width,
                     std::string_view value) {
    const std::size_t n = characters(value);
    if (n > width) {
        return Status::InvalidData(std::string{name} + ": \"" + std::string{value} + "\" is " +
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

bool isBlank(std::string_view text) {
    return text.find_first_not_of(' ') == std::string_view::npos;
}

std::string_view rtrim(std::string_view text) {
    const std::size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

}  // namespace kolva::host
