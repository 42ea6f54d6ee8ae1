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
#include "support/statement_loan.h"

namespace kolva::report::testing_fixture {

using Row = test::ScheduleRow;
using test::d11;

struct Loan : test::StatementLoan {
    Loan()
        : StatementLoan({.company = "INDUSTRIAS QUELVORO S.A.",
                         .user = "SUPERVISOR",
                         .printedOn = 80000,                      // 09.01.2020
                         .printedAt = host::timeOfDay(14, 5, 9),  // 14.05.09
                         .payroll = "NOMINA CENTRAL",
                         .employee = "E0001",
                         .loan = "LIB-0042",
                         .description = "PRESTAMO DE VIVIENDA",
                         .loanClass = "VIV",
                         .paymentForm = "Q",
                         .granted = 79990,
                         .approved = 79995,
                         .firstDeduction = 80010,
                         .amount = 1200000,
                         .notExempt = 200000,
                         .installments = 24,
                         .daysApart = 15,
                         .rate = 1.5,
                         .factor = 0.35,
                         .surnames = "PEREZ GOMEZ   ",
                         .names = "ANA",
                         .classDescription = "VIVIENDA",
                         .paymentDescription = "QUINCENAL"}) {
        concepts = {{"0101", "DESCUENTO LIBRANZA QUINCENAL NOMINA"}};
    }

    // Prints this loan's statement into an open report, the report variables starting afresh.
    Status printInto(Report& report) {
        ReportVariables rpt;
        std::int32_t idx = 0;
        return printStatement(report, sources(), qli, rpt, idx, lookup(), {});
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
};

}  // namespace kolva::report::testing_fixture
