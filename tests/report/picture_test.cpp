/*
 * Checks the picture language from both ends: a picture text is parsed, values are formatted with
 * the result, and numeric output is read back to a number. The first table becomes one
 * parameterized test per row, each going through parse and then formatValue. The read-back tests
 * hand the numeric part of a parsed picture straight to readBack and formatNumber. The parser
 * itself is run over a generated set of short texts and over a table of refusals compared by whole
 * message. The tables are constant and the tests share no other state, so their order does not
 * matter.
 */
#include "report/picture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

namespace kolva::report {
namespace {

// For pictures the test takes to be valid. A function that returns a value cannot use ASSERT, so a
// refusal is recorded with EXPECT and an empty Picture is returned; the caller runs on without
// asking a failed Result for its value.
Picture parse(std::string_view text) {
    Result<Picture> p = parsePicture(text);
    EXPECT_TRUE(p.ok()) << text << ": " << p.status().message();
    return p.ok() ? p.value() : Picture{};
}

// The expected text is compared whole, so leading spaces count as much as the digits. The reason
// is shown when the row fails.
struct FormatCase {
    const char* picture;
    Value value;
    const char* expected;
    const char* reason;
};

class FormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, Formats) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(formatValue(c.value, parse(c.picture)), c.expected) << c.reason;
}

// A picture may be given either kind of value: "d6.b" takes the number 80000 and the text "80000
// " and prints 09.01.2020 for both.
Value N(double v) { return Value::Number(v); }
Value T(const char* s) { return Value::Text(s); }

// Separators, sign and decimals all take room in the width: 10,000,000 is ten characters, so "n9"
// shows nine "#" instead of a cut number. Page patterns replace just their digit positions and
// keep the words around them. Add rows at the end where possible, since a row put in the middle
// renumbers the names of the tests after it.
const FormatCase kFormatCases[] = {
    // Numeric pictures.
    {"n12b", N(0), "            ", "blank when zero: twelve spaces"},
    {"n12b", N(1234567), "   1,234,567", "grouped by three, right-justified"},
    {"n-12b", N(-1234567), "  -1,234,567", "minus right before the first digit"},
    {"n-12b", N(1234567), "   1,234,567", "a positive value has no sign"},
    {"n11", N(0), "          0", "without b, 0 is the digit 0"},
    {"n9", N(10000000), "#########", "10,000,000 needs 10 characters"},
    {"n9", N(999999), "  999,999", "seven characters fit"},
    {"n03", N(7), "007", "zero fill"},
    {"n03", N(1000), "###", "1,000 does not fit three characters"},
    {"n03", N(999), "999", "exactly the width"},
    {"n5.2", N(1.5), " 1.50", "decimals are padded with zeros"},
    {"n5.2", N(2.345), " 2.35", "half rounds away from zero"},
    {"n5.2", N(1.005), " 1.01", "1.005 is 1.00499999999999989...: 15 digits make it a half"},
    {"n-5.2", N(-2.345), "-2.35", "half away from zero for negatives"},
    {"n5.2", N(100), "#####", "100.00 needs six characters"},
    {"n6.2", N(12.5), " 12.50", "factor picture"},
    {"n11", N(2.5), "          3", "whole-number picture rounds the half up"},
    {"n-11b", N(-2.5), "         -3", "and a negative half down"},
    {"n-11b", N(-0.4), "           ", "rounds to zero: blank, no minus"},
    {"n12b", N(-5), "############", "a negative value under a picture without minus"},
    {"n13b", N(9999999999), "9,999,999,999", "the widest total that fits n13b"},
    {"n13b", N(10000000000), "#############", "one more does not"},
    {"n12b", N(999999999), " 999,999,999", "the widest total that fits n12b"},
    {"n12b", N(1000000000), "############", "1,000,000,000 needs 13 characters"},
    {"n12b", T("   1,234,567"), "   1,234,567", "a picture text shows as it is"},
    {"n12b", T("############"), "############", "an overflowed picture text stays visible"},
    {"n5", N(360), "  360", "term"},
    // Dates: day numbers count from 28 December 1800.
    {"d6.", N(80000), "09.01.2020", "day, month, four-digit year"},
    {"d6.b", T("80000   "), "09.01.2020", "a text of digits is read as the number they spell"},
    {"d6.b", T(""), "          ", "a blank date text prints nothing"},
    {"d6.b", N(0), "          ", "day 0 with b"},
    {"d6.", N(4), "01.01.1801", "day 4"},
    {"d6.", N(80000.75), "09.01.2020", "cut to a whole day"},
    {"d6.", N(-3), "##########", "before the scale"},
    // Times: hundredths since midnight, plus one.
    {"t4.", N(14 * 360000 + 5 * 6000 + 9 * 100 + 1), "14.05.09", "five past two and 9 s"},
    {"t4.", N(1), "00.00.00", "midnight"},
    {"t4.", N(8640000), "23.59.59", "the last hundredth of the day"},
    {"t4.", N(8640001), "########", "beyond the day"},
    // Texts.
    {"s12", T("EMPLEADO-0001-X"), "EMPLEADO-000", "cut to the picture"},
    {"s1", T("QUINCENAL"), "Q", "payment form shows one character"},
    {"s8", T("P-1"), "P-1", "a shorter text in full"},
    {"s4", T("ñandú"), "ñand", "characters, not bytes"},
    {"s35", T("GUTIERREZ DE LA PEÑA FERNANDEZ MARIA JOSEFINA"),
     "GUTIERREZ DE LA PEÑA FERNANDEZ MARI", "35 characters"},
    // Page pattern.
    {"pPagina <<<#p", N(1), "Pagina    1", "Pagina, four spaces and 1"},
    {"pPagina <<<#p", N(12), "Pagina   12", "three spaces and 12"},
    {"pPagina <<<#p", N(9999), "Pagina 9999", "four digits fill the positions"},
    {"pPagina <<<#p", N(0), "Pagina    0", "# always prints a digit"},
    {"pPagina <<<#p", N(10000), "Pagina ####", "more digits than positions"},
    // Numbers no day, time or counter can be: the picture shows "#" rather than a made-up value.
    {"d6.", N(NAN), "##########", "not a number is no day"},
    {"d6.b", N(-INFINITY), "##########", "nor is an infinite one"},
    {"t4:", N(NAN), "########", "not a number is no time of day"},
    {"pPagina <<<#p", N(NAN), "Pagina ####", "not a number has no digits to show"},
    {"pPagina <<<#p", N(INFINITY), "Pagina ####", "infinitely many digits"},
    {"pPagina <<<#p", N(1e19), "Pagina ####", "beyond a 64-bit counter, and too long"},
    {"pPagina <<<#p", T("99999999999999999999"), "Pagina ####", "a text of twenty nines"},
    {"p<<<<<<<<<<<<<<<<<<<<<#p", N(1e20), " 100000000000000000000",
     "21 digits fit 22 positions, beyond a 64-bit counter or not"},
    {"p<<<<<<<<<<<<<<<<<<<<<#p", N(-1e20), "######################", "a negative one does not"},
};

