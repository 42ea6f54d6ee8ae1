// One loan taken by its key, and its schedule built as a statement run builds it, for every
// program that shows a loan without printing it (the terminal's `schedule`, the desktop's loan
// list and schedule view) and for those that hand it to KOLVA.
#pragma once

#include <string_view>

#include "host/globals.h"
#include "host/status.h"
#include "procedure/master_data.h"
#include "procedure/ui.h"
#include "schedule/schedule.h"
#include "schedule/state.h"

namespace kolva::procedure {

// Loads loan `loan` of employee `employee` into `host.msp` by its key, through `host.db`. A key
// too long for its field is InvalidData naming the field (MSP.EMPLEADO, MSP.N_PRESTAMO); a loan
// that is not in MSP is NotFound naming both keys; an error of the database is returned as it is.
// On failure `host.msp` holds no loan (cleared). No database on the thread is Unavailable.
Status loadLoan(host::ThreadHost& host, std::string_view employee, std::string_view loan);

// The master data and the schedule of the loan in `host.msp`, as KOLVA reads and builds them:
// readMasterData() (its message shown through `ui` when a record is missing), then the schedule
// into `state` (fresh) with the progress of its phase on `ui` (counted by the loans of MSP) and
// its stop messages and warnings through `ui`. Returns kFound with the schedule built; kMissing
// when master data is missing (nothing built); kFailed with `error` set when the database or the
// build failed (EndRequested when the user ended at a stop message).
MasterData buildLoanSchedule(host::ThreadHost& host, UserInterface& ui,
                             schedule::ScheduleState& state,
                             const schedule::ProjectionOptions& options, Status& error);

}  // namespace kolva::procedure
