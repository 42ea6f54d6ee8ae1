// Totals and the three output forms of a schedule, over a schedule built by hand.

#include "report/schedule_format.h"

#include <gtest/gtest.h>

#include "schedule/schedule.h"
#include "support/numbers.h"

namespace kolva::cli {
namespace {

using namespace kolva::schedule;

Decimal11 units(std::int64_t u) { return Decimal11::fromUnits(u, "test").value(); }

// A ledger row valued "P" whose concept needs quoting in CSV, and a projected row with a
// negative fractional balance.
Qli sampleSchedule() {
    Qli q;
    QliRow& r = q.buffer();
    r = QliRow{};
    r.fecha = dateKey(81102);  // 15 January 2023
    r.v_k = units(1234567);
    r.v_i = units(10000);
    r.v_s = units(583);
    r.saldo = -1500.5;
    r.pagado.assign(1, '!');
    q.add();
    r = QliRow{};
    r.fecha = dateKey(81097);  // 10 January 2023
    r.concepto = "K,\"1";
    r.v_k = units(1200);
    r.val_por.assign(1, 'P');
    q.add();
    return q;
}

TEST(FormatTest, TotalsLeaveValuedRowsOutOfTheCapitalOnly) {
    const ScheduleTotals t = computeTotals(sampleSchedule());
    EXPECT_EQ(t.capital, 1234567) << "the row valued P is left out";
    EXPECT_EQ(t.interest, 10000);
    EXPECT_EQ(t.insurance, 583);
    EXPECT_EQ(t.other, 0);
    EXPECT_EQ(t.installments, 1200 + 1234567 + 10000) << "every row's capital and interest";
    EXPECT_EQ(t.amount_to_pay, 1234567 + 10000 + 583);

    Qli lower = sampleSchedule();
    ASSERT_TRUE(lower.get(1));
    lower.buffer().val_por.assign(1, 'p');
    ASSERT_TRUE(lower.update());
    EXPECT_EQ(computeTotals(lower).capital, 1234567 + 1200) << "a lower-case p is counted";
    EXPECT_EQ(computeTotals(Qli{}), ScheduleTotals{});
}

TEST(FormatTest, Json) {
    EXPECT_EQ(report::formatJson("E1  ", "P\"1", sampleSchedule()),
              "{\"employee\": \"E1\", \"loan\": \"P\\\"1\", \"rows\": ["
              "{\"fecha\": \"81097\", \"date\": \"2023-01-10\", \"concepto\": \"K,\\\"1\", "
              "\"v_k\": 1200, \"v_i\": 0, \"v_s\": 0, \"v_m\": 0, \"saldo\": 0, "
              "\"val_por\": \"P\", \"pagado\": \"\"}, "
              "{\"fecha\": \"81102\", \"date\": \"2023-01-15\", \"concepto\": \"\", "
              "\"v_k\": 1234567, \"v_i\": 10000, \"v_s\": 583, \"v_m\": 0, \"saldo\": -1500.5, "
              "\"val_por\": \"\", \"pagado\": \"!\"}], "
              "\"totals\": {\"capital\": 1234567, \"interest\": 10000, \"insurance\": 583, "
              "\"other\": 0, \"installments\": 1245767, \"amount_to_pay\": 1245150}}\n");
    EXPECT_EQ(report::formatJson("E1", "P1", Qli{}),
              "{\"employee\": \"E1\", \"loan\": \"P1\", \"rows\": [], \"totals\": {\"capital\": "
              "0, \"interest\": 0, \"insurance\": 0, \"other\": 0, \"installments\": 0, "
              "\"amount_to_pay\": 0}}\n");
}

TEST(FormatTest, JsonOfADayZeroRowAndABalanceThatNeedsAllItsDigits) {
    Qli q;
    q.buffer().fecha = dateKey(0);
    q.buffer().saldo = 0.1 + 0.2;
    q.add();
    const std::string json = report::formatJson("E", "L", q);
    EXPECT_NE(json.find("\"fecha\": \"0\", \"date\": \"\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"saldo\": 0.30000000000000004"), std::string::npos) << json;
}

// A balance is written with the fewest digits that read back as the same real, in plain decimal
// notation as JSON writers do; the exponent form only for magnitudes of 1e21 and above or below
// 1e-6.
TEST(FormatTest, BalancesAreShortestPlainNumbersInJsonAndCsv) {
    const struct {
        double saldo;
        const char* text;
        const char* why;
    } cases[] = {
        {800000, "800000", "a round balance keeps its zeros (not 8e+05)"},
        {1000000, "1000000", "one million (not 1e+06)"},
        {-100000, "-100000", "a negative round balance"},
        {4750000, "4750000", "a balance with fewer zeros"},
        {120000000, "120000000", "nine digits (not 1.2e+08)"},
        {0, "0", "zero"},
        {0.30000000000000004, "0.30000000000000004", "every digit that the real needs"},
        {-1500.5, "-1500.5", "a fraction"},
        {0.39999999999997726, "0.39999999999997726", "a fraction left by a fractional value"},
        {1e20, "100000000000000000000", "below 1e21 still plain"},
        {1e21, "1e+21", "1e21 and above in exponent form"},
        {0.000001, "0.000001", "1e-6 still plain"},
        {1.5e-7, "1.5e-7", "below 1e-6 in exponent form"},
    };
    for (const auto& c : cases) {
        Qli q;
        q.buffer().fecha = dateKey(81102);
        q.buffer().saldo = c.saldo;
        q.add();
        const std::string json = report::formatJson("E", "L", q);
        EXPECT_NE(json.find(std::string("\"saldo\": ") + c.text + ","), std::string::npos)
            << c.why << "\n"
            << json;
        EXPECT_EQ(report::formatCsv(q),
                  std::string("fecha,date,concepto,v_k,v_i,v_s,v_m,saldo,val_por,"
                              "pagado\n81102,2023-01-15,,0,0,0,0,") +
                      c.text + ",,\n")
            << c.why;
        EXPECT_EQ(test::decimal(c.text), c.saldo) << c.why << ": reads back as the same real";
    }
}

// Texts come from the database as bytes; a concept cut to its first 4 bytes can end inside a
// multi-byte character. The JSON still comes out, valid, with the broken character replaced.
TEST(FormatTest, JsonOfTextsThatAreNotValidUtf8) {
    Qli q;
    q.buffer().fecha = dateKey(81102);
    q.buffer().concepto = "A\xC3\x91\xC3";  // "AÑÑ" cut to 4 bytes
    q.add();
    std::string json;
    ASSERT_NO_THROW(json = report::formatJson("E\xFF", "L", q));
    EXPECT_NE(json.find("\"employee\": \"E\xEF\xBF\xBD\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"concepto\": \"A\xC3\x91\xEF\xBF\xBD\""), std::string::npos) << json;
    EXPECT_NE(report::formatCsv(q).find(",A\xC3\x91\xC3,"), std::string::npos)
        << "CSV passes the bytes through";
}

TEST(FormatTest, Csv) {
    EXPECT_EQ(report::formatCsv(sampleSchedule()),
              "fecha,date,concepto,v_k,v_i,v_s,v_m,saldo,val_por,pagado\n"
              "81097,2023-01-10,\"K,\"\"1\",1200,0,0,0,0,P,\n"
              "81102,2023-01-15,,1234567,10000,583,0,-1500.5,,!\n");
}

TEST(FormatTest, Table) {
    EXPECT_EQ(report::formatTable("E1", "P1", sampleSchedule()),
              "Empleado: E1  Prestamo: P1\n"
              "No.  Fecha         Capital  Interes      Cuota   Saldo  Seguro  P  Concepto\n" +
                  std::string(75, '-') +
                  "\n"
                  // Blank where the statement prints blank: amounts of 0, a zero balance.
                  "001  10.01.2023      1,200               1,200                     K,\"1\n"
                  "002  15.01.2023  1,234,567   10,000  1,244,567  -1,501     583  !\n" +
                  std::string(75, '-') +
                  "\n"
                  "     Totales     1,234,567   10,000  1,245,767             583\n"
                  "Valor a Pagar: 1,245,150\n");
}

}  // namespace
}  // namespace kolva::cli
