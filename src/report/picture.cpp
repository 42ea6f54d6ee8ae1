#include "report/picture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "host/date.h"

namespace kolva::report {
namespace {

Status badPicture(std::string_view text, std::size_t pos, std::string_view why) {
    std::string msg = "picture \"" + std::string(text) + "\": " + std::string(why);
    if (pos < text.size()) {
        msg += " at position " + std::to_string(pos) + " ('" + std::string(1, text[pos]) + "')";
    } else {
        msg += " at its end";
    }
    return Status::InvalidData(std::move(msg));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Room for the digits of scaledDigits(): at most the 309 integer digits of the largest double
// plus the decimals, one more when rounding carries, and the place in front for that carry.
int scaledDigitsRoom(int decimals) { return 309 + std::max(decimals, 0) + 2; }

// The decimal digits of |value| rounded to `decimals` places: 15 significant digits first, then
// half away from zero. Writes the digits of the whole number value*10^decimals (no leading zeros,
// "0" for zero) into `out`, which holds scaledDigitsRoom(decimals) characters, and returns how
// many.
std::size_t scaledDigits(double value, int decimals, char* out) {
    if (value == 0 || !std::isfinite(value)) {
        out[0] = '0';
        return 1;
    }
    const double magnitude = std::fabs(value);
    if (magnitude < 1e15 && magnitude == std::trunc(magnitude)) {
        // A whole number of at most 15 digits is its own 15 significant digits: its digits and
        // `decimals` zeros, with nothing to round (the amounts, counters and day numbers).
        const auto zeros = static_cast<std::size_t>(std::max(decimals, 0));
        char* end = std::to_chars(out, out + 16, static_cast<unsigned long long>(magnitude)).ptr;
        std::memset(end, '0', zeros);
        return static_cast<std::size_t>(end - out) + zeros;
    }
    char buf[64];
    // d.dddddddddddddde±XX, in any process locale.
    const char* end =
        std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 14).ptr;
    char mant[32];
    int m = 0;
    const char* p = buf;
    for (; p != end && *p != 'e'; ++p) {
        if (isDigit(*p)) mant[m++] = *p;
    }
    if (p != end && p[1] == '+') ++p;
    int exp10 = 0;
    std::from_chars(p + 1, end, exp10);
    // mant = 15 digits, value = 0.mant * 10^(exp10+1). Digits kept: the integer part and
    // `decimals` fraction digits, i.e. the first exp10 + 1 + decimals digits of mant.
    const int keep = exp10 + 1 + decimals;
    if (keep < 0) {
        out[0] = '0';
        return 1;
    }
    // One place in front for a carry out of the first digit.
    char* digits = out + 1;
    bool roundUp = false;
    if (keep >= m) {
        std::memcpy(digits, mant, static_cast<std::size_t>(m));
        std::memset(digits + m, '0', static_cast<std::size_t>(keep - m));
    } else {
        std::memcpy(digits, mant, static_cast<std::size_t>(keep));
        roundUp = mant[keep] >= '5';
    }
    std::size_t n = static_cast<std::size_t>(keep);
    if (roundUp) {
        int i = keep - 1;
        for (; i >= 0; --i) {
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                ++digits[i];
                break;
            }
        }
        if (i < 0) {
            *--digits = '1';
            ++n;
        }
    }
    std::size_t nz = 0;
    while (nz < n && digits[nz] == '0') ++nz;
    if (nz == n) {
        out[0] = '0';
        return 1;
    }
    std::memmove(out, digits + nz, n - nz);
    return n - nz;
}

std::string hashes(int width) { return std::string(static_cast<std::size_t>(width), '#'); }
std::string spaces(int width) { return std::string(static_cast<std::size_t>(width), ' '); }

// The number that the digits of a text spell; spaces around are ignored, a text of spaces is 0.
double numberOfDigits(std::string_view text) {
    double v = 0;
    bool neg = false;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && text[i] == '-') {
        neg = true;
        ++i;
    }
    for (; i < text.size() && isDigit(text[i]); ++i) v = v * 10 + (text[i] - '0');
    return neg ? -v : v;
}

