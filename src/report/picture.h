// Display pictures: the formatting rules that turn numbers, dates, times and texts into printed
// text. A picture text is parsed once into a Picture, then formatted from it.
//
//   numeric  "n" ["-"] ["0"] W ["." D] ["b"]   e.g. "n-12b", "n03", "n5.2"
//   date     "d6" SEP ["b"]                    "d6." : DD.MM.YYYY
//   time     "t4" SEP ["b"]                    "t4." : HH.MM.SS
//   text     "s" W                             "s35" : the first W characters
//   pattern  "p" PATTERN "p"                   "pPagina <<<#p": "<" and "#" are digit positions
//
// Numeric formatting: the value is rounded to D decimals (15 significant digits, then half away
// from zero); integer digits grouped by three with ","; with "-" a negative value has "-" right
// before its first digit; the text is right-justified in exactly W characters, filled with spaces
// or, with "0", with zeros; with "b" a value that rounds to 0 gives W spaces; a text that needs
// more than W characters, or a negative value under a picture without "-", gives W "#" characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/status.h"
#include "host/text.h"
#include "report/values.h"

namespace kolva::report {

struct NumericPicture {
    int width = 0;
    int decimals = 0;
    bool minus = false;
    bool zeroFill = false;
    bool blankWhenZero = false;
};

struct Picture {
    enum class Kind : unsigned char { kNumeric, kDate, kTime, kText, kPattern } kind{};
    NumericPicture numeric;  // kNumeric
    char separator = '.';    // kDate, kTime
    bool blank = false;      // kDate, kTime: 0 prints as spaces ("b")
    int width = 0;           // kText: W; every kind: characters of the formatted text
    std::string pattern;     // kPattern: the text between the two "p"
};

// Parses a picture text. InvalidData naming the picture and the offending character's position
// (0-based) when it is not one of the forms above. For pictures that come from outside; the
// program's own pictures are PictureLiterals, checked when the program is built.
Result<Picture> parsePicture(std::string_view text);

// A picture parsed without owning memory, so that it can be parsed when the program is built.
// `pattern` points into the picture text.
struct PictureSpec {
    Picture::Kind kind{};
    NumericPicture numeric;
    char separator = '.';
    bool blank = false;
    int width = 0;
    std::string_view pattern;
};

// The outcome of parsing a picture text: the picture, or why it is none and where (the position
// of the offending character, or the text's size for "at its end").
struct PictureParse {
    PictureSpec spec;
    std::string_view error;  // empty: the text is a picture
    std::size_t errorPos = 0;
};

// The one parser of picture texts, used at build time and at run time.
constexpr PictureParse parsePictureSpec(std::string_view text);

namespace detail {
// Never defined: a picture literal that does not parse reaches it and stops the build there.
void badPictureLiteral(std::string_view why);
}  // namespace detail

// A picture written in the program (the report layout's controls, the export numbers): the text
// is parsed when the program is built, so a bad picture is a build error, never an empty picture
// at run time. An empty literal is "no picture" (a fixed text or a line).
class PictureLiteral {
  public:
    consteval PictureLiteral(const char* text) : text_(text) {  // NOLINT: implicit on purpose
        if (text_.empty()) return;
        const PictureParse parsed = parsePictureSpec(text_);
        if (!parsed.error.empty()) detail::badPictureLiteral(parsed.error);
    }
    constexpr std::string_view text() const { return text_; }
    constexpr operator std::string_view() const { return text_; }
    constexpr bool empty() const { return text_.empty(); }

