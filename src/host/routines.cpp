/*
 * Builds SQL literals from host texts and reads configured numbers out of table VCPT. O_VARCPT
 * calls readConfiguredValue, which binds the trimmed names, fetches one row into a record and
 * hands its text to numberFromText. Failures stay visible in readConfiguredValue and become 0 only
 * in O_VARCPT.
 */
#include "host/routines.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "host/globals.h"
#include "host/layouts.h"

namespace kolva::host {

std::string FNSQLFMT(std::string_view text) {
    // The host's texts end at their terminator; whatever follows a NUL is not part of the value
    // (and would cut the statement short on the way to the engine).
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    // Trimming follows the cut at the NUL, so spaces just before the NUL go too. For example, D'A
    // with trailing spaces becomes 'D''A'.
    text = rtrim(text);
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (const char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

int O_LASTDAY(DayNumber day) { return lastDayOfMonth(day); }

double O_VARCPT(Database& db, std::string_view name, std::string_view, std::string_view,
                std::string_view conceptCode) {
    Result<double> value = readConfiguredValue(db, name, conceptCode);
    return value.ok() ? value.value() : 0.0;
}

Result<double> readConfiguredValue(Database& db, std::string_view name,
                                   std::string_view conceptCode) {
    const std::string params[] = {std::string{rtrim(name)}, std::string{rtrim(conceptCode)}};
    Status status;
    std::unique_ptr<Cursor> rows = db.query(
        "SELECT VALOR FROM VCPT WHERE RTRIM(VARIABLE) = ? AND RTRIM(CONCEPTO) = ?", params, status);
    if (!status.ok()) return status;
    Record row(kVcpt);
    const Status fetched = rows->fetch(row);
    // A missing row is an ordinary answer here, so it is tested before the other failures.
    if (fetched.isNotFound()) return 0.0;
    if (!fetched.ok()) return fetched;
    return numberFromText(row.text(vcpt::VALOR));
}

double numberFromText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    const std::size_t start = i;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
    }
    if (!digits) return 0.0;
    // from_chars, unlike strtod, ignores the process locale (a desktop face may set one).
    std::string number{text.substr(start, i - start)};
    // At least one digit was seen, so number is not empty. ".5" becomes "0.5" and "12." becomes
    // "12" before conversion.
    if (number.front() == '.') number.insert(number.begin(), '0');
    if (number.back() == '.') number.pop_back();
    double value = 0;
    // The scan stopped at the first other character, so "1e5" gives 1. A number too large for a
    // double leaves value at 0.
    std::from_chars(number.data(), number.data() + number.size(), value);
    return negative ? -value : value;
}

}  // namespace kolva::host
