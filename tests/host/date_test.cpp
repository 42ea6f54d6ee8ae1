/*
 * Checks conversions between a running day number and its calendar, ISO text and packed four-byte
 * forms, plus a time-of-day count. Most tests walk a table of cases and name the current row
 * through SCOPED_TRACE, so a failure says which rule broke. Two outcomes are kept apart
 * throughout: day 0 stands for no date and is a valid result, while std::nullopt means the input
 * was rejected.
 */
#include "host/date.h"

#include <gtest/gtest.h>

namespace kolva::host {
namespace {

struct DayCase {
    const char* why;
    DayNumber day;
    const char* iso;
};

TEST(DayNumbers, MatchTheCalendar) {
    // Rows with a literal number pin the scale itself: 29 December 1800 is 1, so 30 and 31
    // December are 2 and 3 and 1 January 1801 is 4. Rows built with dayFromCivil can only show
    // that the conversions agree with each other, so keep some literal ones.
    const DayCase cases[] = {
        {"the first day of the scale", 1, "1800-12-29"},
        {"1 January 1801 is day 4", 4, "1801-01-01"},
        {"the first five-digit day", 10000, "1828-05-15"},
        {"the last four-digit day", 9999, "1828-05-14"},
        {"the last five-digit day", 99999, "2074-10-11"},
        {"a known modern date", 80000, "2020-01-09"},
        {"the leap day of a leap year", dayFromCivil({2024, 2, 29}), "2024-02-29"},
        {"the day after a leap day", dayFromCivil({2024, 2, 29}) + 1, "2024-03-01"},
        {"2000 is a leap year (divisible by 400)", dayFromCivil({2000, 2, 28}) + 1, "2000-02-29"},
        {"1900 is not (divisible by 100 only)", dayFromCivil({1900, 2, 28}) + 1, "1900-03-01"},
        {"the last day the packed form and ISO text carry", dayFromCivil({9999, 12, 31}),
         "9999-12-31"},
    };
    for (const DayCase& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isoFromDay(c.day), c.iso);
        EXPECT_EQ(dayFromIso(c.iso), c.day);
    }
    // The first span ends before 29 February 2024 and the second contains it, hence 365 and then
    // 366 days.
    EXPECT_EQ(dayFromCivil({2024, 1, 15}) - dayFromCivil({2023, 1, 15}), 365);
    EXPECT_EQ(dayFromCivil({2025, 1, 15}) - dayFromCivil({2024, 1, 15}), 366);
}

TEST(DayNumbers, CalendarOfDay) {
    // The extra parentheses keep the commas inside the braces from being read as macro argument
    // separators.
    EXPECT_EQ(civilFromDay(80000), (CivilDate{2020, 1, 9}));
    EXPECT_EQ(civilFromDay(4), (CivilDate{1801, 1, 1}));
    EXPECT_EQ(isoFromDay(0), "") << "day 0 is no date";
}

TEST(DayNumbers, MonthLengths) {
    struct Case {
        const char* why;
        int year;
        unsigned month;
        int days;
    } const cases[] = {
        {"January", 2023, 1, 31},
        {"February of a common year", 2023, 2, 28},
        {"February of a leap year", 2024, 2, 29},
        {"February 1900, century not leap", 1900, 2, 28},
        {"February 2000, leap century", 2000, 2, 29},
        {"April", 2024, 4, 30},
        {"December", 2024, 12, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(daysInMonth(c.year, c.month), c.days);
        // Any day of the month gives the same last day.
        for (unsigned d = 1; d <= static_cast<unsigned>(c.days); ++d) {
            // ASSERT stops the test at the first bad day, where EXPECT would go on and repeat the
            // failure for the rest of the month.
            ASSERT_EQ(lastDayOfMonth(dayFromCivil({c.year, c.month, d})), c.days) << "day " << d;
        }
    }
    EXPECT_TRUE(isLeapYear(2024));
    EXPECT_FALSE(isLeapYear(2100));
}

TEST(DayNumbers, ImpossibleDatesAreRejected) {
    struct Case {
        const char* why;
        int year;
        unsigned month, day;
    } const cases[] = {
        {"30 February", 2023, 2, 30},      {"29 February of a common year", 2023, 2, 29},
        {"29 February 1900", 1900, 2, 29}, {"31 April", 2024, 4, 31},
        {"31 June", 2024, 6, 31},          {"month 13", 2024, 13, 1},
        {"month 0", 2024, 0, 1},           {"day 0", 2024, 1, 0},
        {"day 32", 2024, 1, 32},           {"day 0 of the scale, 28 December 1800", 1800, 12, 28},
        {"before the scale", 1700, 1, 1},  {"after 9999", 10000, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(isValidCivil(c.year, c.month, c.day));
    }
    EXPECT_TRUE(isValidCivil(2024, 2, 29));
    EXPECT_TRUE(isValidCivil(1800, 12, 29));
}

TEST(IsoText, OnlyRealDatesInTheExactForm) {
    struct Case {
        const char* why;
        const char* text;
        // Empty text expects 0, not std::nullopt, which mirrors isoFromDay(0) giving an empty
        // string. Text that names day 0 outright, 1800-12-28, is rejected instead.
        std::optional<DayNumber> day;
    } const cases[] = {
        {"empty is no date", "", 0},
        {"a real date", "2024-01-15", dayFromCivil({2024, 1, 15})},
        {"30 February", "2023-02-30", std::nullopt},
        {"unpadded month", "2024-1-15", std::nullopt},
        {"a time after the date", "2024-01-15 00:00:00", std::nullopt},
        {"slashes", "2024/01/15", std::nullopt},
        {"letters", "2024-0a-15", std::nullopt},
        {"a sign", "-024-01-15", std::nullopt},
        {"day 0 of the scale", "1800-12-28", std::nullopt},
        {"all zeros", "0000-00-00", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(dayFromIso(c.text), c.day);
    }
}

TEST(PackedDate, BytesAreDayMonthYearLittleEndian) {
    const DayNumber d = dayFromCivil({2024, 1, 15});
    const PackedDate p = packedFromDay(d);
    EXPECT_EQ(p[0], 15);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(p[2], 0xE8) << "2024 = 0x07E8, low byte first";
    EXPECT_EQ(p[3], 0x07);
    EXPECT_EQ(dayFromPacked(p), d);
    EXPECT_EQ(packedFromDay(0), (PackedDate{0, 0, 0, 0}));
    // Four zero bytes are the packed form of no date, so they decode to 0 rather than
    // std::nullopt. A zero day or zero year beside nonzero fields is rejected in the next test.
    EXPECT_EQ(dayFromPacked({0, 0, 0, 0}), 0);
}

TEST(PackedDate, ImpossibleBytesAreRejected) {
    struct Case {
        const char* why;
        // Order is day, month, low year byte, high year byte: 0xE7, 0x07 is 7 * 256 + 231 = 2023.
        PackedDate bytes;
    } const cases[] = {
        {"31 April 2024", {31, 4, 0xE8, 0x07}},
        {"29 February 2023", {29, 2, 0xE7, 0x07}},
        {"month 13", {1, 13, 0xE8, 0x07}},
        {"day 0 with a month", {0, 1, 0xE8, 0x07}},
        {"year 0", {1, 1, 0, 0}},
        {"year 65535", {1, 1, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(dayFromPacked(c.bytes), std::nullopt);
    }
}

TEST(PackedDate, RoundTripsEveryDayOfALeapYearAndItsNeighbours) {
    // Starting a month early and ending a month late takes the loop across two year ends as well
    // as 29 February 2024.
    for (DayNumber d = dayFromCivil({2023, 12, 1}); d <= dayFromCivil({2025, 1, 31}); ++d) {
        ASSERT_EQ(dayFromPacked(packedFromDay(d)), d) << isoFromDay(d);
        ASSERT_EQ(dayFromIso(isoFromDay(d)), d);
    }
}

TEST(TimeOfDay, HundredthsSinceMidnightPlusOne) {
    EXPECT_EQ(timeOfDay(0, 0, 0), 1);
    EXPECT_EQ(timeOfDay(0, 0, 1), 101);
    // 1:02:03 is 3723 seconds, so 372300 hundredths, plus 4, plus the offset of 1.
    EXPECT_EQ(timeOfDay(1, 2, 3, 4), 372305);
    // The last hundredth of the day gives 24 * 60 * 60 * 100, the top of the range; with midnight
    // at 1, no time of day maps to 0.
    EXPECT_EQ(timeOfDay(23, 59, 59, 99), 8640000);
}

}  // namespace
}  // namespace kolva::host
