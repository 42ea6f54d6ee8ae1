// The one place where the desktop face reads a loan's schedule: it builds the schedule of one loan
// with the schedule layer, as the statement does, and hands the face the statement's lines (the
// opening line, then one line per schedule row in key order) with their amounts as the statement
// prints them, which lines are movements recorded in the ledger and which are projected
// installments (as the rule that made each row says), why each line holds what it holds, and the
// statement's totals. The face itself knows nothing of the schedule's queues or records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/database.h"
#include "host/date.h"
#include "host/status.h"

namespace kolva::gui {

enum class LineSource : unsigned char {
    kOpening,    // the opening line: number 0, the loan's value as the balance
    kRecorded,   // a movement recorded in the ledger
    kProjected,  // an installment still to come, projected from the loan's terms
};

// One line of the statement.
struct ScheduleLine {
    LineSource source = LineSource::kProjected;
    int number = 0;            // the line number the statement prints (0 for the opening line)
    host::DayNumber day = 0;   // 0 for the opening line
    std::int64_t capital = 0;  // whole units
    std::int64_t interest = 0;
    std::int64_t installment = 0;  // capital plus interest
    std::int64_t insurance = 0;
    double balance = 0;  // the balance the line prints; 0 (printed blank) for recorded movements
    // The texts the statement prints, without the padding of their columns (blank amounts empty).
    std::string date, capitalText, interestText, installmentText, balanceText, insuranceText;
    std::string paid;         // "!" for a line counted as paid
    std::string conceptCode;  // payroll concept of a recorded movement
    std::string description;  // the concept's description, as the statement prints it
    // Why the line holds what it holds: the notes that `kolva schedule --format table --explain`
    // prints under the row, one a line. They are the clerk's wording of the command line, Spanish
    // in both languages of the face. None for the opening line.
    std::optional<std::string> explanation;
};

// The statement's totals: whole units, and their printed texts.
struct ScheduleSums {
    std::int64_t capital = 0, interest = 0, insurance = 0, other = 0, installments = 0,
                 amountToPay = 0;
    std::string capitalText, interestText, insuranceText, installmentsText, amountToPayText;
};

struct LoanSchedule {
    std::string employee, loan;  // the key, without padding
    std::string employeeName;    // as the statement prints it
    std::string description;     // MSP:DESCRIPCION
    double loanValue = 0;        // MSP:VALOR
    double recordedBalance = 0;  // MSP:VLRSALDO: what the loan's record says is still owed
    std::vector<ScheduleLine> lines;
    ScheduleSums sums;
    // Why there is no schedule: a message of the procedure for missing master data (as it stands),
    // the stop message of a failed statement, or a failure of the database. Empty when built.
    std::string problem;
    // Notes of a build stopped by a safety limit (still a schedule).
    std::vector<std::string> warnings;

    bool built() const { return problem.empty(); }
};

// The balance the schedule shows standing on `day`: the balance after the last projected
// installment dated on or before it, or the loan's value before the first one.
double balanceOn(const LoanSchedule& schedule, host::DayNumber day);

// Builds the schedule of loan `loan` of employee `employee` on `db` with buffers of its own (the
// calling thread's host buffers are left alone). A loan that is not in MSP, missing master data or
// a failed statement give a schedule with no lines and `problem` set.
LoanSchedule buildLoanSchedule(host::Database& db, std::string_view employee,
                               std::string_view loan);

}  // namespace kolva::gui
