// The installment projection's rules over loans held in memory: date sequences, interest,
// insurance, extra payments, payroll periods and deductions, and the stops. No database.

#include <fmt/format.h>

#include <array>

#include "core_fixture.h"
#include "host/date.h"

namespace kolva::schedule::testing {
namespace {

// "30.01.2023 02.03.2023 ... 02.02.2025 28.02.2025 30.03.2025 30.04.2025"
std::string thirtyDayDatesFrom30January2023() {
    // Builds the 28 expected dates. One 30-day month after 30 January is 30 February, which
    // becomes 2 March, and the schedule then keeps the 2nd for 24 dates, up to 2 February 2025.
    // The last three dates are added at the end as fixed text.
    std::string s = "30.01.2023";
    for (int y = 2023, m = 3; y < 2025 || m <= 2; ++m) {
        // The month counter has passed December, so it goes back to January of the next year
        // before the date is written.
        if (m == 13) {
            m = 1;
            ++y;
        }
        if (y == 2025 && m > 2) break;
        s += fmt::format(" 02.{:02}.{}", m, y);
    }
    return s + " 28.02.2025 30.03.2025 30.04.2025";
}

// A case lists only the columns that differ from the default loan. That loan is worth 1,000,000
// with installments of 250,000 from 15 January 2023, every 15 days and without interest, so an
// empty list gives four rows.
struct ScheduleCase {
    const char* name;
    Columns loan;
    std::vector<Columns> ledger;
    // Whether to store the payroll periods. A deduction is found through the period of the
    // installment's date, so the cases with deductions set this to true.
    bool periods;
    // The capital repaid is gross less other: 300000 and 50000 repay 250000.
    std::vector<std::array<double, 6>> deductions;  // year, month, period, interest, gross, other
    const char* rows;
};

TEST_F(CoreTest, DateSequences) {
    const struct {
        const char* start;
        const char* amortizacion;
        const char* tipoano;
        // Sets the length of the schedule: the loan is worth this many thousands and repays 1000 a
        // time, so there is one row for each.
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
        clear();
        insertLoan({{"F_INICIO", c.start},
                    {"AMORTIZACION", c.amortizacion},
                    {"TIPOANO", c.tipoano},
                    {"VALOR", std::to_string(c.installments * 1000)},
                    {"VLRSALDO", std::to_string(c.installments * 1000)},
                    {"CUOTA", "1000"}});
        KOLVA_ASSERT_OK(build());
        // Dates are rendered in table order, not in the order projected. In the 2074 case the
        // installments fall on 1 September, 1 October and 31 October, but keys compare as text, so
        // the six-digit day number of the last one sorts before the five-digit ones.
        EXPECT_EQ(renderDates(state_.qli), c.dates);
        EXPECT_TRUE(events_.warnings.empty());
    }
}

// On the 360-day base the interest is 5,000,000 x 18% / 360 x 30 = 75,000, and the installment of
// 200,000 leaves 125,000 for capital. With J the divisor is 365.25, which gives 73,921.97. Without
// interest, the whole installment goes to capital.
TEST_F(CoreTest, InterestOfTheFirstInstallment) {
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
        clear();
        insertLoan({{"CLASE_PRE", c.clase},
                    {"TIPOANO", c.tipoano},
                    {"MODALIDAD", c.modalidad},
                    {"I", "18"},
                    {"DIASINTERES", "30"},
                    {"VALOR", "5000000"},
                    {"VLRSALDO", "5000000"},
                    {"CUOTA", "200000"}});
        KOLVA_ASSERT_OK(build());
        ASSERT_GE(state_.qli.count(), 1u);
        // The first row is copied into a table of its own so that render writes that row alone.
        // Rows are numbered from 1.
        Qli first;
        first.buffer() = *state_.qli.at(1);
        first.add();
        EXPECT_EQ(render(first), c.row);
    }
}

// Factors are per thousand and per year of 360 days. Life insurance is 12,000,000 x 1 / 1000 / 360
// x 30 = 1,000 and property insurance 36,000,000 x 2 / 1000 / 360 x 30 = 6,000. The balance falls
// from row to row but the amount does not, because it is computed on the loan's value.
TEST_F(CoreTest, InsuranceOfAnInstallment) {
    insertFactors("1", "2");
    insertPropertyValue(36000000, "2023-01-01");
    insertPropertyValue(20000000, "2022-01-01");  // older
    insertPropertyValue(0, "2024-01-01");         // newer, but not positive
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
        // clear leaves the factors and property values stored before the loop, and each case here
        // needs them.
        clear();
        // The payroll days matter only for payment form N. Cut to 15, they give half of 7000,
        // which is 3500; uncut, 15.9 days would give 3710.
        setPayrollDays(c.dias);
        insertLoan({{"CLASE_PRE", c.clase},
                    {"FACTOR", c.factor},
                    {"FORMAPAGO", c.formapago},
                    {"VALOR", "12000000"},
                    {"VLRSALDO", "12000000"},
                    {"CUOTA", "4000000"}});
        KOLVA_ASSERT_OK(build());
        ASSERT_EQ(state_.qli.count(), 3u);
        // Checked on all three rows, so an amount that followed the falling balance would fail
        // here.
        state_.qli.forEach([&](const QliRow& r) { EXPECT_EQ(r.v_s.units(), c.insurance); });
    }
}

