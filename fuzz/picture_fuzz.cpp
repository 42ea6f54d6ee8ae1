// libFuzzer target: display pictures.
//
// The input is a picture text, then (after the first newline) the bytes the values to format are
// drawn from. A picture that does not parse must be refused as bad data naming a position of the
// text; one that parses is used to format numbers and texts, and the results are checked against
// what the picture promises: the width, blank zeros, "#" overflows and the rounding.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "report/picture.h"

namespace kolva::report {
namespace {

std::string_view gPicture;  // the picture text of the current input, for failure messages

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "picture \"%.*s\": %s\n", static_cast<int>(gPicture.size()),
                 gPicture.data(), what.c_str());
    std::abort();
}

void check(bool ok, const char* what, std::string_view got = {}) {
    if (!ok) fail(std::string(what) + ": \"" + std::string(got) + "\"");
}

bool allOf(std::string_view text, char c) {
    return std::all_of(text.begin(), text.end(), [c](char x) { return x == c; });
}

std::string shown(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// The exact decimal digits of a number's whole part, as a counter shows it ("0" for -0.0).
std::string wholeText(double v) {
    const double whole = std::trunc(v);
    if (whole == 0) return "0";
    char b[400];  // the largest double has 309 digits
    std::snprintf(b, sizeof b, "%.0f", whole);
    return b;
}

// The message must name the picture and end with the place of the fault: " at position N ('c')"
// where text[N] is c, or " at its end".
void checkParseError(std::string_view text, const Status& status) {
    if (status.code() != StatusCode::kInvalidData)
        fail("refused with a status other than bad data");
    const std::string& m = status.message();
    const std::string head = "picture \"" + std::string(text) + "\": ";
    check(m.rfind(head, 0) == 0, "the message does not name the picture", m);
    constexpr std::string_view kEnd = " at its end";
    if (m.size() >= kEnd.size() && m.compare(m.size() - kEnd.size(), kEnd.size(), kEnd) == 0) {
        return;
    }
    // " at position N ('c')": c is one byte, so the tail is read from the end.
    check(m.size() >= head.size() + 6 && m.compare(m.size() - 2, 2, "')") == 0 &&
              m.compare(m.size() - 5, 2, "('") == 0 && m[m.size() - 6] == ' ',
          "the message names no position", m);
    const char c = m[m.size() - 3];
    const std::size_t digitsEnd = m.size() - 6;
    std::size_t digitsBegin = digitsEnd;
    while (digitsBegin > 0 && m[digitsBegin - 1] >= '0' && m[digitsBegin - 1] <= '9') {
        --digitsBegin;
    }
    constexpr std::string_view kAt = " at position ";
    check(digitsBegin < digitsEnd && digitsBegin >= kAt.size() &&
              m.compare(digitsBegin - kAt.size(), kAt.size(), kAt) == 0,
          "the message names no position", m);
    const std::size_t pos = std::stoul(m.substr(digitsBegin, digitsEnd - digitsBegin));
    check(pos < text.size(), "the position is beyond the picture", m);
    check(text[pos] == c, "the message quotes another character than the one at its position", m);
}

void checkPicture(const Picture& p) {
    check(p.width >= 1, "a picture of no width");
    switch (p.kind) {
        case Picture::Kind::kNumeric:
            check(p.numeric.width == p.width, "numeric width differs from the picture width");
            check(p.numeric.decimals >= 0 && p.numeric.decimals < p.numeric.width,
                  "decimals do not fit the width");
            break;
        case Picture::Kind::kDate:
            check(p.width == 10, "a date picture that is not 10 wide");
            break;
        case Picture::Kind::kTime:
            check(p.width == 8, "a time picture that is not 8 wide");
            break;
        case Picture::Kind::kText:
            break;
        case Picture::Kind::kPattern:
            check(p.pattern.find_first_of("<#") != std::string::npos,
                  "a pattern without digit positions", p.pattern);
            check(p.width == static_cast<int>(utf8Length(p.pattern)),
                  "pattern width is not its length", p.pattern);
            break;
    }
}

// Checks that hold for any value: the width, and that a text with "#" is an overflow of "#" only,
// while any other text reads back as a number.
std::optional<double> checkNumberShape(const std::string& out, const NumericPicture& pic) {
    check(out.size() == static_cast<std::size_t>(pic.width), "not the picture's width", out);
    if (out.find('#') != std::string::npos) {
        check(allOf(out, '#'), "an overflow mixed with other characters", out);
        return std::nullopt;
    }
    if (allOf(out, ' ')) {
        check(pic.blankWhenZero, "spaces only under a picture without b", out);
        return 0.0;
    }
    const std::size_t points = static_cast<std::size_t>(std::count(out.begin(), out.end(), '.'));
    check(points == (pic.decimals > 0 ? 1u : 0u), "wrong number of decimal points", out);
    if (pic.decimals > 0) {
        check(out.size() - out.find('.') - 1 == static_cast<std::size_t>(pic.decimals),
              "wrong number of decimals", out);
    }
    const std::size_t first = out.find_first_not_of(' ');
    check(!pic.zeroFill || first == 0, "spaces under a zero-fill picture", out);
    check(out.find(' ', first) == std::string::npos, "a space inside the number", out);
    const std::size_t minus = out.find('-');
    if (minus != std::string::npos) {
        check(pic.minus, "a minus under a picture without -", out);
        check(minus == first && out.find('-', minus + 1) == std::string::npos,
              "a minus that is not the leading sign", out);
    }
    std::optional<double> back = readBack(out, pic);
    check(back.has_value(), "a formatted number that does not read back", out);
    return back;
}

// Number of characters of an integer E (|E| < 2^53) with D decimals, as the picture writes it:
// digits grouped by three, the point and the decimals, the sign.
std::size_t neededWidth(double e, int decimals) {
    const auto digits = std::to_string(static_cast<long long>(std::fabs(e))).size();
    return digits + (digits - 1) / 3 + (decimals > 0 ? static_cast<std::size_t>(decimals) + 1 : 0) +
           (e < 0 ? 1 : 0);
}

// Formats `value`, whose correctly rounded result is `expected`: an integer, or for values that
// are exact binary halves shown with decimals the value itself. `tie`, when set, is the other
// acceptable result (a value of 16 digits exactly halfway between two 15-digit values).
void checkExact(double value, double expected, std::optional<double> tie,
                const NumericPicture& pic) {
    const std::string out = formatNumber(value, pic);
    const std::optional<double> back = checkNumberShape(out, pic);
    const auto matches = [&](double e) {
        if (e == 0 && pic.blankWhenZero) return allOf(out, ' ');
        const bool overflow = (e < 0 && !pic.minus) ||
                              neededWidth(e, pic.decimals) > static_cast<std::size_t>(pic.width);
        if (overflow) return allOf(out, '#');
        return back.has_value() && *back == e;
    };
    if (!matches(expected) && !(tie && matches(*tie))) {
        fail("formatting " + shown(value) + " gives \"" + out + "\", expected " + shown(expected));
    }
    // A control shows a picture text by reading it back and formatting it again.
    const std::string again =
        formatValue(Value::Text(out),
                    Picture{.kind = Picture::Kind::kNumeric, .numeric = pic, .width = pic.width});
    check(again == out, "a picture text does not format back to itself", out);
}

// The 15 significant digits of a whole number below 2^53, rounded half away from zero. The
// second value is the other neighbour when the dropped digit is an exact half.
std::pair<double, std::optional<double>> round15(long long v) {
    constexpr long long k15 = 1000000000000000LL;  // 10^15
    const long long a = v < 0 ? -v : v;
    if (a < k15) return {static_cast<double>(v), std::nullopt};
    const long long r = a % 10;  // below 2^53 at most one digit is dropped
    const long long down = a - r;
    const double sign = v < 0 ? -1.0 : 1.0;
    if (r == 5) return {sign * static_cast<double>(down + 10), sign * static_cast<double>(down)};
    return {sign * static_cast<double>(r > 5 ? down + 10 : down), std::nullopt};
}

void fuzzNumeric(const Picture& p, FuzzedDataProvider& in) {
    const NumericPicture& pic = p.numeric;
    checkExact(0.0, 0.0, std::nullopt, pic);
    checkExact(-0.0, 0.0, std::nullopt, pic);
    const double unit = std::pow(10.0, -pic.decimals);
    if (pic.decimals <= 15 && pic.blankWhenZero) {
        // Rounds to 0 at the picture's decimals: blank as well.
        const std::string out = formatNumber(unit * 0.4, pic);
        check(allOf(out, ' '), "a value that rounds to 0 is not blank", out);
        check(allOf(formatNumber(-unit * 0.4, pic), ' '),
              "a negative that rounds to 0 is not blank", formatNumber(-unit * 0.4, pic));
    }

    constexpr long long k2p53 = 1LL << 53;
    for (int i = 0; i < 4 && in.remaining_bytes() > 0; ++i) {
        // Whole numbers of any size below 2^53, more often short ones.
        const int digits = in.ConsumeIntegralInRange(1, 16);
        long long v =
            in.ConsumeIntegral<long long>() % static_cast<long long>(std::pow(10, digits));
        v %= k2p53;
        auto [expected, tie] = round15(v);
        checkExact(static_cast<double>(v), expected, tie, pic);

        // A half: away from zero without decimals, exact with them.
        const long long w = v % 100000000000000LL;  // 14 digits: the half stays within 15
        const double half = static_cast<double>(w) + (w < 0 ? -0.5 : 0.5);
        const double rounded =
            pic.decimals == 0 ? (half < 0 ? std::floor(half) : std::ceil(half)) : half;
        checkExact(half, rounded, std::nullopt, pic);
    }

    // Any double, from its bits: infinities and NaN overflow, every other value reads back within
    // half a unit of the last decimal (plus the 15-digit cut and the read-back's own error).
    while (in.remaining_bytes() >= sizeof(std::uint64_t)) {
        const double v = std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
        const std::string out = formatNumber(v, pic);
        const std::optional<double> back = checkNumberShape(out, pic);
        if (!std::isfinite(v)) {
            check(allOf(out, '#'), "a value that is not finite is not an overflow", out);
            continue;
        }
        if (v < 0 && !pic.minus && back && *back != 0) fail("a negative shown without a minus");
        if (!back) continue;
        const double tolerance = 0.5 * unit * (1 + 1e-9) + 1e-13 * std::fabs(v);
        if (!(std::fabs(*back - v) <= tolerance)) {
            fail("formatting " + shown(v) + " gives \"" + out + "\", which reads back as " +
                 shown(*back));
        }
    }
}

// Date and time texts: spaces, "#" characters, or digits with the separator where it belongs.
void checkDateTime(const std::string& out, const Picture& p) {
    check(out.size() == static_cast<std::size_t>(p.width), "not the picture's width", out);
    if (allOf(out, ' ') || allOf(out, '#')) return;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool sep = p.kind == Picture::Kind::kDate ? (i == 2 || i == 5) : (i % 3 == 2);
        if (sep) {
            check(out[i] == p.separator, "the separator is not where it belongs", out);
        } else {
            check(out[i] >= '0' && out[i] <= '9', "not a digit where one belongs", out);
        }
    }
}

