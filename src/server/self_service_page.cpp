/*
 * Builds the loan page an employee sees, in Spanish or English, as one HTML string, along with two
 * short Spanish error pages and a lookup of embedded assets. renderSelfServicePage picks a table
 * of texts by language and hands it, the page data and one growing output string to helpers that
 * append their section, so the order of calls is the order of the document. Text from the page
 * data either goes through escapeHtml or has first been parsed as an ISO day. The chart and the
 * schedule table walk the same list of lines and number them alike, so a point and its row can be
 * matched. chooseLanguage reads the language preference header and projectedBalanceOn works out a
 * balance for a day; the renderer calls neither.
 */
#include "server/self_service_page.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>

#include "schedule/notes.h"
#include "server/embedded_files.h"

namespace kolva::server {

namespace {

// --- Language ------------------------------------------------------------------------------------

std::string_view trimmedView(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    // The result is a view into the caller's text, so it is valid only as long as that text is.
    return s;
}

// Folds ASCII letters only, without the locale, which is enough for language tags and parameter
// names; other bytes must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A qvalue: "0" ["." up to three digits] or "1" ["." up to three zeros], in thousandths.
std::optional<int> parseQ(std::string_view q) {
    // The first character is the whole part, already worth 0 or 1000. For "0.85" the loop then
    // adds 8 * 100 and 5 * 10, giving 850.
    if (q.empty() || (q[0] != '0' && q[0] != '1')) return std::nullopt;
    int value = (q[0] - '0') * 1000;
    if (q.size() == 1) return value;
    // Five characters are one digit, the point and three decimals, so a longer text has too many
    // decimals. "0." with nothing after the point is accepted as 0.
    if (q[1] != '.' || q.size() > 5) return std::nullopt;
    // Starting at hundreds makes missing decimals count as zeros: "0.8" is 800, the same as
    // "0.800".
    int scale = 100;
    for (std::size_t i = 2; i < q.size(); ++i, scale /= 10) {
        if (q[i] < '0' || q[i] > '9') return std::nullopt;
        value += (q[i] - '0') * scale;
    }
    // This is what limits the decimals after a 1 to zeros: "1.000" gives 1000 and passes, "1.001"
    // gives 1001 and is refused.
    if (value > 1000) return std::nullopt;
    return value;
}

}  // namespace

// Ranks Spanish, English and "*" in one pass over the comma-separated ranges, then compares the
// two languages. With "es;q=0.5, en-US" Spanish gets 500 at position 1 and English 1000 at
// position 2, so English wins. An empty header, or one naming neither language and no "*", ends in
// Spanish.
PageLanguage chooseLanguage(std::string_view header) {
    // Per language: the highest q-value of a range naming it, and where that range stands.
    struct Rank {
        int q = -1;          // -1: no range named the language itself
        std::size_t at = 0;  // position of that range in the header
    };
    // A later range replaces a rank only with a strictly higher q, so among equal ranges of a
    // language the first one keeps its position for the tie-break below.
    Rank spanish, english, wildcard;
    std::size_t position = 0;
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        std::string_view element = header.substr(0, comma);
        // The element is cut off the header before it is checked, so the `continue` statements
        // below cannot make the loop see it twice. With no comma left, the whole remainder goes.
        header.remove_prefix(comma == std::string_view::npos ? header.size() : comma + 1);
        // Elements that turn out to be invalid or foreign are counted too. That is harmless, since
        // positions are only compared with each other.
        ++position;
        const std::size_t semicolon = element.find(';');
        const std::string_view range = trimmedView(element.substr(0, semicolon));
        // A range without a q parameter has full weight, 1000 thousandths.
        int q = 1000;
        bool valid = !range.empty();
        if (semicolon != std::string_view::npos) {
            // Parameters: only "q" is defined for this header.
            std::string_view params = element.substr(semicolon + 1);
            // "es;" leaves no parameters and is accepted, while "es;;q=1" has an empty one, which
            // lacks "=" and makes the range invalid.
            while (valid && !params.empty()) {
                const std::size_t next = params.find(';');
                const std::string_view param = trimmedView(params.substr(0, next));
                params.remove_prefix(next == std::string_view::npos ? params.size() : next + 1);
                const std::size_t eq = param.find('=');
                // A parameter other than q discards the whole range, not just the parameter, so
                // "en;level=1" has no say in the choice.
                if (eq == std::string_view::npos ||
                    !equalsNoCase(trimmedView(param.substr(0, eq)), "q")) {
                    valid = false;
                    break;
                }
                const std::optional<int> parsed = parseQ(trimmedView(param.substr(eq + 1)));
                if (!parsed)
                    valid = false;
                else
                    q = *parsed;
            }
        }
        if (!valid) continue;
        // Only the part before the first hyphen counts: "en-US" gives "en". Without a hyphen find
        // returns npos and substr keeps the whole range.
        const std::string_view primary = range.substr(0, range.find('-'));
        Rank* rank = nullptr;
        if (range == "*")
            rank = &wildcard;
        else if (equalsNoCase(primary, "es"))
            rank = &spanish;
        else if (equalsNoCase(primary, "en"))
            rank = &english;
        // Other languages are passed over instead of ending the search: "fr, en" gives English,
        // and "fr" alone falls through to Spanish.
        if (rank == nullptr) continue;
        // Any range of the language counts ("en-US" for an English page); the highest decides.
        if (q > rank->q) *rank = {q, position};
    }
    // The wildcard stands in only for a language that was not named, so an explicit refusal holds:
    // "en;q=0, *" leaves English at 0 and gives Spanish 1000. For "*" alone both languages take
    // the same q and position, and the tie goes to Spanish.
    if (spanish.q < 0) spanish = wildcard;
    if (english.q < 0) english = wildcard;
    // A language nobody named (-1) becomes 0, the same as one refused with q=0.
    const int es = std::max(spanish.q, 0), en = std::max(english.q, 0);
    if (en > es) return PageLanguage::kEnglish;
    // On equal weights the language named first wins: "en, es" gives English. Requiring en > 0
    // keeps a header that refuses both languages on Spanish.
    if (en == es && en > 0 && english.at < spanish.at) return PageLanguage::kEnglish;
    return PageLanguage::kSpanish;
}

