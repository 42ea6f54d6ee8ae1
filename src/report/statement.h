// The printing routine: prints a loan's statement into an open Report — the employee line, the
// loan block with the column headings, the opening line and one line per schedule row, and the
// totals line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/database.h"
#include "host/globals.h"
#include "host/record.h"
#include "host/status.h"
#include "report/report.h"
#include "report/values.h"
#include "schedule/state.h"

namespace kolva::report {

// The report's own variables. Amounts are picture texts: numbers formatted with their picture
// (RPT:VLR_EXC "n9", RPT:VALOR "n11", RPT:CUOTA "n12b", RPT:VTOTAL "n13b", RPT:V_KT "n12b",
// RPT:V_IT, RPT:V_ST and RPT:V_MT "n11b"); a total is read back through its picture before each
// addition. A fresh object is the state the procedure starts with: texts of spaces, 0, empty.
struct ReportVariables {
    std::string vlrExc = std::string(9, ' ');
    std::string valor = std::string(11, ' ');
    std::string cuota = std::string(12, ' ');
    std::string vtotal = std::string(13, ' ');
    std::string vKt = std::string(12, ' ');
    std::string vIt = std::string(11, ' ');
    std::string vSt = std::string(11, ' ');
    std::string vMt = std::string(11, ' ');
    std::int32_t cperiodo = 0;
    std::string apellnomb;    // LOC:APELLNOMB, at most 35 characters
    std::string descripcion;  // LOC:DESCRIPCION, at most 20 characters
};

// The host's buffers and globals the report shows, borrowed as they stand.
struct StatementSources {
    const host::ProcessGlobals& glo;  // GLO:EMPRESA, GLO:FECHA, GLO:HORA, GLO:USUARIO
    const host::Record& msp;          // the loan
    const host::Record& emp;          // the employee
    const host::Record& cmp;          // the loan class
    const host::Record& fpf;          // the payment form (cleared when none was found)
    const host::Record& mam;          // MAM:DESCRIPCION of the page header
};

// The description of a payroll concept: nullopt when the concept has no record; an error when it
// could not be looked up (the statement then fails with it).
using ConceptLookup = std::function<Result<std::optional<std::string>>(std::string_view code)>;

// Sets the progress window's title to `title`, then advances progress by one step.
using ProgressStep = std::function<void(std::string_view title)>;

// A ConceptLookup that reads CPT by its key into `cpt` as the host does: the buffer is cleared,
// the concept put in the key field and the record read; a failed read clears the buffer again.
// A missing record is nullopt; a read that fails (a table the run may not read, a database
// locked past its busy timeout) is that error, naming the concept.
// `db` and `cpt` must outlive the lookup.
ConceptLookup cptLookup(host::Database& db, host::Record& cpt);

// Fills `values` with what the report shows of the sources (GLO:, MSP:, EMP:, CMP:, FPF:, MAM:
// by field name), of `rpt` (RPT:, LOC:) and of the QLI row buffer (QLI:).
void bindValues(Values& values, const StatementSources& src, const ReportVariables& rpt,
                const schedule::QliRow& row);

// Prints the statement into `report`, which must be open:
//  1. RPT:V_KT, V_IT, V_ST, V_MT set to 0 (spaces); LOC:APELLNOMB = EMP:APELLIDOS without
//     trailing spaces, " ", EMP:NOMBRES without trailing spaces, cut to 35 characters.
//  2. Band -1. If QLI has rows, the totals pass: for each row, V_K into V_KT unless VAL_POR is
//     exactly "P"; V_I, V_S, V_M into V_IT, V_ST, V_MT; V_K + V_I into VTOTAL (which starts as
//     the caller left it).
//  3. RPT:VLR_EXC = MSP:VALOR - MSP:VLRNOEXENTO ("n9"); RPT:VALOR = V_KT + V_IT + V_ST + V_MT
//     ("n11"). Band 14.
//  4. If QLI has rows: the buffer cleared, QLI:SALDO = MSP:VALOR, RPT:CUOTA blank, band 46 (the
//     opening line, number 000); then for each row: `progress("Generando Reporte")`,
//     LOC:DESCRIPCION from `lookup` for a non-blank QLI:CONCEPTO (cut to 20, empty when there
//     is none), RPT:CPERIODO = position, RPT:CUOTA = V_K + V_I ("n12b"), band 46.
//  5. Band 57.
// A total whose text has turned into "#" characters stays so: the sum is lost and the overflow
// stays visible, in the total and in RPT:VALOR. A negative MSP:VALOR - MSP:VLRNOEXENTO prints as
// "#" characters, "n9" having no sign.
// Afterwards `rpt` holds the values of the last line and the totals, the QLI buffer the last row
// and `idxfila` the count of rows plus one (an empty QLI leaves it as the caller gave it: 0 at
// the start of a run).
// Errors: those of Report::printBand (an IoError for a page image that could not be written);
// printing goes on after such an error and the first error is returned. The pages printed are in
// the report's files when it returns (Report::settle), and a page they could not take is its error.
Status printStatement(Report& report, const StatementSources& src, schedule::Qli& qli,
                      ReportVariables& rpt, std::int32_t& idxfila, const ConceptLookup& lookup,
                      const ProgressStep& progress);

}  // namespace kolva::report
