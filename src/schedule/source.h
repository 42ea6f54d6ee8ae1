// What the schedule needs from the host's data, and nothing else: the loan's ledger movements,
// its payroll periods, the deduction recorded for a period, and the insurance inputs. The host
// database is one implementation (host_source.h); the rule tests use tables in memory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/date.h"
#include "host/status.h"

namespace kolva::schedule {

// A taken ledger movement (of the loan, with a mark), texts without their trailing spaces.
struct Movement {
    host::DayNumber fecha = 0;  // LIB:FECHA; 0 when the row has no date
    std::string concepto;       // LIB:CONCEPTO
    std::string tipomov;        // LIB:TIPOMOV
    std::string val_por;        // LIB:VAL_POR
    std::string marca;          // LIB:MARCA, not blank
    double valor = 0;           // LIB:VALOR, already replaced by LIB:VLRPAGADO when that is > 0
    double valor_p = 0;         // LIB:VALOR_P
    double vlrpagado = 0;       // LIB:VLRPAGADO
};

// A payroll period as the period statement returns it: only what the lookup uses.
struct PeriodRow {
    std::string ano;            // CPR:ANO, first 4 characters
    std::string mes;            // CPR:MES, first 2 characters
    std::string periodo;        // CPR:PERIODO, first 2 characters
    host::DayNumber start = 0;  // CPR:F_INICIAL
    host::DayNumber end = 0;    // CPR:F_FINAL
};

// The periods in the statement's order, and the status of the fetch that ended the reading
// (NotFound at the normal end; an error when a row did not fit). A lookup that finds no covering
// period among the good rows meets that error, as reading the rows afresh would.
struct PeriodTable {
    std::vector<PeriodRow> rows;
    Status end = Status::NotFound("");
};

// The key of a period deduction besides the loan's own: year, month and period texts.
struct PeriodKey {
    std::string ano, mes, periodo;
};

// A deduction recorded by payroll for the loan in a period.
struct Deduction {
    double interest = 0;  // PCD:VLRINTERES
    double capital = 0;   // PCD:VLRBRUTO - PCD:VLROTROS
};

// A positive value of the property that secures the loan, with its date (0: no date).
struct PropertyValue {
    double valor = 0;                // DCPT:VALOR
    host::DayNumber fchTramite = 0;  // DCPT:FCH_TRAMITE
};

// The values of the insurance rule that do not change between installments.
struct InsuranceInputs {
    double fctinmueble = 0;                     // property factor, per mille
    double fctvida = 0;                         // life factor, per mille
    std::vector<PropertyValue> propertyValues;  // in any order
    // A factor that could not be read (the lookup failed, not "no such row"): the statement
    // cannot be computed, and fails with this.
    Status failure;
    // The property values' statement failed (its outcome is otherwise not examined): the values
    // read are used, and the run warns with this text.
    std::string propertyWarning;
};

// The property value of the insurance: the most recent by date, a value without a date older
// than every dated one, among values of one date the highest; 0 when there is none.
double chosenPropertyValue(const std::vector<PropertyValue>& values);

class ScheduleSource {
  public:
    virtual ~ScheduleSource() = default;
    // The taken movements of the loan, in the order the host returned them. EndRequested when
    // the user chose to end at a stop message.
    virtual Status ledger(std::vector<Movement>& taken) = 0;
    // The employee's payroll periods. EndRequested as ledger().
    virtual Status periods(PeriodTable& table) = 0;
    // The deduction of the period, or nullopt when none is recorded. An error (a bad record) is
    // reported when a lookup reaches it.
    virtual Status deduction(const PeriodKey& key, std::optional<Deduction>& found) = 0;
    virtual InsuranceInputs insurance() = 0;
};

}  // namespace kolva::schedule