// Makes text fit for element content and for quoted attribute values, and always yields
// well-formed UTF-8 even when the input is not. Text must pass through it once only: a second pass
// would turn "&amp;" into "&amp;amp;".
std::string escapeHtml(std::string_view text) {
    std::string out;
    // The extra eighth is only a guess at the room for entities; the string grows if it is not
    // enough.
    out.reserve(text.size() + text.size() / 8);
    // Plain char may be signed, and then bytes from 0x80 up would be negative and fail the range
    // tests below.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&#39;";
                    break;
                // These three controls are legitimate white space in HTML, so they are kept; the
                // other C0 controls and DEL fall to the default case and are replaced.
                case '\t':
                case '\n':
                case '\r':
                    out += static_cast<char>(c);
                    break;
                default:
                    if (c < 0x20 || c == 0x7F)
                        out += kReplacement;
                    else
                        out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence (no overlong forms, no surrogates, at most U+10FFFF) is
        // copied; anything else is one replacement character per bad byte.
        std::size_t len = 0;
        // lo and hi bound the second byte only, the one place where the lead byte narrows the
        // range; later bytes are checked against the full 0x80 to 0xBF.
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // E0 followed by a byte below A0 would spell a code point that fits in two bytes, an
            // overlong form.
            if (c == 0xE0) lo = 0xA0;
            // ED followed by A0 or more would encode a surrogate: ED A0 80 is U+D800.
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            // Below 90 the sequence would be overlong, as its code point is under U+10000.
            if (c == 0xF0) lo = 0x90;
            // F4 90 80 80 would be U+110000, one past the last code point.
            if (c == 0xF4) hi = 0x8F;
        }
        // len stays 0 for bytes that cannot start a sequence: stray continuation bytes, C0, C1 and
        // F5 upwards. The length test comes before the loop, so a sequence cut off at the end of
        // the text is never read past it.
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            const unsigned b = p[i + k];
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) ok = false;
        }
        // C1 controls (U+0080 to U+009F) are as unwelcome as C0 ones.
        if (ok && len == 2 && c == 0xC2 && p[i + 1] < 0xA0) ok = false;
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            // Only the lead byte is skipped, so a good character after it survives: C3 followed by
            // "A" becomes one replacement and "A". A C1 control such as C2 85 becomes two
            // replacements, since 85 is then met alone as a bad lead.
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

namespace {

// --- Numbers and dates ---------------------------------------------------------------------------

// Whole units with thousands grouped, as the statement and the explanations group them.
std::string grouped(std::int64_t units) { return schedule::groupedUnits(units); }

// A real as whole units: its decimal form with 15 significant digits, rounded to the nearest
// unit, halves away from zero (the rule of the statement's whole-unit fields).
std::int64_t units(double x) {
    // NaN and infinity have no whole-unit form and would make the cast at the end undefined, so
    // they count as 0.
    if (!std::isfinite(x)) return 0;
    char buf[64];
    // Scientific format with 14 digits after the point has 15 significant digits. This absorbs
    // binary noise before rounding: 1234.4999999999998 becomes 1234.5 and then 1235, where
    // rounding the double directly would give 1234.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
    double decimal = x;
    if (ec == std::errc()) std::from_chars(buf, end, decimal);
    const double r = std::round(decimal);
    // The bound lies just under the largest 64-bit integer, about 9.22e18. Casting a larger double
    // would be undefined, so such a value yields 0 instead.
    if (r >= 9.2e18 || r <= -9.2e18) return 0;
    return static_cast<std::int64_t>(r);
}

// For real figures; sums that are already whole integers go to grouped directly, without rounding.
std::string amount(double x) { return grouped(units(x)); }

// Fixed-point text with `decimals` digits, independent of the process locale.
std::string fixed(double x, int decimals) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    // Fixed notation of a huge value can need more than the 64 characters; to_chars then reports
    // an error and the text is "0".
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

// Accepts exactly YYYY-MM-DD naming a real day. Callers use it as a test as well as a conversion:
// an empty result means "show the text as it is" or "leave this line out".
std::optional<std::chrono::sys_days> parseIso(std::string_view iso) {
    if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return std::nullopt;
    int y = 0;
    unsigned m = 0, d = 0;
    auto num = [&](std::size_t at, std::size_t len, auto& v) {
        auto [p, ec] = std::from_chars(iso.data() + at, iso.data() + at + len, v);
        // from_chars stops at the first character that is not part of a number and still reports
        // success, so the end position must be checked too: "1a" as a month reads 1 but stops
        // early.
        return ec == std::errc() && p == iso.data() + at + len;
    };
    if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                          std::chrono::day{d}};
    // Catches days the calendar lacks, such as 2023-02-29 or month 13, before the conversion to a
    // day count, which is meaningful only for a valid date.
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days{ymd};
}

std::chrono::year_month_day civil(std::chrono::sys_days day) {
    return std::chrono::year_month_day{day};
}

// --- Texts ---------------------------------------------------------------------------------------

struct Texts {
    // Besides being the lang attribute of the page, this value selects the date format in
    // shownDate, which compares it with "en".
    std::string_view lang;
    std::string_view title, heading, employee, download, downloadNote, linkExpires;
    std::string_view balances, recordedBalance, recordedNote, projectedBalance, projectedNote,
        amountToPay, amountToPayNote;
    std::string_view terms, loanNumber, description, loanClass, value, loanDate, firstInstallment,
        term, termUnit, every, daysUnit, rate, rateUnit, installment;
    // chartSummary contains the keys {from}, {fromDate}, {to} and {toDate}, which chart fills in.
    // A translation may reorder them but has to keep their spelling.
    std::string_view chart, chartTitle, chartSummary, chartRecorded, chartProjected, chartSee;
    std::string_view schedule, legendRecorded, legendRecordedText, legendProjected,
        legendProjectedText, legendPaid, legendPaidText, legendExplain;
    std::string_view colNumber, colDate, colSource, colCapital, colInterest, colInstallment,
        colBalance, colInsurance, colPaid, colConcept, colWhy;
    // whyOfLine carries the key {n} for the line number. notesLang is the language of the
    // explanations themselves, which need not be that of the page.
    std::string_view recorded, projected, paid, totals, show, whyOfLine, noDate, noExplanation,
        notesLang;
    std::string_view openAll, closeAll, print, thousands;
    std::array<std::string_view, 12> months;
};

