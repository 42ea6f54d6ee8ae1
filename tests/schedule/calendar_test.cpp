// The date rules of the 30-day-month convention: days to the next installment and February.

#include <gtest/gtest.h>

#include "host/date.h"
#include "schedule/build.h"

namespace kolva::schedule {
namespace {

// Turns a civil date into a day number, so the tables below can state dates as year, month and
// day.
host::DayNumber day(int y, unsigned m, unsigned d) { return host::dayFromCivil({y, m, d}); }

// When the day of the month plus the period passes 30, the period loses 30 and gains the length of
// the month: from 28 February 2023, 28 + 15 is 43, so 15 - 30 + 28 gives 13. A sum of exactly 30
// leaves the period alone.
TEST(CalendarTest, DaysToNextInstallment) {
    const struct {
        // Wider than the 8 bits that are kept, so the table can pass 300, 256 and -1: 300 - 256 is
        // 44, and -1 + 256 is 255.
        std::int32_t amortizacion;
        bool c;
        host::DayNumber from;
        int days;
        const char* why;
    } cases[] = {
        {15, true, day(2023, 1, 15), 15, "15 + 15 is exactly 30: unchanged"},
        {15, true, day(2023, 1, 30), 16, "30 + 15 passes 30 in a 31-day month: one more"},
        {15, true, day(2023, 4, 30), 15, "a 30-day month leaves the period"},
        {15, true, day(2023, 2, 28), 13, "February of a common year takes two off"},
        {15, true, day(2024, 2, 29), 14, "February of a leap year takes one off"},
        {30, true, day(2023, 1, 15), 31, "any day passes 30 with 30-day periods"},
        {30, true, day(2023, 2, 2), 28, "30-day period from 2 February 2023"},
        {15, false, day(2023, 1, 30), 15, "other conventions keep the period"},
        {300, false, day(2023, 1, 15), 44, "only the low 8 bits of 300 are kept"},
        {300, true, day(2023, 1, 1), 45, "1 + 44 passes 30: 300 - 30 + 31 = 301, low 8 bits 45"},
        {300, true, day(2023, 4, 10), 44, "30-day month: 300 - 30 + 30 = 300, low 8 bits 44"},
        {256, false, day(2023, 1, 15), 0, "256 keeps nothing"},
        {-1, false, day(2023, 1, 15), 255, "a negative value keeps its low 8 bits"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(daysToNextInstallment(c.amortizacion, c.c, c.from), c.days) << c.why;
    }
}

// The date is pulled back when the reference day is in February, the convention is C and the day
// plus diaprd is exactly 30; sums of 31 and 41 leave it alone. The adjustment is 30 less the
// length of the month: 2 in 2023, taking 2 March back to 28 February, and 1 in 2024, taking 1
// March back to 29 February.
TEST(CalendarTest, FebruaryRule) {
    const struct {
        host::DayNumber ref;
        int diaprd;
        const char* tipoano;
        host::DayNumber advanced;  // LOC:FECHACUOTA as the advance left it
        host::DayNumber expected;  // LOC:FECHACUOTA after the rule
        int diasajuste;
        const char* why;
    } cases[] = {
        {day(2023, 2, 15), 15, "C", day(2023, 3, 2), day(2023, 2, 28), 2, "common year"},
        {day(2024, 2, 15), 15, "C", day(2024, 3, 1), day(2024, 2, 29), 1, "leap year"},
        {day(2023, 2, 14), 16, "C", day(2023, 3, 2), day(2023, 2, 28), 2, "14 + 16 is 30 too"},
        {day(2023, 2, 15), 15, "c ", day(2023, 3, 2), day(2023, 2, 28), 2,
         "lower case c, trailing space: upper-cased before the test"},
        {day(2023, 2, 15), 15, "J", day(2023, 3, 2), day(2023, 3, 2), 0, "not the C convention"},
        {day(2023, 2, 2), 28, "C", day(2023, 3, 2), day(2023, 2, 28), 2, "2 + 28 is 30"},
        {day(2024, 2, 2), 29, "C", day(2024, 3, 2), day(2024, 3, 2), 0, "2 + 29 is 31"},
        {day(2023, 1, 15), 15, "C", day(2023, 1, 30), day(2023, 1, 30), 0, "not February"},
        {day(2023, 2, 28), 13, "C", day(2023, 3, 15), day(2023, 3, 15), 0, "28 + 13 is 41"},
    };
    for (const auto& c : cases) {
        // A new state for each case, so an adjustment made by one row cannot reach the next.
        ScheduleState st;
        st.var.fecharef = c.ref;
        st.var.fechacuota = c.advanced;
        // Starting from a nonzero value makes the rows that expect 0 prove that the field is
        // written even when the date is left alone.
        st.var.diasajuste = 7;  // reset by the rule
        st.loc.diaprd = static_cast<std::uint8_t>(c.diaprd);
        // The code is turned into a convention before the rule sees it, so "c " tests that
        // conversion as well as the rule.
        applyFebruaryRule(st, dayCountFromCode(c.tipoano));
        EXPECT_EQ(st.var.fechacuota, c.expected) << c.why;
        EXPECT_EQ(st.var.diasajuste, c.diasajuste) << c.why;
    }
}

}  // namespace
}  // namespace kolva::schedule
