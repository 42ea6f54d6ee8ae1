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
// (0-based) when it is not one of the forms above.
Result<Picture> parsePicture(std::string_view text);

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

// The number of characters of a UTF-8 text.
std::size_t utf8Length(std::string_view text);
// The first `n` UTF-8 characters of a text.
std::string utf8Left(std::string_view text, std::size_t n);

}  // namespace kolva::report