// The two modality cases differ only in when the extra payment counts. Both open the second
// installment at 760,000 with 300,000 due. In advance, interest is 1% of 460,000 = 4,600 and
// capital 245,400. When due, interest is 1% of 760,000 = 7,600 and capital 242,400. The balances
// are therefore 214,600 and 217,600.
TEST_F(CoreTest, Schedules) {
    // Where an extra payment is pending, the capital is limited so that the balance does not fall
    // below it: with 900,000 pending, the first installment repays 1,000,000 - 900,000 = 100,000
    // instead of 250,000. Once the balance has come down to the pending sum, the next installment
    // repays it in full.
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
        // Cases differ in periods and deductions as well as in the loan, so everything stored must
        // go. clear alone would leave the previous case's periods and deductions in place.
        clearAll();
        insertLoan(c.loan);
        for (const Columns& m : c.ledger) insertLedger(m);
        if (c.periods) insertPeriods();
        // The six numbers share one array of doubles, so year, month and period are cast back to
        // whole numbers.
        for (const auto& d : c.deductions) {
            insertDeduction(static_cast<int>(d[0]), static_cast<int>(d[1]), static_cast<int>(d[2]),
                            d[3], d[4], d[5]);
        }
        KOLVA_ASSERT_OK(build());
        // The text also fixes the order of rows: on a shared date the ledger's row comes before
        // the projected installment. Ledger rows show a balance of 0.
        EXPECT_EQ(render(state_.qli), c.rows);
        // An ordinary end of the schedule is silent. Warnings are for projections that are cut
        // short.
        EXPECT_TRUE(events_.warnings.empty());
        EXPECT_TRUE(events_.stops.empty());
    }
}

