// Public header of the schedule layer: builds a loan's schedule (the movements recorded in the
// ledger and the installments still to come) in a ScheduleState, explains its rows on request,
// and sums it up.
#pragma once

#include <cstdint>

#include "host/globals.h"
#include "host/status.h"
#include "schedule/events.h"
#include "schedule/source.h"
#include "schedule/state.h"
#include "schedule/terms.h"

namespace kolva::schedule {

struct ProjectionOptions {
    // The period statement, the property-value statement, the two insurance factors and the
    // loan's deductions depend on nothing that changes during a build, so by default each is read
    // once per build and reused for every installment. True reads them again for every
    // installment (the deductions by a keyed read each), as a reference to check that reuse
    // changes nothing.
    bool resendEveryPass = false;
    // Records in ScheduleState::explanations what made each row (QliRow::why indexes it).
    bool explain = false;
};

// The schedule of a loan from its terms and its data: the ledger movements become rows and
// pending extra payments, then the installments are projected until the balance is paid off.
// `state` should be fresh (default-constructed): QCP is emptied here, QLI is only added to.
//
// Outcomes:
//  - Ok: QLI holds the ledger rows and the projected rows. A build stopped by a safety limit
//    (the installment date passed 31 December 9999, a pass that repays nothing with no extra
//    payment pending, 100,000 passes) is still Ok; `events.warning` has been told why.
//  - EndRequested: the source reported that the user chose to end at a stop message; the state
//    holds what was built up to there.
//  - InvalidData: an amount does not fit its decimal field, or a computation made it infinite;
//    the message names the field, the row or installment and the loan. Errors of the source are
//    returned as they are.
// Progress: `events.advance("Generando Compromisos")` for every pass of the projection.
Status buildSchedule(ScheduleSource& source, const LoanTerms& terms, Events& events,
                     ScheduleState& state, const ProjectionOptions& options = {});

// buildSchedule() over the host: the loan in `host.msp`, its class in `host.cmp`, the employee in
// `host.emp` and the payroll type in `host.tnm` already read, the data read through `host.db`
// with the statements, stop messages and progress of the host source (host_source.h). The keyed
// reads of one build run inside one read transaction where the database has them.
Status projectInstallments(ScheduleState& state, host::ThreadHost& host, Events& events,
                           const ProjectionOptions& options = {});

// The sums of the statement over QLI, in whole units: the capital of rows whose QLI:VAL_POR is
// not "P", interest, insurance, QLI:V_M, installments (capital plus interest of every row) and
// the amount to pay (capital total + interest + insurance + other).
struct ScheduleTotals {
    std::int64_t capital = 0;
    std::int64_t interest = 0;
    std::int64_t insurance = 0;
    std::int64_t other = 0;
    std::int64_t installments = 0;
    std::int64_t amount_to_pay = 0;
    friend bool operator==(const ScheduleTotals&, const ScheduleTotals&) = default;
};

ScheduleTotals computeTotals(const Qli& qli);

}  // namespace kolva::schedule
