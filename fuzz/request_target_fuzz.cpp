// libFuzzer target: the request-target of the statement service.
//
// The input is a request-target as it arrives on the request line. One that parses must give
// segments without a "/" unless it came escaped, query parameters named once each, and no NUL
// byte anywhere; one that does not must be refused as a usage error with a short message. The
// decoding is checked both ways: encoding each decoded segment and parsing it again gives it
// back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "server/target.h"

namespace kolva::server {
namespace {

[[noreturn]] void fail(std::string_view input, const std::string& what) {
    std::fprintf(stderr, "target \"%.*s\": %s\n", static_cast<int>(input.size()), input.data(),
                 what.c_str());
    std::abort();
}

}  // namespace
}  // namespace kolva::server

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kolva::server;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    kolva::Result<Target> t = parseTarget(input);
    if (!t.ok()) {
        if (t.status().code() != kolva::StatusCode::kUsage) fail(input, "refused, not as usage");
        if (t.status().message().size() > 400) fail(input, "a message of unbounded length");
        return 0;
    }
    const std::string_view path = input.substr(0, input.find('?'));
    std::size_t slashes = 0;
    for (const char c : path) slashes += c == '/';
    if (t.value().segments.size() != slashes) fail(input, "not one segment per \"/\"");
    for (const std::string& s : t.value().segments) {
        if (s.find('\0') != std::string::npos) fail(input, "a NUL byte in a segment");
        kolva::Result<Target> again = parseTarget("/" + percentEncode(s));
        if (!again.ok() || again.value().segments.size() != 1 || again.value().segments[0] != s) {
            fail(input, "a decoded segment does not encode back to itself");
        }
    }
    std::set<std::string> names;
    for (const auto& [name, value] : t.value().query) {
        if (!names.insert(name).second) fail(input, "a parameter named twice");
        if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
            fail(input, "a NUL byte in the query");
        }
    }
    return 0;
}
