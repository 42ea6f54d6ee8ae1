/*
 * Turns a finished schedule into text in three forms: a JSON document, CSV lines and a fixed-width
 * table for reading. Each form walks the rows once with forEach and appends to a string it
 * returns, so row order is the queue's order and nothing is kept between calls. JSON and CSV take
 * their cells from the same row conversion and so agree on columns and number text, while the
 * table groups thousands and shows the balance in whole units. JSON and the table end with figures
 * from computeTotals; CSV carries rows only.
 */
#include "schedule/format.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/date.h"
#include "host/globals.h"
#include "schedule/schedule.h"

namespace kolva::schedule {

namespace {

std::string trimmed(std::string_view s) { return std::string(host::rtrim(s)); }

// Texts are the database's bytes and may hold broken UTF-8 (a field cut inside a character): such
// bytes become U+FFFD rather than making the JSON writer throw.
std::string jsonText(std::string_view s) {
    // Dumping a single string value yields the quotes and escapes too, so callers insert the
    // result without adding quotes of their own.
    return nlohmann::json(std::string(s))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The fewest significant digits that read back as the same double, written as JSON writers write
// numbers: plain decimal notation for magnitudes from 1e-6 up to 1e21 (1000000, not 1e+06), the
// exponent form outside that range.
std::string shortestReal(double x) {
    // JSON has no literal for infinity or NaN; the CSV balance shows the same word.
    if (!std::isfinite(x)) return "null";
    char buf[64];
    // Without a precision argument to_chars gives the shortest digits that round-trip, and the
    // forced scientific form leaves one layout to take apart below.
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
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so a "+" has to be stepped over or the
    // exponent would stay 0.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // digits before the decimal point
    // All digits lie before the point: 1000000 arrives as 1e+06, so k = 1, n = 7 and six zeros are
    // appended. Zero has k = 1 and n = 1 and comes out as "0".
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        // The point falls inside the digits: 1234.5 has digits 12345 and n = 4, giving "1234" and
        // "5".
        out += digits.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        // A small fraction: 0.00025 is 2.5e-04, so n = -3 and three zeros go between the point and
        // "25".
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        // One digit stays before the point and the exponent is written without padding: 1.5e-07
        // becomes "1.5e-7".
        out += digits.substr(0, 1);
        if (k > 1) out += "." + digits.substr(1);
        out += fmt::format("e{}{}", n - 1 < 0 ? '-' : '+', std::abs(n - 1));
    }
    return out;
}

// Day 0 stands for no date and gives an empty text, so the JSON key and the CSV column are still
// present.
std::string isoDate(const QliRow& r) {
    const host::DayNumber day = r.day();
    return day == 0 ? std::string() : host::isoFromDay(day);
}

// The values of one row in the column order of the JSON and CSV forms.
struct RowValues {
    std::string fecha, date, concepto;
    std::int64_t v_k, v_i, v_s, v_m;
    std::string saldo, val_por, pagado;
};

// The initializers are matched by position, so their order must follow RowValues; two swapped
// amounts would still compile.
RowValues values(const QliRow& r) {
    return {trimmed(r.fecha),   isoDate(r),       trimmed(r.concepto), r.v_k.units(),
            r.v_i.units(),      r.v_s.units(),    r.v_m.units(),       shortestReal(r.saldo),
            trimmed(r.val_por), trimmed(r.pagado)};
}

// Quotes a field only when it holds a comma, a quote or a line break, doubling inner quotes: 5"
// pipe becomes "5"" pipe".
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

// Whole units with thousands grouped: -1234567 -> "-1,234,567".
std::string grouped(std::int64_t units) {
    const bool negative = units < 0;
    // Negating in unsigned arithmetic keeps the lowest 64-bit value from overflowing.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    const std::string digits = std::to_string(magnitude);
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A comma goes in wherever the digits left are a multiple of three: for 1234567 at i = 1
        // and i = 4. The test on i keeps 123456 from starting with one.
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

// Rounds halves away from zero, so 1234.5 shows as "1,235". A balance that cannot be rounded falls
// back to its ungrouped text instead of failing the whole table.
std::string groupedReal(double x) {
    Result<double> r = roundToUnits(x, "QLI:SALDO");
    if (!r.ok()) return shortestReal(x);
    return grouped(static_cast<std::int64_t>(r.value()));
}

std::string dottedDate(const QliRow& r) {
    const host::DayNumber day = r.day();
    if (day == 0) return "";
    const host::CivilDate d = host::civilFromDay(day);
    return fmt::format("{:02}.{:02}.{:04}", d.day, d.month, d.year);
}

}  // namespace

std::string formatJson(std::string_view employee, std::string_view loan, const Qli& qli) {
    std::string out = "{\"employee\": " + jsonText(host::rtrim(employee)) +
                      ", \"loan\": " + jsonText(host::rtrim(loan)) + ", \"rows\": [";
    bool first = true;
    qli.forEach([&](const QliRow& r) {
        const RowValues v = values(r);
        if (!first) out += ", ";
        first = false;
        // The balance goes in unquoted because it is already number text or null; doubled braces
        // are literal ones to the formatter.
        out += fmt::format(
            "{{\"fecha\": {}, \"date\": {}, \"concepto\": {}, \"v_k\": {}, \"v_i\": {}, "
            "\"v_s\": {}, \"v_m\": {}, \"saldo\": {}, \"val_por\": {}, \"pagado\": {}}}",
            jsonText(v.fecha), jsonText(v.date), jsonText(v.concepto), v.v_k, v.v_i, v.v_s, v.v_m,
            v.saldo, jsonText(v.val_por), jsonText(v.pagado));
    });
    const ScheduleTotals t = computeTotals(qli);
    out += fmt::format(
        "], \"totals\": {{\"capital\": {}, \"interest\": {}, \"insurance\": {}, \"other\": {}, "
        "\"installments\": {}, \"amount_to_pay\": {}}}}}\n",
        t.capital, t.interest, t.insurance, t.other, t.installments, t.amount_to_pay);
    return out;
}

// The heading names match the JSON row keys and must stay in the order of the arguments below.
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

std::string formatTable(std::string_view employee, std::string_view loan, const Qli& qli) {
    using Line = std::vector<std::string>;
    // Column headings; every column but the date, the paid mark and the concept is right-aligned.
    const Line heading = {"No.",   "Fecha",  "Capital", "Interes", "Cuota",
                          "Saldo", "Seguro", "P",       "Concepto"};
    const std::vector<bool> right = {true, false, true, true, true, true, true, false, false};
    // Lines are collected before any is written, since column widths depend on every cell.
    std::vector<Line> lines;
    std::size_t n = 0;
    qli.forEach([&](const QliRow& r) {
        ++n;
        // The number is padded to three digits but not cut, so row 1000 simply widens its column.
        // "Cuota" is capital plus interest; insurance has its own column.
        lines.push_back({fmt::format("{:03}", n), dottedDate(r), grouped(r.v_k.units()),
                         grouped(r.v_i.units()), grouped(r.v_k.units() + r.v_i.units()),
                         groupedReal(r.saldo), grouped(r.v_s.units()), trimmed(r.pagado),
                         trimmed(r.concepto)});
    });
    const ScheduleTotals t = computeTotals(qli);
    // Needs one cell per heading, as cells are matched to widths and alignment by index. The
    // balance cell stays empty because running balances do not add up to anything.
    const Line totals = {"",
                         "Totales",
                         grouped(t.capital),
                         grouped(t.interest),
                         grouped(t.installments),
                         "",
                         grouped(t.insurance),
                         "",
                         ""};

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
        // Drops the padding of left-aligned cells at the end of the line, such as an empty
        // concept.
        s.resize(host::rtrim(s).size());
        return s + "\n";
    };
    std::string out =
        fmt::format("Empleado: {}  Prestamo: {}\n", host::rtrim(employee), host::rtrim(loan));
    out += render(heading);
    // Two spaces separate neighbouring columns, so nine columns add 16 to the sum of the widths.
    std::size_t ruleWidth = 2 * (width.size() - 1);
    for (std::size_t w : width) ruleWidth += w;
    out += std::string(ruleWidth, '-') + "\n";
    for (const Line& l : lines) out += render(l);
    out += std::string(ruleWidth, '-') + "\n";
    out += render(totals);
    out += fmt::format("Valor a Pagar: {}\n", grouped(t.amount_to_pay));
    return out;
}

}  // namespace kolva::schedule
