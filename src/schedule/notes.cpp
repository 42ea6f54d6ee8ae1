/*
 * Turns the reasons recorded for a schedule row into Spanish note texts. whyNotes() picks the path
 * by what the record holds: a ledger record gives one note per movement, a projection record gives
 * notes in a fixed order from opening balance to paid limit. Both paths write amounts through
 * amountText(), which hands whole parts to groupedUnits(). The functions keep no state and work
 * from the recorded figures, so the one thing calculated here is the installment less its interest
 * in the capital note.
 */
#include "schedule/notes.h"

#include <fmt/format.h>

#include <cmath>
#include <variant>

#include "host/text.h"

namespace kolva::schedule {

namespace {

std::string trimmed(std::string_view s) { return std::string(host::rtrim(s)); }

// A rate or a factor: as many digits as it has (1.5, 0.25), never an exponent for usual values.
std::string plain(double x) { return fmt::format("{}", x); }

// There is no default case, so a compiler can warn when a new column lacks its words.
// Column::kNone leaves the switch and gets the text for an unrecognised type.
const char* columnWords(Column c) {
    switch (c) {
        case Column::kCapital:
            return "al capital";
        case Column::kInterest:
            return "al interes";
        case Column::kInsurance:
            return "al seguro";
        case Column::kNone:
            break;
    }
    return "a ninguna columna (tipo no reconocido)";
}

// "periodo 1 de 08/2022" from the period's year, month and number texts.
std::string periodText(const DeductionWhy& d) {
    // A one-digit month is padded and leading zeros of the period number are dropped: "8" becomes
    // "08" and "01" becomes "1". The loop keeps the last digit, so "00" becomes "0".
    std::string month = trimmed(d.mes);
    if (month.size() == 1) month.insert(0, "0");
    std::string number = trimmed(d.periodo);
    while (number.size() > 1 && number.front() == '0') number.erase(0, 1);
    return fmt::format("periodo {} de {}/{}", number, month, trimmed(d.ano));
}

void ledgerNotes(const LedgerWhy& l, std::size_t line, std::vector<std::string>& out) {
    for (const MovementWhy& m : l.movements) {
        // Movements of one date share a row, so their notes repeat the same line number. It is
        // padded to three digits: 7 prints as 007, while 1234 prints in full.
        std::string text = fmt::format(
            "No. {:03}: movimiento del libro del {}, concepto {}, tipo {}: {} {}{}; abono "
            "pendiente {}",
            line, m.fecha == 0 ? std::string("(sin fecha)") : dottedDay(m.fecha),
            m.concepto.empty() ? "-" : m.concepto, m.tipomov.empty() ? "-" : m.tipomov,
            amountText(m.amount), columnWords(m.column),
            m.valuedP ? " (valorado P: su valor P, que no entra en el total de capital)" : "",
            amountText(m.extraPayment));
        if (m.paid > 0) text += fmt::format("; pagado ({})", amountText(m.paid));
        out.push_back(std::move(text));
    }
}

void projectionNotes(const ProjectionWhy& p, std::size_t line, std::vector<std::string>& out) {
    auto note = [&](std::string text) { out.push_back(std::move(text)); };
    // Of a projected row's notes, this one alone carries the line number; the others are read as
    // belonging to it.
    note(fmt::format("No. {:03}: saldo inicial {}", line, amountText(p.openingBalance)));
    if (!p.extraDates.empty()) {
        std::string dates;
        for (host::DayNumber d : p.extraDates) dates += (dates.empty() ? "" : ", ") + dottedDay(d);
        note(fmt::format("abonos aplicados: {} (del {})", amountText(p.extraPayments), dates));
    }

    // The interest: computed, taken from the payroll deduction, or none and why.
    double interest = 0;
    // `interest` keeps the figure used here for the capital note further down. A computed interest
    // comes before a deducted one. When neither applies, the class is tested before the loan's own
    // rule, so a class without interest is the reason given even if the rule is off as well. If
    // both allow interest but none was recorded, no interest note is written.
    if (p.interest) {
        interest = p.interest->amount;
        note(fmt::format("interes: saldo {} x {}% / {} x {} dias = {}",
                         amountText(p.interest->balance), plain(p.interest->rate),
                         plain(p.interest->base), plain(p.interest->days),
                         amountText(p.interest->amount)));
    } else if (p.interestRule && p.deduction) {
        interest = p.deduction->interest;
        note(fmt::format("interes {}: el descontado por nomina en el {}", amountText(interest),
                         periodText(*p.deduction)));
    } else if (!p.classTakesInterest) {
        note("interes 0: la clase de prestamo no cobra intereses");
    } else if (!p.interestRule) {
        note("interes 0: la modalidad del prestamo no es A ni V (no se cobran intereses)");
    }
    if (p.deduction) {
        std::string text = fmt::format("descuento de nomina del {}: capital {}, interes {}",
                                       periodText(*p.deduction), amountText(p.deduction->capital),
                                       amountText(p.deduction->interest));
        // A deduction can hold interest that the projection did not use. The note still shows it,
        // so it matches the payroll record, and adds why it was left out.
        if (!p.interestRule && p.deduction->interest != 0) {
            text += p.classTakesInterest
                        ? " (ese interes no entra: la modalidad no es A ni V)"
                        : " (ese interes no entra: la clase de prestamo no cobra intereses)";
        }
        note(std::move(text));
    }

    // The source recorded last by the projection is named here. For kInstallment the sum is
    // written out, such as 500,000 - 20,000 = 480,000.
    switch (p.capitalFrom) {
        case CapitalFrom::kInstallment:
            note(fmt::format("capital: cuota {} - interes {} = {}", amountText(p.installment),
                             amountText(interest), amountText(p.installment - interest)));
            break;
        case CapitalFrom::kDeduction:
            note(fmt::format("capital {}: el descontado por nomina",
                             amountText(p.deduction ? p.deduction->capital : 0)));
            break;
        case CapitalFrom::kPendingPayments:
            note("capital reducido para dejar saldo a los abonos pendientes");
            break;
        case CapitalFrom::kBalance:
            note("capital: todo el saldo que queda");
            break;
    }

    if (p.insurance) {
        std::string terms = fmt::format("vida {} por mil de {}", plain(p.insurance->lifeFactor),
                                        amountText(p.insurance->value));
        // The property part is shown when either figure is set, so a factor with no value, or a
        // value with no factor, stays visible to the reader.
        if (p.insurance->propertyFactor != 0 || p.insurance->propertyValue != 0) {
            terms += fmt::format(" + inmueble {} por mil de {}", plain(p.insurance->propertyFactor),
                                 amountText(p.insurance->propertyValue));
        }
        note(fmt::format("seguro: {}, {} dias = {}", terms, p.insurance->days,
                         amountText(p.insurance->amount)));
    } else if (!p.classInsures) {
        note("seguro 0: la clase de prestamo no lleva seguro");
    } else if (!p.insured) {
        note("seguro 0: el prestamo no tiene factor de seguro");
    }
    if (p.februaryDays != 0) {
        note(
            fmt::format("fecha llevada al ultimo dia de febrero; {} dias se suman a la proxima "
                        "cuota",
                        p.februaryDays));
    }
    if (p.paidLimit) {
        note(fmt::format("marcada pagada: saldo inicial por encima de {}",
                         amountText(*p.paidLimit)));
    }
}

}  // namespace

std::string groupedUnits(std::int64_t units) {
    const bool negative = units < 0;
    // The sign is removed in unsigned arithmetic because negating the lowest 64-bit value would
    // overflow; there, 0 minus the converted value gives exactly 2^63.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    const std::string digits = std::to_string(magnitude);
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A comma goes in where the digits still to come are a multiple of three. For 1234567 that
        // is before index 1 (six left) and index 4 (three left), giving 1,234,567.
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

std::string amountText(double x) {
    // The negated test also catches NaN, for which every comparison is false, and infinities.
    // Amounts that pass fit a 64-bit integer, so the casts below cannot overflow.
    if (!(std::abs(x) < 9e15)) return fmt::format("{}", x);
    if (x == std::trunc(x)) return groupedUnits(static_cast<std::int64_t>(x));
    // Two decimals, the whole part grouped as the table groups it.
    const std::string fixed = fmt::format("{:.2f}", std::abs(x));
    // The text was rounded before it is split, so 999.999 becomes 1000.00 and then 1,000.00. The
    // sign is added at the end because a whole part of "-0" would lose it: -0.5 gives -0.50.
    const std::size_t dot = fixed.find('.');
    std::string whole = groupedUnits(std::stoll(fixed.substr(0, dot)));
    return (x < 0 ? "-" : "") + whole + fixed.substr(dot);
}

std::string dottedDay(host::DayNumber day) {
    if (day == 0) return "";
    const host::CivilDate d = host::civilFromDay(day);
    return fmt::format("{:02}.{:02}.{:04}", d.day, d.month, d.year);
}

std::vector<std::string> whyNotes(const RowWhy& why, std::size_t line) {
    std::vector<std::string> out;
    // A record that is not a LedgerWhy is taken as a ProjectionWhy; std::get would throw on
    // another alternative.
    if (const auto* l = std::get_if<LedgerWhy>(&why)) {
        ledgerNotes(*l, line, out);
    } else {
        projectionNotes(std::get<ProjectionWhy>(why), line, out);
    }
    return out;
}

}  // namespace kolva::schedule
