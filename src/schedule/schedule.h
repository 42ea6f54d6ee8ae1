// Public header of the schedule layer: builds a loan's schedule (the movements recorded in the
// ledger and the installments still to come) in a ScheduleState, and sums it up.
#pragma once

#include <cstdint>

#include "host/globals.h"
#include "host/status.h"
#include "schedule/events.h"
#include "schedule/state.h"

namespace kolva::schedule {

struct ProjectionOptions {
    // The period query, the property-value statement and the two insurance factors depend on
    // nothing that changes during a build, so by default each is sent once per build and its
    // result reused for every installment. True sends them again for every installment, as a
    // reference to check that reuse changes nothing.
    bool resendEveryPass = false;
};

// Runs the ledger scan and then projects the installments of the loan in `host.msp` into
// `state`, with the loan class in `host.cmp`, the employee in `host.emp` and the payroll type in
// `host.tnm` already read. `state` should be fresh (default-constructed): QCP is emptied here,
// QLI is only added to.
//
// Outcomes:
//  - Ok: QLI holds the ledger rows and the projected rows. A build stopped by a safety limit
//    (the installment date passed 31 December 9999, a pass that repays nothing with no extra
//    payment pending, 100,000 passes) is still Ok; `events.warning` has been told why.
//  - EndRequested: a statement failed and the user chose at `events.stop` to end; the state
//    holds what was built up to there.
//  - InvalidData: a fetched row or a read record did not fit its record, or an amount does not
//    fit its decimal field; the message names table, column, key or field. Nothing was shown.
//  - Other errors of the database's keyed read are returned as they are.
// Progress: `events.advance("Buscando Libranza")` for every ledger row fetched and
// `events.advance("Generando Compromisos")` for every pass of the projection.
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
