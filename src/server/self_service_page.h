// The employee's own page behind a self-service link: their loan, its schedule with a balance
// chart and each line's explanation, and a button for the PDF statement. Pure rendering: data in,
// HTML out; no HTTP, no database. Everything taken from the data is escaped, and the page needs
// nothing but its own style sheet and script (`selfServiceAsset`), so it holds under the policy
// `kSelfServiceCsp`: no inline script or style, nothing from another origin, no cookie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolva::server {

enum class PageLanguage { kSpanish, kEnglish };

// The language of the page for a request's Accept-Language header (RFC 9110 12.5.4): English when
// the header ranks English above Spanish (by q-value: a language takes the highest q of the ranges
// naming it, "en", "en-GB" for English, "es", "es-CO" for Spanish, or else that of "*"), or ranks
// both equally and names English first; Spanish otherwise, also for an empty or malformed header.
// An element with a malformed q-value is ignored; q=0 means "not acceptable".
PageLanguage chooseLanguage(std::string_view acceptLanguage);

// One line of the schedule, as `kolva schedule --format json --explain` gives its row.
struct PageLine {
    bool recorded = false;       // made from the ledger ("source": "ledger"); else projected
    std::string date;            // ISO YYYY-MM-DD, empty for a movement without a date
    std::string concepto;        // payroll concept code of a recorded movement
    std::string description;     // that concept's description, empty when unknown
    std::int64_t capital = 0;    // v_k
    std::int64_t interest = 0;   // v_i
    std::int64_t insurance = 0;  // v_s
    std::int64_t other = 0;      // v_m
    double balance = 0;          // saldo (0 on recorded lines, which show none)
    std::string valPor;          // val_por
    std::string paid;            // pagado: "!" for a line counted as paid
    // How the line's amounts came about: the notes of the command line's --explain table, one
    // text per note (in the clerk's Spanish, whatever the page's language).
    std::vector<std::string> notes;
};

struct PageTotals {
    std::int64_t capital = 0, interest = 0, insurance = 0, other = 0, installments = 0,
                 amountToPay = 0;
};

struct SelfServicePage {
    std::string employee, employeeName;       // EMPLEADO; APELLIDOS and NOMBRES as the statement
    std::string loan, description;            // N_PRESTAMO, DESCRIPCION
    std::string loanClass, classDescription;  // CLASE_PRE, CMP:DESCRIPCION
    double value = 0;                         // VALOR
    std::string loanDate;                     // F_PRESTAMO, ISO, empty when none
    std::string firstInstallment;             // F_INICIO, ISO, empty when none
    std::int32_t term = 0;                    // PLAZO
    std::int32_t daysBetween = 0;             // AMORTIZACION
    double rate = 0;                          // I, yearly per cent
    double installment = 0;                   // CUOTA
    double recordedBalance = 0;               // VLRSALDO
    double projectedBalance = 0;              // the schedule's balance on asOf (projectedBalanceOn)
    std::string asOf;                         // ISO date the projected balance stands on
    std::vector<PageLine> lines;              // in the schedule's order
    PageTotals totals;
    std::string pdfHref;                   // where the download button points
    std::string assetBase = "/s/assets/";  // prefix of the style sheet and the script
    // When the link ends, local time as YYYY-MM-DDTHH:MM[:SS] (shown as date and minute; any
    // other text as it stands); empty for none.
    std::string linkExpires;
};

// The balance the schedule shows standing on ISO day `asOf`: the balance after the last projected
// line dated on or before it, or `loanValue` before the first one (recorded lines carry none).
double projectedBalanceOn(const std::vector<PageLine>& lines, double loanValue,
                          std::string_view asOf);

// The whole HTML5 document.
std::string renderSelfServicePage(const SelfServicePage& page, PageLanguage language);

// The page of a link that is expired, forged or tampered with: Spanish, no data of any loan.
std::string renderDeniedPage(std::string_view assetBase = "/s/assets/");

// The page in place of a loan's page that could not be made (`status` 404, 422, 503 or 500):
// Spanish, no data, a sentence for what the borrower can do.
std::string renderTroublePage(unsigned status, std::string_view assetBase = "/s/assets/");

// The header value the pages are served with.
inline constexpr std::string_view kSelfServiceCsp =
    "default-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// A file of the pages' own (the style sheet, the script) by its name in the asset folder:
// compiled into the program. nullopt for any other name.
struct Asset {
    std::string_view contentType;
    std::string_view body;
    std::string_view etag;  // quoted digest of the body
};
std::optional<Asset> selfServiceAsset(std::string_view name);

// `text` for HTML text and quoted attribute values: & < > " ' as references, bytes that are not
// UTF-8 and control characters other than tab and line breaks as U+FFFD.
std::string escapeHtml(std::string_view text);

}  // namespace kolva::server