// The values are matched to the members of Texts by position. Almost all members are string views,
// so two swapped lines still compile and merely show the wrong text; add or move a member in the
// struct and in both tables together.
constexpr Texts kSpanish{
    "es",
    "Estado de cuenta del préstamo",
    "Su préstamo",
    "Empleado",
    "Descargar el estado de cuenta (PDF)",
    "El mismo estado de cuenta que imprime la oficina de nómina.",
    "Este enlace vence el",
    "Saldos",
    "Saldo registrado",
    "el que tiene anotado el registro del préstamo",
    "Saldo proyectado al",
    "el que deja el plan de cuotas en esa fecha",
    "Valor a pagar",
    "capital, intereses, seguros y otros del plan completo",
    "Condiciones del préstamo",
    "Préstamo No.",
    "Descripción",
    "Clase",
    "Valor del préstamo",
    "Fecha del préstamo",
    "Primera cuota",
    "Plazo",
    "cuotas",
    "una cuota cada",
    "días",
    "Tasa de interés",
    "% anual",
    "Valor de la cuota",
    "Evolución del saldo",
    "Saldo del préstamo en el tiempo",
    "El saldo del préstamo según el plan de cuotas: de {from} el {fromDate} a {to} el {toDate}.",
    "movimientos registrados (círculos azules)",
    "cuotas proyectadas (cuadros naranja)",
    "Los valores de cada punto están en la tabla del plan de pagos.",
    "Plan de pagos",
    "Registrado",
    "un movimiento anotado en el libro del préstamo (un descuento de nómina, un abono, un pago).",
    "Proyectado",
    "una cuota que falta, calculada con las condiciones del préstamo.",
    "! (pagada)",
    "la línea se cuenta como ya pagada: un movimiento registrado con su pago anotado, o una "
    "cuota proyectada que el saldo registrado ya cubre.",
    "«Ver cálculo» muestra cómo se obtuvo cada valor de la línea.",
    "No.",
    "Fecha",
    "Tipo",
    "Capital",
    "Intereses",
    "Cuota",
    "Saldo",
    "Seguro",
    "Pagada",
    "Concepto",
    "Cálculo",
    "Registrado",
    "Proyectado",
    "pagada",
    "Totales",
    "Ver cálculo",
    "de la línea {n}",
    "sin fecha",
    "Sin detalle para esta línea.",
    "es",
    "Abrir todos los cálculos",
    "Cerrar todos los cálculos",
    "Imprimir",
    "mil",
    {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"},
};

// Same order as kSpanish. notesLang is "es" here too, so that a screen reader pronounces the
// Spanish explanations as Spanish inside an English page.
constexpr Texts kEnglish{
    "en",
    "Loan statement",
    "Your loan",
    "Employee",
    "Download the statement (PDF)",
    "The same statement the payroll office prints.",
    "This link expires on",
    "Balances",
    "Recorded balance",
    "as the loan's record holds it",
    "Projected balance on",
    "as the installment plan leaves it on that day",
    "Amount to pay",
    "capital, interest, insurance and other charges of the whole plan",
    "Loan terms",
    "Loan No.",
    "Description",
    "Class",
    "Loan amount",
    "Loan date",
    "First installment",
    "Term",
    "installments",
    "one installment every",
    "days",
    "Interest rate",
    "% a year",
    "Installment",
    "Balance over time",
    "Loan balance over time",
    "The loan's balance by the installment plan: from {from} on {fromDate} to {to} on {toDate}.",
    "recorded movements (blue circles)",
    "projected installments (orange squares)",
    "Each point's figures are in the payment plan table.",
    "Payment plan",
    "Recorded",
    "a movement entered in the loan's ledger (a payroll deduction, an extra payment, a payment).",
    "Projected",
    "an installment still to come, computed from the loan's terms.",
    "! (paid)",
    "the line counts as already paid: a recorded movement with its payment entered, or a "
    "projected installment that the recorded balance already covers.",
    "“Show how” tells how each figure of a line was obtained (in Spanish, as the payroll office "
    "reads it).",
    "No.",
    "Date",
    "Type",
    "Capital",
    "Interest",
    "Installment",
    "Balance",
    "Insurance",
    "Paid",
    "Concept",
    "How",
    "Recorded",
    "Projected",
    "paid",
    "Totals",
    "Show how",
    "line {n} was computed",
    "no date",
    "No details for this line.",
    "es",
    "Open all explanations",
    "Close all explanations",
    "Print",
    "k",
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
};

// Returns one of the two constant tables, so the reference stays valid for the whole run of the
// program.
const Texts& textsFor(PageLanguage language) {
    return language == PageLanguage::kEnglish ? kEnglish : kSpanish;
}

// Replaces the first occurrence only and returns the pattern unchanged if the key is absent. The
// value is not escaped here; callers escape the finished sentence.
std::string replaced(std::string_view pattern, std::string_view key, std::string_view value) {
    std::string out(pattern);
    const std::size_t at = out.find(key);
    if (at != std::string::npos) out.replace(at, key.size(), value);
    return out;
}

// A day for people: 15/01/2022 in Spanish, 15 Jan 2022 in English.
std::string shownDate(std::string_view iso, const Texts& t) {
    const std::optional<std::chrono::sys_days> day = parseIso(iso);
    // Text that is not an ISO day is shown as it came, so nothing is lost, but the caller has to
    // escape it.
    if (!day) return std::string(iso);
    const auto ymd = civil(*day);
    const unsigned d = static_cast<unsigned>(ymd.day()), m = static_cast<unsigned>(ymd.month());
    const int y = static_cast<int>(ymd.year());
    auto two = [](unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    // parseIso has accepted the day, so m is from 1 to 12 and m - 1 stays inside the months array.
    if (t.lang == "en")
        return std::to_string(d) + " " + std::string(t.months[m - 1]) + " " + std::to_string(y);
    return two(d) + "/" + two(m) + "/" + std::to_string(y);
}

// <time> for an ISO day, its text escaped; the text alone for anything else.
std::string timeElement(std::string_view iso, const Texts& t) {
    // Past this check iso consists only of digits and hyphens, which is why it can go into the
    // datetime attribute unescaped.
    if (!parseIso(iso)) return escapeHtml(iso);
    return "<time datetime=\"" + std::string(iso) + "\">" + escapeHtml(shownDate(iso, t)) +
           "</time>";
}

// Pads to three digits: 7 becomes "007", while 1234 stays as it is. Row ids and data-line use the
// unpadded number instead.
std::string lineNumber(std::size_t n) {
    std::string s = std::to_string(n);
    return s.size() < 3 ? std::string(3 - s.size(), '0') + s : s;
}

// A name for the downloaded file: the loan number with anything but letters, digits, '.', '-'
// and '_' replaced.
std::string downloadName(std::string_view loan) {
    // Works byte by byte, so an accented letter in UTF-8 becomes two underscores. "A/12 b" ends as
    // "estado-de-cuenta-A_12_b.pdf".
    std::string safe;
    for (char c : loan) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        safe += ok ? c : '_';
    }
    while (!safe.empty() && safe.front() == '.') safe.erase(0, 1);
    // Reached with an empty name when the loan number is empty or made only of dots, which the
    // loop above strips from the front.
    if (safe.empty()) safe = "prestamo";
    return "estado-de-cuenta-" + safe + ".pdf";
}

// Writes everything from the doctype to the closing head tag; the caller must go on with the body.
// title and assetBase are escaped here, but lang is not, so it has to be a constant. assetBase is
// joined straight to the file names, so any slash between them must already be in it.
void head(std::string& out, std::string_view lang, std::string_view title,
          std::string_view assetBase) {
    out += "<!DOCTYPE html>\n<html lang=\"";
    out += lang;
    out +=
        "\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta name=\"referrer\" content=\"no-referrer\">\n"
        "<meta name=\"robots\" content=\"noindex, nofollow\">\n<title>";
    out += escapeHtml(title);
    out += "</title>\n<link rel=\"stylesheet\" href=\"";
    out += escapeHtml(assetBase);
    out += "self-service.css\">\n<script src=\"";
    out += escapeHtml(assetBase);
    out += "self-service.js\" defer></script>\n</head>\n";
}

// --- The chart -----------------------------------------------------------------------------------

struct ChartPoint {
    long day;  // days since 1970-01-01
    double balance;
    // Decides the marker: none for the opening point, a circle for a recorded movement, a square
    // for a projected one.
    int kind;          // 0 opening, 1 recorded, 2 projected
    std::size_t line;  // line number (0 for the opening point)
};

// A round step giving four or five labels up to `top`: 1, 2 or 5 times a power of ten.
double niceStep(double span) {
    // Aims at four intervals. For a span of 60,000,000 rough is 15,000,000 and power 10,000,000,
    // so 1 * power is too small and 2 * power gives a step of 20,000,000. A span of zero counts as
    // 1, which avoids log10(0) and a step of 0.
    const double rough = (span > 0 ? span : 1) / 4;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double f : {1.0, 2.0, 5.0, 10.0}) {
        if (f * power >= rough) return f * power;
    }
    return 10 * power;
}

