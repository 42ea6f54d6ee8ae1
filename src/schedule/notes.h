// The schedule's own words for what it did: the notes that say how each row's amounts came about
// (`kolva schedule --explain`, the desktop's line notes), and the number and date forms they
// share with the statement's table, so that a note and the line it explains write a figure alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/date.h"
#include "schedule/explain.h"

namespace kolva::schedule {

// Whole units with the thousands grouped: -1234567 gives "-1,234,567".
std::string groupedUnits(std::int64_t units);

// A real amount as the table writes it: whole units grouped ("9,999,989"); an amount that holds a
// fraction keeps two decimals ("1,234.57"); one beyond 9e15 in its shortest form.
std::string amountText(double amount);

// A day as the table writes it: "31.12.9999"; "" for day 0 (no date).
std::string dottedDay(host::DayNumber day);

// The notes of one row, one text each, in the order they are shown under it; `line` is the line
// number the statement prints for the row (its position in the schedule, 1 for the first row).
// Per ledger movement: its date, concept, type, the amount and the column it went to, its pending
// extra payment and whether it was paid. For a projected installment: its line and opening
// balance, the extra payments applied, the interest (computed, deducted by payroll, or why there
// is none), the payroll deduction of its period, the capital and where it came from, the
// insurance (or why there is none), the balance after it, the February shift and the paid limit.
// The wording is the clerk's (Spanish).
std::vector<std::string> whyNotes(const RowWhy& why, std::size_t line);

}  // namespace kolva::schedule
