// The schedule's data read from the host database, with the host's statements: the ledger
// statement on LIB, the period statement on CPR, the keyed read of PCD, the insurance factors and
// the property-value statement on DCPT through WDUM. Failed statements show the stop message
// through the events; the ledger advances progress for every row fetched.
#pragma once

#include "host/globals.h"
#include "schedule/events.h"
#include "schedule/source.h"
#include "schedule/state.h"

namespace kolva::schedule {

class HostSource final : public ScheduleSource {
  public:
    // The loan in `host.msp`, the employee in `host.emp`, the class in `host.cmp`; the statements
    // are assembled in the statement buffer of `state`.
    HostSource(host::ThreadHost& host, Events& events, ScheduleState& state)
        : host_(host), events_(events), state_(state) {}

    Status ledger(std::vector<Movement>& taken) override;
    Status periods(PeriodTable& table) override;
    Status deduction(const PeriodKey& key, std::optional<Deduction>& found) override;
    InsuranceInputs insurance() override;

  private:
    host::ThreadHost& host_;
    Events& events_;
    ScheduleState& state_;
};

// A fetched LIB row as the ledger takes it: VALOR replaced by VLRPAGADO in the buffer when that
// is above 0; false (nothing taken) when MARCA is blank.
bool takeMovement(host::Record& row, Movement& taken);

// The property-value statement for a loan number: its positive values with their dates.
std::string propertyValueStatement(std::string_view loan);

}  // namespace kolva::schedule
