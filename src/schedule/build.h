// Internal to the schedule layer: the context of one schedule build and the steps that the
// projection calls. Exposed to the layer's tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/globals.h"
#include "host/status.h"
#include "schedule/events.h"
#include "schedule/schedule.h"
#include "schedule/state.h"

namespace kolva::schedule {

// A payroll period as the period query returns it: only what the lookup uses.
struct PeriodRow {
    std::string ano;            // CPR:ANO, first 4 characters
    std::string mes;            // CPR:MES, first 2 characters
    std::string periodo;        // CPR:PERIODO, first 2 characters
    host::DayNumber start = 0;  // CPR:F_INICIAL
    host::DayNumber end = 0;    // CPR:F_FINAL
};

// The result of the period query, kept for the whole build: the rows in the query's order, and
// the status of the fetch that ended the reading (NotFound at the normal end; an error when a row
// did not fit the CPR record). A lookup that reads past the last good row meets that error, as
// it would reading the rows afresh.
struct PeriodTable {
    std::vector<PeriodRow> rows;
    Status end = Status::NotFound("");
};

// The values of the insurance rule that do not depend on the installment.
struct InsuranceInputs {
    double fctinmueble = 0;
    double fctvida = 0;
    double vlrinmueble = 0;
};

struct Build {
    ScheduleState& state;
    host::ThreadHost& host;
    Events& events;
    ProjectionOptions options;

    std::optional<PeriodTable> periods;        // loaded at the first period lookup
    std::optional<InsuranceInputs> insurance;  // loaded at the first insured installment
};

// Puts `sql` into the statement buffer; fails (InvalidData) when it exceeds the buffer.
Status setStatement(ScheduleState& state, std::string_view sql);

// The ledger scan: LIB rows of the loan into QLI, QCP and LOC:ABONOSPEND.
Status scanLedger(Build& b);

// The rules of each installment.
void applyDueExtraPayments(ScheduleState& state);
Status computeInterest(Build& b);
Status computeInsurance(Build& b);

// Payroll periods: LOC:CONPAG, LOC:PAGINT, LOC:PAGCAP and the period texts for LOC:FECHACUOTA.
Status lookupPeriodDeduction(Build& b);
Status resolvePeriod(Build& b);

// Days to the next installment: the low 8 bits of `amortizacion`; under the "C" convention
// (`thirtyDayMonths`), when the day of the month of `date` plus those days passes 30, the
// period is `amortizacion` - 30 + the length of the month of `date`, again in 8 bits.
std::uint8_t daysToNextInstallment(std::int32_t amortizacion, bool thirtyDayMonths,
                                   host::DayNumber date);

// The February rule, on LOC:FECHAREF, LOC:DIAPRD and the loan's day-count code `tipoano`: may
// move LOC:FECHACUOTA to the last day of February and sets LOC:DIASAJUSTE.
void applyFebruaryRule(ScheduleState& state, std::string_view tipoano);

// True when the text, trailing spaces ignored, is exactly `code`.
bool isCode(std::string_view text, std::string_view code);

}  // namespace kolva::schedule
