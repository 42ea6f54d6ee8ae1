// A small loan to print: host buffers filled as the procedure leaves them, and schedule rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/date.h"
#include "host/globals.h"
#include "host/layouts.h"
#include "host/record.h"
#include "report/statement.h"
#include "schedule/state.h"

namespace kolva::report::testing_fixture {

struct Row {
    host::DayNumber day;
    std::int64_t capital, interest, insurance;
    double balance;
    const char* code = "";
    const char* valPor = "";
    const char* paid = "";
};

inline schedule::Decimal11 d11(std::int64_t v) {
    return schedule::Decimal11::fromUnits(v, "fixture").value();
}

struct Loan {
    host::ProcessGlobals glo;
    host::Record msp{host::kMsp}, emp{host::kEmp}, cmp{host::kCmp}, fpf{host::kFpf},
        mam{host::kMam};
    schedule::Qli qli;
    std::map<std::string, std::string> concepts{{"0101", "DESCUENTO LIBRANZA QUINCENAL NOMINA"}};

    Loan() {
        glo.empresa = "INDUSTRIAS QUELVORO S.A.";
        glo.usuario = "SUPERVISOR";
        glo.fecha = 80000;                     // 09.01.2020
        glo.hora = host::timeOfDay(14, 5, 9);  // 14.05.09
        mam.assignText(host::mam::DESCRIPCION, "NOMINA CENTRAL");
        msp.assignText(host::msp::EMPLEADO, "E0001");
        msp.assignText(host::msp::N_PRESTAMO, "LIB-0042");
        msp.assignText(host::msp::DESCRIPCION, "PRESTAMO DE VIVIENDA");
        msp.assignText(host::msp::CLASE_PRE, "VIV");
        msp.assignText(host::msp::FORMAPAGO, "Q");
        msp.setDay(host::msp::F_PRESTAMO, 79990);
        msp.setDay(host::msp::F_APROBADO, 79995);
        msp.setDay(host::msp::F_INICIO, 80010);
        msp.setReal(host::msp::VALOR, 1200000);
        msp.setReal(host::msp::VLRNOEXENTO, 200000);
        msp.setLong(host::msp::PLAZO, 24);
        msp.setLong(host::msp::AMORTIZACION, 15);
        msp.setReal(host::msp::I, 1.5);
        msp.setReal(host::msp::FACTOR, 0.35);
        emp.assignText(host::emp::EMPLEADO, "E0001");
        emp.assignText(host::emp::APELLIDOS, "PEREZ GOMEZ   ");
        emp.assignText(host::emp::NOMBRES, "ANA");
        cmp.assignText(host::cmp::DESCRIPCION, "VIVIENDA");
        fpf.assignText(host::fpf::DESCRIPCION, "QUINCENAL");
    }

    void add(const Row& r) {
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

    // A loan of n x 50,000 repaid in `n` installments of 50,000 capital every 15 days from day
    // 80010, interest 1,800 rising by one a row, insurance 350; the first two are paid.
    void addInstallments(int n) {
        msp.setReal(host::msp::VALOR, 50000.0 * n);
        double balance = msp.real(host::msp::VALOR);
        for (int i = 0; i < n; ++i) {
            balance -= 50000;
            add({80010 + 15 * i, 50000, 1800 + i, 350, balance, "", "", i < 2 ? "!" : ""});
        }
    }

    StatementSources sources() const { return {glo, msp, emp, cmp, fpf, mam}; }

    ConceptLookup lookup() const {
        return [this](std::string_view code) -> std::optional<std::string> {
            auto it = concepts.find(std::string(code));
            if (it == concepts.end()) return std::nullopt;
            return it->second;
        };
    }
};

}  // namespace kolva::report::testing_fixture
