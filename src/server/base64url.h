// base64url without padding (RFC 4648 §5), as JWS and the self-service links use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kolva::server {

std::string base64urlEncode(std::string_view bytes);

// The bytes of `text`, or nullopt unless it is strict base64url: only the characters A-Z a-z 0-9
// - _, no padding and no white space, a length that is not 1 more than a multiple of 4, and the
// unused low bits of the last character zero (so that every byte string has exactly one text).
std::optional<std::string> base64urlDecode(std::string_view text);

}  // namespace kolva::server
