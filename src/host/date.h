// Day numbers, times of day and the packed record date.
//
// A day number counts days from 28 December 1800: day 4 is 1 January 1801, day 80000 is
// 9 January 2020. Day 0 means "no date". Every date from 15 May 1828 to 11 October 2074 has a
// five-digit day number. This file is the one conversion point between day numbers and the
// calendar.
//
// A time of day is hundredths of a second since midnight, plus one (1 is midnight).
//
// The packed date of the host's records, four bytes:
//   byte 0: day of the month (1..31)
//   byte 1: month (1..12)
//   bytes 2..3: year, 16-bit little-endian
// All four bytes zero: no date (day number 0).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kolva::host {

using DayNumber = std::int32_t;
using TimeOfDay = std::int32_t;

struct CivilDate {
    int year = 0;
    unsigned month = 0;  // 1..12
    unsigned day = 0;    // 1..31
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// True when year/month/day is a real date of the proleptic Gregorian calendar with a positive day
// number (1 January 1801 is 4; anything before 29 December 1800 is rejected) and a year of at most
// 9999, the last year that both the packed form and ISO text carry.
bool isValidCivil(int year, unsigned month, unsigned day);

// The day number of a valid calendar date.
DayNumber dayFromCivil(const CivilDate& date);
// The calendar date of a day number (the value is first cut to a whole day by the caller).
CivilDate civilFromDay(DayNumber day);

bool isLeapYear(int year);
int daysInMonth(int year, unsigned month);

// O_LASTDAY: the day of the month of the last day of the month of `day` (28 or 29 for February).
int lastDayOfMonth(DayNumber day);

using PackedDate = std::array<std::uint8_t, 4>;
// Packed bytes to a day number. All-zero bytes give 0; an impossible date gives nullopt.
std::optional<DayNumber> dayFromPacked(const PackedDate& packed);
// Day number to packed bytes; day 0 gives all zeros.
PackedDate packedFromDay(DayNumber day);

// ISO text "YYYY-MM-DD" to a day number; empty text gives 0; anything else that is not a real date
// gives nullopt.
std::optional<DayNumber> dayFromIso(std::string_view iso);
// Day number to "YYYY-MM-DD"; day 0 gives "".
std::string isoFromDay(DayNumber day);

// Hours, minutes, seconds and hundredths to a time of day (hundredths since midnight, plus one).
TimeOfDay timeOfDay(int hours, int minutes, int seconds, int hundredths = 0);

}  // namespace kolva::host
