/*
 * Loads a loan by its two keys and builds its schedule behind a progress window. The loan must
 * already be in host.msp when buildLoanSchedule runs, since master data is looked up from it.
 */
#include "procedure/loan.h"

#include <cstdint>
#include <string>

#include "host/layouts.h"
#include "procedure/progress.h"

namespace kolva::procedure {

Status loadLoan(host::ThreadHost& host, std::string_view employee, std::string_view loan) {
    // Cleared before the first exit, so that even without a database no earlier loan stays
    // current.
    host.msp.clear();
    if (!host.db) return Status::Unavailable("no database is open on this thread");
    Status s = host.msp.setText(host::msp::EMPLEADO, employee);
    if (s.ok()) s = host.msp.setText(host::msp::N_PRESTAMO, loan);
    // Reached only when both keys fitted; the read takes its key from the buffer.
    if (s.ok()) s = host.db->read(host.msp);
    if (s.isNotFound()) {
        s = Status::NotFound("loan \"" + std::string(loan) + "\" of employee \"" +
                             std::string(employee) + "\" is not in the database");
    }
    if (!s.ok()) host.msp.clear();
    return s;
}

MasterData buildLoanSchedule(host::ThreadHost& host, UserInterface& ui,
                             schedule::ScheduleState& state,
                             const schedule::ProjectionOptions& options, Status& error) {
    const MasterData found = readMasterData(host, ui, error);
    if (found != MasterData::kFound) return found;

    ProgressCounters counters;
    Result<std::int64_t> loans = host.db->count(host::kMsp);
    // A failed count does not stop the build: with 0 steps the bar simply shows no percentage.
    const std::int64_t n = loans.ok() ? loans.value() : 0;
    // Clamped before narrowing: 3,000,000,000 loans become 2,147,483,647 instead of wrapping.
    startPhase(counters, n > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(n));
    ui.openProgress();
    PhaseEvents events(ui, counters);
    Status built = schedule::projectInstallments(state, host, events, options);
    // Closed before the result is examined, so a failed build does not leave the window open.
    ui.closeProgress();
    if (!built.ok()) {
        error = std::move(built);
        return MasterData::kFailed;
    }
    return MasterData::kFound;
}

}  // namespace kolva::procedure
