/*
 * Checks how real amounts become whole units: how they round, which ones are refused, and that
 * their sums stay exact. Decimal15::fromReal and roundToUnits are given the same rounding cases
 * and must agree. An amount that does not fit comes back as a failed Result with the caller's
 * field name in its message, not as a clipped number.
 */
#include "schedule/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kolva::schedule {
namespace {

struct RoundCase {
    double real;
    std::int64_t units;
    const char* why;
};

// Rounding takes two steps: first to 15 significant digits, then to a whole unit with halves going
// away from zero. So 2.4999999999999996 becomes 2.5 and then 3, where rounding it directly would
// give 2. It does not go digit by digit: 0.49 gives 0, not 0.5 and then 1.
TEST(DecimalTest, RealsRoundToUnitsThroughTheirFifteenDigitForm) {
    const RoundCase cases[] = {
        {0, 0, "zero"},
        {-0.0, 0, "negative zero is zero"},
        {1234.5, 1235, "a half rounds away from zero"},
        {-1234.5, -1235, "a negative half rounds away from zero"},
        {0.5, 1, "half a unit becomes one"},
        {-0.5, -1, "minus half a unit becomes minus one"},
        {0.49, 0, "below half rounds down"},
        {0.05, 0, "a hundredth digit alone never rounds up"},
        {2.4999999999999996, 3, "its 15-digit form is 2.50000000000000"},
        {75000.00000000001, 75000, "floating noise above a whole number"},
        {73921.97, 73922, "the 365.25-day interest example"},
        {99999999999.4, 99999999999, "the largest decimal(11) value"},
        {7000.000000000001, 7000, "insurance sum with noise"},
        {1e-300, 0, "tiny value"},
        {123456789012.5, 123456789013, "a half with 12 integer digits"},
    };
    for (const RoundCase& c : cases) {
        Result<Decimal15> d = Decimal15::fromReal(c.real, "X");
        ASSERT_TRUE(d.ok()) << c.why;
        EXPECT_EQ(d->units(), c.units) << c.why;
        Result<double> r = roundToUnits(c.real, "X");
        ASSERT_TRUE(r.ok()) << c.why;
        // Exact comparison is sound here, since a double holds whole numbers of this size without
        // loss.
        EXPECT_EQ(r.value(), static_cast<double>(c.units)) << c.why;
    }
}

TEST(DecimalTest, ValuesThatDoNotFitAreInvalidDataNamingTheField) {
    const struct {
        double real;
        const char* why;
    } cases[] = {
        {99999999999.5, "rounds up to 12 digits"},
        {-100000000000.0, "12 digits, negative"},
        {1e300, "far out of range"},
        {std::numeric_limits<double>::infinity(), "infinite"},
        {-std::numeric_limits<double>::infinity(), "minus infinity"},
        {std::nan(""), "not a number"},
    };
    for (const auto& c : cases) {
        // The limit applies to the rounded value: 99999999999.4 becomes eleven nines and fits,
        // while 99999999999.5 becomes 100000000000, which has 12 digits.
        Result<Decimal11> d = Decimal11::fromReal(c.real, "QLI:V_K of 80000");
        ASSERT_FALSE(d.ok()) << c.why;
        EXPECT_EQ(d.status().code(), StatusCode::kInvalidData) << c.why;
        EXPECT_NE(d.status().message().find("QLI:V_K of 80000"), std::string::npos) << c.why;
    }
    EXPECT_FALSE(roundToUnits(std::numeric_limits<double>::infinity(), "X").ok());
    EXPECT_TRUE(Decimal15::fromReal(99999999999.5, "X").ok()) << "fits 15 digits";
    // One more than the largest 15-digit number is refused; the next line shows that the sign does
    // not count as a digit.
    EXPECT_FALSE(Decimal15::fromUnits(1000000000000000, "X").ok());
    EXPECT_TRUE(Decimal15::fromUnits(-999999999999999, "X").ok());
}

TEST(DecimalTest, AddingManyAmountsDoesNotDrift) {
    // 0.1 added 1000 times as reals is not 100; as whole units each 0.1 is 0 and 1.1 is 1, and
    // the sums are exact.
    std::int64_t sum = 0;
    double realSum = 0;
    for (int i = 0; i < 1000; ++i) {
        // Each amount is rounded before it is added, so the total is 1000 times 12346, or
        // 12346000, and not the 12345600 that the unrounded amounts would give.
        Result<Decimal11> d = Decimal11::fromReal(12345.6, "X");
        ASSERT_TRUE(d.ok());
        sum += d->units();
        // real() gives back a whole number here, so this sum is exact too and can be compared
        // without a tolerance.
        realSum += d->real();
    }
    EXPECT_EQ(sum, 12346000);
    EXPECT_EQ(realSum, 12346000.0);
}

}  // namespace
}  // namespace kolva::schedule