// An axis label short enough for a phone: millions as "60 M", thousands as "500 mil" / "500 k"
// (the figures themselves are in the table and the text alternative).
std::string axisAmount(double v, double step, const Texts& t) {
    const double magnitude = std::abs(v);
    // One decimal of a million can tell labels apart only if the step is a multiple of 100,000.
    // With a step of 500,000 the value 2,500,000 reads "2.5 M"; with a finer step the next unit is
    // tried.
    if (magnitude >= 1e6 && std::fmod(step, 1e5) == 0) {
        const bool whole = std::fmod(v, 1e6) == 0;
        return (whole ? fixed(v / 1e6, 0) : fixed(v / 1e6, 1)) + " M";
    }
    // The same rule one size down: a step of 200 allows "1.2 k" for 1,200, but with a step of 50
    // the label falls back to the full figure.
    if (magnitude >= 1e3 && std::fmod(step, 100) == 0) {
        const bool whole = std::fmod(v, 1e3) == 0;
        return (whole ? fixed(v / 1e3, 0) : fixed(v / 1e3, 1)) + " " + std::string(t.thousands);
    }
    return amount(v);
}

// Goes through fixed, so the decimal separator is a point in any locale, as SVG coordinates
// require.
std::string svgNumber(double x) { return fixed(std::round(x * 10) / 10, 1); }

