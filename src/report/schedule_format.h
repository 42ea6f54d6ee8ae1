// Machine- and person-readable forms of a built schedule (`kolva schedule --format ...`, the
// library's kolva_schedule_json).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "schedule/explain.h"
#include "schedule/state.h"

namespace kolva::report {

// One JSON object, followed by a newline:
//   {"employee": E, "loan": N, "rows": [...], "totals": {...}}
// rows in queue order, each {"fecha", "date", "concepto", "v_k", "v_i", "v_s", "v_m", "saldo",
// "val_por", "pagado"}: fecha is the key text without its padding, date the same day as ISO text
// ("" for day 0), the amounts integers, saldo the real in its shortest round-trip form (plain
// decimal notation from 1e-6 up to 1e21: 1000000, 0.30000000000000004), the texts without
// trailing spaces (bytes that are not valid UTF-8 become U+FFFD). totals as computeTotals(), as
// integers. With `why` (the build's explanations), each row gains a "why" object: what the
// build recorded for it (see writeWhy in the source for the members).
std::string formatJson(std::string_view employee, std::string_view loan, const schedule::Qli& qli,
                       const std::vector<schedule::RowWhy>* why = nullptr);

// A header line "fecha,date,concepto,v_k,v_i,v_s,v_m,saldo,val_por,pagado", then one line per row
// with the values of formatJson; fields quoted as RFC 4180 when they hold a comma, a quote or a
// line break. Lines end in "\n".
std::string formatCsv(const schedule::Qli& qli);

// A table for people: a title line with employee and loan, a heading, one aligned line per row
// (line number, date as dd.mm.yyyy, capital, interest, installment, balance, insurance, paid
// mark, concept), amounts with grouped thousands and blank where the statement prints them blank
// (an amount of 0, the balance of a recorded movement), then a totals line and the amount to pay.
// With `why`, each line is followed by its indented notes (schedule::whyNotes).
std::string formatTable(std::string_view employee, std::string_view loan, const schedule::Qli& qli,
                        const std::vector<schedule::RowWhy>* why = nullptr);

}  // namespace kolva::report