  private:
    std::string_view text_;
};

// A numeric picture written in the program, parsed when the program is built.
consteval NumericPicture numericPicture(std::string_view text) {
    const PictureParse parsed = parsePictureSpec(text);
    if (!parsed.error.empty()) detail::badPictureLiteral(parsed.error);
    if (parsed.spec.kind != Picture::Kind::kNumeric) detail::badPictureLiteral("not numeric");
    return parsed.spec.numeric;
}

// Formats a number with a numeric picture (see above).
std::string formatNumber(double value, const NumericPicture& picture);

// Reads a picture text back into a number: spaces and "," are skipped, a leading "-" makes the
// number negative, the digits and "." give the value; a text of spaces gives 0. nullopt for a text
// that holds anything else ("#" characters of an overflow).
std::optional<double> readBack(std::string_view text, const NumericPicture& picture);

// Day number as DD<sep>MM<sep>YYYY. Day 0 prints as spaces (with or without "b": no date is no
// text); a day number whose year is outside 1..9999, or one that is not a number, prints as "#"
// characters.
std::string formatDate(double day, const Picture& picture);

// Time of day (hundredths of a second since midnight, plus one) as HH<sep>MM<sep>SS. 0 prints as
// spaces; a value beyond the last hundredth of the day, or one that is not a number, prints as "#"
// characters.
std::string formatTime(double time, const Picture& picture);

// The first W characters (UTF-8 characters, not bytes) of `text`.
std::string formatText(std::string_view text, const Picture& picture);

// The pattern with the number right-justified in its digit positions ("<" a space where the
// number has no digit, "#" always a digit). A number with more digits than positions, or a
// negative one, fills the positions with "#".
std::string formatPattern(long long number, const Picture& picture);

// Formats a value with any picture, as a control shows it:
//   numeric picture: a number as formatNumber; a text is a picture text, read back and formatted
//     again (an overflow text stays "#" characters);
//   date or time picture: a number as is; a text is read as the number its digits spell (a text of
//     spaces is 0);
//   text picture: a text as formatText; a number is written as its decimal digits;
//   pattern: the number cut to a whole one, however large (a text is read as its digits); one that
//     is not finite fills the positions with "#" as a negative one does.
std::string formatValue(const Value& value, const Picture& picture);

// The text helpers that the picture code's users count and cut with.
using host::utf8Left;
using host::utf8Length;

// The parser, here so that the build can run it. States follow the order of each form's parts.
namespace detail {

constexpr bool isPictureDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an unsigned decimal number at text[pos]; advances pos. -1 when there is no digit or the
// number is above 255 (no picture is wider than a line).
constexpr int readPictureInt(std::string_view text, std::size_t& pos) {
    if (pos >= text.size() || !isPictureDigit(text[pos])) return -1;
    int v = 0;
    while (pos < text.size() && isPictureDigit(text[pos])) {
        v = v * 10 + (text[pos] - '0');
        if (v > 255) return -1;
        ++pos;
    }
    return v;
}

constexpr PictureParse pictureError(std::size_t pos, std::string_view why) {
    PictureParse r;
    r.error = why;
    r.errorPos = pos;
    return r;
}

constexpr PictureParse parseNumericSpec(std::string_view text) {
    PictureParse r;
    PictureSpec& p = r.spec;
    p.kind = Picture::Kind::kNumeric;
    std::size_t pos = 1;
    if (pos < text.size() && text[pos] == '-') {
        p.numeric.minus = true;
        ++pos;
    }
    // A "0" followed by more digits is the zero fill; a lone "0" would be a width of 0.
    if (pos + 1 < text.size() && text[pos] == '0' && isPictureDigit(text[pos + 1])) {
        p.numeric.zeroFill = true;
        ++pos;
    }
    const std::size_t widthPos = pos;
    const int w = readPictureInt(text, pos);
    if (w <= 0) return pictureError(widthPos, "expected a width");
    p.numeric.width = w;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const std::size_t decPos = pos;
        const int d = readPictureInt(text, pos);
        if (d < 0) return pictureError(decPos, "expected the number of decimals");
        if (d >= w) return pictureError(decPos, "decimals do not fit the width");
        p.numeric.decimals = d;
    }
    if (pos < text.size() && text[pos] == 'b') {
        p.numeric.blankWhenZero = true;
        ++pos;
    }
    if (pos != text.size()) return pictureError(pos, "unexpected character");
    p.width = w;
    return r;
}

constexpr PictureParse parseDateTimeSpec(std::string_view text, Picture::Kind kind) {
    PictureParse r;
    PictureSpec& p = r.spec;
    p.kind = kind;
    std::size_t pos = 1;
    const char form = kind == Picture::Kind::kDate ? '6' : '4';
    if (pos >= text.size() || text[pos] != form) {
        return pictureError(pos, kind == Picture::Kind::kDate
                                     ? "only the date form 6 (DD MM YYYY) is known"
                                     : "only the time form 4 (HH MM SS) is known");
    }
    ++pos;
    if (pos >= text.size() || (text[pos] != '.' && text[pos] != '/' && text[pos] != '-' &&
                               text[pos] != ':' && text[pos] != ' ')) {
        return pictureError(pos, "expected a separator");
    }
    p.separator = text[pos++];
    if (pos < text.size() && text[pos] == 'b') {
        p.blank = true;
        ++pos;
    }
    if (pos != text.size()) return pictureError(pos, "unexpected character");
    p.width = kind == Picture::Kind::kDate ? 10 : 8;
    return r;
}

constexpr PictureParse parseTextSpec(std::string_view text) {
    PictureParse r;
    r.spec.kind = Picture::Kind::kText;
    std::size_t pos = 1;
    const int w = readPictureInt(text, pos);
    if (w <= 0) return pictureError(1, "expected a width");
    if (pos != text.size()) return pictureError(pos, "unexpected character");
    r.spec.width = w;
    return r;
}

constexpr PictureParse parsePatternSpec(std::string_view text) {
    // Between the two lowercase "p": so a capital P inside is an ordinary letter.
    PictureParse r;
    r.spec.kind = Picture::Kind::kPattern;
    const std::size_t end = text.find('p', 1);
    if (end == std::string_view::npos) return pictureError(text.size(), "missing closing 'p'");
    if (end + 1 != text.size()) return pictureError(end + 1, "unexpected character");
    r.spec.pattern = text.substr(1, end - 1);
    if (r.spec.pattern.find_first_of("<#") == std::string_view::npos) {
        return pictureError(end, "pattern has no digit position");
    }
    r.spec.width = static_cast<int>(host::utf8Length(r.spec.pattern));
    return r;
}

}  // namespace detail

constexpr PictureParse parsePictureSpec(std::string_view text) {
    if (text.empty()) return detail::pictureError(0, "empty picture");
    switch (text[0]) {
        case 'n':
            return detail::parseNumericSpec(text);
        case 'd':
            return detail::parseDateTimeSpec(text, Picture::Kind::kDate);
        case 't':
            return detail::parseDateTimeSpec(text, Picture::Kind::kTime);
        case 's':
            return detail::parseTextSpec(text);
        case 'p':
            return detail::parsePatternSpec(text);
        default:
            return detail::pictureError(0, "unknown picture kind");
    }
}

}  // namespace kolva::report
