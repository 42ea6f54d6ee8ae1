/*
 * Turns a built schedule into three texts: a JSON object, CSV lines and an aligned table. JSON and
 * CSV share one step that converts a row into trimmed texts, integer units and a balance already
 * written as number text, so both carry the same values. The table formats its cells separately,
 * with grouped amounts and blanks for zero, and must collect every line before it can set the
 * column widths. Explanations are looked up by the index a row carries and become either nested
 * JSON objects or indented notes. JSON is assembled by hand from format strings, so each helper
 * returns a complete value, quotes or braces included.
 */
#include "report/schedule_format.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <variant>
#include <vector>

#include "host/date.h"
#include "host/globals.h"
#include "host/text.h"
#include "schedule/notes.h"
#include "schedule/schedule.h"

namespace kolva::report {

using schedule::Qli;
using schedule::QliRow;

namespace {

// Makes an owning copy, so the result does not depend on the row or view it was read from.
std::string trimmed(std::string_view s) { return std::string(host::rtrim(s)); }

// Texts are the database's bytes and may hold broken UTF-8 (a field cut inside a character): such
// bytes become U+FFFD rather than making the JSON writer throw.
std::string jsonText(std::string_view s) {
    return nlohmann::json(std::string(s))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The fewest significant digits that read back as the same double, written as JSON writers write
// numbers: plain decimal notation for magnitudes from 1e-6 up to 1e21 (1000000, not 1e+06), the
// exponent form outside that range.
std::string shortestReal(double x) {
    // JSON has no literal for infinity or NaN, so null takes their place; a CSV balance then shows
    // the word null as well.
    if (!std::isfinite(x)) return "null";
    char buf[64];
    // Without a precision argument to_chars picks the shortest digits that round-trip. At most 24
    // characters come out, as in -1.2345678901234567e-308, so the buffer has room to spare.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    if (ec != std::errc()) return fmt::format("{}", x);
    // buf holds "[-]d[.ddd]e(+|-)xx": split into sign, digits and the decimal exponent.
    const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    std::string out;
    if (!mantissa.empty() && mantissa.front() == '-') {
        out = "-";
        mantissa.remove_prefix(1);
    }
    // The digits without their point, 1.25e+01 giving "125"; the branches below put the point back
    // where n says.
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    // from_chars accepts a leading minus but not a plus, so a plus is stepped over first.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // digits before the decimal point
    // Whole number: zeros fill the places after the last digit. 1000000 arrives as 1e+06, so k is
    // 1, n is 7 and six zeros follow the "1". Zero itself has k and n both 1 and prints as "0".
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        // The point falls inside the digits: 12.5 has digits "125" and n 2, giving "12" and "5".
        out += digits.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        // Below 1: 0.000001 has n -5, so five zeros stand between the point and the "1".
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        // Exponent form, with the sign always written and no leading zeros: 1.5e-07 becomes
        // 1.5e-7, and 1e+21, whose n is 22, stays 1e+21.
        out += digits.substr(0, 1);
        if (k > 1) out += "." + digits.substr(1);
        out += fmt::format("e{}{}", n - 1 < 0 ? '-' : '+', std::abs(n - 1));
    }
    return out;
}

std::string isoDate(const QliRow& r) {
    // Day 0 means the row has no date, so it yields an empty text and is never converted.
    const host::DayNumber day = r.day();
    return day == 0 ? std::string() : host::isoFromDay(day);
}

// The values of one row in the column order of the JSON and CSV forms.
struct RowValues {
    std::string fecha, date, concepto;
    std::int64_t v_k, v_i, v_s, v_m;
    std::string saldo, val_por, pagado;
};

// The initializer is positional: its order must follow the members of RowValues, or texts and
// amounts of the same type would swap without a compile error.
RowValues values(const QliRow& r) {
    return {trimmed(r.fecha),   isoDate(r),       trimmed(r.concepto), r.v_k.units(),
            r.v_i.units(),      r.v_s.units(),    r.v_m.units(),       shortestReal(r.saldo),
            trimmed(r.val_por), trimmed(r.pagado)};
}

// A field is quoted only when it has to be, and inner quotes are doubled: a"b becomes "a""b".
std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// An amount of a line or of the totals as the statement prints it: grouped, and blank when 0 (the
// statement's pictures of these columns are blank when zero).
std::string amountColumn(std::int64_t units) {
    return units == 0 ? std::string() : schedule::groupedUnits(units);
}

// Rounds the balance to whole units first, so one that rounds to 0 is blank too. When rounding
// reports an error, the unrounded number is shown rather than failing the table.
std::string balanceColumn(double x) {
    Result<double> r = schedule::roundToUnits(x, "QLI:SALDO");
    if (!r.ok()) return shortestReal(x);
    return amountColumn(static_cast<std::int64_t>(r.value()));
}

// --- Explanations -------------------------------------------------------------------------------

using schedule::Column;
using schedule::LedgerWhy;
using schedule::ProjectionWhy;
using schedule::RowWhy;

std::string keyText(host::DayNumber day) { return trimmed(schedule::dateKey(day)); }

// Returns finished JSON, the names with their quotes and null without, because the caller inserts
// it as it stands.
const char* columnName(Column c) {
    switch (c) {
        case Column::kCapital:
            return "\"v_k\"";
        case Column::kInterest:
            return "\"v_i\"";
        case Column::kInsurance:
            return "\"v_s\"";
        case Column::kNone:
            break;
    }
    return "null";
}

// Doubled braces are needed only inside fmt format strings, where they print one brace; the plain
// literals at the start and end use single ones.
std::string ledgerJson(const LedgerWhy& w) {
    std::string out = "{\"source\": \"ledger\", \"movements\": [";
    bool first = true;
    for (const schedule::MovementWhy& m : w.movements) {
        if (!first) out += ", ";
        first = false;
        out += fmt::format(
            "{{\"fecha\": {}, \"concepto\": {}, \"tipomov\": {}, \"valor\": {}, \"column\": {}, "
            "\"amount\": {}, \"extra_payment\": {}}}",
            jsonText(keyText(m.fecha)), jsonText(m.concepto), jsonText(m.tipomov),
            shortestReal(m.valor), columnName(m.column), shortestReal(m.amount),
            shortestReal(m.extraPayment));
    }
    return out + "]}";
}

// Built in pieces, each ending with the key of the next optional part. That part then adds an
// object or null, so every key is present in every projection and a reader need not test for
// missing members.
std::string projectionJson(const ProjectionWhy& w) {
    std::string dates;
    for (host::DayNumber d : w.extraDates) {
        if (!dates.empty()) dates += ", ";
        dates += jsonText(keyText(d));
    }
    std::string out = fmt::format(
        "{{\"source\": \"projection\", \"pass\": {}, \"opening_balance\": {}, "
        "\"extra_payments\": {{\"amount\": {}, \"dates\": [{}]}}, \"interest\": ",
        w.pass, shortestReal(w.openingBalance), shortestReal(w.extraPayments), dates);
    if (w.interest) {
        out += fmt::format(
            "{{\"balance\": {}, \"rate\": {}, \"days\": {}, \"base\": {}, \"amount\": {}}}",
            shortestReal(w.interest->balance), shortestReal(w.interest->rate),
            shortestReal(w.interest->days), shortestReal(w.interest->base),
            shortestReal(w.interest->amount));
    } else {
        out += "null";
    }
    out += ", \"deduction\": ";
    if (w.deduction) {
        out += fmt::format(
            "{{\"ano\": {}, \"mes\": {}, \"periodo\": {}, \"capital\": {}, \"interest\": {}}}",
            jsonText(trimmed(w.deduction->ano)), jsonText(trimmed(w.deduction->mes)),
            jsonText(trimmed(w.deduction->periodo)), shortestReal(w.deduction->capital),
            shortestReal(w.deduction->interest));
    } else {
        out += "null";
    }
    out += fmt::format(", \"capital_limited_by_pending\": {}, \"insurance\": ",
                       w.capitalLimitedByPending ? "true" : "false");
    if (w.insurance) {
        out += fmt::format(
            "{{\"life_factor\": {}, \"property_factor\": {}, \"value\": {}, "
            "\"property_value\": {}, \"days\": {}, \"amount\": {}}}",
            shortestReal(w.insurance->lifeFactor), shortestReal(w.insurance->propertyFactor),
            shortestReal(w.insurance->value), shortestReal(w.insurance->propertyValue),
            w.insurance->days, shortestReal(w.insurance->amount));
    } else {
        out += "null";
    }
    out += fmt::format(", \"february_days\": {}, \"paid_limit\": {}}}", w.februaryDays,
                       w.paidLimit ? shortestReal(*w.paidLimit) : std::string("null"));
    return out;
}

// Gives null when no explanations were passed or the row's index is negative or past the end.
// Otherwise the pointer refers into the caller's vector and is valid only while that vector is
// unchanged.
const RowWhy* whyOf(const QliRow& r, const std::vector<RowWhy>* why) {
    if (why == nullptr || r.why < 0 || static_cast<std::size_t>(r.why) >= why->size()) {
        return nullptr;
    }
    return &(*why)[static_cast<std::size_t>(r.why)];
}

std::string whyJson(const RowWhy* w) {
    if (w == nullptr) return "null";
    if (const auto* l = std::get_if<LedgerWhy>(w)) return ledgerJson(*l);
    // std::get throws when the variant holds something else, so a further kind of explanation
    // needs its own branch before this line.
    return projectionJson(std::get<ProjectionWhy>(*w));
}

}  // namespace

std::string formatJson(std::string_view employee, std::string_view loan, const Qli& qli,
                       const std::vector<RowWhy>* why) {
    std::string out = "{\"employee\": " + jsonText(host::rtrim(employee)) +
                      ", \"loan\": " + jsonText(host::rtrim(loan)) + ", \"rows\": [";
    bool first = true;
    qli.forEach([&](const QliRow& r) {
        const RowValues v = values(r);
        if (!first) out += ", ";
        first = false;
        // The row object is left open here so that "why" can still be added; the brace is appended
        // afterwards. The balance goes in unquoted because it is already number text.
        out += fmt::format(
            "{{\"fecha\": {}, \"date\": {}, \"concepto\": {}, \"v_k\": {}, \"v_i\": {}, "
            "\"v_s\": {}, \"v_m\": {}, \"saldo\": {}, \"val_por\": {}, \"pagado\": {}",
            jsonText(v.fecha), jsonText(v.date), jsonText(v.concepto), v.v_k, v.v_i, v.v_s, v.v_m,
            v.saldo, jsonText(v.val_por), jsonText(v.pagado));
        // The key depends on the vector being passed, not on the row: a row without an explanation
        // gets "why": null.
        if (why != nullptr) out += ", \"why\": " + whyJson(whyOf(r, why));
        out += "}";
    });
    const schedule::ScheduleTotals t = schedule::computeTotals(qli);
    // The four closing braces after the last value print as two, ending the totals and the whole
    // object.
    out += fmt::format(
        "], \"totals\": {{\"capital\": {}, \"interest\": {}, \"insurance\": {}, \"other\": {}, "
        "\"installments\": {}, \"amount_to_pay\": {}}}}}\n",
        t.capital, t.interest, t.insurance, t.other, t.installments, t.amount_to_pay);
    return out;
}

std::string formatCsv(const Qli& qli) {
    std::string out = "fecha,date,concepto,v_k,v_i,v_s,v_m,saldo,val_por,pagado\n";
    qli.forEach([&](const QliRow& r) {
        const RowValues v = values(r);
        out += fmt::format("{},{},{},{},{},{},{},{},{},{}\n", csvField(v.fecha), csvField(v.date),
                           csvField(v.concepto), v.v_k, v.v_i, v.v_s, v.v_m, csvField(v.saldo),
                           csvField(v.val_por), csvField(v.pagado));
    });
    return out;
}

std::string formatTable(std::string_view employee, std::string_view loan, const Qli& qli,
                        const std::vector<RowWhy>* why) {
    using Line = std::vector<std::string>;
    // Column headings; every column but the date, the paid mark and the concept is right-aligned.
    const Line heading = {"No.",   "Fecha",  "Capital", "Interes", "Cuota",
                          "Saldo", "Seguro", "P",       "Concepto"};
    const std::vector<bool> right = {true, false, true, true, true, true, true, false, false};
    std::vector<Line> lines;
    std::vector<std::string> notes;
    std::size_t n = 0;
    qli.forEach([&](const QliRow& r) {
        ++n;
        const RowWhy* w = whyOf(r, why);
        std::string indented;
        if (w != nullptr) {
            for (const std::string& note : schedule::whyNotes(*w, n)) {
                indented += "       " + note + "\n";
            }
        }
        // Added even when empty, so that notes[i] belongs to lines[i].
        notes.push_back(std::move(indented));
        // The installment column is capital plus interest; insurance has its own column and is not
        // included.
        lines.push_back({fmt::format("{:03}", n), schedule::dottedDay(r.day()),
                         amountColumn(r.v_k.units()), amountColumn(r.v_i.units()),
                         amountColumn(r.v_k.units() + r.v_i.units()), balanceColumn(r.saldo),
                         amountColumn(r.v_s.units()), trimmed(r.pagado), trimmed(r.concepto)});
    });
    const schedule::ScheduleTotals t = schedule::computeTotals(qli);
    const Line totals = {"",
                         "Totales",
                         amountColumn(t.capital),
                         amountColumn(t.interest),
                         amountColumn(t.installments),
                         "",
                         amountColumn(t.insurance),
                         "",
                         ""};

    // Sized by the heading, so every line, the totals and the alignment flags must have the same
    // number of cells. Widths count bytes, so accented letters can make a column wider than its
    // text looks.
    std::vector<std::size_t> width(heading.size());
    auto measure = [&](const Line& l) {
        for (std::size_t c = 0; c < l.size(); ++c) width[c] = std::max(width[c], l[c].size());
    };
    measure(heading);
    for (const Line& l : lines) measure(l);
    measure(totals);

    auto render = [&](const Line& l) {
        std::string s;
        for (std::size_t c = 0; c < l.size(); ++c) {
            if (c > 0) s += "  ";
            s += right[c] ? fmt::format("{:>{}}", l[c], width[c])
                          : fmt::format("{:<{}}", l[c], width[c]);
        }
        // Drops the padding of the last cells, so no line ends in spaces.
        s.resize(host::rtrim(s).size());
        return s + "\n";
    };
    std::string out =
        fmt::format("Empleado: {}  Prestamo: {}\n", host::rtrim(employee), host::rtrim(loan));
    out += render(heading);
    // Two spaces for each gap between columns plus all the widths: nine columns give 16 before the
    // widths are added.
    std::size_t ruleWidth = 2 * (width.size() - 1);
    for (std::size_t w : width) ruleWidth += w;
    out += std::string(ruleWidth, '-') + "\n";
    for (std::size_t i = 0; i < lines.size(); ++i) out += render(lines[i]) + notes[i];
    out += std::string(ruleWidth, '-') + "\n";
    out += render(totals);
    // Calls groupedUnits directly, so an amount of 0 is not blanked as it is in the columns.
    out += fmt::format("Valor a Pagar: {}\n", schedule::groupedUnits(t.amount_to_pay));
    return out;
}

}  // namespace kolva::report