// Test names: the row's position and its picture, spelt in the letters a test name may hold
// ("7_n03", "2_n_minus_12b", "28_d6_dot_b").
std::string caseName(const testing::TestParamInfo<FormatCase>& info) {
    // The index keeps names unique, which gtest requires: several rows share the picture "n12b".
    std::string name = std::to_string(info.index) + "_";
    for (const char* p = info.param.picture; *p; ++p) {
        // The cast is needed because isalnum is undefined for a negative char.
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            name.push_back(*p);
        } else if (*p == '-') {
            name += "_minus_";
        } else if (*p == '.') {
            name += "_dot_";
        } else if (*p == ' ') {
            name += "_";
        } else if (*p == '<') {
            name += "lt";
        } else if (*p == '#') {
            name += "hash";
        }
    }
    // A character without a branch above is dropped, so "t4:" is spelt "t4"; the index still tells
    // the rows apart.
    return name;
}

INSTANTIATE_TEST_SUITE_P(Pictures, FormatTest, testing::ValuesIn(kFormatCases), caseName);

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of FormatCase.
// Without it a failing row would be shown as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.picture << " (" << c.reason << ")"; }

// Every text of up to four characters over the picture alphabet: the parser either accepts it or
// names a position inside it, and an accepted picture formats to exactly its width.
TEST(PictureParse, AnyShortTextParsesOrFailsWithAPosition) {
    // Sixteen characters give 1 + 16 + 256 + 4,096 + 65,536 = 69,905 texts, so one more character
    // or a fifth position makes the test much longer. There is no 6 here, so date pictures are met
    // only as refusals.
    const std::string alphabet = "ndtsp-0159.b<#P ";
    std::vector<std::string> texts = {""};
    for (int len = 1; len <= 4; ++len) {
        std::vector<std::string> next;
        for (const std::string& t : texts) {
            // The list also holds the shorter texts of earlier rounds. Extending those again would
            // add duplicates.
            if (static_cast<int>(t.size()) != len - 1) continue;
            for (char c : alphabet) next.push_back(t + c);
        }
        // Added after the loop, because growing the vector while iterating over it would
        // invalidate the iterator and the reference t.
        texts.insert(texts.end(), next.begin(), next.end());
    }
    int accepted = 0;
    for (const std::string& t : texts) {
        Result<Picture> p = parsePicture(t);
        if (!p.ok()) {
            // The message quotes the picture, but the alphabet has no "a", so " at " can only come
            // from the parser's own words. Both "at position 3" and "at its end" satisfy it.
            EXPECT_NE(p.status().message().find(" at "), std::string::npos) << t;
            continue;
        }
        ++accepted;
        // Zero meets the blank flag, -7 meets pictures with and without a minus, and 123456.789
        // overflows the narrow widths and has decimals to round.
        for (double v : {0.0, 7.0, -7.0, 123456.789}) {
            // Text pictures are formatted too before they are skipped, although their length is
            // not checked.
            const std::string out = formatValue(Value::Number(v), p.value());
            if (p.value().kind == Picture::Kind::kText) continue;  // a text picture cuts, no pad
            EXPECT_EQ(utf8Length(out), static_cast<std::size_t>(p.value().width)) << t << " " << v;
        }
    }
    // Without a floor, a parser that refused every text would pass, as no width would ever be
    // compared.
    EXPECT_GT(accepted, 50);
}

