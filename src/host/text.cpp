/*
 * Trims, cuts and checks UTF-8 text without copying: the trimming and cutting functions return
 * views into the caller's bytes, so those bytes must outlive the result. The cuts trust the
 * encoding and look only at whether a byte is a continuation byte, while decodeUtf8 checks a
 * sequence in full and firstInvalidUtf8 walks the text with it.
 */
#include "host/text.h"

namespace kolva::host {

namespace {

bool continues(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

bool isBlank(std::string_view text) {
    return text.find_first_not_of(' ') == std::string_view::npos;
}

std::string_view rtrim(std::string_view text) {
    const std::size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string_view ltrim(std::string_view text) {
    const std::size_t start = text.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

std::string_view trim(std::string_view text) { return rtrim(ltrim(text)); }

std::string_view rtrimWhitespace(std::string_view text) {
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string_view utf8Left(std::string_view text, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (continues(static_cast<unsigned char>(text[i]))) continue;
        // Stops at the lead byte of character n + 1, so character n keeps its continuation bytes:
        // "aéb" with n = 2 gives 3 bytes.
        if (count == n) return text.substr(0, i);
        ++count;
    }
    return text;
}

std::string_view utf8CutBytes(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[n] is in range because the text is longer than maxBytes. "é" cut to 1 byte backs up to
    // 0 and gives an empty view.
    std::size_t n = maxBytes;
    while (n > 0 && continues(static_cast<unsigned char>(text[n]))) --n;
    return text.substr(0, n);
}

// pos must be below text.size(); it is not checked here.
Utf8Char decodeUtf8(std::string_view text, std::size_t pos) {
    // Length 1 lets a caller step over one bad byte and try again at the next.
    constexpr Utf8Char kInvalid{kReplacementCharacter, 1, false};
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) return {c, 1, true};
    std::size_t len;
    char32_t cp;
    char32_t least;  // the smallest code point of that length: anything below is overlong
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1Fu, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0Fu, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07u, least = 0x10000;
    } else {
        return kInvalid;  // a continuation byte, or F8..FF
    }
    if (pos + len > text.size()) return kInvalid;
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(text[pos + k]);
        if (!continues(cc)) return kInvalid;
        // E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (cc & 0x3Fu);
    }
    // C1 BF yields 0x7F, below 0x80, so it is refused as overlong; surrogates are refused too.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
    return {cp, len, true};
}

std::size_t firstInvalidUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = decodeUtf8(text, pos);
        if (!c.valid) return pos;
        pos += c.length;
    }
    // The size means no invalid byte was found, also for empty text.
    return text.size();
}

}  // namespace kolva::host