// Works in three stages: collect the points, derive both scales from them, then write the SVG and
// its text alternative. The scales need the extremes of all points, so no markup can be written
// while collecting. Without a single dated line the section is left out altogether.
void chart(std::string& out, const SelfServicePage& page, const Texts& t) {
    std::vector<ChartPoint> points;
    long first = 0;
    bool any = false;
    // A pass of its own, because the opening point must be placed on the earliest day before the
    // other points are added.
    for (const PageLine& l : page.lines) {
        if (const auto d = parseIso(l.date)) {
            const long day = static_cast<long>(d->time_since_epoch().count());
            if (!any || day < first) first = day;
            any = true;
        }
    }
    if (!any) return;
    // The loan's value stands from the first dated line on; a recorded movement is drawn at the
    // balance standing when it was recorded (it carries none), an installment at the balance
    // after it.
    double standing = page.value;
    points.push_back({first, standing, 0, 0});
    std::size_t recorded = 0, projected = 0;
    for (std::size_t i = 0; i < page.lines.size(); ++i) {
        const PageLine& l = page.lines[i];
        const auto d = parseIso(l.date);
        // A line without a date has no place on the time axis. Its balance is not taken over into
        // `standing` either.
        if (!d) continue;
        // A recorded movement leaves `standing` alone, so it continues the line level. With a
        // value of 1000, one recorded line and then an installment leaving 900, the points are
        // 1000, 1000, 1000 and 900, counting the opening one.
        if (l.recorded) {
            ++recorded;
        } else {
            standing = l.balance;
            ++projected;
        }
        // i + 1 counts undated lines as well, so the number equals that of the row in the schedule
        // table.
        points.push_back({static_cast<long>(d->time_since_epoch().count()), standing,
                          l.recorded ? 1 : 2, i + 1});
    }

    long last = first;
    // Starting both at 0 keeps zero on the axis, so the height of the line shows the size of the
    // balance and not just its change.
    double top = 0, bottom = 0;
    for (const ChartPoint& p : points) {
        last = std::max(last, p.day);
        top = std::max(top, p.balance);
        bottom = std::min(bottom, p.balance);
    }
    // With all points on one day xOf would divide by zero; thirty days of empty axis prevent that.
    if (last == first) last = first + 30;
    const double step = niceStep(top - bottom);
    // Rounds up to a whole number of steps. If no balance is above zero, one step is used, so that
    // yMax stays above yMin and yOf has a range to divide by.
    double yMax = std::ceil((top > 0 ? top : step) / step) * step;
    // Leaves headroom for the top point. With a top of 60,000,000 and a step of 20,000,000 the
    // rounded maximum equals the top, so a step is added and the axis ends at 80,000,000.
    if (yMax < top * 1.04) yMax += step;
    // Goes below zero only for a negative balance, again by whole steps: a bottom of -3,000,000
    // with a step of 20,000,000 starts the axis at -20,000,000.
    const double yMin = bottom < 0 ? std::floor(bottom / step) * step : 0;

    // The viewBox in the markup below repeats 640 and 300 as literals, so kWidth and kHeight
    // cannot be changed alone. kLeft has to hold the balance labels and kBottom the date labels.
    constexpr double kWidth = 640, kHeight = 300, kLeft = 64, kRight = 20, kTop = 16, kBottom = 40;
    const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
    // Linear in days: the first day falls on x = 64 and the last on 64 + 556 = 620.
    auto xOf = [&](long day) {
        return kLeft + plotW * static_cast<double>(day - first) / static_cast<double>(last - first);
    };
    // SVG's y grows downwards, hence the 1 - ...: yMin lies at 260 and yMax at 16.
    auto yOf = [&](double v) { return kTop + plotH * (1 - (v - yMin) / (yMax - yMin)); };

    const ChartPoint& a = points.front();
    const ChartPoint& z = points.back();
    // The way back from a day count to the ISO text that shownDate and the data-date attributes
    // need.
    auto isoOf = [](long day) {
        const auto ymd = civil(std::chrono::sys_days{std::chrono::days{day}});
        const int y = static_cast<int>(ymd.year());
        const unsigned m = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
        std::string s = std::to_string(y) + "-" + (m < 10 ? "0" : "") + std::to_string(m) + "-" +
                        (d < 10 ? "0" : "") + std::to_string(d);
        return s;
    };
    // The closing brace is part of the key, so "{from}" does not match inside "{fromDate}" and the
    // order of these replacements does not matter.
    std::string summary = replaced(t.chartSummary, "{from}", amount(a.balance));
    summary = replaced(summary, "{fromDate}", shownDate(isoOf(a.day), t));
    summary = replaced(summary, "{to}", amount(z.balance));
    summary = replaced(summary, "{toDate}", shownDate(isoOf(z.day), t));
    const std::string counts = std::to_string(recorded) + " " + std::string(t.chartRecorded) +
                               ", " + std::to_string(projected) + " " +
                               std::string(t.chartProjected) + ".";

    out += "<section class=\"chart\" aria-labelledby=\"h-chart\">\n<h2 id=\"h-chart\">";
    out += escapeHtml(t.chart);
    out +=
        "</h2>\n<figure>\n<svg id=\"balance-chart\" viewBox=\"0 0 640 300\" role=\"img\" "
        "aria-labelledby=\"chart-title\" aria-describedby=\"chart-text\" "
        "xmlns=\"http://www.w3.org/2000/svg\">\n<title id=\"chart-title\">";
    out += escapeHtml(t.chartTitle);
    out += "</title>\n<g class=\"grid\" aria-hidden=\"true\">\n";
    // Adding the step repeatedly can overshoot yMax by a rounding error; the half step of slack
    // keeps the top grid line from being dropped.
    for (double v = yMin; v <= yMax + step / 2; v += step) {
        const std::string y = svgNumber(yOf(v));
        out += "<line x1=\"" + svgNumber(kLeft) + "\" x2=\"" + svgNumber(kWidth - kRight) +
               "\" y1=\"" + y + "\" y2=\"" + y + "\"/>";
        out += "<text class=\"ylabel\" x=\"" + svgNumber(kLeft - 8) + "\" y=\"" + y + "\">" +
               escapeHtml(axisAmount(v, step, t)) + "</text>\n";
    }
    // Years along a long loan, months along one shorter than a year and a half; at most six.
    const bool months = last - first < 540;
    std::vector<long> ticks;
    {
        const auto from = civil(std::chrono::sys_days{std::chrono::days{first}});
        // Starts at the first of the month, or at 1 January, which usually lies before the first
        // day of the loan. The `day >= first` test below drops such a tick: a loan from 15 January
        // 2022 gets its first monthly tick in February.
        std::chrono::year_month ym{from.year(), months ? from.month() : std::chrono::January};
        // The guard only bounds the loop; the usual end is the break once a tick passes the last
        // day.
        for (int guard = 0; guard < 2000; ++guard) {
            const long day = static_cast<long>(
                std::chrono::sys_days{ym / std::chrono::day{1}}.time_since_epoch().count());
            if (day > last) break;
            if (day >= first) ticks.push_back(day);
            ym += months ? std::chrono::months{1} : std::chrono::months{12};
        }
        // Division rounded up, so at most six ticks are kept: 17 ticks give 22 / 6 = 3 and keep
        // indexes 0, 3, 6, 9, 12 and 15.
        const std::size_t every = (ticks.size() + 5) / 6;
        std::vector<long> kept;
        // `every` is 0 only when there are no ticks; the maximum with 1 makes sure the index would
        // still advance.
        for (std::size_t i = 0; i < ticks.size(); i += std::max<std::size_t>(every, 1))
            kept.push_back(ticks[i]);
        ticks = kept;
    }
    for (long day : ticks) {
        const auto ymd = civil(std::chrono::sys_days{std::chrono::days{day}});
        const std::string x = svgNumber(xOf(day));
        const std::string label =
            months ? std::string(t.months[static_cast<unsigned>(ymd.month()) - 1]) + " " +
                         std::to_string(static_cast<int>(ymd.year()))
                   : std::to_string(static_cast<int>(ymd.year()));
        out += "<line class=\"tick\" x1=\"" + x + "\" x2=\"" + x + "\" y1=\"" +
               svgNumber(kHeight - kBottom) + "\" y2=\"" + svgNumber(kHeight - kBottom + 6) +
               "\"/><text class=\"xlabel\" x=\"" + x + "\" y=\"" +
               svgNumber(kHeight - kBottom + 22) + "\">" + escapeHtml(label) + "</text>\n";
    }
    // The axis is drawn at yMin, the bottom of the plot, which is not the zero line when a balance
    // is negative.
    out += "<line class=\"axis\" x1=\"" + svgNumber(kLeft) + "\" x2=\"" +
           svgNumber(kWidth - kRight) + "\" y1=\"" + svgNumber(yOf(yMin)) + "\" y2=\"" +
           svgNumber(yOf(yMin)) + "\"/>\n</g>\n";

    out += "<g aria-hidden=\"true\">\n<polyline class=\"balance\" points=\"";
    // Follows the order of the schedule lines and includes the opening point, so the line starts
    // at the loan's value.
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0) out += ' ';
        out += svgNumber(xOf(points[i].day)) + "," + svgNumber(yOf(points[i].balance));
    }
    out += "\"/>\n";
    for (const ChartPoint& p : points) {
        // The opening point is no line of the schedule, so it gets no marker and no data-line.
        if (p.kind == 0) continue;
        const std::string x = svgNumber(xOf(p.day)), y = svgNumber(yOf(p.balance));
        // data-balance is the rounded balance without grouping, so it can be read as a number, and
        // data-line matches the row id "line-N" in the table.
        const std::string data = " data-line=\"" + std::to_string(p.line) + "\" data-date=\"" +
                                 isoOf(p.day) + "\" data-balance=\"" +
                                 std::to_string(units(p.balance)) + "\"";
        if (p.kind == 1) {
            out += "<circle class=\"point recorded\" cx=\"" + x + "\" cy=\"" + y + "\" r=\"4\"" +
                   data + "/>\n";
        } else {
            // x and y of a rect are its corner; taking 3 off both centres the 6 by 6 square on the
            // point.
            out += "<rect class=\"point projected\" x=\"" + svgNumber(xOf(p.day) - 3) + "\" y=\"" +
                   svgNumber(yOf(p.balance) - 3) + "\" width=\"6\" height=\"6\"" + data + "/>\n";
        }
    }
    out += "</g>\n</svg>\n<figcaption id=\"chart-text\">";
    // The SVG refers to this caption by aria-describedby. The drawing itself is hidden from
    // assistive technology, so this text has to carry the start, the end and the counts.
    out += escapeHtml(summary) + " " + escapeHtml(counts) + " " + escapeHtml(t.chartSee);
    out += "</figcaption>\n</figure>\n</section>\n";
}

