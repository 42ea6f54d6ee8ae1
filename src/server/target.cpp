/*
 * Takes request targets apart and does the percent coding in both directions. parseTarget() checks
 * the raw bytes, cuts the text at its separators and only then decodes each piece with
 * percentDecode(), so an escaped separator stays data. Failures come back as usage errors, whose
 * texts gain the name of the path or the parameter on the way up. The functions share no state,
 * and the result owns its strings, so it does not depend on the text it was parsed from.
 */
#include "server/target.h"

namespace kolva::server {
namespace {

// Gives 0 to 15, or -1 for anything else, which percentDecode() also uses for a digit beyond the
// end of the text.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Texts quoted in messages are cut, so that a huge target makes no huge message.
std::string quoted(std::string_view text) {
    constexpr std::size_t kShown = 80;
    std::string out = "\"";
    out += text.substr(0, kShown);
    if (text.size() > kShown) out += "...";
    return out + "\"";
}

}  // namespace

std::optional<std::string> Target::param(std::string_view name) const {
    for (const auto& [key, value] : query) {
        if (key == name) return value;
    }
    return std::nullopt;
}

Result<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // The bounds are tested before each digit is read, so "%" or "%4" at the end of the
            // text is refused without reading past it.
            const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                return Status::Usage(quoted(text) +
                                     " holds a \"%\" that is not followed by two "
                                     "hexadecimal digits");
            }
            // For "%2F" the digits are 2 and 15, and 2 * 16 + 15 = 47 is "/".
            const char byte = static_cast<char>(hi * 16 + lo);
            if (byte == '\0') return Status::Usage(quoted(text) + " holds a NUL byte (%00)");
            out += byte;
            // Skips the two digits; the loop's own step skips the "%". The decoded byte is not
            // looked at again, so "%252F" stops at "%2F".
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Unsigned, because a plain char may be negative for bytes above 127 and would then give a
        // wrong index into kHex. Byte 0xC3 gives 12 and 3, hence "%C3".
        const auto u = static_cast<unsigned char>(c);
        const bool unreserved = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                                (u >= '0' && u <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

Result<Target> parseTarget(std::string_view target) {
    if (target.empty() || target.front() != '/') {
        return Status::Usage("the request target " + quoted(target) + " does not start with \"/\"");
    }
    // Beast's parser lets no such byte through; the parser on its own refuses them too, so a
    // NUL or a line break never reaches a loan's key.
    for (const char c : target) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are let through as they are.
        if (u <= 0x20 || u == 0x7F) {
            return Status::Usage("the request target holds a control character or a space");
        }
    }
    Target out;
    // Searched in the raw text, so "%3F" in a path remains part of its segment. Without a "?" the
    // path is the whole target.
    const std::size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    std::size_t start = 1;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view raw = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // A "+" stays a plus sign in the path; only the query reads it as a space.
        Result<std::string> segment = percentDecode(raw, false);
        if (!segment.ok()) return Status::Usage("the path: " + segment.status().message());
        out.segments.push_back(std::move(segment.value()));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (q == std::string_view::npos) return out;
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Tolerates stray separators: "a=1&&b=2&" gives just the two parameters.
        if (pair.empty()) continue;
        // Only the first "=" separates, so "a=b=c" gives the value "b=c"; a name without "=" gets
        // an empty value.
        const std::size_t eq = pair.find('=');
        Result<std::string> name = percentDecode(pair.substr(0, eq), true);
        if (!name.ok()) return Status::Usage("a query parameter: " + name.status().message());
        Result<std::string> value = percentDecode(
            eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        if (!value.ok()) {
            return Status::Usage("query parameter " + quoted(name.value()) + ": " +
                                 value.status().message());
        }
        // Compared after decoding, so "a=1&%61=2" counts as the same name given twice.
        if (out.param(name.value())) {
            return Status::Usage("query parameter " + quoted(name.value()) + " is given twice");
        }
        out.query.emplace_back(std::move(name.value()), std::move(value.value()));
    }
    return out;
}

}  // namespace kolva::server
