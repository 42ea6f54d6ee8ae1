// The loan's terms as the schedule uses them, read once from the loan (MSP), its class (CMP), the
// employee (EMP) and the payroll type (TNM). The host's letter codes become enums here, each with
// its letter rule written once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/date.h"
#include "host/globals.h"

namespace kolva::schedule {

// MSP:TIPOANO, the day-count convention.
enum class DayCount {
    kThirtyDayMonths,       // "C": months of 30 days, 360-day year
    kThirtyDayMonthsLower,  // "c": a 360-day year; only the February rule takes it for "C"
    kActual,                // "J": 365.25-day year
    kOther,                 // blank or any other code: 360-day year
};
// MSP:MODALIDAD: when extra payments lower the balance, before ("A") or after ("V") the interest.
enum class Modality { kAdvance, kDue, kOther };
// MSP:FORMAPAGO: "N" charges insurance for the payroll type's days, any other form for 30.
enum class PaymentForm { kPayroll, kOther };

// Codes compare exactly, trailing spaces ignored; the one exception is the February rule, which
// upper-cases the day-count code first.
DayCount dayCountFromCode(std::string_view code);
Modality modalityFromCode(std::string_view code);
PaymentForm paymentFormFromCode(std::string_view code);

// Month lengths count under "C" only; the February rule runs under "C" and "c".
constexpr bool usesMonthLengths(DayCount d) { return d == DayCount::kThirtyDayMonths; }
constexpr bool usesFebruaryRule(DayCount d) {
    return d == DayCount::kThirtyDayMonths || d == DayCount::kThirtyDayMonthsLower;
}
constexpr double yearBase(DayCount d) { return d == DayCount::kActual ? 365.25 : 360; }

struct LoanTerms {
    // Keys, as the records hold them (trailing spaces included).
    std::string employee;         // MSP:EMPLEADO
    std::string loan;             // MSP:N_PRESTAMO
    std::string payrollType;      // EMP:TIPO_NOM
    std::string payrollClass;     // EMP:CLASE_NOM
    std::string payrollEmployee;  // EMP:EMPLEADO, the employee of the deduction key

    double valor = 0;                      // MSP:VALOR
    double vlrsaldo = 0;                   // MSP:VLRSALDO
    double vlrabonado = 0;                 // MSP:VLRABONADO
    double cuota = 0;                      // MSP:CUOTA
    double rate = 0;                       // MSP:I, yearly percent
    double factor = 0;                     // MSP:FACTOR
    host::DayNumber firstInstallment = 0;  // MSP:F_INICIO
    std::int32_t amortizacion = 0;         // MSP:AMORTIZACION, days between installments
    std::int32_t diasinteres = 0;          // MSP:DIASINTERES, days of interest per installment
    DayCount dayCount = DayCount::kOther;
    Modality modality = Modality::kOther;
    PaymentForm paymentForm = PaymentForm::kOther;

    bool classTakesInterest = false;  // CMP:CPTINTERES not blank
    bool interestRule = false;        // CMP:CPTINTERES not blank and modality "A" or "V"
    bool insured = false;             // CMP:CPTSEGURO not blank and MSP:FACTOR > 0
    std::string insuranceConcept;     // CMP:CPTSEGURO
    double payrollDays = 0;           // TNM:DIAS
    std::string payrollTypeKey;       // TNM:TIPO_NOM, for messages

    // "EMPLEADO=E1, N_PRESTAMO=P1", trailing spaces dropped: the loan in messages.
    std::string describe() const;
};

// Reads the terms from the current MSP, CMP, EMP and TNM buffers.
LoanTerms readLoanTerms(const host::ThreadHost& host);

}  // namespace kolva::schedule
