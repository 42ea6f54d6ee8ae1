/*
 * Reads a moment by fixed character positions and turns it into a clock that keeps returning it.
 * parseAsOf checks the layout first, then the calendar date, then the time of day, so the error
 * names the first check that fails. Only after all three are the numbers converted to a day number
 * and a time. runClock passes a parse error on unchanged and otherwise wraps the reading in a
 * function.
 */
#include "procedure/as_of.h"

#include <charconv>
#include <string>

#include "host/date.h"
#include "host/text.h"

namespace kolva::procedure {

namespace {

// Exactly `width` decimal digits at `pos`.
bool digits(std::string_view text, std::size_t pos, std::size_t width, int& out) {
    // Tested before any character is read, so a text that ends early fails here instead of being
    // indexed past its end.
    if (pos + width > text.size()) return false;
    // from_chars alone would accept "-5" as a number and stop quietly after the 1 of "1x"; this
    // loop makes every position a digit first.
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    const char* first = text.data() + pos;
    return std::from_chars(first, first + width, out).ec == std::errc{};
}

}  // namespace

Result<ClockReading> parseAsOf(std::string_view text, std::string_view what) {
    auto bad = [&](std::string_view why) {
        // No moment is longer than 19 characters: a long text is shown by its start.
        const std::string shown = text.size() <= 40
                                      ? "\"" + std::string(text) + "\""
                                      : "\"" + std::string(host::utf8CutBytes(text, 20)) +
                                            "...\" (" + std::to_string(text.size()) + " bytes)";
        return Status::Usage(std::string(what) + " " + shown + " " + std::string(why) +
                             " (expected YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS)");
    };
    int year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    if (text.size() < 10 || !digits(text, 0, 4, year) || text[4] != '-' ||
        !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day)) {
        return bad("is not a date");
    }
    if (text.size() > 10) {
        // The order matters: digits() refuses texts shorter than 13, and the size test comes
        // before text[13] is read. "2024-01-05T10" has its hour but fails on size 13 < 16.
        if ((text[10] != 'T' && text[10] != ' ') || !digits(text, 11, 2, hours) ||
            text.size() < 16 || text[13] != ':' || !digits(text, 14, 2, minutes)) {
            return bad("is not a date and time");
        }
        // Past 16 characters only 19 will do, so "2024-01-05T10:30:" (17) is refused rather than
        // read without seconds.
        if (text.size() > 16) {
            if (text.size() != 19 || text[16] != ':' || !digits(text, 17, 2, seconds)) {
                return bad("is not a date and time");
            }
        }
    }
    if (!host::isValidCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) {
        // A real date that day numbers cannot hold says so rather than "not a calendar date".
        const bool early = year < 1800 || (year == 1800 && (month < 12 || day < 29));
        // Month and day are tried in 2000, a leap year, to separate the two messages: 1750-04-30
        // is too early, while 1750-04-31 is no calendar date.
        if (early &&
            host::isValidCivil(2000, static_cast<unsigned>(month), static_cast<unsigned>(day))) {
            return bad("is before 29 December 1800, the first day a date can hold");
        }
        return bad("is not a calendar date");
    }
    // digits() admits no sign, so upper bounds are enough. 24:00 and a leap second (60) are
    // refused.
    if (hours > 23 || minutes > 59 || seconds > 59) return bad("is not a time of day");
    ClockReading reading;
    reading.date =
        host::dayFromCivil({year, static_cast<unsigned>(month), static_cast<unsigned>(day)});
    reading.time = host::timeOfDay(hours, minutes, seconds);
    return reading;
}

Result<Clock> runClock(std::string_view text, std::string_view what) {
    if (text.empty()) return Clock{};
    Result<ClockReading> reading = parseAsOf(text, what);
    if (!reading.ok()) return reading.status();
    // The reading is captured by value, so the clock does not depend on `text` after this returns.
    return Clock([fixed = reading.value()] { return fixed; });
}

}  // namespace kolva::procedure