// --- The page ------------------------------------------------------------------------------------

void figure(std::string& out, std::string_view id, std::string_view label, const std::string& value,
            std::string_view note) {
    // Label, value and note are escaped here, so callers pass plain text; id is not, and must be a
    // literal fit for an attribute.
    out += "<div class=\"figure\"><dt id=\"" + std::string(id) + "-label\">" + escapeHtml(label) +
           "</dt><dd class=\"amount\" id=\"" + std::string(id) + "\">" + escapeHtml(value) +
           "</dd><dd class=\"note\">" + escapeHtml(note) + "</dd></div>\n";
}

// Unlike figure, this takes the value as finished HTML, so that a <time> element can pass through.
// The caller must escape plain text first.
void term(std::string& out, std::string_view label, const std::string& valueHtml) {
    out += "<div><dt>" + escapeHtml(label) + "</dt><dd>" + valueHtml + "</dd></div>\n";
}

// html is inserted as it is and must already be escaped. The column heading is repeated in
// data-label, so a cell can be labelled without its table header.
void cell(std::string& out, std::string_view cls, std::string_view label, const std::string& html) {
    out += "<td";
    if (!cls.empty()) out += " class=\"" + std::string(cls) + "\"";
    out += " data-label=\"" + escapeHtml(label) + "\">" + html + "</td>";
}

// A zero leaves the cell blank in the body rows. The totals row calls grouped directly, so a total
// of zero is still written.
std::string amountCell(std::int64_t v) { return v == 0 ? std::string() : grouped(v); }

