// What each rule did for a schedule row, recorded as the row is computed: the movements that
// made a ledger row, the balance, interest, deduction, insurance and limits of a projected one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/date.h"

namespace kolva::schedule {

enum class Column { kNone, kCapital, kInterest, kInsurance };

struct MovementWhy {
    host::DayNumber fecha = 0;
    std::string concepto, tipomov;
    double valor = 0;  // after the paid-amount replacement
    Column column = Column::kNone;
    double amount = 0;        // what went into the column (VALOR_P for a capital valued "P")
    double extraPayment = 0;  // what went into the date's pending extra payment
    double paid = 0;          // LIB:VLRPAGADO; above 0 it marks the row paid
    bool valuedP = false;     // LIB:VAL_POR "P": the capital is VALOR_P, left out of its total
};

struct LedgerWhy {
    std::vector<MovementWhy> movements;  // in the order applied
};

struct InterestWhy {
    double balance = 0;  // LOC:SALDO the interest is computed on
    double rate = 0;     // MSP:I, yearly percent
    double days = 0;     // LOC:DIASINT
    double base = 0;     // LOC:BASEANO
    double amount = 0;   // LOC:INTERES, rounded
};

struct DeductionWhy {
    std::string ano, mes, periodo;
    double capital = 0, interest = 0;
};

struct InsuranceWhy {
    double lifeFactor = 0, propertyFactor = 0;
    double value = 0;          // MSP:VALOR
    double propertyValue = 0;  // LOC:VLRINMUEBLE
    std::int32_t days = 0;     // LOC:DIASSEG
    double amount = 0;         // LOC:SEGURO, before it enters the whole-unit field
};

// Where a projected installment's capital came from.
enum class CapitalFrom {
    kInstallment,      // the installment (MSP:CUOTA) less the interest
    kDeduction,        // the capital payroll deducted in the installment's period
    kPendingPayments,  // what the balance leaves after the pending extra payments
    kBalance,          // the whole balance: the installment would have paid more, or nothing
};

struct ProjectionWhy {
    std::int64_t pass = 0;
    double openingBalance = 0;                // LOC:SALDO at the top of the pass
    double extraPayments = 0;                 // LOC:ABONOS
    std::vector<host::DayNumber> extraDates;  // the entries that fell due at this pass
    std::optional<InterestWhy> interest;
    std::optional<DeductionWhy> deduction;
    bool capitalLimitedByPending = false;
    std::optional<InsuranceWhy> insurance;
    std::int32_t februaryDays = 0;    // LOC:DIASAJUSTE carried into this row's pass
    std::optional<double> paidLimit;  // LOC:VLRLIMITE when it made the row "!"
    // What the notes need beside the amounts; not part of the JSON form.
    bool classTakesInterest = false;  // CMP:CPTINTERES not blank
    bool interestRule = false;        // ... and the modality "A" or "V": interest is charged
    bool classInsures = false;        // CMP:CPTSEGURO not blank
    bool insured = false;             // ... and MSP:FACTOR above 0: insurance is charged
    double installment = 0;           // MSP:CUOTA
    CapitalFrom capitalFrom = CapitalFrom::kInstallment;
};

using RowWhy = std::variant<LedgerWhy, ProjectionWhy>;

}  // namespace kolva::schedule
