/*
 * Fills the period table with half-month rows and builds the loan terms by writing columns into
 * host records, which readLoanTerms then reads back.
 */
#include "core_fixture.h"

#include <fmt/format.h>

namespace kolva::schedule::testing {

void CoreTest::insertPeriods() {
    for (int year : {2022, 2023}) {
        for (unsigned month = 1; month <= 4; ++month) {
            const int last = host::daysInMonth(year, month);
            // Years are the outer loop because rows with equal month and period keep insertion
            // order, leaving 2022 ahead of 2023.
            insertPeriod(year, month, 1, fmt::format("{}-{:02}-01", year, month),
                         fmt::format("{}-{:02}-15", year, month));
            insertPeriod(year, month, 2, fmt::format("{}-{:02}-16", year, month),
                         fmt::format("{}-{:02}-{:02}", year, month, last));
        }
    }
}

LoanTerms CoreTest::terms() const {
    host::ThreadHost host;
    for (const auto& [c, v] : defaultLoan()) EXPECT_TRUE(setColumn(host.msp, c, v).ok()) << c;
    // Written after the defaults, so a test's own column replaces the default one.
    for (const auto& [c, v] : loan_) EXPECT_TRUE(setColumn(host.msp, c, v).ok()) << c;
    const std::string clase(host::rtrim(host.msp.text(host::msp::CLASE_PRE)));
    EXPECT_TRUE(setColumn(host.cmp, "CLASE_PRE", clase).ok());
    // "ALL" enters both this branch and the next, giving the loan an interest and an insurance
    // concept. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    if (clase == "INT" || clase == "ALL") {
        EXPECT_TRUE(setColumn(host.cmp, "CPTINTERES", "I01").ok());
    }
    if (clase == "SEG" || clase == "ALL") {
        EXPECT_TRUE(setColumn(host.cmp, "CPTSEGURO", "S01").ok());
    }
    EXPECT_TRUE(setColumn(host.emp, "EMPLEADO", "E1").ok());
    EXPECT_TRUE(setColumn(host.emp, "TIPO_NOM", "Q").ok());
    EXPECT_TRUE(setColumn(host.emp, "CLASE_NOM", "01").ok());
    EXPECT_TRUE(setColumn(host.tnm, "TIPO_NOM", "Q").ok());
    // Read at the time of the call, so setPayrollDays must come before terms() or build().
    EXPECT_TRUE(setColumn(host.tnm, "DIAS", payrollDays_).ok());
    return readLoanTerms(host);
}

}  // namespace kolva::schedule::testing