void checkPattern(const std::string& out, const Picture& p, double number) {
    check(out.size() == p.pattern.size(), "a pattern text of another size", out);
    check(static_cast<int>(utf8Length(out)) == p.width, "not the picture's width", out);
    std::string positions;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = p.pattern[i];
        if (c == '<' || c == '#') {
            positions.push_back(out[i]);
        } else {
            check(out[i] == c, "a character outside the digit positions changed", out);
        }
    }
    if (allOf(positions, '#')) {
        // Only a negative number, or one with more digits than positions, fills them with "#".
        char digits[400];
        std::snprintf(digits, sizeof digits, "%.0f", std::trunc(number));
        check(!std::isfinite(number) || std::trunc(number) < 0 ||
                  std::string_view(digits).size() > positions.size(),
              "a number that fits the pattern shown as an overflow", out);
        return;
    }
    // The digit positions spell the number, right-justified: a "#" position is always a digit,
    // a "<" position left of the number's digits is a space. The digits are compared as text with
    // the number's own whole part: a number of more than 15 digits cannot be rebuilt exactly in
    // double precision.
    check(positions.find_first_not_of(' ') != std::string::npos, "no digit in the pattern", out);
    std::string spelled;
    std::size_t k = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = p.pattern[i];
        if (c != '<' && c != '#') continue;
        const char d = positions[k++];
        if (d == ' ' && c == '<') {
            check(spelled.empty(), "a space between the digits", out);
            continue;
        }
        check(d >= '0' && d <= '9', "not a digit in a digit position", out);
        if (d == '0' && spelled.empty()) continue;  // zeros that fill "#" positions
        spelled.push_back(d);
    }
    if (spelled.empty()) spelled = "0";
    if (spelled != wholeText(number)) {
        fail("the pattern shows " + out + " for " + shown(number) + ", whose whole part is " +
             wholeText(number));
    }
}