// An expected nullopt means that the text holds no number, which differs from 0, the reading of a
// blank text.
struct ReadBackCase {
    const char* picture;
    const char* text;
    std::optional<double> expected;
    const char* reason;
};

TEST(PictureReadBack, Table) {
    const ReadBackCase cases[] = {
        {"n12b", "            ", 0, "twelve spaces read as 0"},
        {"n12b", "   1,234,567", 1234567, "separators skipped"},
        {"n-12b", "  -1,234,567", -1234567, "leading minus"},
        {"n5.2", " 1.50", 1.5, "decimal point"},
        {"n03", "007", 7, "zero fill"},
        {"n12b", "############", std::nullopt, "an overflow text has no value"},
        {"n11b", "", 0, "empty text"},
    };
    for (const ReadBackCase& c : cases) {
        EXPECT_EQ(readBack(c.text, parse(c.picture).numeric), c.expected) << c.reason;
    }
}

// Each value fits "n-12b", or its "#" text would have nothing to read back: 999,999,999 takes 11
// of the 12 characters. Zero makes the trip as twelve spaces. Whole numbers let the doubles be
// compared exactly.
TEST(PictureReadBack, FormatThenReadBackIsTheValue) {
    for (double v : {0.0, 1.0, 999.0, 1234567.0, -1234567.0, 999999999.0, -42.0}) {
        const NumericPicture p = parse("n-12b").numeric;
        EXPECT_EQ(readBack(formatNumber(v, p), p), v) << v;
    }
}

// The 0 right after the sign is the zero-fill flag and not part of the width, so "n-012.3b" has
// width 12 and "n03" width 3.
TEST(PictureParse, ParsesParts) {
    const Picture p = parse("n-012.3b");
    EXPECT_EQ(p.kind, Picture::Kind::kNumeric);
    EXPECT_TRUE(p.numeric.minus);
    EXPECT_TRUE(p.numeric.zeroFill);
    EXPECT_EQ(p.numeric.width, 12);
    EXPECT_EQ(p.numeric.decimals, 3);
    EXPECT_TRUE(p.numeric.blankWhenZero);
    EXPECT_EQ(parse("n03").numeric.width, 3);
    EXPECT_TRUE(parse("n03").numeric.zeroFill);
    EXPECT_FALSE(parse("n5").numeric.zeroFill);
    // The closing p is taken off; the capital P of the word does not end the pattern.
    EXPECT_EQ(parse("pPagina <<<#p").pattern, "Pagina <<<#");
    // Two digits, two digits and four digits with two separators make 10.
    EXPECT_EQ(parse("d6.b").width, 10);
    EXPECT_TRUE(parse("d6.b").blank);
}

// Positions count from zero and include the kind letter, so the x of "n12x" is at 3. A text that
// stops too early is reported at its end, with no character to quote.
TEST(PictureParse, FailsAtTheOffendingCharacter) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "picture \"\": empty picture at its end"},
        {"x5", "picture \"x5\": unknown picture kind at position 0 ('x')"},
        {"n", "picture \"n\": expected a width at its end"},
        {"n-b", "picture \"n-b\": expected a width at position 2 ('b')"},
        {"n12x", "picture \"n12x\": unexpected character at position 3 ('x')"},
        {"n5.", "picture \"n5.\": expected the number of decimals at its end"},
        {"n5.5", "picture \"n5.5\": decimals do not fit the width at position 3 ('5')"},
        {"n12bb", "picture \"n12bb\": unexpected character at position 4 ('b')"},
        {"d5.", "picture \"d5.\": only the date form 6 (DD MM YYYY) is known at position 1 ('5')"},
        {"d6", "picture \"d6\": expected a separator at its end"},
        {"t4.x", "picture \"t4.x\": unexpected character at position 3 ('x')"},
        {"s", "picture \"s\": expected a width at its end"},
        {"s0", "picture \"s0\": expected a width at position 1 ('0')"},
        {"pPagina", "picture \"pPagina\": missing closing 'p' at its end"},
        {"pabp", "picture \"pabp\": pattern has no digit position at position 3 ('p')"},
        {"pa#pz", "picture \"pa#pz\": unexpected character at position 4 ('z')"},
    };
    for (const auto& c : cases) {
        Result<Picture> p = parsePicture(c.text);
        // A picture accepted by mistake ends the test here, before its status is asked for an
        // error message.
        ASSERT_FALSE(p.ok()) << c.text;
        EXPECT_EQ(p.status().code(), StatusCode::kInvalidData);
        EXPECT_EQ(p.status().message(), c.message);
    }
}

}  // namespace
}  // namespace kolva::report