// Writes `v` (0..99) as two digits at `out`.
void putTwoDigits(char* out, unsigned v) {
    out[0] = static_cast<char>('0' + v / 10);
    out[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

Result<Picture> parsePicture(std::string_view text) {
    const PictureParse parsed = parsePictureSpec(text);
    if (!parsed.error.empty()) return badPicture(text, parsed.errorPos, parsed.error);
    const PictureSpec& spec = parsed.spec;
    Picture p;
    p.kind = spec.kind;
    p.numeric = spec.numeric;
    p.separator = spec.separator;
    p.blank = spec.blank;
    p.width = spec.width;
    p.pattern = std::string(spec.pattern);
    return p;
}

std::string formatNumber(double value, const NumericPicture& pic) {
    if (!std::isfinite(value)) return hashes(pic.width);
    // The digits on the stack; only a picture with hundreds of decimals needs more room.
    char local[400];
    std::string large;
    char* digits = local;
    if (const int room = scaledDigitsRoom(pic.decimals); room > static_cast<int>(sizeof local)) {
        large.resize(static_cast<std::size_t>(room));
        digits = large.data();
    }
    const std::size_t n = scaledDigits(value, pic.decimals, digits);
    const bool zero = n == 1 && digits[0] == '0';
    if (zero && pic.blankWhenZero) return spaces(pic.width);
    const bool negative = value < 0 && !zero;
    if (negative && !pic.minus) return hashes(pic.width);

    // Integer digits grouped by three, then the fraction; a number below 1 has the integer "0"
    // and its fraction filled with zeros in front.
    const auto d = static_cast<std::size_t>(pic.decimals);
    const std::size_t intLen = n > d ? n - d : 1;
    const char* intDigits = n > d ? digits : "0";
    const std::size_t bodyLen = intLen + (intLen - 1) / 3 + (d > 0 ? d + 1 : 0);
    const std::size_t need = bodyLen + (negative ? 1 : 0);
    const auto w = static_cast<std::size_t>(pic.width);
    if (need > w) return hashes(pic.width);

    std::string out(w, pic.zeroFill ? '0' : ' ');
    char* o = out.data();
    if (negative) o[pic.zeroFill ? 0 : w - need] = '-';
    o += w - bodyLen;
    for (std::size_t i = 0; i < intLen; ++i) {
        if (i > 0 && (intLen - i) % 3 == 0) *o++ = ',';
        *o++ = intDigits[i];
    }
    if (d > 0) {
        *o++ = '.';
        if (n > d) {
            std::memcpy(o, digits + n - d, d);
        } else {
            std::memset(o, '0', d - n);
            std::memcpy(o + (d - n), digits, n);
        }
    }
    return out;
}

std::optional<double> readBack(std::string_view text, const NumericPicture& /*picture*/) {
    // Every picture reads back alike: the picture only decided how the text was written.
    bool negative = false, seenDigit = false, seenPoint = false;
    double intValue = 0, fracValue = 0, fracScale = 1;
    for (char c : text) {
        if (c == ' ' || c == ',') continue;
        if (c == '-' && !seenDigit && !negative && !seenPoint) {
            negative = true;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else if (isDigit(c)) {
            seenDigit = true;
            if (seenPoint) {
                fracScale /= 10;
                fracValue += (c - '0') * fracScale;
            } else {
                intValue = intValue * 10 + (c - '0');
            }
        } else {
            return std::nullopt;
        }
    }
    const double v = intValue + fracValue;
    return negative ? -v : v;
}

std::string formatDate(double day, const Picture& pic) {
    const double whole = std::trunc(day);
    if (whole == 0) return spaces(pic.width);
    // Day 2994626 is 31 December 9999, the last date a four-digit year can show. Written as the
    // range itself so that NaN, which fails every comparison, lands outside it too.
    if (!(whole >= 1 && whole <= 2994626)) return hashes(pic.width);
    const host::CivilDate c = host::civilFromDay(static_cast<host::DayNumber>(whole));
    // DD.MM.YYYY: the year is 1..9999 here.
    std::string out(10, pic.separator);
    putTwoDigits(&out[0], c.day);
    putTwoDigits(&out[3], c.month);
    const auto year = static_cast<unsigned>(c.year);
    putTwoDigits(&out[6], year / 100);
    putTwoDigits(&out[8], year % 100);
    return out;
}

std::string formatTime(double time, const Picture& pic) {
    const double whole = std::trunc(time);
    if (whole == 0) return spaces(pic.width);
    if (!(whole >= 1 && whole <= 8640000)) return hashes(pic.width);  // NaN as well
    const long t = static_cast<long>(whole) - 1;                      // hundredths since midnight
    const long secs = t / 100;
    // HH.MM.SS: the hour is 0..23 here.
    std::string out(8, pic.separator);
    putTwoDigits(&out[0], static_cast<unsigned>(secs / 3600));
    putTwoDigits(&out[3], static_cast<unsigned>(secs / 60 % 60));
    putTwoDigits(&out[6], static_cast<unsigned>(secs % 60));
    return out;
}

std::string formatText(std::string_view text, const Picture& pic) {
    return std::string(utf8Left(text, static_cast<std::size_t>(pic.width)));
}

namespace {

// The pattern with `digits` in its digit positions; no digits (a negative number or one that is
// not a number) or more digits than positions fill them with "#".
std::string patternText(const std::string& digits, const Picture& pic) {
    std::string out = pic.pattern;
    std::size_t positions = 0;
    for (char c : out) positions += (c == '<' || c == '#') ? 1 : 0;
    if (digits.empty() || digits.size() > positions) {
        for (char& c : out) {
            if (c == '<' || c == '#') c = '#';
        }
        return out;
    }
    // Fill the digit positions from the right.
    std::size_t remaining = digits.size();
    for (std::size_t i = out.size(); i-- > 0;) {
        char& c = out[i];
        if (c != '<' && c != '#') continue;
        if (remaining > 0) {
            c = digits[--remaining];
        } else {
            c = c == '#' ? '0' : ' ';
        }
    }
    return out;
}

// The digits of a number cut to a whole one, which may lie beyond any integer type; empty for a
// negative number, an infinite one or NaN.
std::string wholeDigits(double value) {
    const double whole = std::trunc(value);
    if (whole == 0) return "0";  // -0.0 as well, which has no minus on a counter
    if (!(whole > 0) || !std::isfinite(whole)) return {};
    char b[400];  // the largest double has 309 digits
    return std::string(b, std::to_chars(b, b + sizeof b, whole, std::chars_format::fixed, 0).ptr);
}

}  // namespace

std::string formatPattern(long long number, const Picture& pic) {
    return patternText(number < 0 ? std::string() : std::to_string(number), pic);
}

std::string formatValue(const Value& value, const Picture& pic) {
    switch (pic.kind) {
        case Picture::Kind::kNumeric: {
            if (value.isNumber()) return formatNumber(value.number, pic.numeric);
            std::optional<double> v = readBack(value.text, pic.numeric);
            if (!v) return hashes(pic.width);
            return formatNumber(*v, pic.numeric);
        }
        case Picture::Kind::kDate:
            return formatDate(value.isNumber() ? value.number : numberOfDigits(value.text), pic);
        case Picture::Kind::kTime:
            return formatTime(value.isNumber() ? value.number : numberOfDigits(value.text), pic);
        case Picture::Kind::kText: {
            if (!value.isNumber()) return formatText(value.text, pic);
            char b[64];
            const char* end =
                std::to_chars(b, b + sizeof b, value.number, std::chars_format::general, 15).ptr;
            return formatText(std::string_view(b, static_cast<std::size_t>(end - b)), pic);
        }
        case Picture::Kind::kPattern: {
            // Through the digits rather than an integer type, which a number read from a text
            // of digits or sent by the caller may overflow.
            const double n = value.isNumber() ? value.number : numberOfDigits(value.text);
            return patternText(wholeDigits(n), pic);
        }
    }
    return {};
}

}  // namespace kolva::report
