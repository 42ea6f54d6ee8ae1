// The schedule's data read from the host database, with the host's statements: the ledger
// statement on LIB, the period statement on CPR, the loan's PCD deductions, the insurance factors
// and the property-value statement on DCPT. Failed statements show the stop message through the
// events; the ledger advances progress for every row fetched.
//
// Deductions: by default the loan's deductions are read in one statement at the first lookup and
// looked up in memory, with the result of a keyed read of PCD: the PCD buffer is left holding the
// record found, or the key when none is. When that statement fails or one of its rows does not
// fit its record, a lookup that finds nothing in memory makes the keyed read itself, which
// reports the bad row when the lookup reaches it. With `keyedDeductions`, every lookup is a keyed
// read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "host/globals.h"
#include "schedule/events.h"
#include "schedule/source.h"
#include "schedule/state.h"

namespace kolva::schedule {

class HostSource final : public ScheduleSource {
  public:
    // The loan in `host.msp`, the employee in `host.emp`, the class in `host.cmp`; the statements
    // are assembled in the statement buffer of `state`.
    HostSource(host::ThreadHost& host, Events& events, ScheduleState& state,
               bool keyedDeductions = false)
        : host_(host), events_(events), state_(state), keyedDeductions_(keyedDeductions) {}

    Status ledger(std::vector<Movement>& taken) override;
    Status periods(PeriodTable& table) override;
    Status deduction(const PeriodKey& key, std::optional<Deduction>& found) override;
    InsuranceInputs insurance() override;

  private:
    void loadDeductions();

    host::ThreadHost& host_;
    Events& events_;
    ScheduleState& state_;
    bool keyedDeductions_;
    // The loan's deductions by year, month and period texts, once read.
    std::optional<std::map<std::tuple<std::string, std::string, std::string>, host::Record>>
        deductions_;
    bool deductionsComplete_ = false;  // every row of the statement was read
};

// A fetched LIB row as the ledger takes it: VALOR replaced by VLRPAGADO in the buffer when that
// is above 0; false (nothing taken) when MARCA is blank.
bool takeMovement(host::Record& row, Movement& taken);

// The property-value statement for a loan number: its positive values with their dates.
std::string propertyValueStatement(std::string_view loan);

}  // namespace kolva::schedule
