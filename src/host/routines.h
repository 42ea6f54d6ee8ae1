// Host common routines: SQL literals, last day of the month, configured values.
#pragma once

#include <string>
#include <string_view>

#include "host/database.h"
#include "host/date.h"

namespace kolva::host {

// FNSQLFMT: `text` without trailing spaces, every ' doubled, between single quotes. Safe for any
// text: quotes, backslashes and non-ASCII go into the literal as data on both engines (SQLite and
// PostgreSQL with standard_conforming_strings on, which the backend enforces). A number is passed
// as its digits and quoted the same way ("0" gives '0').
std::string FNSQLFMT(std::string_view text);

// O_LASTDAY: the last day of the month of `day` (28 or 29 for February).
int O_LASTDAY(DayNumber day);

// O_VARCPT(name, "No", "No", concept): VCPT.VALOR of the row with that VARIABLE and CONCEPTO
// (trailing spaces ignored on both sides), read as a number; no row, a text that is not a
// number, or a failed lookup (see readConfiguredValue) gives 0. The lookup is a parameterised
// statement: the name and concept never become SQL text.
// The two "No" arguments are accepted for the host's signature and not otherwise used.
double O_VARCPT(Database& db, std::string_view name, std::string_view a, std::string_view b,
                std::string_view conceptCode);

// The same lookup with its failures kept apart: no row gives 0; a database error (no table VCPT,
// a value too long for its field) is returned as it came.
Result<double> readConfiguredValue(Database& db, std::string_view name,
                                   std::string_view conceptCode);

// Reads text the way the host reads a number out of a text: leading spaces skipped, then an
// optional sign, digits and a decimal point; anything after is ignored; no digits give 0.
double numberFromText(std::string_view text);

}  // namespace kolva::host
