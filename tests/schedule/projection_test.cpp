// The installment projection over real databases: date sequences, interest, insurance, extra
// payments, payroll periods and deductions, and the stops.

#include <fmt/format.h>

#include <array>

#include "host/date.h"
#include "schedule/format.h"
#include "schedule_fixture.h"

namespace kolva::schedule::testing {
namespace {

using kolva::test::engineName;
using kolva::test::engines;

class ProjectionTest : public ScheduleTest {
  protected:
    // Payroll periods of type Q class 01: two a month (1st-15th, 16th-last) for January to April
    // of 2023, and the same months of 2022, which cover no date of the tests.
    void insertPeriods() {
        for (int year : {2022, 2023}) {
            for (unsigned month = 1; month <= 4; ++month) {
                const int last = host::daysInMonth(year, month);
                insertPeriod(year, month, 1, fmt::format("{}-{:02}-01", year, month),
                             fmt::format("{}-{:02}-15", year, month));
                insertPeriod(year, month, 2, fmt::format("{}-{:02}-16", year, month),
                             fmt::format("{}-{:02}-{:02}", year, month, last));
            }
        }
    }
    void insertPeriod(int year, unsigned month, int period, const std::string& from,
                      const std::string& to) {
        KOLVA_ASSERT_OK(insertRow(db(), host::kCpr,
                                  {{"TIPO_NOM", "Q"},
                                   {"CLASE_NOM", "01"},
                                   {"ANO", std::to_string(year)},
                                   {"MES", std::to_string(month)},
                                   {"PERIODO", std::to_string(period)},
                                   {"F_INICIAL", from},
                                   {"F_FINAL", to}}));
    }
    // A deduction recorded for the loan in period year/month/period.
    void insertDeduction(int year, int month, int period, double interest, double gross,
                         double other) {
        KOLVA_ASSERT_OK(insertRow(db(), host::kPcd,
                                  {{"TIPO_NOM", "Q"},
                                   {"CLASE_NOM", "01"},
                                   {"EMPLEADO", "E1"},
                                   {"N_PRESTAMO", "P1"},
                                   {"ANO", std::to_string(year)},
                                   {"MES", std::to_string(month)},
                                   {"PERIODO", std::to_string(period)},
                                   {"VLRINTERES", fmt::format("{}", interest)},
                                   {"VLRBRUTO", fmt::format("{}", gross)},
                                   {"VLROTROS", fmt::format("{}", other)}}));
    }
    void insertFactors(const std::string& life, const std::string& property) {
        KOLVA_ASSERT_OK(
            insertRow(db(), host::kVcpt,
                      {{"VARIABLE", "Fct_Seg_Vida"}, {"CONCEPTO", "S01"}, {"VALOR", life}}));
        KOLVA_ASSERT_OK(
            insertRow(db(), host::kVcpt,
                      {{"VARIABLE", "Fct_Seg_Inm"}, {"CONCEPTO", "S01"}, {"VALOR", property}}));
    }
    void insertPropertyValue(const std::string& loan, const std::string& value,
                             const std::string& date) {
        KOLVA_ASSERT_OK(insertRow(db(), host::kDcpt,
                                  {{"CNSMSPS", loan}, {"VALOR", value}, {"FCH_TRAMITE", date}}));
    }
};

// "30.01.2023 02.03.2023 ... 02.02.2025 28.02.2025 30.03.2025 30.04.2025"
std::string thirtyDayDatesFrom30January2023() {
    std::string s = "30.01.2023";
    for (int y = 2023, m = 3; y < 2025 || m <= 2; ++m) {
        if (m == 13) {
            m = 1;
            ++y;
        }
        if (y == 2025 && m > 2) break;
        s += fmt::format(" 02.{:02}.{}", m, y);
    }
    return s + " 28.02.2025 30.03.2025 30.04.2025";
}

TEST_P(ProjectionTest, DateSequences) {
    const struct {
        const char* start;
        const char* amortizacion;
        const char* tipoano;
        int installments;
        std::string dates;
        const char* why;
    } cases[] = {
        {"2023-01-15", "15", "C", 9,
         "15.01.2023 30.01.2023 15.02.2023 28.02.2023 15.03.2023 30.03.2023 15.04.2023 "
         "30.04.2023 15.05.2023",
         "15-day periods under C in a common year: 28 February, then 15 March"},
        {"2024-01-15", "15", "C", 6,
         "15.01.2024 30.01.2024 15.02.2024 29.02.2024 15.03.2024 30.03.2024",
         "15-day periods under C in a leap year: 29 February, then 15 March"},
        {"2023-01-15", "30", "C", 5, "15.01.2023 15.02.2023 15.03.2023 15.04.2023 15.05.2023",
         "30-day periods under C from the 15th keep the 15th"},
        {"2023-01-30", "30", "C", 28, thirtyDayDatesFrom30January2023(),
         "30-day periods under C from 30 January: the 2nd, until February 2025 ends on the 28th"},
        {"2023-01-30", "15", "J", 4, "30.01.2023 14.02.2023 01.03.2023 16.03.2023",
         "any other convention advances by the days"},
        {"2023-01-30", "15", "c", 4, "30.01.2023 14.02.2023 01.03.2023 16.03.2023",
         "the month-length rule needs an upper-case C"},
        {"2074-09-01", "30", "J", 3, "31.10.2074 01.09.2074 01.10.2074",
         "after 11 October 2074 day numbers have six digits, and their keys sort first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        KOLVA_ASSERT_OK(exec(db(), "DELETE FROM MSP"));
        KOLVA_ASSERT_OK(insertLoan({{"F_INICIO", c.start},
                                    {"AMORTIZACION", c.amortizacion},
                                    {"TIPOANO", c.tipoano},
                                    {"VALOR", std::to_string(c.installments * 1000)},
                                    {"VLRSALDO", std::to_string(c.installments * 1000)},
                                    {"CUOTA", "1000"}}));
        KOLVA_ASSERT_OK(build());
        EXPECT_EQ(renderDates(state_.qli), c.dates);
        EXPECT_TRUE(events_.warnings.empty());
    }
}

TEST_P(ProjectionTest, InterestOfTheFirstInstallment) {
    const struct {
        const char* tipoano;
        const char* modalidad;
        const char* clase;
        const char* row;
        const char* why;
    } cases[] = {
        {"C", "V", "INT", "2023-01-15 k=125000 i=75000 s=0 saldo=4875000\n", "360-day base"},
        {"J", "V", "INT", "2023-01-15 k=126078 i=73922 s=0 saldo=4873922\n",
         "365.25-day base: 73921.97 rounds to 73922"},
        {"j", "V", "INT", "2023-01-15 k=125000 i=75000 s=0 saldo=4875000\n",
         "a lower-case j is not J: 360-day base"},
        {"", "V", "INT", "2023-01-15 k=125000 i=75000 s=0 saldo=4875000\n",
         "a blank code: 360-day base"},
        {"C", "A", "INT", "2023-01-15 k=125000 i=75000 s=0 saldo=4875000\n",
         "advance modality: the same without extra payments"},
        {"C", "X", "INT", "2023-01-15 k=200000 i=0 s=0 saldo=4800000\n",
         "another modality: no interest"},
        {"C", "V", "SIN", "2023-01-15 k=200000 i=0 s=0 saldo=4800000\n",
         "a class without an interest concept: no interest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        KOLVA_ASSERT_OK(exec(db(), "DELETE FROM MSP"));
        KOLVA_ASSERT_OK(insertLoan({{"CLASE_PRE", c.clase},
                                    {"TIPOANO", c.tipoano},
                                    {"MODALIDAD", c.modalidad},
                                    {"I", "18"},
                                    {"DIASINTERES", "30"},
                                    {"VALOR", "5000000"},
                                    {"VLRSALDO", "5000000"},
                                    {"CUOTA", "200000"}}));
        KOLVA_ASSERT_OK(build());
        ASSERT_GE(state_.qli.count(), 1u);
        Qli first;
        first.buffer() = *state_.qli.at(1);
        first.add();
        EXPECT_EQ(render(first), c.row);
    }
}

TEST_P(ProjectionTest, InsuranceOfAnInstallment) {
    insertFactors("1", "2");
    insertPropertyValue("P1", "36000000", "2023-01-01");
    insertPropertyValue("P1", "20000000", "2022-01-01");  // older
    insertPropertyValue("P1", "0", "2024-01-01");         // newer, but not positive
    insertPropertyValue("P2", "90000000", "2024-01-01");  // another loan
    const struct {
        const char* clase;
        const char* factor;
        const char* formapago;
        const char* dias;
        std::int64_t insurance;
        const char* why;
    } cases[] = {
        {"SEG", "1", "Q", "15", 7000, "1000 life + 6000 property for 30 days"},
        {"SEG", "1", "N", "15.9", 3500, "payroll payment form: TNM:DIAS cut to 15 days"},
        {"SEG", "1", "X", "15.9", 7000, "other payment forms: 30 days"},
        {"SEG", "0", "Q", "15", 0, "factor 0: no insurance"},
        {"SIN", "1", "Q", "15", 0, "no insurance concept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        KOLVA_ASSERT_OK(exec(db(), "DELETE FROM MSP"));
        KOLVA_ASSERT_OK(exec(db(), std::string("UPDATE TNM SET DIAS = ") + c.dias));
        KOLVA_ASSERT_OK(insertLoan({{"CLASE_PRE", c.clase},
                                    {"FACTOR", c.factor},
                                    {"FORMAPAGO", c.formapago},
                                    {"VALOR", "12000000"},
                                    {"VLRSALDO", "12000000"},
                                    {"CUOTA", "4000000"}}));
        KOLVA_ASSERT_OK(build());
        ASSERT_EQ(state_.qli.count(), 3u);
        state_.qli.forEach([&](const QliRow& r) { EXPECT_EQ(r.v_s.units(), c.insurance); });
    }
}

TEST_P(ProjectionTest, InsuranceWithoutPropertyValueChargesLifeOnly) {
    insertFactors("1", "2");
    KOLVA_ASSERT_OK(insertLoan({{"CLASE_PRE", "SEG"},
                                {"FACTOR", "1"},
                                {"VALOR", "12000000"},
                                {"VLRSALDO", "12000000"},
                                {"CUOTA", "6000000"}}));
    KOLVA_ASSERT_OK(build());
    EXPECT_EQ(render(state_.qli),
              "2023-01-15 k=6000000 i=0 s=1000 saldo=6000000\n"
              "2023-01-30 k=6000000 i=0 s=1000 saldo=0\n");
    EXPECT_EQ(state_.vlrinmueble, 0);
    ASSERT_EQ(recorder_->statements.size(), 3u);
    EXPECT_EQ(recorder_->statements[1],
              " SELECT VALOR FROM DCPT  WHERE CNSMSPS = 'P1' AND VALOR > 0 ORDER BY "
              "FCH_TRAMITE DESC ");
}

struct ScheduleCase {
    const char* name;
    Columns loan;
    std::vector<Columns> ledger;
    bool periods;
    std::vector<std::array<double, 6>> deductions;  // year, month, period, interest, gross, other
    const char* rows;
};

TEST_P(ProjectionTest, Schedules) {
    const ScheduleCase cases[] = {
        {"without interest, deductions or extra payments: rows of the installment, the last "
         "takes the rest and leaves 0",
         {{"VALOR", "900000"}, {"VLRSALDO", "900000"}},
         {},
         false,
         {},
         "2023-01-15 k=250000 i=0 s=0 saldo=650000\n"
         "2023-01-30 k=250000 i=0 s=0 saldo=400000\n"
         "2023-02-15 k=250000 i=0 s=0 saldo=150000\n"
         "2023-02-28 k=150000 i=0 s=0 saldo=0\n"},
        {"installment 0: only the ledger rows",
         {{"CUOTA", "0"}},
         {{{"FECHA", "2023-01-10"}, {"VALOR", "5000"}, {"MARCA", "X"}, {"CONCEPTO", "K01"}}},
         false,
         {},
         "2023-01-10 k=5000 i=0 s=0 saldo=0 K01\n"},
        {"loan value 0: no projected row", {{"VALOR", "0"}}, {}, false, {}, ""},
        {"rows opening above VLRSALDO - VLRABONADO are marked paid",
         {{"VLRSALDO", "800000"}, {"VLRABONADO", "100000"}},
         {},
         false,
         {},
         "2023-01-15 k=250000 i=0 s=0 saldo=750000 !\n"
         "2023-01-30 k=250000 i=0 s=0 saldo=500000 !\n"
         "2023-02-15 k=250000 i=0 s=0 saldo=250000\n"
         "2023-02-28 k=250000 i=0 s=0 saldo=0\n"},
        {"an extra payment due at the last installment leaves its row negative by the payment",
         {},
         {{{"FECHA", "2023-02-28"}, {"VALOR", "100000"}, {"MARCA", "X"}}},
         false,
         {},
         "2023-01-15 k=250000 i=0 s=0 saldo=750000\n"
         "2023-01-30 k=250000 i=0 s=0 saldo=500000\n"
         "2023-02-15 k=250000 i=0 s=0 saldo=250000\n"
         "2023-02-28 k=100000 i=0 s=0 saldo=0\n"
         "2023-02-28 k=250000 i=0 s=0 saldo=-100000\n"},
        {"an extra payment a day after an installment waits for the next one",
         {},
         {{{"FECHA", "2023-01-31"}, {"VALOR", "100000"}, {"MARCA", "X"}}},
         false,
         {},
         "2023-01-15 k=250000 i=0 s=0 saldo=750000\n"
         "2023-01-30 k=250000 i=0 s=0 saldo=500000\n"
         "2023-01-31 k=100000 i=0 s=0 saldo=0\n"
         "2023-02-15 k=250000 i=0 s=0 saldo=150000\n"
         "2023-02-28 k=150000 i=0 s=0 saldo=0\n"},
        {"pending extra payments reaching the balance: the installment pays it all",
         {},
         {{{"FECHA", "2023-06-01"}, {"VALOR", "900000"}, {"MARCA", "X"}}},
         false,
         {},
         "2023-01-15 k=100000 i=0 s=0 saldo=900000\n"
         "2023-01-30 k=900000 i=0 s=0 saldo=0\n"
         "2023-06-01 k=900000 i=0 s=0 saldo=0\n"},
        {"advance modality, extra payment above the balance: negative balance, no row",
         {{"CLASE_PRE", "INT"}, {"MODALIDAD", "A"}, {"I", "12"}, {"DIASINTERES", "30"}},
         {{{"FECHA", "2023-01-15"}, {"VALOR", "2000000"}, {"MARCA", "X"}}},
         false,
         {},
         "2023-01-15 k=2000000 i=0 s=0 saldo=0\n"},
        {"advance modality: the extra payment lowers the balance before the interest",
         {{"CLASE_PRE", "INT"}, {"MODALIDAD", "A"}, {"I", "12"}, {"DIASINTERES", "30"}},
         {{{"FECHA", "2023-01-30"}, {"VALOR", "300000"}, {"MARCA", "X"}}},
         false,
         {},
         "2023-01-15 k=240000 i=10000 s=0 saldo=760000\n"
         "2023-01-30 k=300000 i=0 s=0 saldo=0\n"
         "2023-01-30 k=245400 i=4600 s=0 saldo=214600\n"
         "2023-02-15 k=214600 i=2146 s=0 saldo=0\n"},
        {"due modality: the extra payment lowers the balance after the interest",
         {{"CLASE_PRE", "INT"}, {"MODALIDAD", "V"}, {"I", "12"}, {"DIASINTERES", "30"}},
         {{{"FECHA", "2023-01-30"}, {"VALOR", "300000"}, {"MARCA", "X"}}},
         false,
         {},
         "2023-01-15 k=240000 i=10000 s=0 saldo=760000\n"
         "2023-01-30 k=300000 i=0 s=0 saldo=0\n"
         "2023-01-30 k=242400 i=7600 s=0 saldo=217600\n"
         "2023-02-15 k=217600 i=2176 s=0 saldo=0\n"},
        {"a deduction with capital 0 takes the whole balance; the first installment never uses "
         "a deduction",
         {},
         {},
         true,
         {{2023, 1, 1, 0, 5, 0}, {2023, 1, 2, 0, 0, 0}},
         "2023-01-15 k=250000 i=0 s=0 saldo=750000\n"
         "2023-01-30 k=750000 i=0 s=0 saldo=0\n"},
        {"interest and capital of a deduction; an extra payment due then never lowers the "
         "balance",
         {{"CLASE_PRE", "INT"}, {"I", "12"}, {"DIASINTERES", "30"}},
         {{{"FECHA", "2023-01-30"}, {"VALOR", "50000"}, {"MARCA", "X"}}},
         true,
         {{2023, 1, 2, 1234, 300000, 50000}},
         "2023-01-15 k=240000 i=10000 s=0 saldo=760000\n"
         "2023-01-30 k=50000 i=0 s=0 saldo=0\n"
         "2023-01-30 k=250000 i=1234 s=0 saldo=510000\n"
         "2023-02-15 k=244900 i=5100 s=0 saldo=265100\n"
         "2023-02-28 k=247349 i=2651 s=0 saldo=17751\n"
         "2023-03-15 k=17751 i=178 s=0 saldo=0\n"},
        {"an installment moved to 28 February takes the period of 2 March, before the move",
         {},
         {},
         true,
         {{2023, 2, 2, 0, 222, 0}, {2023, 3, 1, 0, 111, 0}},
         "2023-01-15 k=250000 i=0 s=0 saldo=750000\n"
         "2023-01-30 k=250000 i=0 s=0 saldo=500000\n"
         "2023-02-15 k=250000 i=0 s=0 saldo=250000\n"
         "2023-02-28 k=111 i=0 s=0 saldo=249889\n"
         "2023-03-15 k=111 i=0 s=0 saldo=249778\n"
         "2023-03-30 k=249778 i=0 s=0 saldo=0\n"},
        {"dates on a period's last and first day belong to it; dates in no period use the "
         "computed amounts",
         {{"AMORTIZACION", "16"}, {"TIPOANO", "J"}, {"VALOR", "1200000"}, {"VLRSALDO", "1200000"}},
         {},
         true,
         {{2023, 1, 2, 0, 100000, 0}, {2023, 2, 2, 0, 200000, 0}, {2023, 4, 2, 0, 7, 0}},
         "2023-01-15 k=250000 i=0 s=0 saldo=950000\n"
         "2023-01-31 k=100000 i=0 s=0 saldo=850000\n"
         "2023-02-16 k=200000 i=0 s=0 saldo=650000\n"
         "2023-03-04 k=250000 i=0 s=0 saldo=400000\n"
         "2023-03-20 k=250000 i=0 s=0 saldo=150000\n"
         "2023-04-05 k=150000 i=0 s=0 saldo=0\n"},
    };
    for (const ScheduleCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* table : {"MSP", "LIB", "CPR", "PCD"}) {
            KOLVA_ASSERT_OK(exec(db(), std::string("DELETE FROM ") + table));
        }
        KOLVA_ASSERT_OK(insertLoan(c.loan));
        for (const Columns& m : c.ledger) KOLVA_ASSERT_OK(insertLedger(m));
        if (c.periods) insertPeriods();
        for (const auto& d : c.deductions) {
            insertDeduction(static_cast<int>(d[0]), static_cast<int>(d[1]), static_cast<int>(d[2]),
                            d[3], d[4], d[5]);
        }
        KOLVA_ASSERT_OK(build());
        EXPECT_EQ(render(state_.qli), c.rows);
        EXPECT_TRUE(events_.warnings.empty());
        EXPECT_TRUE(events_.stops.empty());
    }
}

TEST_P(ProjectionTest, TheFirstCoveringPeriodInMonthAndPeriodOrderWins) {
    insertPeriods();
    // Covers the first quarter of 2023 and sorts as month 1, period 9: after the periods of
    // January, before every later one.
    insertPeriod(2023, 1, 9, "2023-01-01", "2023-03-31");
    insertDeduction(2023, 1, 9, 0, 333, 0);
    insertDeduction(2023, 2, 1, 0, 444, 0);
    KOLVA_ASSERT_OK(insertLoan({{"VALOR", "500000"}, {"VLRSALDO", "500000"}}));
    KOLVA_ASSERT_OK(build());
    // 30 January lies in (1, 2), which comes before (1, 9) and has no deduction.
    EXPECT_EQ(render(state_.qli),
              "2023-01-15 k=250000 i=0 s=0 saldo=250000\n"
              "2023-01-30 k=250000 i=0 s=0 saldo=0\n");

    KOLVA_ASSERT_OK(exec(db(), "DELETE FROM MSP"));
    KOLVA_ASSERT_OK(insertLoan({{"F_INICIO", "2023-01-31"}, {"TIPOANO", "J"}}));
    KOLVA_ASSERT_OK(build());
    // 15 February, 2 and 17 March lie in (1, 9) before (2, 1) or (3, x); 1 April in (4, 1).
    EXPECT_EQ(render(state_.qli),
              "2023-01-31 k=250000 i=0 s=0 saldo=750000\n"
              "2023-02-15 k=333 i=0 s=0 saldo=749667\n"
              "2023-03-02 k=333 i=0 s=0 saldo=749334\n"
              "2023-03-17 k=333 i=0 s=0 saldo=749001\n"
              "2023-04-01 k=250000 i=0 s=0 saldo=499001\n"
              "2023-04-16 k=250000 i=0 s=0 saldo=249001\n"
              "2023-05-01 k=249001 i=0 s=0 saldo=0\n");
}

TEST_P(ProjectionTest, SafetyStopsEndTheProjectionWithAWarning) {
    const struct {
        Columns loan;
        std::size_t rows;
        const char* lastRow;
        const char* warning;
        const char* why;
    } cases[] = {
        {{{"VALOR", "1000.4"}, {"VLRSALDO", "1000.4"}, {"CUOTA", "100"}},
         11,
         "2023-06-15 k=0 i=0 s=0 saldo=0.39999999999997726",
         "no abona capital",
         "a fractional value leaves 0.4, whose capital rounds to 0"},
        {{{"F_INICIO", "9999-12-20"}, {"VALOR", "3000"}, {"VLRSALDO", "3000"}, {"CUOTA", "1000"}},
         1,
         "9999-12-20 k=1000 i=0 s=0 saldo=2000",
         "31/12/9999",
         "the next date lies beyond 9999"},
        {{{"F_INICIO", "1900-01-01"},
          {"AMORTIZACION", "1"},
          {"TIPOANO", "J"},
          {"VALOR", "200000"},
          {"VLRSALDO", "200000"},
          {"CUOTA", "1"}},
         100000,
         "",
         "100000 cuotas",
         "a schedule longer than 100,000 passes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        events_ = RecordingEvents{};
        KOLVA_ASSERT_OK(exec(db(), "DELETE FROM MSP"));
        KOLVA_ASSERT_OK(insertLoan(c.loan));
        KOLVA_ASSERT_OK(build());
        EXPECT_EQ(state_.qli.count(), c.rows);
        ASSERT_EQ(events_.warnings.size(), 1u);
        EXPECT_NE(events_.warnings[0].find(c.warning), std::string::npos) << events_.warnings[0];
        if (*c.lastRow != '\0') {
            Qli last;
            last.buffer() = *state_.qli.at(state_.qli.count());
            last.add();
            EXPECT_EQ(render(last), std::string(c.lastRow) + "\n");
        }
    }
}

// Two capital movements of one date: the second counts in the pending sum but gets no entry of
// its own, so nothing can ever apply it. With a fractional value the balance then sticks at a
// fraction that the pending sum keeps from being paid; the stuck pass ends the projection at once
// instead of running on to the pass limit.
TEST_P(ProjectionTest, AStuckPassEndsWhenNoExtraPaymentIsLeftToApply) {
    KOLVA_ASSERT_OK(insertLoan({{"VALOR", "1000.4"}, {"VLRSALDO", "1000.4"}, {"CUOTA", "100"}}));
    for (int i = 0; i < 2; ++i) {
        KOLVA_ASSERT_OK(insertLedger(
            {{"FECHA", "2023-01-01"}, {"VALOR", "100"}, {"MARCA", "X"}, {"TIPOMOV", "C"}}));
    }
    KOLVA_ASSERT_OK(build());
    ASSERT_EQ(events_.warnings.size(), 1u);
    EXPECT_NE(events_.warnings[0].find("no abona capital"), std::string::npos)
        << events_.warnings[0];
    EXPECT_LT(state_.qli.count(), 20u) << "the projection ran on past the stuck pass";
    // The extra payment that has an entry was applied all the same.
    ASSERT_EQ(state_.qcp.count(), 1u);
    EXPECT_EQ(state_.qcp.at(1)->vlrfut.units(), 0);
}

TEST_P(ProjectionTest, AnAmountBeyondItsFieldIsAnErrorNamingIt) {
    insertFactors("1000000000000", "0");
    KOLVA_ASSERT_OK(insertLoan({{"CLASE_PRE", "SEG"}, {"FACTOR", "1"}}));
    const Status s = build();
    EXPECT_EQ(s.code(), StatusCode::kInvalidData) << s.toString();
    EXPECT_NE(s.message().find("QLI:V_S"), std::string::npos) << s.toString();
    EXPECT_NE(s.message().find("2023-01-15"), std::string::npos) << s.toString();
    EXPECT_TRUE(events_.stops.empty());
}

TEST_P(ProjectionTest, ProgressAdvancesOncePerLedgerRowAndPerPass) {
    KOLVA_ASSERT_OK(insertLoan());
    KOLVA_ASSERT_OK(insertLedger({{"FECHA", "2023-01-01"}, {"VALOR", "1"}, {"MARCA", "X"}}));
    KOLVA_ASSERT_OK(insertLedger({{"FECHA", "2023-01-02"}, {"VALOR", "1"}, {"MARCA", ""}}));
    KOLVA_ASSERT_OK(build());
    EXPECT_EQ(events_.advances["Buscando Libranza"], 2) << "the blank mark advances too";
    // Four installments and the pass that finds the balance paid.
    EXPECT_EQ(events_.advances["Generando Compromisos"], 5);
}

// The period query, the property-value statement and the factors are sent once per build; the
// schedule is the one that sending them for every installment gives.
TEST_P(ProjectionTest, LookupsSentOncePerBuildGiveTheSameSchedule) {
    insertPeriods();
    insertFactors("1.5", "2");
    insertPropertyValue("P1", "36000000", "2023-01-01");
    insertDeduction(2023, 1, 2, 2000, 150000, 1000);
    insertDeduction(2023, 2, 1, 0, 90000, 0);
    insertDeduction(2023, 3, 1, 3000, 120000, 20000);
    KOLVA_ASSERT_OK(insertLoan({{"CLASE_PRE", "ALL"},
                                {"FACTOR", "1"},
                                {"I", "24"},
                                {"DIASINTERES", "15"},
                                {"VALOR", "2000000"},
                                {"VLRSALDO", "1500000"},
                                {"CUOTA", "180000"}}));
    KOLVA_ASSERT_OK(insertLedger({{"FECHA", "2023-02-20"}, {"VALOR", "100000"}, {"MARCA", "X"}}));

    KOLVA_ASSERT_OK(build({.resendEveryPass = true}));
    const std::string everyPass = formatJson("E1", "P1", state_.qli);
    const int passes = events_.advances["Generando Compromisos"];
    const int periodQueries = recorder_->sent("SELECT * FROM CPR");
    const int propertyQueries = recorder_->sent(" SELECT VALOR FROM DCPT");
    const int pcdReads = recorder_->reads["PCD"];

    recorder_->statements.clear();
    recorder_->reads.clear();
    recorder_->queries.clear();
    KOLVA_ASSERT_OK(build());
    EXPECT_EQ(formatJson("E1", "P1", state_.qli), everyPass);
    EXPECT_GT(state_.qli.count(), 10u);
    // Deductions of three periods were used: their capital shows as installments.
    EXPECT_NE(everyPass.find("\"v_k\": 149000"), std::string::npos) << everyPass;
    EXPECT_NE(everyPass.find("\"v_k\": 90000"), std::string::npos) << everyPass;
    EXPECT_NE(everyPass.find("\"v_k\": 100000"), std::string::npos) << everyPass;

    EXPECT_EQ(periodQueries, passes - 1) << "one per installment when sent every pass";
    EXPECT_GT(propertyQueries, 10);
    EXPECT_EQ(recorder_->sent("SELECT * FROM CPR"), 1);
    EXPECT_EQ(recorder_->sent(" SELECT VALOR FROM DCPT"), 1);
    EXPECT_EQ(recorder_->reads["PCD"], pcdReads) << "one keyed read per installment in a period";
    EXPECT_EQ(recorder_->statements.size(), 3u) << "ledger, property value, periods";
    EXPECT_EQ(recorder_->queries.size(), 2u) << "the two insurance factors";
    EXPECT_EQ(recorder_->statements[2],
              "SELECT * FROM CPR  WHERE  CPR.TIPO_NOM = 'Q' AND  CPR.CLASE_NOM = '01' AND  "
              "CPR.Ano >= '0' ORDER BY CPR.MES,CPR.PERIODO");
}

// The whole JSON of a schedule with a ledger row, interest, insurance and an extra payment; the
// same text on every engine.
TEST_P(ProjectionTest, JsonOfAScheduleIsTheSameOnEveryEngine) {
    insertFactors("1", "2");
    insertPropertyValue("P1", "3000000", "2023-01-01");
    KOLVA_ASSERT_OK(insertLoan({{"CLASE_PRE", "ALL"},
                                {"FACTOR", "1"},
                                {"I", "12"},
                                {"DIASINTERES", "30"},
                                {"VLRSALDO", "900000"},
                                {"CUOTA", "400000"}}));
    KOLVA_ASSERT_OK(insertLedger({{"FECHA", "2023-01-10"},
                                  {"VALOR", "5000"},
                                  {"VALOR_P", "1200"},
                                  {"VAL_POR", "P"},
                                  {"MARCA", "X"},
                                  {"CONCEPTO", "K,1"}}));
    KOLVA_ASSERT_OK(build());
    // 15 January: the extra payment of 10 January is due; interest 1% of 1,000,000 before it
    // lowers the balance; insurance 1/1000 x 1,000,000 x 30/360 + 2/1000 x 3,000,000 x 30/360.
    // 15 February: interest 2110.5 rounds to 2111.
    EXPECT_EQ(formatJson("E1", "P1", state_.qli),
              "{\"employee\": \"E1\", \"loan\": \"P1\", \"rows\": ["
              "{\"fecha\": \"81097\", \"date\": \"2023-01-10\", \"concepto\": \"K,1\", "
              "\"v_k\": 1200, \"v_i\": 0, \"v_s\": 0, \"v_m\": 0, \"saldo\": 0, "
              "\"val_por\": \"P\", \"pagado\": \"\"}, "
              "{\"fecha\": \"81102\", \"date\": \"2023-01-15\", \"concepto\": \"\", "
              "\"v_k\": 390000, \"v_i\": 10000, \"v_s\": 583, \"v_m\": 0, \"saldo\": 605000, "
              "\"val_por\": \"\", \"pagado\": \"!\"}, "
              "{\"fecha\": \"81117\", \"date\": \"2023-01-30\", \"concepto\": \"\", "
              "\"v_k\": 393950, \"v_i\": 6050, \"v_s\": 583, \"v_m\": 0, \"saldo\": 211050, "
              "\"val_por\": \"\", \"pagado\": \"\"}, "
              "{\"fecha\": \"81133\", \"date\": \"2023-02-15\", \"concepto\": \"\", "
              "\"v_k\": 211050, \"v_i\": 2111, \"v_s\": 583, \"v_m\": 0, \"saldo\": 0, "
              "\"val_por\": \"\", \"pagado\": \"\"}], "
              "\"totals\": {\"capital\": 995000, \"interest\": 18161, \"insurance\": 1749, "
              "\"other\": 0, \"installments\": 1014361, \"amount_to_pay\": 1014910}}\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, ProjectionTest, ::testing::ValuesIn(engines()), engineName);

}  // namespace
}  // namespace kolva::schedule::testing
