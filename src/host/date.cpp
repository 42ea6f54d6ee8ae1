/*
 * Converts between day numbers, calendar dates, packed record bytes and ISO text, with the civil
 * date as the middle form. Packed and ISO input must pass isValidCivil before dayFromCivil numbers
 * it; the way back goes through civilFromDay, which checks nothing. Zero is handled apart in the
 * packed and ISO conversions, since on the bare scale it is a real calendar day.
 */
#include "host/date.h"

#include <chrono>
#include <cstdio>

namespace kolva::host {

namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;
using std::chrono::year_month_day_last;

// Day 0 of the scale: 28 December 1800, so that 1 January 1801 is day 4.
constexpr sys_days kEpoch = sys_days{year{1800} / 12 / 28};

// The packed year is 16 bits and ISO text has four digits: 9999 is the last year both carry.
constexpr int kLastYear = 9999;

}  // namespace

bool isLeapYear(int y) { return year{y}.is_leap(); }

// `m` must be 1 to 12: the library leaves the last day of any other month unspecified.
int daysInMonth(int y, unsigned m) {
    return static_cast<int>(
        static_cast<unsigned>(year_month_day_last{year{y} / month{m} / std::chrono::last}.day()));
}

bool isValidCivil(int y, unsigned m, unsigned d) {
    // Comes before the calendar types are built: a packed year can reach 65535, more than
    // std::chrono::year holds.
    if (y < 1800 || y > kLastYear) return false;
    const year_month_day ymd{year{y}, month{m}, day{d}};
    if (!ymd.ok()) return false;
    // Strictly later, because 28 December 1800 itself would get number 0, which means no date.
    return sys_days{ymd} > kEpoch;
}

DayNumber dayFromCivil(const CivilDate& date) {
    const sys_days days{year{date.year} / month{date.month} / day{date.day}};
    return static_cast<DayNumber>((days - kEpoch).count());
}

CivilDate civilFromDay(DayNumber number) {
    const year_month_day ymd{kEpoch + std::chrono::days{number}};
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day())};
}

int lastDayOfMonth(DayNumber number) {
    const CivilDate c = civilFromDay(number);
    return daysInMonth(c.year, c.month);
}

std::optional<DayNumber> dayFromPacked(const PackedDate& p) {
    if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) return 0;
    // Low byte first: 228 and 7 give 228 + 7 * 256 = 2020.
    const int y = p[2] | (p[3] << 8);
    if (!isValidCivil(y, p[1], p[0])) return std::nullopt;
    return dayFromCivil({y, p[1], p[0]});
}

PackedDate packedFromDay(DayNumber number) {
    // Without this, 0 would be packed as 28 December 1800, which dayFromPacked refuses.
    if (number == 0) return {0, 0, 0, 0};
    const CivilDate c = civilFromDay(number);
    const auto y = static_cast<std::uint16_t>(c.year);
    return {static_cast<std::uint8_t>(c.day), static_cast<std::uint8_t>(c.month),
            static_cast<std::uint8_t>(y & 0xFF), static_cast<std::uint8_t>(y >> 8)};
}

std::optional<DayNumber> dayFromIso(std::string_view iso) {
    if (iso.empty()) return 0;
    if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return std::nullopt;
    int parts[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int i = 0; i < 3; ++i) {
        for (std::size_t k = 0; k < lengths[i]; ++k) {
            const char c = iso[starts[i] + k];
            // Digits only, so a sign or a space fails; "0000-00-00" gets past here but fails on
            // its year.
            if (c < '0' || c > '9') return std::nullopt;
            parts[i] = parts[i] * 10 + (c - '0');
        }
    }
    const auto m = static_cast<unsigned>(parts[1]), d = static_cast<unsigned>(parts[2]);
    if (!isValidCivil(parts[0], m, d)) return std::nullopt;
    return dayFromCivil({parts[0], m, d});
}

std::string isoFromDay(DayNumber number) {
    if (number == 0) return {};
    const CivilDate c = civilFromDay(number);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", c.year, c.month, c.day);
    return text;
}

TimeOfDay timeOfDay(int hours, int minutes, int seconds, int hundredths) {
    // 08:30:00.00 gives 30600 * 100 + 1 = 3060001.
    return ((hours * 60 + minutes) * 60 + seconds) * 100 + hundredths + 1;
}

}  // namespace kolva::host