void scheduleTable(std::string& out, const SelfServicePage& page, const Texts& t) {
    out += "<section class=\"schedule\" aria-labelledby=\"h-schedule\">\n<h2 id=\"h-schedule\">";
    out += escapeHtml(t.schedule);
    out += "</h2>\n<dl class=\"legend\">\n";
    out += "<div><dt><span class=\"tag recorded\">" + escapeHtml(t.legendRecorded) +
           "</span></dt><dd>" + escapeHtml(t.legendRecordedText) + "</dd></div>\n";
    out += "<div><dt><span class=\"tag projected\">" + escapeHtml(t.legendProjected) +
           "</span></dt><dd>" + escapeHtml(t.legendProjectedText) + "</dd></div>\n";
    out += "<div><dt><span class=\"mark\">" + escapeHtml(t.legendPaid) + "</span></dt><dd>" +
           escapeHtml(t.legendPaidText) + "</dd></div>\n</dl>\n<p class=\"hint\">" +
           escapeHtml(t.legendExplain) + "</p>\n";
    out += "<div id=\"tools\" class=\"tools\" data-open-all=\"" + escapeHtml(t.openAll) +
           "\" data-close-all=\"" + escapeHtml(t.closeAll) + "\" data-print=\"" +
           escapeHtml(t.print) + "\"></div>\n";
    out += "<table id=\"schedule\">\n<caption class=\"vh\">" + escapeHtml(t.schedule) +
           "</caption>\n<thead><tr>";
    // Eleven headings; a body row below writes its eleven cells in the same order. A new column
    // has to be added here, in the rows, and in the spans of the totals row.
    for (std::string_view h :
         {t.colNumber, t.colDate, t.colSource, t.colCapital, t.colInterest, t.colInstallment,
          t.colBalance, t.colInsurance, t.colPaid, t.colConcept, t.colWhy}) {
        out += "<th scope=\"col\">" + escapeHtml(h) + "</th>";
    }
    out += "</tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < page.lines.size(); ++i) {
        const PageLine& l = page.lines[i];
        const std::size_t n = i + 1;
        // Only the exact text "!" counts as paid and marks the row; any other text in the field is
        // shown unchanged in its cell.
        const bool paid = l.paid == "!";
        out += "<tr class=\"line ";
        out += l.recorded ? "recorded" : "projected";
        if (paid) out += " paid";
        out += "\" id=\"line-" + std::to_string(n) + "\">";
        out += "<th scope=\"row\" data-label=\"" + escapeHtml(t.colNumber) + "\">" + lineNumber(n) +
               "</th>";
        cell(out, "date", t.colDate,
             l.date.empty() ? escapeHtml(t.noDate) : timeElement(l.date, t));
        cell(out, "source", t.colSource,
             "<span class=\"tag " + std::string(l.recorded ? "recorded" : "projected") + "\">" +
                 escapeHtml(l.recorded ? t.recorded : t.projected) + "</span>");
        cell(out, "num capital", t.colCapital, amountCell(l.capital));
        cell(out, "num interest", t.colInterest, amountCell(l.interest));
        // The installment is not stored on the line but added up from capital and interest;
        // insurance stays out of it and has a column of its own.
        cell(out, "num installment", t.colInstallment, amountCell(l.capital + l.interest));
        // A recorded line carries no balance, so its cell is blank. For a projected line amount is
        // used, not amountCell, so that a final balance of zero remains visible.
        cell(out, "num balance", t.colBalance, l.recorded ? std::string() : amount(l.balance));
        cell(out, "num insurance", t.colInsurance, amountCell(l.insurance));
        std::string mark;
        // The mark is hidden from screen readers, and the word next to it says what it means in
        // the page's language.
        if (paid) {
            mark = "<span class=\"mark\" aria-hidden=\"true\">!</span><span class=\"vh\">" +
                   escapeHtml(t.paid) + "</span>";
        } else if (!l.paid.empty()) {
            mark = escapeHtml(l.paid);
        }
        cell(out, "paid", t.colPaid, mark);
        std::string conceptHtml = escapeHtml(l.concepto);
        if (!l.description.empty())
            conceptHtml += " <span class=\"desc\">" + escapeHtml(l.description) + "</span>";
        cell(out, "concept", t.colConcept, conceptHtml);
        // A details element opens and closes without a script, so the explanations can be reached
        // even if the script does not load. The line number in the summary tells otherwise
        // identical controls apart for a screen reader.
        std::string why = "<details><summary>" + escapeHtml(t.show) + "<span class=\"vh\"> " +
                          escapeHtml(replaced(t.whyOfLine, "{n}", std::to_string(n)));
        why += "</span></summary>";
        if (l.notes.empty()) {
            why += "<p>" + escapeHtml(t.noExplanation) + "</p>";
        } else {
            // The list has its own lang because the notes keep their language whatever that of the
            // page.
            why += "<ul lang=\"" + std::string(t.notesLang) + "\">";
            for (const std::string& note : l.notes) why += "<li>" + escapeHtml(note) + "</li>";
            why += "</ul>";
        }
        why += "</details>";
        cell(out, "why", t.colWhy, why);
        out += "</tr>\n";
    }
    // The label spans 3 columns, five amount cells follow and the last cell spans 3 more, which
    // makes the eleven columns of the header.
    out += "</tbody>\n<tfoot><tr><th scope=\"row\" colspan=\"3\">" + escapeHtml(t.totals) + "</th>";
    // The totals are taken from page.totals and not summed here, so whoever fills the page has to
    // keep them in step with its lines.
    cell(out, "num capital", t.colCapital, grouped(page.totals.capital));
    cell(out, "num interest", t.colInterest, grouped(page.totals.interest));
    cell(out, "num installment", t.colInstallment, grouped(page.totals.installments));
    cell(out, "num balance empty", t.colBalance, "");
    cell(out, "num insurance", t.colInsurance, grouped(page.totals.insurance));
    out += "<td class=\"empty\" colspan=\"3\"></td></tr></tfoot>\n</table>\n</section>\n";
}

}  // namespace

// Returns the balance after the last projected line dated on or before asOf, or the loan's value
// if there is none. With a value of 1000 and installments leaving 900 on 2024-01-31 and 800 on
// 2024-02-29, the answer for 2024-02-15 is 900, and for 2024-02-29 it is 800.
double projectedBalanceOn(const std::vector<PageLine>& lines, double loanValue,
                          std::string_view asOf) {
    const std::optional<std::chrono::sys_days> until = parseIso(asOf);
    double balance = loanValue;
    // If asOf is not a valid ISO day, no line can be compared with it and the loan's full value is
    // returned.
    if (!until) return balance;
    for (const PageLine& l : lines) {
        // Recorded lines carry no balance of their own, so taking theirs would spoil the result.
        if (l.recorded) continue;
        const std::optional<std::chrono::sys_days> day = parseIso(l.date);
        // There is no early exit: the last match in list order wins, so the projected lines have
        // to come in date order. Undated lines are passed over.
        if (day && *day <= *until) balance = l.balance;
    }
    return balance;
}

