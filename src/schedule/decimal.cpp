#include "schedule/decimal.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string>

namespace kolva::schedule {

namespace {

// The real as the 15 significant digits of its decimal form and a decimal exponent:
// value = sign * d0.d1d2...d14 * 10^exponent.
struct DecimalForm {
    bool negative = false;
    char digits[15] = {};
    int exponent = 0;
};

DecimalForm decimalForm(double value) {
    // Exactly 15 significant digits, correctly rounded from the binary value, in any process
    // locale: "-d.ddddddddddddddde+XX".
    char text[40];
    const char* end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 14).ptr;
    DecimalForm form;
    const char* p = text;
    if (*p == '-') {
        form.negative = true;
        ++p;
    }
    int n = 0;
    for (; p != end && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9' && n < 15) form.digits[n++] = *p;
    }
    if (p != end && p[1] == '+') ++p;
    if (p != end) std::from_chars(p + 1, end, form.exponent);
    return form;
}

// Rounds the decimal form to whole units, halves away from zero. False when the result does not
// fit in 18 digits (the caller's range check reports it).
bool roundForm(const DecimalForm& form, std::int64_t& units) {
    if (form.exponent >= 18) return false;
    std::int64_t whole = 0;
    int next = 0;  // the first digit after the decimal point
    if (form.exponent >= 0) {
        for (int i = 0; i <= form.exponent; ++i) {
            whole = whole * 10 + (i < 15 ? form.digits[i] - '0' : 0);
        }
        next = form.exponent + 1 < 15 ? form.digits[form.exponent + 1] - '0' : 0;
    } else if (form.exponent == -1) {
        next = form.digits[0] - '0';
    }
    if (next >= 5) ++whole;
    units = form.negative ? -whole : whole;
    return true;
}

std::string show(double value) { return fmt::format("{}", value); }

}  // namespace

Result<double> roundToUnits(double value, std::string_view what) {
    if (!std::isfinite(value)) {
        return Status::InvalidData(
            fmt::format("{}: the amount {} is not a finite number", what, show(value)));
    }
    std::int64_t units = 0;
    if (std::trunc(value) == value && std::abs(value) < 1e15) return value + 0.0;
    if (!roundForm(decimalForm(value), units)) {
        return Status::InvalidData(
            fmt::format("{}: the amount {} is out of range", what, show(value)));
    }
    return static_cast<double>(units);
}

Status checkUnits(std::int64_t units, std::int64_t max, int digits, std::string_view what) {
    if (units > max || units < -max) {
        return Status::InvalidData(fmt::format(
            "{}: the amount {} does not fit a decimal field of {} digits", what, units, digits));
    }
    return Status::Ok();
}

Result<std::int64_t> unitsFromReal(double value, std::int64_t max, int digits,
                                   std::string_view what) {
    if (!std::isfinite(value)) {
        return Status::InvalidData(
            fmt::format("{}: the amount {} is not a finite number", what, show(value)));
    }
    std::int64_t units = 0;
    if (std::trunc(value) == value && std::abs(value) < 1e15) {
        // A whole number of at most 15 digits is its own 15-digit decimal form.
        units = static_cast<std::int64_t>(value);
    } else if (!roundForm(decimalForm(value), units)) {
        units = max + 1;
    }
    if (units > max || units < -max) {
        return Status::InvalidData(
            fmt::format("{}: the amount {} does not fit a decimal field of {} digits", what,
                        show(value), digits));
    }
    return units;
}

}  // namespace kolva::schedule
