// A loan ready to print, as the procedure leaves it before the statement: the process globals,
// the loan (MSP), employee (EMP), loan class (CMP), payment form (FPF) and payroll (MAM) buffers,
// the schedule rows (QLI) and the payroll concepts the statement names.
//
// Shared by the report tests and the report benchmark. Header-only and free of the test
// framework, so that the benchmark needs only the report, schedule and host libraries.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/date.h"
#include "host/globals.h"
#include "host/layouts.h"
#include "host/record.h"
#include "report/statement.h"
#include "schedule/state.h"

namespace kolva::test {

// What the buffers hold, field by field.
struct LoanTerms {
    std::string company, user;                                      // GLO:EMPRESA, GLO:USUARIO
    host::DayNumber printedOn = 0;                                  // GLO:FECHA
    host::TimeOfDay printedAt = 0;                                  // GLO:HORA
    std::string payroll;                                            // MAM:DESCRIPCION
    std::string employee;                                           // MSP:EMPLEADO and EMP:EMPLEADO
    std::string loan, description, loanClass, paymentForm;          // MSP:N_PRESTAMO, DESCRIPCION,
                                                                    // CLASE_PRE, FORMAPAGO
    host::DayNumber granted = 0, approved = 0, firstDeduction = 0;  // MSP:F_PRESTAMO, F_APROBADO,
                                                                    // F_INICIO
    double amount = 0, notExempt = 0;                               // MSP:VALOR, VLRNOEXENTO
    std::int32_t installments = 0, daysApart = 0;                   // MSP:PLAZO, AMORTIZACION
    double rate = 0, factor = 0;                                    // MSP:I, FACTOR
    std::string surnames, names;                                    // EMP:APELLIDOS, NOMBRES
    std::string classDescription;                                   // CMP:DESCRIPCION
    std::string paymentDescription;                                 // FPF:DESCRIPCION
};

// One schedule row; the amounts are whole units.
struct ScheduleRow {
    host::DayNumber day;
    std::int64_t capital, interest, insurance;
    double balance;
    const char* code = "";    // QLI:CONCEPTO
    const char* valPor = "";  // QLI:VAL_POR
    const char* paid = "";    // QLI:PAGADO
};

// A schedule amount of whole units; aborts (Result::value) when out of range.
inline schedule::Decimal11 d11(std::int64_t units) {
    return schedule::Decimal11::fromUnits(units, "fixture").value();
}

struct StatementLoan {
    host::ProcessGlobals glo;
    host::Record msp{host::kMsp}, emp{host::kEmp}, cmp{host::kCmp}, fpf{host::kFpf},
        mam{host::kMam};
    schedule::Qli qli;
    std::map<std::string, std::string> concepts;  // concept code -> description

    explicit StatementLoan(const LoanTerms& t) {
        glo.empresa = t.company;
        glo.usuario = t.user;
        glo.fecha = t.printedOn;
        glo.hora = t.printedAt;
        mam.assignText(host::mam::DESCRIPCION, t.payroll);
        msp.assignText(host::msp::EMPLEADO, t.employee);
        msp.assignText(host::msp::N_PRESTAMO, t.loan);
        msp.assignText(host::msp::DESCRIPCION, t.description);
        msp.assignText(host::msp::CLASE_PRE, t.loanClass);
        msp.assignText(host::msp::FORMAPAGO, t.paymentForm);
        msp.setDay(host::msp::F_PRESTAMO, t.granted);
        msp.setDay(host::msp::F_APROBADO, t.approved);
        msp.setDay(host::msp::F_INICIO, t.firstDeduction);
        msp.setReal(host::msp::VALOR, t.amount);
        msp.setReal(host::msp::VLRNOEXENTO, t.notExempt);
        msp.setLong(host::msp::PLAZO, t.installments);
        msp.setLong(host::msp::AMORTIZACION, t.daysApart);
        msp.setReal(host::msp::I, t.rate);
        msp.setReal(host::msp::FACTOR, t.factor);
        emp.assignText(host::emp::EMPLEADO, t.employee);
        emp.assignText(host::emp::APELLIDOS, t.surnames);
        emp.assignText(host::emp::NOMBRES, t.names);
        cmp.assignText(host::cmp::DESCRIPCION, t.classDescription);
        fpf.assignText(host::fpf::DESCRIPCION, t.paymentDescription);
    }

    // Appends a row at the end of the schedule.
    void add(const ScheduleRow& r) {
        schedule::QliRow& b = qli.buffer();
        b = schedule::QliRow{};
        b.fecha = schedule::dateKey(r.day);
        b.concepto = r.code;
        b.v_k = d11(r.capital);
        b.v_i = d11(r.interest);
        b.v_s = d11(r.insurance);
        b.saldo = r.balance;
        b.val_por = r.valPor;
        b.pagado = r.paid;
        qli.add();
    }

    report::StatementSources sources() const { return {glo, msp, emp, cmp, fpf, mam}; }

    // Looks codes up in `concepts`.
    report::ConceptLookup lookup() const {
        return [this](std::string_view code) -> std::optional<std::string> {
            auto it = concepts.find(std::string(code));
            if (it == concepts.end()) return std::nullopt;
            return it->second;
        };
    }
};

}  // namespace kolva::test