std::string renderSelfServicePage(const SelfServicePage& page, PageLanguage language) {
    const Texts& t = textsFor(language);
    std::string out;
    // A rough size per line that spares repeated copying while the string grows; it sets no limit.
    out.reserve(4096 + page.lines.size() * 1200);
    head(out, t.lang, std::string(t.title) + " " + page.loan, page.assetBase);
    out += "<body>\n<header class=\"top\">\n<p class=\"kicker\">" + escapeHtml(t.title) +
           "</p>\n<h1>" + escapeHtml(t.heading) + " <span class=\"loan-no\">" +
           escapeHtml(page.loan) + "</span></h1>\n<p class=\"who\">" + escapeHtml(t.employee) +
           " <span id=\"employee\">" + escapeHtml(page.employee) +
           "</span> · <span id=\"employee-name\">" + escapeHtml(page.employeeName) +
           "</span></p>\n</header>\n<main>\n";

    out += "<section class=\"balances\" aria-labelledby=\"h-balances\">\n<h2 id=\"h-balances\">" +
           escapeHtml(t.balances) + "</h2>\n<dl class=\"figures\">\n";
    figure(out, "recorded-balance", t.recordedBalance, amount(page.recordedBalance),
           t.recordedNote);
    // The balance is read from the page, not computed here, so projectedBalance must have been
    // worked out for the same asOf that the label shows.
    figure(out, "projected-balance",
           std::string(t.projectedBalance) + " " + shownDate(page.asOf, t),
           amount(page.projectedBalance), t.projectedNote);
    figure(out, "amount-to-pay", t.amountToPay, grouped(page.totals.amountToPay),
           t.amountToPayNote);
    out += "</dl>\n<p class=\"actions\"><a class=\"button\" id=\"download\" href=\"" +
           escapeHtml(page.pdfHref) + "\" download=\"" + escapeHtml(downloadName(page.loan)) +
           "\" type=\"application/pdf\">" + escapeHtml(t.download) +
           "</a></p>\n<p class=\"note\">" + escapeHtml(t.downloadNote) + "</p>\n</section>\n";

    out += "<section class=\"terms\" aria-labelledby=\"h-terms\">\n<h2 id=\"h-terms\">" +
           escapeHtml(t.terms) + "</h2>\n<dl class=\"terms-list\">\n";
    term(out, t.loanNumber, escapeHtml(page.loan));
    term(out, t.description, escapeHtml(page.description));
    // The class code and its description are escaped separately and joined by the dot only if
    // there is a description, so no dangling separator appears.
    std::string cls = escapeHtml(page.loanClass);
    if (!page.classDescription.empty()) cls += " · " + escapeHtml(page.classDescription);
    term(out, t.loanClass, cls);
    term(out, t.value, escapeHtml(amount(page.value)));
    term(out, t.loanDate, timeElement(page.loanDate, t));
    if (!page.firstInstallment.empty()) {
        term(out, t.firstInstallment, timeElement(page.firstInstallment, t));
    }
    // In Spanish, 24 installments at 30 days read "24 cuotas, una cuota cada 30 días". Without a
    // positive number of days the second half is dropped.
    std::string termText = escapeHtml(std::to_string(page.term) + " " + std::string(t.termUnit));
    if (page.daysBetween > 0) {
        termText +=
            ", " + escapeHtml(std::string(t.every) + " " + std::to_string(page.daysBetween) + " " +
                              std::string(t.daysUnit));
    }
    term(out, t.term, termText);
    term(out, t.rate, escapeHtml(fixed(page.rate, 2) + " " + std::string(t.rateUnit)));
    term(out, t.installment, escapeHtml(amount(page.installment)));
    out += "</dl>\n</section>\n";

    chart(out, page, t);
    scheduleTable(out, page, t);

    out += "</main>\n<footer>\n";
    if (!page.linkExpires.empty()) {
        std::string when = page.linkExpires;
        // Only text shaped like an ISO date and time is reformatted: "2024-05-03T14:30:00" becomes
        // "03/05/2024 14:30" in Spanish. The length of 16 guarantees the five characters of the
        // time. The time is copied without any zone conversion, and other text is shown escaped as
        // it stands.
        if (when.size() >= 16 && when[10] == 'T' &&
            parseIso(std::string_view(when).substr(0, 10))) {
            when = shownDate(std::string_view(when).substr(0, 10), t) + " " + when.substr(11, 5);
        }
        out += "<p id=\"link-expires\">" + escapeHtml(t.linkExpires) + " " + escapeHtml(when) +
               ".</p>\n";
    }
    out += "</footer>\n</body>\n</html>\n";
    return out;
}

// Takes neither a reason nor any loan data, so the answer reads the same whether the link expired
// or was never valid. It is always in Spanish.
std::string renderDeniedPage(std::string_view assetBase) {
    std::string out;
    head(out, "es", "Enlace no válido", assetBase);
    out +=
        "<body class=\"denied\">\n<main>\n<section>\n<h1>Este enlace ya no sirve</h1>\n"
        "<p>El enlace venció o no es válido. Por seguridad, los enlaces al estado de cuenta "
        "duran poco tiempo y solo sirven tal como se entregaron.</p>\n"
        "<p>Pida un enlace nuevo en el portal de recursos humanos.</p>\n</section>\n</main>\n"
        "</body>\n</html>\n";
    return out;
}

// Only 404 and 503 have a text of their own; any other status gets the general message. The status
// just selects the words here, so the caller still has to send it with the response.
std::string renderTroublePage(unsigned status, std::string_view assetBase) {
    std::string_view heading = "No pudimos preparar su estado de cuenta";
    std::string_view text =
        "Intente de nuevo más tarde. Si vuelve a pasar, consulte con la oficina de nómina.";
    if (status == 404) {
        heading = "No encontramos este préstamo";
        text = "El préstamo del enlace ya no está registrado. Consulte con la oficina de nómina.";
    } else if (status == 503) {
        heading = "El servicio está ocupado";
        text = "Intente de nuevo en un momento; su enlace sigue sirviendo mientras no venza.";
    }
    std::string out;
    head(out, "es", heading, assetBase);
    out += "<body class=\"denied\">\n<main>\n<section>\n<h1>" + escapeHtml(heading) + "</h1>\n<p>" +
           escapeHtml(text) + "</p>\n</section>\n</main>\n</body>\n</html>\n";
    return out;
}

// An unknown name gives an empty result, which the caller has to handle. The content type follows
// from the ending of the name, compared with case, and anything but .css and .js is served as
// plain bytes.
std::optional<Asset> selfServiceAsset(std::string_view name) {
    const std::optional<embedded::EmbeddedFile> f = embedded::find(name);
    if (!f) return std::nullopt;
    std::string_view type = "application/octet-stream";
    if (name.ends_with(".css"))
        type = "text/css; charset=utf-8";
    else if (name.ends_with(".js"))
        type = "text/javascript; charset=utf-8";
    return Asset{type, f->body, f->etag};
}

}  // namespace kolva::server