void fuzzOther(const Picture& p, FuzzedDataProvider& in) {
    while (in.remaining_bytes() > 0) {
        const bool asText = in.ConsumeBool();
        Value value;
        if (asText) {
            value = Value::Text(in.ConsumeRandomLengthString(64));
        } else if (in.ConsumeBool()) {
            value = Value::Number(std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>()));
        } else {
            value = Value::Number(in.ConsumeIntegralInRange<int>(-10, 9000000));
        }
        const std::string out = formatValue(value, p);
        switch (p.kind) {
            case Picture::Kind::kNumeric:
                break;
            case Picture::Kind::kDate:
            case Picture::Kind::kTime:
                checkDateTime(out, p);
                break;
            case Picture::Kind::kText: {
                const std::string source = value.isNumber() ? "" : value.text;
                check(utf8Length(out) <= static_cast<std::size_t>(p.width),
                      "a text longer than the picture", out);
                if (!value.isNumber()) {
                    check(source.rfind(out, 0) == 0, "a text that is not the start of the value",
                          out);
                    check(utf8Length(out) ==
                              std::min(utf8Length(source), static_cast<std::size_t>(p.width)),
                          "a text cut short", out);
                }
                break;
            }
            case Picture::Kind::kPattern:
                if (value.isNumber()) {
                    checkPattern(out, p, value.number);
                } else {
                    check(out.size() == p.pattern.size(), "a pattern text of another size", out);
                }
                break;
        }
    }
}

}  // namespace
}  // namespace kolva::report

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kolva::report;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view text = input.substr(0, newline);
    gPicture = text;

    kolva::Result<Picture> parsed = parsePicture(text);
    if (!parsed.ok()) {
        checkParseError(text, parsed.status());
        return 0;
    }
    const Picture& picture = parsed.value();
    checkPicture(picture);

    const std::string_view rest =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    FuzzedDataProvider in(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    if (picture.kind == Picture::Kind::kNumeric) {
        fuzzNumeric(picture, in);
    } else {
        fuzzOther(picture, in);
    }
    return 0;
}
