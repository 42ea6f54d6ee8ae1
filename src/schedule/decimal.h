// Whole-unit decimal fields: the amounts of the schedule queues (decimal(11)) and of the period
// deduction group (decimal(15)).
//
// A field holds a signed whole number of currency units of at most `Digits` decimal digits, kept
// as a 64-bit integer, so adding amounts never drifts. Reals enter a field by one rule only:
// take the real's decimal form with 15 significant digits, then round that to the nearest unit,
// halves away from zero: 1234.5 -> 1235, -0.5 -> -1, 2.4999999999999996 -> 3 (its 15-digit form
// is 2.50000000000000), 75000.00000000001 -> 75000. A real that is not finite, or whose rounded
// value needs more than `Digits` digits, does not fit: the conversion is an InvalidData error that
// names the field and the value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/status.h"

namespace kolva::schedule {

// Rounds `value` by the rule above, without a range limit. Fails (InvalidData, naming `what`)
// when the value is not finite or its rounded value lies outside the 64-bit range.
Result<double> roundToUnits(double value, std::string_view what);

template <int Digits>
class Decimal {
    static_assert(Digits > 0 && Digits <= 18);

  public:
    // 10^Digits - 1, the largest magnitude the field holds.
    static constexpr std::int64_t kMax = [] {
        std::int64_t m = 1;
        for (int i = 0; i < Digits; ++i) m *= 10;
        return m - 1;
    }();

    constexpr Decimal() = default;

    // A whole number of units; fails when it needs more than `Digits` digits.
    static Result<Decimal> fromUnits(std::int64_t units, std::string_view what);
    // A real, by the rounding rule above; fails when not finite or out of range. `what` names the
    // field (and where useful the row) for the message, e.g. "QLI:V_K of 80000".
    static Result<Decimal> fromReal(double value, std::string_view what);

    constexpr std::int64_t units() const { return units_; }
    // The value as a real: exact, since |units| < 2^53.
    constexpr double real() const { return static_cast<double>(units_); }

    friend constexpr bool operator==(Decimal, Decimal) = default;

  private:
    explicit constexpr Decimal(std::int64_t units) : units_(units) {}
    std::int64_t units_ = 0;
};

using Decimal11 = Decimal<11>;
using Decimal15 = Decimal<15>;

// Implementation detail shared by both widths: the rounded units of `value`, range-checked
// against `max`.
Result<std::int64_t> unitsFromReal(double value, std::int64_t max, int digits,
                                   std::string_view what);
Status checkUnits(std::int64_t units, std::int64_t max, int digits, std::string_view what);

template <int Digits>
Result<Decimal<Digits>> Decimal<Digits>::fromUnits(std::int64_t units, std::string_view what) {
    Status s = checkUnits(units, kMax, Digits, what);
    if (!s.ok()) return s;
    return Decimal(units);
}

template <int Digits>
Result<Decimal<Digits>> Decimal<Digits>::fromReal(double value, std::string_view what) {
    Result<std::int64_t> u = unitsFromReal(value, kMax, Digits, what);
    if (!u.ok()) return u.status();
    return Decimal(u.value());
}

}  // namespace kolva::schedule
