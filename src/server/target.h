// The request-target of an HTTP request taken apart: the path into its segments, each
// percent-decoded once, and the query into its parameters. Pure functions over the text of the
// request line, so that they are fuzzed on their own (fuzz/request_target_fuzz.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/status.h"

namespace kolva::server {

struct Target {
    std::vector<std::string> segments;  // of the path, decoded; "/a/b" gives {"a", "b"}
    std::vector<std::pair<std::string, std::string>> query;  // in order, names and values decoded

    // The value of the query parameter `name`; nullopt when absent.
    std::optional<std::string> param(std::string_view name) const;
};

// Percent-decodes `text` once ("%2F" becomes "/", "%252F" becomes "%2F"); with `plusIsSpace`
// (query parameters) a "+" is a space. An escape that is not "%" and two hex digits, or one that
// gives a NUL byte, is a usage error naming the text.
Result<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// Percent-encodes every byte that is not unreserved (RFC 3986: letters, digits, "-._~").
std::string percentEncode(std::string_view text);

// Splits an origin-form request-target ("/path?query"). The path must start with "/"; empty
// segments are kept only as the last one ("/v1/" gives {"v1", ""}). A query parameter named twice
// is a usage error naming it; so is a bad escape anywhere (naming the path or the parameter), and
// a raw control character or space.
Result<Target> parseTarget(std::string_view target);

}  // namespace kolva::server
