// The ledger's rules over movements held in memory: classification into columns, same-date sums,
// the order of application whatever order the movements come in, and the property value.

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "core_fixture.h"
#include "host/date.h"

namespace kolva::schedule::testing {
namespace {

// Runs the ledger and other calculation rules directly on values in memory. For the ledger tests,
// apply stores the movements in the fixture's source, starts from an empty state and applies them
// with explanations on. The tests then compare three results of that state: the rendered rows, the
// pending extra payments as text from qcp, and their unrounded sum. The remaining tests call small
// functions on their own: the choice of property value, the reading of letter codes, and the
// period index, which is checked against a plain scan.
class LedgerRulesTest : public CoreTest {
  protected:
    // Only the ledger, with explanations.
    Status apply(const std::vector<Columns>& movements) {
        clearAll();
        for (const Columns& m : movements) insertLedger(m);
        // Tests call apply many times in one fixture. Without a new state, the rows, entries and
        // sum of earlier calls would add to the next ones.
        state_ = ScheduleState{};
        const LoanTerms t = terms();
        Build b{state_, source_, t, events_, {.explain = true}, {}, {}, {}, {}, nullptr};
        return applyLedger(b, source_.movements);
    }
    // Writes the pending entries in table order, such as "2023-01-10=5700 ", with a dash for day
    // 0. A space follows each entry, the last included, so the expected texts end with one too.
    std::string qcp() const {
        std::string out;
        state_.qcp.forEach([&](const QcpRow& e) {
            const host::DayNumber d = dayFromKey(e.fecha);
            out += fmt::format("{}={} ", d == 0 ? std::string("-") : host::isoFromDay(d),
                               e.vlrfut.units());
        });
        return out;
    }
};

// Builds a movement with mark X, since a blank mark would leave it out of the ledger. The extra
// columns are appended, so a MARCA among them follows the default in the list and does not replace
// it here.
Columns movement(const char* fecha, const char* tipomov, const char* valor,
                 const Columns& more = {}) {
    Columns c = {{"FECHA", fecha}, {"TIPOMOV", tipomov}, {"VALOR", valor}, {"MARCA", "X"}};
    c.insert(c.end(), more.begin(), more.end());
    return c;
}

// In the last case the movements are applied as C K01 3, C K02 2, I K01 1, I K02 4. The row takes
// concept K02 from the last one and loses the paid mark, because that one has no paid amount.
// VAL_POR comes from C K02, which is blank, so the X of K01 is gone.
TEST_F(LedgerRulesTest, MovementsBecomeRowsAndPendingExtraPayments) {
    const struct {
        const char* why;
        std::vector<Columns> movements;
        const char* rows;
        const char* qcp;
        // Kept as a real number, unlike the row and the entry. Two movements of 100.5 sum to 201
        // here, while the field goes from 0 to 101, then from 101 + 100.5 = 201.5 to 202.
        double abonospend;
    } cases[] = {
        {"no movements: nothing", {}, "", "", 0},
        {"a blank mark leaves the movement out",
         {{{"FECHA", "2023-01-10"}, {"VALOR", "5000"}, {"MARCA", " "}}},
         "",
         "",
         0},
        {"capital and interest of one date share a row; the entry holds both",
         {movement("2023-01-10", "C", "5000", {{"CONCEPTO", "K01"}}),
          movement("2023-01-10", "I", "700", {{"CONCEPTO", "K01"}})},
         "2023-01-10 k=5000 i=700 s=0 saldo=0 K01\n",
         "2023-01-10=5700 ",
         5700},
        {"two capital movements of one date add up, in the row and in the entry",
         {movement("2023-01-10", "C", "5000"), movement("2023-01-10", "C", "3000")},
         "2023-01-10 k=8000 i=0 s=0 saldo=0\n",
         "2023-01-10=8000 ",
         8000},
        {"movements of every type on one date; M and blank count as capital",
         {movement("2023-01-10", "S", "300"), movement("2023-01-10", "M", "4000"),
          movement("2023-01-10", "", "1000"), movement("2023-01-10", "I", "50"),
          movement("2023-01-10", "S", "200")},
         "2023-01-10 k=5000 i=50 s=500 saldo=0\n",
         "2023-01-10=5550 ",
         5550},
        {"insurance and capital on two dates; concept cut to 4 characters",
         {movement("2023-02-10", "S", "300", {{"CONCEPTO", "SEG123"}}),
          movement("2023-01-10", "M", "4000")},
         "2023-01-10 k=4000 i=0 s=0 saldo=0\n2023-02-10 k=0 i=0 s=300 saldo=0 SEG1\n",
         "2023-01-10=4000 2023-02-10=300 ",
         4300},
        {"an undated movement: day 0, applied first, its row first",
         {movement("2023-01-10", "C", "10"), movement("", "C", "7")},
         "- k=7 i=0 s=0 saldo=0\n2023-01-10 k=10 i=0 s=0 saldo=0\n",
         "-=7 2023-01-10=10 ",
         17},
        {"valued P: the capital is VALOR_P, while the entry and the sum take VALOR",
         {movement("2023-01-10", "C", "5000", {{"VALOR_P", "1200"}, {"VAL_POR", "P"}}),
          movement("2023-01-10", "C", "100", {{"VALOR_P", "99"}, {"VAL_POR", "P"}})},
         "2023-01-10 k=1299 i=0 s=0 saldo=0 P\n",
         "2023-01-10=5100 ",
         5100},
        {"a lower-case p is not P, but is copied",
         {movement("2023-01-10", "C", "5000", {{"VALOR_P", "1200"}, {"VAL_POR", "p"}})},
         "2023-01-10 k=5000 i=0 s=0 saldo=0 p\n",
         "2023-01-10=5000 ",
         5000},
        {"a paid amount replaces VALOR everywhere and marks the row",
         {movement("2023-01-10", "C", "5000", {{"VLRPAGADO", "4500"}})},
         "2023-01-10 k=4500 i=0 s=0 saldo=0 !\n",
         "2023-01-10=4500 ",
         4500},
        {"a lower-case type gets no amount; the amount still goes to the entry and the sum",
         {movement("2023-01-10", "c", "5000", {{"CONCEPTO", "K9"}})},
         "2023-01-10 k=0 i=0 s=0 saldo=0 K9\n",
         "2023-01-10=5000 ",
         5000},
        {"each addition is rounded as it enters the field; the sum stays real",
         {movement("2023-01-10", "C", "100.5"), movement("2023-01-10", "C", "100.5")},
         "2023-01-10 k=202 i=0 s=0 saldo=0\n",
         "2023-01-10=202 ",
         201},
        {"concept and paid mark of the last movement in order, VAL_POR of the last capital: "
         "I after C, K02 after K01",
         {movement("2023-01-10", "I", "1", {{"CONCEPTO", "K01"}}),
          movement("2023-01-10", "C", "2", {{"CONCEPTO", "K02"}, {"VLRPAGADO", "2"}}),
          movement("2023-01-10", "C", "3", {{"CONCEPTO", "K01"}, {"VAL_POR", "X"}}),
          movement("2023-01-10", "I", "4", {{"CONCEPTO", "K02"}})},
         "2023-01-10 k=5 i=5 s=0 saldo=0 K02\n",
         "2023-01-10=10 ",
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        KOLVA_ASSERT_OK(apply(c.movements));
        EXPECT_EQ(render(state_.qli), c.rows);
        EXPECT_EQ(qcp(), c.qcp);
        EXPECT_EQ(state_.var.abonospend, c.abonospend);
    }
}

// Every order of the same movements gives the same rows, entries and explanations.
TEST_F(LedgerRulesTest, TheOrderMovementsComeInChangesNothing) {
    // Three movements share date, type and VALOR and differ only in concept, paid amount and
    // valuation. Date and type alone cannot put them in order, so the later fields have to settle
    // it.
    std::vector<Columns> movements = {
        movement("2023-01-10", "C", "100",
                 {{"CONCEPTO", "K02"}, {"VAL_POR", "P"}, {"VALOR_P", "60"}}),
        movement("2023-01-10", "C", "100", {{"CONCEPTO", "K02"}, {"VLRPAGADO", "90"}}),
        movement("2023-01-10", "C", "100", {{"CONCEPTO", "K01"}}),
        movement("2023-01-10", "I", "7", {{"CONCEPTO", "K01"}, {"MARCA", "Y"}}),
        movement("", "S", "5"),
    };
    // The indexes start in ascending order because next_permutation stops after the last
    // arrangement. From any other start it would miss the earlier ones.
    std::vector<std::size_t> order(movements.size());
    std::iota(order.begin(), order.end(), 0);
    std::string first, firstWhy;
    int permutations = 0;
    do {
        std::vector<Columns> shuffled;
        for (std::size_t i : order) shuffled.push_back(movements[i]);
        KOLVA_ASSERT_OK(apply(shuffled));
        // Amounts within a row are added up, so the rendered row can hide a change of order.
        // Listing the movements as applied makes such a change visible.
        std::string why;
        for (const RowWhy& w : state_.explanations) {
            for (const MovementWhy& m : std::get<LedgerWhy>(w).movements) {
                why += fmt::format("{} {} {} {} {} | ", m.fecha, m.tipomov, m.concepto, m.valor,
                                   m.amount);
            }
        }
        const std::string rows = render(state_.qli) + qcp();
        // The first arrangement becomes the reference and is also checked against fixed text.
        // Capital is 100 + 90 + 60 = 250, while the entry is 100 + 90 + 100 + 7 = 297, because the
        // movement valued P enters it with its VALOR.
        if (permutations++ == 0) {
            first = rows;
            firstWhy = why;
            // Applied: C K01 100, C K02 90 (paid), C K02 100 valued P 60, I K01.
            EXPECT_EQ(rows,
                      "- k=0 i=0 s=5 saldo=0\n2023-01-10 k=250 i=7 s=0 saldo=0 P K01\n"
                      "-=5 2023-01-10=297 ");
        }
        EXPECT_EQ(rows, first);
        EXPECT_EQ(why, firstWhy);
    } while (std::next_permutation(order.begin(), order.end()));
    // Five movements have 5! = 120 arrangements, so this confirms that the loop went through the
    // whole set.
    EXPECT_EQ(permutations, 120);
}

TEST_F(LedgerRulesTest, ExplanationsListTheMovementsOfEachRowInTheOrderApplied) {
    KOLVA_ASSERT_OK(
        apply({movement("2023-01-10", "I", "700", {{"CONCEPTO", "K01"}}),
               movement("2023-01-10", "C", "5000", {{"VALOR_P", "1200"}, {"VAL_POR", "P"}}),
               movement("2023-01-10", "Z", "9")}));
    ASSERT_EQ(state_.qli.count(), 1u);
    const QliRow& row = *state_.qli.at(1);
    // Checked before it is used as an index: cast to an unsigned type, a negative value would
    // become a huge position.
    ASSERT_GE(row.why, 0);
    const auto& list =
        std::get<LedgerWhy>(state_.explanations[static_cast<std::size_t>(row.why)]).movements;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].tipomov, "C");
    EXPECT_EQ(list[0].column, Column::kCapital);
    EXPECT_EQ(list[0].amount, 1200);
    // The row's capital takes VALOR_P, 1200, but the pending extra payment takes VALOR, 5000. The
    // two amounts are recorded separately for this reason.
    EXPECT_EQ(list[0].extraPayment, 5000);
    EXPECT_EQ(list[1].column, Column::kInterest);
    EXPECT_EQ(list[1].amount, 700);
    EXPECT_EQ(list[2].column, Column::kNone);
    EXPECT_EQ(list[2].amount, 0);
    // An unknown type such as Z adds to no column of the row, yet its 9 still counts as an extra
    // payment.
    EXPECT_EQ(list[2].extraPayment, 9);
}

// Each value is an amount with its day number, where day 0 means undated. In the last case the two
// newest amounts, -1 and 0, are dropped first, and the older 2 is chosen.
TEST(PropertyValueTest, TheMostRecentThenTheHighestUndatedOldest) {
    const struct {
        std::vector<PropertyValue> values;
        double chosen;
        const char* why;
    } cases[] = {
        {{}, 0, "none: 0"},
        {{{5, 0}}, 5, "only an undated value"},
        {{{9, 0}, {5, 80000}}, 5, "an undated value is older than a dated one"},
        {{{5, 80000}, {9, 0}}, 5, "whatever the order"},
        {{{5, 80000}, {7, 80000}, {6, 80000}}, 7, "one date: the highest"},
        {{{3, 0}, {8, 0}}, 8, "undated only: the highest"},
        {{{4, 80001}, {7, 80000}}, 4, "the most recent, though lower"},
        {{{-1, 90000}, {0, 90001}, {2, 80000}}, 2, "values that are not positive are left out"},
    };
    for (const auto& c : cases) EXPECT_EQ(chosenPropertyValue(c.values), c.chosen) << c.why;
}

// Trailing blanks are ignored but a leading one is not, and case matters. A lower-case c is a
// convention of its own: it has the 360-day base and the February rule of 30-day months, but not
// the month lengths of C.
TEST(LoanTermsTest, LetterCodesAreReadOnce) {
    EXPECT_EQ(dayCountFromCode("C"), DayCount::kThirtyDayMonths);
    EXPECT_EQ(dayCountFromCode("C  "), DayCount::kThirtyDayMonths);
    EXPECT_EQ(dayCountFromCode("c"), DayCount::kThirtyDayMonthsLower);
    EXPECT_EQ(dayCountFromCode("J"), DayCount::kActual);
    for (const char* other : {"", " ", "j", "X", " C", "CC"}) {
        EXPECT_EQ(dayCountFromCode(other), DayCount::kOther) << '"' << other << '"';
    }
    EXPECT_TRUE(usesMonthLengths(DayCount::kThirtyDayMonths));
    EXPECT_FALSE(usesMonthLengths(DayCount::kThirtyDayMonthsLower));
    EXPECT_TRUE(usesFebruaryRule(DayCount::kThirtyDayMonthsLower));
    EXPECT_FALSE(usesFebruaryRule(DayCount::kActual));
    EXPECT_EQ(yearBase(DayCount::kActual), 365.25);
    EXPECT_EQ(yearBase(DayCount::kThirtyDayMonthsLower), 360);
    EXPECT_EQ(modalityFromCode("A "), Modality::kAdvance);
    EXPECT_EQ(modalityFromCode("V"), Modality::kDue);
    EXPECT_EQ(modalityFromCode("a"), Modality::kOther);
    EXPECT_EQ(paymentFormFromCode("N"), PaymentForm::kPayroll);
    EXPECT_EQ(paymentFormFromCode("n"), PaymentForm::kOther);
}

// The index gives the first covering row in the table's order, as reading the rows in turn.
TEST(PeriodIndexTest, FirstCoveringRowAsAScanWouldFindIt) {
    // A small generator on wrapping 32-bit unsigned arithmetic gives the same tables on each
    // platform, which the standard distributions do not promise. The low 8 bits are dropped
    // because they repeat in short cycles.
    std::uint32_t seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<PeriodRow> rows;
        // From 0 to 11 rows, so the empty table is tried as well.
        const int n = next(12);
        for (int i = 0; i < n; ++i) {
            const int start = 100 + next(60);
            // The end falls between 3 days before the start and 16 days after it. Rows that end
            // before they start cover no day, and the index must pass over them as the scan does.
            rows.push_back({std::to_string(i), "", "", start, start + next(20) - 3});
        }
        const PeriodIndex index(rows);
        // Covered days lie between 100 and 175, so the range also tries days before and after the
        // periods, where both searches must find nothing.
        for (int d = 90; d < 190; ++d) {
            std::optional<std::size_t> scan;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // Both ends of a period belong to it, and the break keeps the earliest row when
                // several cover the day.
                if (rows[i].start <= d && rows[i].end >= d) {
                    scan = i;
                    break;
                }
            }
            ASSERT_EQ(index.find(d), scan) << "round " << round << " day " << d;
        }
    }
}

}  // namespace
}  // namespace kolva::schedule::testing
