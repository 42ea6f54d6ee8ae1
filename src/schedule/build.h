// Internal to the schedule layer: the context of one schedule build and the steps that the
// projection calls. Exposed to the layer's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"
#include "schedule/events.h"
#include "schedule/explain.h"
#include "schedule/schedule.h"
#include "schedule/source.h"
#include "schedule/state.h"
#include "schedule/terms.h"

namespace kolva::schedule {

// The first row, in the table's order, whose period covers a date: built once per table in
// O(n log n), each lookup a binary search. The dates are cut at every start and every day after
// an end; each piece between two cuts keeps the lowest row index covering it.
class PeriodIndex {
  public:
    PeriodIndex() = default;
    explicit PeriodIndex(const std::vector<PeriodRow>& rows);
    // Index into the rows, or nullopt when no row covers `date`.
    std::optional<std::size_t> find(double date) const;

  private:
    std::vector<std::int64_t> cuts_;   // ascending
    std::vector<std::int64_t> first_;  // per piece [cuts_[i], cuts_[i+1]): row index or -1
};

// The pending extra payments ordered by day, with the position up to which they have fallen due.
// Installment dates never go back, so each entry falls due once, at the first installment on or
// after its date; the entries of QCP do not move once the ledger is read.
struct DueCursor {
    std::vector<QcpRow*> byDay;
    std::size_t next = 0;
    std::size_t pendingEntries = 0;  // entries not yet due whose amount is not 0
};

struct Build {
    ScheduleState& state;
    ScheduleSource& source;
    const LoanTerms& terms;
    Events& events;
    ProjectionOptions options;

    std::optional<PeriodTable> periods;  // loaded at the first period lookup
    PeriodIndex periodIndex;             // of `periods`
    struct Insurance {
        double fctinmueble, fctvida, vlrinmueble;
    };
    std::optional<Insurance> insurance;  // loaded at the first insured installment
    DueCursor due;
    ProjectionWhy* why = nullptr;  // the explanation of the pass being projected, if asked for
};

// Puts `sql` into the statement buffer; fails (InvalidData) when it exceeds the buffer.
Status setStatement(ScheduleState& state, std::string_view sql);

// The order in which movements are applied: by day, then by type, concept, amount, amount valued
// "P", valued-by code, paid amount and mark.
bool appliedBefore(const Movement& a, const Movement& b);

// The ledger: the movements, put into the order above, into QLI, QCP and LOC:ABONOSPEND.
Status applyLedger(Build& b, std::vector<Movement> movements);

// The rules of each installment.
void applyDueExtraPayments(Build& b);
Status computeInterest(Build& b);
Status computeInsurance(Build& b);

// Payroll periods: LOC:CONPAG, LOC:PAGINT, LOC:PAGCAP and the period texts for LOC:FECHACUOTA.
Status lookupPeriodDeduction(Build& b);
Status resolvePeriod(Build& b);

// Days to the next installment: the low 8 bits of `amortizacion`; under month lengths, when the
// day of the month of `date` plus those days passes 30, the period is `amortizacion` - 30 + the
// length of the month of `date`, again in 8 bits.
std::uint8_t daysToNextInstallment(std::int32_t amortizacion, bool monthLengths,
                                   host::DayNumber date);

// The February rule, on LOC:FECHAREF and LOC:DIAPRD: may move LOC:FECHACUOTA to the last day of
// February and sets LOC:DIASAJUSTE.
void applyFebruaryRule(ScheduleState& state, DayCount dayCount);

// True when the text, trailing spaces ignored, is exactly `code`.
bool isCode(std::string_view text, std::string_view code);

}  // namespace kolva::schedule
