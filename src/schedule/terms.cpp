/*
 * Translates the host's one-letter codes into enums and gathers the loan, class, employee and
 * payroll type buffers into one LoanTerms. readLoanTerms() copies the fields first and then
 * derives the interest and insurance flags from them, so later code can test a flag instead of the
 * raw texts.
 */
#include "schedule/terms.h"

#include <fmt/format.h>

#include "host/layouts.h"
#include "host/text.h"

namespace kolva::schedule {

namespace {
// Only the field text is trimmed and case counts, which is what keeps "C" and "c" apart in
// dayCountFromCode().
bool is(std::string_view text, std::string_view code) { return host::rtrim(text) == code; }
}  // namespace

DayCount dayCountFromCode(std::string_view code) {
    if (is(code, "C")) return DayCount::kThirtyDayMonths;
    if (is(code, "c")) return DayCount::kThirtyDayMonthsLower;
    if (is(code, "J")) return DayCount::kActual;
    return DayCount::kOther;
}

Modality modalityFromCode(std::string_view code) {
    if (is(code, "A")) return Modality::kAdvance;
    if (is(code, "V")) return Modality::kDue;
    return Modality::kOther;
}

PaymentForm paymentFormFromCode(std::string_view code) {
    return is(code, "N") ? PaymentForm::kPayroll : PaymentForm::kOther;
}

std::string LoanTerms::describe() const {
    return fmt::format("EMPLEADO={}, N_PRESTAMO={}", host::rtrim(employee), host::rtrim(loan));
}

LoanTerms readLoanTerms(const host::ThreadHost& host) {
    namespace msp = host::msp;
    const host::Record& m = host.msp;
    LoanTerms t;
    // Key texts are copied untrimmed; describe() trims its own two when it builds a message.
    t.employee = m.text(msp::EMPLEADO);
    t.loan = m.text(msp::N_PRESTAMO);
    t.payrollType = host.emp.text(host::emp::TIPO_NOM);
    t.payrollClass = host.emp.text(host::emp::CLASE_NOM);
    t.payrollEmployee = host.emp.text(host::emp::EMPLEADO);
    t.valor = m.real(msp::VALOR);
    t.vlrsaldo = m.real(msp::VLRSALDO);
    t.vlrabonado = m.real(msp::VLRABONADO);
    t.cuota = m.real(msp::CUOTA);
    t.rate = m.real(msp::I);
    t.factor = m.real(msp::FACTOR);
    t.firstInstallment = m.day(msp::F_INICIO);
    t.amortizacion = m.longValue(msp::AMORTIZACION);
    t.diasinteres = m.longValue(msp::DIASINTERES);
    t.dayCount = dayCountFromCode(m.text(msp::TIPOANO));
    t.modality = modalityFromCode(m.text(msp::MODALIDAD));
    t.paymentForm = paymentFormFromCode(m.text(msp::FORMAPAGO));
    t.classTakesInterest = !host::isBlank(host.cmp.text(host::cmp::CPTINTERES));
    // Uses t.modality, so it must stay after the modality is decoded. A class with an interest
    // concept still gets false here when the modality is neither "A" nor "V".
    t.interestRule = t.classTakesInterest && t.modality != Modality::kOther;
    t.insuranceConcept = host.cmp.text(host::cmp::CPTSEGURO);
    // Both conditions are needed: a concept with factor 0 leaves the loan uninsured.
    t.insured = !host::isBlank(t.insuranceConcept) && t.factor > 0;
    t.payrollDays = host.tnm.real(host::tnm::DIAS);
    t.payrollTypeKey = host.tnm.text(host::tnm::TIPO_NOM);
    return t;
}

}  // namespace kolva::schedule
