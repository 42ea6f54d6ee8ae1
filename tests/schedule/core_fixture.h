// The rule tests' fixture: a loan and its data held in memory and handed to the schedule through
// its source interface, with no database. The helpers read like the rows they stand for; the
// columns are written as in a database fixture (dates as ISO text, numbers as decimal text).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "schedule/build.h"
#include "schedule/host_source.h"
#include "schedule/schedule.h"
#include "schedule_fixture.h"

namespace kolva::schedule::testing {

// A ScheduleSource over tables in memory; it counts the calls.
class MemorySource : public ScheduleSource {
  public:
    Status ledger(std::vector<Movement>& taken) override {
        ++ledgerCalls;
        taken = movements;
        return Status::Ok();
    }
    Status periods(PeriodTable& table) override {
        ++periodCalls;
        table = periodTable;
        return Status::Ok();
    }
    Status deduction(const PeriodKey& key, std::optional<Deduction>& found) override {
        ++deductionCalls;
        found.reset();
        const auto it =
            deductions.find({std::string(host::rtrim(key.ano)), std::string(host::rtrim(key.mes)),
                             std::string(host::rtrim(key.periodo))});
        if (it != deductions.end()) found = it->second;
        return Status::Ok();
    }
    InsuranceInputs insurance() override {
        ++insuranceCalls;
        return insuranceInputs;
    }

    std::vector<Movement> movements;
    PeriodTable periodTable;
    std::map<std::tuple<std::string, std::string, std::string>, Deduction> deductions;
    InsuranceInputs insuranceInputs;
    int ledgerCalls = 0, periodCalls = 0, deductionCalls = 0, insuranceCalls = 0;
};

// The loan of the database fixture (defaultLoan, insertMasterData), in memory.
class CoreTest : public ::testing::Test {
  protected:
    // The loan: defaultLoan() with `overrides`.
    void insertLoan(const Columns& overrides = {}) { loan_ = overrides; }
    // A LIB row of the loan, taken as the ledger takes it (a blank mark is not taken).
    void insertLedger(const Columns& movement) {
        host::Record row(host::kLib);
        for (const auto& [c, v] : movement) KOLVA_ASSERT_OK(setColumn(row, c, v));
        Movement m;
        if (takeMovement(row, m)) source_.movements.push_back(m);
    }
    // Periods in the statement's order (month, then period, as texts), years in insertion order.
    void insertPeriod(int year, unsigned month, int period, const std::string& from,
                      const std::string& to) {
        PeriodRow row{std::to_string(year), std::to_string(month), std::to_string(period),
                      *host::dayFromIso(from), *host::dayFromIso(to)};
        auto& rows = source_.periodTable.rows;
        auto at = std::upper_bound(
            rows.begin(), rows.end(), row, [](const PeriodRow& a, const PeriodRow& b) {
                return std::tie(a.mes, a.periodo) < std::tie(b.mes, b.periodo);
            });
        rows.insert(at, row);
    }
    // Two a month (1st-15th, 16th-last) for January to April of 2022 and 2023.
    void insertPeriods();
    void insertDeduction(int year, int month, int period, double interest, double gross,
                         double other) {
        source_.deductions[{std::to_string(year), std::to_string(month), std::to_string(period)}] =
            Deduction{interest, gross - other};
    }
    void insertFactors(const std::string& life, const std::string& property) {
        source_.insuranceInputs.fctvida = std::stod(life);
        source_.insuranceInputs.fctinmueble = std::stod(property);
    }
    void insertPropertyValue(double value, const std::string& date) {
        source_.insuranceInputs.propertyValues.push_back(
            {value, date.empty() ? 0 : *host::dayFromIso(date)});
    }
    void setPayrollDays(const std::string& dias) { payrollDays_ = dias; }
    // Forgets the loan's own columns (back to defaultLoan()).
    void clear() { loan_.clear(); }
    // Forgets the loan, its ledger, periods, deductions and insurance inputs.
    void clearAll() {
        source_ = MemorySource{};
        loan_.clear();
    }

    // The terms of the loan as the host buffers would hold them.
    LoanTerms terms() const;
    Status build(const ProjectionOptions& options = {}) {
        state_ = ScheduleState{};
        events_ = RecordingEvents{};
        const LoanTerms t = terms();
        return buildSchedule(source_, t, events_, state_, options);
    }

    MemorySource source_;
    Columns loan_;
    std::string payrollDays_ = "15";
    RecordingEvents events_;
    ScheduleState state_;
};

}  // namespace kolva::schedule::testing