TEST_F(CoreTest, TheFirstCoveringPeriodInMonthAndPeriodOrderWins) {
    insertPeriods();
    // Covers the first quarter of 2023 and sorts as month 1, period 9: after the periods of
    // January, before every later one.
    insertPeriod(2023, 1, 9, "2023-01-01", "2023-03-31");
    // Each deduction has its own amount, so the capital of a row tells which period the lookup
    // chose: 333 for (1, 9) and 444 for (2, 1). No expected row shows 444, because (1, 9) also
    // covers the first half of February and comes earlier.
    insertDeduction(2023, 1, 9, 0, 333, 0);
    insertDeduction(2023, 2, 1, 0, 444, 0);
    // Two installments repay this loan, on 15 and 30 January, so this part looks at January alone.
    insertLoan({{"VALOR", "500000"}, {"VLRSALDO", "500000"}});
    KOLVA_ASSERT_OK(build());
    // 30 January lies in (1, 2), which comes before (1, 9) and has no deduction.
    EXPECT_EQ(render(state_.qli),
              "2023-01-15 k=250000 i=0 s=0 saldo=250000\n"
              "2023-01-30 k=250000 i=0 s=0 saldo=0\n");

    // Replaces the loan but keeps the periods and deductions, which the second part still relies
    // on.
    clear();
    // Under J the dates advance by 15 real days from 31 January, so three installments fall within
    // (1, 9) after January. The first installment shows the full 250000 although (1, 9) covers its
    // date too, because a deduction is not used for the first one.
    insertLoan({{"F_INICIO", "2023-01-31"}, {"TIPOANO", "J"}});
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

// A safety stop is not an error: the build still succeeds, the rows projected so far stay, and one
// warning tells why it ended. In the first case ten installments of 100 leave 0.4 of 1000.4, and
// the eleventh row, which repays nothing, is kept.
TEST_F(CoreTest, SafetyStopsEndTheProjectionWithAWarning) {
    const struct {
        Columns loan;
        std::size_t rows;
        // The balance is written as computed, so 0.4 appears with its binary rounding error. An
        // empty text leaves the last row unchecked.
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
         "31.12.9999 (prestamo P1, saldo 2,000, 1 cuotas)",
         "the next date lies beyond 9999"},
        {{{"F_INICIO", "1900-01-01"},
          {"AMORTIZACION", "1"},
          {"TIPOANO", "J"},
          {"VALOR", "200000"},
          {"VLRSALDO", "200000"},
          {"CUOTA", "1"}},
         100000,
         "",
         "100,000 cuotas",
         "a schedule longer than 100,000 passes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Warnings pile up in the recorder, and each case expects exactly one, so the events start
        // afresh.
        events_ = RecordingEvents{};
        clear();
        insertLoan(c.loan);
        KOLVA_ASSERT_OK(build());
        EXPECT_EQ(state_.qli.count(), c.rows);
        ASSERT_EQ(events_.warnings.size(), 1u);
        EXPECT_NE(events_.warnings[0].find(c.warning), std::string::npos) << events_.warnings[0];
        // In the long schedule, 100,000 daily dates from 1900 run far past 2074. From there on the
        // keys no longer sort by date, so the last row of the table is not the last installment
        // and is not compared.
        if (*c.lastRow != '\0') {
            Qli last;
            last.buffer() = *state_.qli.at(state_.qli.count());
            last.add();
            EXPECT_EQ(render(last), std::string(c.lastRow) + "\n");
        }
    }
}

TEST_F(CoreTest, AnAmountBeyondItsFieldIsAnErrorNamingIt) {
    // A life factor of 10^12 makes the insurance on the default loan of 1,000,000 an amount of the
    // order of 10^13, more than the insurance field can hold.
    insertFactors("1000000000000", "0");
    insertLoan({{"CLASE_PRE", "SEG"}, {"FACTOR", "1"}});
    const Status s = build();
    EXPECT_EQ(s.code(), StatusCode::kInvalidData) << s.toString();
    EXPECT_NE(s.message().find("QLI:V_S"), std::string::npos) << s.toString();
    // The message also gives the date of the installment, here the first one, so the row at fault
    // can be found.
    EXPECT_NE(s.message().find("2023-01-15"), std::string::npos) << s.toString();
    EXPECT_TRUE(events_.stops.empty());
}

// A fraction of the pending sum outlives its entry (the entry holds it rounded): with a balance
// stuck at a fraction, the pass that repays nothing ends the projection at once.
TEST_F(CoreTest, AStuckPassEndsWhenNoExtraPaymentIsLeftToApply) {
    insertLoan({{"VALOR", "1000.4"}, {"VLRSALDO", "1000.4"}, {"CUOTA", "100"}});
    // The entry takes 100.4 as 100 while the sum of extra payments keeps 100.4, so 0.4 stays in
    // the sum once the entry is used up. A projection that waited for the sum to reach 0 would go
    // on repeating the pass that repays nothing.
    insertLedger({{"FECHA", "2023-01-01"}, {"VALOR", "100.4"}, {"MARCA", "X"}, {"TIPOMOV", "C"}});
    KOLVA_ASSERT_OK(build());
    ASSERT_EQ(events_.warnings.size(), 1u);
    EXPECT_NE(events_.warnings[0].find("no abona capital"), std::string::npos)
        << events_.warnings[0];
    EXPECT_LT(state_.qli.count(), 20u) << "the projection ran on past the stuck pass";
    ASSERT_EQ(state_.qcp.count(), 1u);
    // The entry is still in the table with its amount brought down to 0, so applying an extra
    // payment does not delete it.
    EXPECT_EQ(state_.qcp.at(1)->vlrfut.units(), 0) << "the entry was applied all the same";
}

// Bad data that a computation turns infinite is an error naming the loan, like bad stored data.
TEST_F(CoreTest, AnInterestThatBecomesInfiniteNamesTheLoan) {
    // A double holds up to about 1.8 x 10^308. The default balance of 10^6 times a rate of 10^308
    // exceeds that, as does 10^10 times 10^300, although each factor is a valid number by itself.
    const struct {
        Columns loan;
        const char* what;
        const char* why;
    } cases[] = {
        {{{"CLASE_PRE", "INT"}, {"I", "1e308"}, {"DIASINTERES", "30"}},
         "interest",
         "a rate that makes the interest overflow"},
        {{{"CLASE_PRE", "INT"},
          {"I", "1e300"},
          {"DIASINTERES", "30"},
          {"VALOR", "1e10"},
          {"VLRSALDO", "1e10"}},
         "interest",
         "a balance times a large rate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        clear();
        insertLoan(c.loan);
        const Status s = build();
        EXPECT_EQ(s.code(), StatusCode::kInvalidData) << s.toString();
        EXPECT_NE(s.message().find(c.what), std::string::npos) << s.toString();
        // The loan's two keys are in the message, since a computed amount has no stored column to
        // name.
        EXPECT_NE(s.message().find("EMPLEADO=E1, N_PRESTAMO=P1"), std::string::npos)
            << s.toString();
    }
}

TEST_F(CoreTest, ProgressAdvancesOncePerPass) {
    insertLoan();
    KOLVA_ASSERT_OK(build());
    // Four installments and the pass that finds the balance paid.
    EXPECT_EQ(events_.advances["Generando Compromisos"], 5);
    // count looks the text up without adding it, as the index operator would. The source held in
    // memory reports no progress, while the one reading from a database advances this text for
    // each ledger row it fetches.
    EXPECT_EQ(events_.advances.count("Buscando Libranza"), 0u) << "the source's progress";
}

// Read once per build by default; read every pass, the schedule is the same.
TEST_F(CoreTest, InputsReadOncePerBuildGiveTheSameScheduleAsEveryPass) {
    // The loan below combines interest, insurance, deductions and an extra payment, so a
    // difference between the two ways of reading would show in at least one column of the
    // schedule.
    insertPeriods();
    insertFactors("1.5", "2");
    insertPropertyValue(36000000, "2023-01-01");
    insertDeduction(2023, 1, 2, 2000, 150000, 1000);
    insertDeduction(2023, 2, 1, 0, 90000, 0);
    insertDeduction(2023, 3, 1, 3000, 120000, 20000);
    insertLoan({{"CLASE_PRE", "ALL"},
                {"FACTOR", "1"},
                {"I", "24"},
                {"DIASINTERES", "15"},
                {"VALOR", "2000000"},
                {"VLRSALDO", "1500000"},
                {"CUOTA", "180000"}});
    insertLedger({{"FECHA", "2023-02-20"}, {"VALOR", "100000"}, {"MARCA", "X"}});
    KOLVA_ASSERT_OK(build({.resendEveryPass = true}));
    const std::string everyPass = render(state_.qli);
    // The counts are copied before the second build, because the counters are set back to 0 for
    // it.
    const int periodCalls = source_.periodCalls;
    const int insuranceCalls = source_.insuranceCalls;
    // Shows that the option took effect. If both builds read their inputs once, comparing the
    // schedules would prove nothing.
    EXPECT_GT(periodCalls, 10);
    EXPECT_GT(insuranceCalls, 10);
    // Starts both counters at 0 so that the checks for exactly one call measure the second build
    // alone.
    source_.periodCalls = source_.insuranceCalls = 0;
    KOLVA_ASSERT_OK(build());
    EXPECT_EQ(render(state_.qli), everyPass);
    EXPECT_EQ(source_.periodCalls, 1);
    EXPECT_EQ(source_.insuranceCalls, 1);
    // 149000 is the deduction for the second half of January, 150000 less 1000. Finding it
    // confirms that the compared schedules do use deductions.
    EXPECT_NE(everyPass.find("k=149000"), std::string::npos) << everyPass;
    EXPECT_NE(everyPass.find("k=90000"), std::string::npos) << everyPass;
    EXPECT_NE(everyPass.find("k=100000"), std::string::npos) << everyPass;
}

// A period row that did not fit its record ends the table; a lookup that finds its period among
// the good rows is not troubled by it, one that reads past them meets the error.
TEST_F(CoreTest, ABadPeriodRowIsMetByALookupThatReadsPastTheGoodRows) {
    insertPeriod(2023, 1, 2, "2023-01-16", "2023-01-31");
    insertDeduction(2023, 1, 2, 0, 100000, 0);
    // The status a lookup receives when it runs past the last good row. It stands for a table
    // whose next row could not be read.
    source_.periodTable.end = Status::InvalidData("CPR.F_FINAL of a row: not a date");
    // The loan is repaid on 30 January, yet the build still fails: the pass that would find the
    // balance paid looks up the period of 15 February first. The installment of 15 January lies in
    // no stored period either, but the first one needs no lookup.
    insertLoan({{"VALOR", "350000"}, {"VLRSALDO", "350000"}});
    const Status s = build();
    EXPECT_EQ(s.code(), StatusCode::kInvalidData) << s.toString();
    EXPECT_EQ(s.message(), "CPR.F_FINAL of a row: not a date");
    // 30 January found its period (a deduction of 100,000); 15 February read past the rows.
    EXPECT_EQ(render(state_.qli),
              "2023-01-15 k=250000 i=0 s=0 saldo=100000\n"
              "2023-01-30 k=100000 i=0 s=0 saldo=0\n");
}

// What each projected row's explanation says, as the rules recorded it.
TEST_F(CoreTest, ExplanationsOfProjectedRows) {
    // The first pass takes 100000 of extra payments from 1,000,000 and computes 1% of 900000 =
    // 9000, so 291000 of the installment goes to capital and 609000 remains. The second uses the
    // deduction's 250000 and leaves 359000. The third could repay 296410, but 150000 is still
    // pending, so it stops at 209000.
    insertPeriods();
    insertDeduction(2023, 1, 2, 1234, 300000, 50000);
    insertFactors("1", "2");
    insertPropertyValue(3000000, "2023-01-01");
    insertLoan({{"CLASE_PRE", "ALL"},
                {"FACTOR", "1"},
                {"I", "12"},
                {"DIASINTERES", "30"},
                {"MODALIDAD", "A"},
                {"VLRSALDO", "850000"},
                {"CUOTA", "300000"}});
    insertLedger({{"FECHA", "2023-01-10"}, {"VALOR", "100000"}, {"MARCA", "X"}});
    insertLedger({{"FECHA", "2023-03-01"}, {"VALOR", "150000"}, {"MARCA", "X"}});
    // Explanations are recorded only on request, and the loop below needs one for each row.
    KOLVA_ASSERT_OK(build({.explain = true}));
    std::string out;
    state_.qli.forEach([&](const QliRow& r) {
        // Inside the lambda a failed assertion leaves just this call, so the remaining rows are
        // still visited. The check also keeps a negative value from being cast into a huge index.
        ASSERT_GE(r.why, 0);
        const RowWhy& w = state_.explanations[static_cast<std::size_t>(r.why)];
        // An explanation holds one of two kinds. Ledger rows are settled here, so the std::get
        // below finds the projected kind.
        if (std::holds_alternative<LedgerWhy>(w)) {
            out += fmt::format("{} ledger\n", host::isoFromDay(r.day()));
            return;
        }
        const ProjectionWhy& p = std::get<ProjectionWhy>(w);
        out += fmt::format("{} pass {} open {} extra {}", host::isoFromDay(r.day()), p.pass,
                           p.openingBalance, p.extraPayments);
        for (host::DayNumber d : p.extraDates) out += " " + host::isoFromDay(d);
        // Present where the interest was computed. The row of 30 January took its amounts from the
        // deduction, so it shows no interest calculation.
        if (p.interest) {
            out += fmt::format(" interest {}x{}/{}x{}={}", p.interest->balance, p.interest->rate,
                               p.interest->base, p.interest->days, p.interest->amount);
        }
        if (p.deduction) {
            out += fmt::format(" deduction {}/{}/{} k={} i={}", p.deduction->ano, p.deduction->mes,
                               p.deduction->periodo, p.deduction->capital, p.deduction->interest);
        }
        // Set when extra payments still pending held the capital down. In the fourth pass the
        // balance equals the pending 150000, and that pass is marked as well.
        if (p.capitalLimitedByPending) out += " limited";
        // Recorded before rounding: 1,000,000 x 1 / 1000 / 12 = 83.33 for life and 3,000,000 x 2 /
        // 1000 / 12 = 500 for property make 583.33.
        if (p.insurance) out += fmt::format(" insurance {}", p.insurance->amount);
        // The number of days the date was moved back to reach the end of February: 2 March to 28
        // February is 2. Zero means the date was not moved.
        if (p.februaryDays != 0) out += fmt::format(" february {}", p.februaryDays);
        // The limit is recorded where the opening balance exceeds it, which marks the row as paid.
        // 1,000,000 is above 850,000, but 609,000 and the later openings are not.
        if (p.paidLimit) out += fmt::format(" paid>{}", *p.paidLimit);
        out += "\n";
    });
    EXPECT_EQ(out,
              "2023-01-10 ledger\n"
              "2023-01-15 pass 1 open 1000000 extra 100000 2023-01-10 "
              "interest 900000x12/360x30=9000 insurance 583.3333333333334 paid>850000\n"
              "2023-01-30 pass 2 open 609000 extra 0 deduction 2023/1/2 k=250000 i=1234 "
              "insurance 583.3333333333334\n"
              "2023-02-15 pass 3 open 359000 extra 0 interest 359000x12/360x30=3590 limited "
              "insurance 583.3333333333334\n"
              "2023-02-28 pass 4 open 150000 extra 0 interest 150000x12/360x30=1500 limited "
              "insurance 583.3333333333334 february 2\n"
              "2023-03-01 ledger\n");
}

}  // namespace
}  // namespace kolva::schedule::testing
