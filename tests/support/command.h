// Running an outside tool from a test (pdftotext, wmf2svg, lpstat …) and reading what it wrote.
//
// Header-only and free of the test framework.
#pragma once

#include <cstdio>
#include <string>

namespace kolva::test {

// Runs `command` through /bin/sh and returns all it wrote to standard output (add "2>&1" to the
// command to have its errors too). Empty when the shell cannot be started; the exit status is not
// reported, so callers check the output itself.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace kolva::test
