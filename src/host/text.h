// Text helpers shared by every layer: padding, blankness and UTF-8.
//
// Host texts are padded with spaces; comparisons ignore the padding. Texts inside the module are
// UTF-8; a character is a code point, and a cut never splits one.
#pragma once

#include <cstddef>
#include <string_view>

namespace kolva::host {

// True when the text is empty or all spaces.
bool isBlank(std::string_view text);
// The text without trailing spaces.
std::string_view rtrim(std::string_view text);
// The text without leading spaces.
std::string_view ltrim(std::string_view text);
// The text without leading and trailing spaces.
std::string_view trim(std::string_view text);
// The text without trailing white space (space, tab, CR, LF), as a driver's message ends.
std::string_view rtrimWhitespace(std::string_view text);

// The number of characters of a UTF-8 text: the bytes that do not continue a sequence.
constexpr std::size_t utf8Length(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}
// The first `n` characters of a UTF-8 text (all of it when it is shorter).
std::string_view utf8Left(std::string_view text, std::size_t n);
// At most `maxBytes` bytes of a UTF-8 text, cut before a character rather than inside it.
std::string_view utf8CutBytes(std::string_view text, std::size_t maxBytes);

// One character decoded from UTF-8. `valid` is false for a byte that does not start a well-formed
// sequence: a stray continuation byte, a sequence cut short, an overlong form (C0 80 for NUL), a
// surrogate (U+D800..U+DFFF) or a value above U+10FFFF. An invalid character has the code point
// U+FFFD and a length of 1, so that decoding goes on at the next byte.
struct Utf8Char {
    char32_t codePoint = 0;
    std::size_t length = 0;
    bool valid = false;
};
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The character that starts at text[pos] (pos < text.size()).
Utf8Char decodeUtf8(std::string_view text, std::size_t pos);

// The offset of the first byte that does not start a well-formed character (decodeUtf8), or
// text.size() when the whole text is valid UTF-8.
std::size_t firstInvalidUtf8(std::string_view text);

}  // namespace kolva::host
