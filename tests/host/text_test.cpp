/*
 * Checks the text helpers at three levels. The trimming functions work on padding, the cutting
 * functions count either characters or bytes but keep UTF-8 letters whole, and decodeUtf8 decides
 * what counts as a well-formed character.
 */
#include "host/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolva::host {
namespace {

TEST(Text, PaddingAndBlankness) {
    EXPECT_TRUE(isBlank(""));
    EXPECT_TRUE(isBlank("    "));
    EXPECT_FALSE(isBlank("  a "));
    EXPECT_FALSE(isBlank("\t")) << "only spaces pad a host text";
    EXPECT_EQ(rtrim("  ab c  "), "  ab c");
    EXPECT_EQ(ltrim("  ab c  "), "ab c  ");
    EXPECT_EQ(trim("  ab c  "), "ab c");
    EXPECT_EQ(trim("    "), "");
    EXPECT_EQ(rtrim("a\n"), "a\n");
    // rtrimWhitespace also removes line ends and tabs, which rtrim leaves in place.
    EXPECT_EQ(rtrimWhitespace("ERROR: x \r\n\t "), "ERROR: x");
    EXPECT_EQ(rtrimWhitespace(" \n"), "");
}

TEST(Text, CharactersAreCodePointsAndCutsKeepThemWhole) {
    const std::string name = "PEÑA ÑÚ€x";  // Ñ, Ú: 2 bytes; €: 3 bytes
    EXPECT_EQ(utf8Length(name), 9u);
    // utf8Left counts characters where utf8CutBytes counts bytes: a limit of 3 keeps Ñ here but
    // drops it there, because Ñ ends at the fourth byte. A limit beyond the end returns the whole
    // text.
    EXPECT_EQ(utf8Left(name, 3), "PEÑ");
    EXPECT_EQ(utf8Left(name, 0), "");
    EXPECT_EQ(utf8Left(name, 9), name);
    EXPECT_EQ(utf8Left(name, 50), name);
    // Byte cuts: inside Ñ (bytes 2..3) and inside € (bytes 10..12) step back before it.
    EXPECT_EQ(utf8CutBytes(name, 3), "PE");
    EXPECT_EQ(utf8CutBytes(name, 4), "PEÑ");
    EXPECT_EQ(utf8CutBytes(name, 10), "PEÑA ÑÚ");
    EXPECT_EQ(utf8CutBytes(name, 12), "PEÑA ÑÚ");
    EXPECT_EQ(utf8CutBytes(name, 13), "PEÑA ÑÚ€");
    EXPECT_EQ(utf8CutBytes(name, 100), name);
}

TEST(Text, DecodingAcceptsOnlyWellFormedUtf8) {
    struct Case {
        std::string bytes;
        char32_t codePoint;
        std::size_t length;
        bool valid;
    };
    // The accepted cases include the edges of the valid ranges: U+D7FF is the last code point
    // before the surrogates and U+10FFFF the last of all.
    const std::vector<Case> cases = {
        {"A", U'A', 1, true},
        {"\xC3\x91", U'\u00D1', 2, true},
        {"\xE2\x82\xAC", U'\u20AC', 3, true},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
        {"\xED\x9F\xBF", U'\uD7FF', 3, true},
        // Overlong forms: NUL in two and three bytes, '/' in two, U+FFFF in four.
        {"\xC0\x80", kReplacementCharacter, 1, false},
        {"\xE0\x80\x80", kReplacementCharacter, 1, false},
        {"\xC1\xAF", kReplacementCharacter, 1, false},
        {"\xF0\x8F\xBF\xBF", kReplacementCharacter, 1, false},
        // Surrogates, high and low.
        {"\xED\xA0\x80", kReplacementCharacter, 1, false},
        {"\xED\xBF\xBF", kReplacementCharacter, 1, false},
        // Beyond U+10FFFF, stray continuation, a cut sequence, a byte that starts nothing.
        {"\xF4\x90\x80\x80", kReplacementCharacter, 1, false},
        {"\x80", kReplacementCharacter, 1, false},
        {"\xE2\x82", kReplacementCharacter, 1, false},
        {"\xC3"
         "A",
         kReplacementCharacter, 1, false},
        {"\xFF", kReplacementCharacter, 1, false},
    };
    for (const Case& c : cases) {
        const Utf8Char got = decodeUtf8(c.bytes, 0);
        EXPECT_EQ(got.codePoint, c.codePoint) << testing::PrintToString(c.bytes);
        // A malformed sequence has length 1 however many bytes it seems to claim, so a caller
        // moves on by one byte and loses nothing after it. With 0xC3 followed by "A", the next
        // decode starts at the "A".
        EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.bytes);
        EXPECT_EQ(got.valid, c.valid) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace kolva::host
