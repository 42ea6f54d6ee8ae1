// One ledger, one statement: random loans stored on SQLite and on PostgreSQL, their rows in
// another order on each, give the same schedules.

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <set>

#include "schedule_fixture.h"

namespace kolva::schedule::testing {
namespace {

using kolva::test::Engine;
using kolva::test::TestDatabase;

// Generates random loans, loads the same rows into several databases in different insertion
// orders, and compares the schedules projected from them as one text. A Row pairs a table's layout
// with its column values, so one list can hold the rows of several tables and be reordered as a
// whole. The rows are drawn, stripped of repeated deduction keys and only then reordered, so each
// database holds the same data. The SQLite load in generated order is the reference for the
// others. Data and shuffle come from one generator with a fixed seed.
struct Row {
    // Not owned. It points at a shared layout object, and uniqueKeys compares this address to
    // recognise deduction rows.
    const host::RecordLayout* layout;
    Columns columns;
};

// Random loans of employee E1 with their ledger, property values and deductions, over the
// payroll periods of 2023 and 2024.
std::vector<Row> randomData(std::mt19937& rng, int loans) {
    // Draws one entry with equal chance per position, so a repeated entry weighs more: X, X, Y and
    // blank give X half the time. The list must not be empty, because size() - 1 would wrap
    // around.
    auto pick = [&](std::initializer_list<const char*> xs) {
        return std::string(
            *(xs.begin() + std::uniform_int_distribution<std::size_t>(0, xs.size() - 1)(rng)));
    };
    auto number = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Row> rows;
    rows.push_back(
        {&host::kVcpt, {{"VARIABLE", "Fct_Seg_Vida"}, {"CONCEPTO", "S01"}, {"VALOR", "1"}}});
    rows.push_back(
        {&host::kVcpt, {{"VARIABLE", "Fct_Seg_Inm"}, {"CONCEPTO", "S01"}, {"VALOR", "2"}}});
    // Two halves a month for 24 months give 48 periods without gaps or overlaps. A date therefore
    // lies in one period at most, and row order cannot decide between two.
    for (int year : {2023, 2024}) {
        for (unsigned month = 1; month <= 12; ++month) {
            for (int half = 1; half <= 2; ++half) {
                // The second half runs to the real end of the month, so February ends on the 28th
                // in 2023 and on the 29th in 2024.
                const unsigned last =
                    half == 1 ? 15 : static_cast<unsigned>(host::daysInMonth(year, month));
                rows.push_back(
                    {&host::kCpr,
                     {{"TIPO_NOM", "Q"},
                      {"CLASE_NOM", "01"},
                      {"ANO", std::to_string(year)},
                      {"MES", std::to_string(month)},
                      {"PERIODO", std::to_string(half)},
                      {"F_INICIAL", fmt::format("{}-{:02}-{:02}", year, month, half == 1 ? 1 : 16)},
                      {"F_FINAL", fmt::format("{}-{:02}-{:02}", year, month, last)}}});
            }
        }
    }
    // The first date is listed twice and one entry is blank. This makes movements that share a
    // date common, and their order within the date must then not depend on how the rows were
    // stored.
    const char* dates[] = {"2023-01-10", "2023-01-10", "2023-02-15",
                           "2023-03-01", "2023-06-30", ""};
    for (int n = 0; n < loans; ++n) {
        const std::string loan = fmt::format("P{}", n);
        const int value = number(2, 40) * 100000;
        // A braced list is evaluated from left to right, so the draws fall in a fixed order.
        // VLRSALDO lies 0 to 300000 below VALOR, which lets some installments open above it and be
        // marked paid.
        rows.push_back({&host::kMsp,
                        {{"EMPLEADO", "E1"},
                         {"N_PRESTAMO", loan},
                         {"CLASE_PRE", pick({"SIN", "INT", "SEG", "ALL"})},
                         {"F_INICIO", pick({"2023-01-15", "2023-01-30", "2023-02-14"})},
                         {"VALOR", std::to_string(value)},
                         {"VLRSALDO", std::to_string(value - number(0, 3) * 100000)},
                         {"AMORTIZACION", pick({"15", "30", "16"})},
                         {"MODALIDAD", pick({"A", "V"})},
                         {"I", pick({"0", "12", "18.5"})},
                         {"DIASINTERES", pick({"15", "30"})},
                         {"CUOTA", std::to_string(number(1, 8) * 50000)},
                         {"FACTOR", pick({"0", "1"})},
                         {"TIPOANO", pick({"C", "J", "c", ""})},
                         {"FORMAPAGO", pick({"Q", "N"})}}});
        // The count is drawn once, in the loop's initialiser, and then counted down. Drawing it in
        // the condition would give a new limit on each turn.
        for (int m = number(0, 8); m > 0; --m) {
            Columns c = {{"EMPLEADO", "E1"},
                         {"N_PRESTAMO", loan},
                         {"FECHA", dates[number(0, 5)]},
                         {"CONCEPTO", pick({"K01", "K02", "I01"})},
                         {"VALOR", std::to_string(number(1, 60) * 1000)},
                         {"MARCA", pick({"X", "X", "Y", ""})},
                         {"TIPOMOV", pick({"C", "C", "I", "S", "M", "", "c"})},
                         {"VAL_POR", pick({"", "", "P"})},
                         {"VALOR_P", std::to_string(number(0, 9) * 500)}};
            // About one movement in four carries a paid amount. The others leave the column out of
            // the row altogether.
            if (number(0, 3) == 0) c.push_back({"VLRPAGADO", std::to_string(number(1, 50) * 1000)});
            rows.push_back({&host::kLib, c});
        }
        for (int p = number(0, 3); p > 0; --p) {
            rows.push_back({&host::kDcpt,
                            {{"CNSMSPS", loan},
                             {"VALOR", std::to_string(number(0, 5) * 1000000)},
                             {"FCH_TRAMITE", pick({"2022-01-01", "2023-01-01", ""})}}});
        }
        // Up to four deductions are drawn from 12 keys, six months by two periods, so a loan can
        // draw the same key twice. uniqueKeys removes the repeats before loading.
        for (int d = number(0, 4); d > 0; --d) {
            rows.push_back({&host::kPcd,
                            {{"TIPO_NOM", "Q"},
                             {"CLASE_NOM", "01"},
                             {"EMPLEADO", "E1"},
                             {"N_PRESTAMO", loan},
                             {"ANO", "2023"},
                             {"MES", std::to_string(number(1, 6))},
                             {"PERIODO", std::to_string(number(1, 2))},
                             {"VLRINTERES", std::to_string(number(0, 5) * 1000)},
                             {"VLRBRUTO", std::to_string(number(0, 3) * 40000)},
                             {"VLROTROS", "0"}}});
        }
    }
    return rows;
}

// Removes the key rows that repeat (a random deduction key drawn twice): the first stays.
std::vector<Row> uniqueKeys(std::vector<Row> rows) {
    std::vector<Row> out;
    std::set<std::string> seen;
    for (Row& r : rows) {
        if (r.layout == &host::kPcd) {
            // The key joins the columns other than the three amounts, as in Q|01|E1|P7|2023|3|2|.
            // The bar after each value keeps neighbouring values from running together, such as 1
            // and 12 against 11 and 2.
            std::string key;
            for (const auto& [c, v] : r.columns) {
                if (c != "VLRINTERES" && c != "VLRBRUTO" && c != "VLROTROS") key += v + "|";
            }
            // insert reports false for a key already seen. Which row stays depends on list order,
            // so this must run before the rows are reordered, or the databases could keep
            // different amounts.
            if (!seen.insert(key).second) continue;
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Projects loans P0 to P(loans - 1), each with a fresh host, state and event recorder so that
// nothing carries over. Status and warnings go into the text too, so a projection that fails must
// fail alike on each database.
std::string schedules(host::Database& db, int loans) {
    std::string out;
    for (int n = 0; n < loans; ++n) {
        host::ThreadHost host;
        host.db = &db;
        RecordingEvents events;
        EXPECT_TRUE(host.msp.setText(host::msp::EMPLEADO, "E1").ok());
        EXPECT_TRUE(host.msp.setText(host::msp::N_PRESTAMO, fmt::format("P{}", n)).ok());
        EXPECT_TRUE(db.read(host.msp).ok());
        // The class key comes from the loan record, so the loan must be read before the class.
        host.cmp.assignText(host::cmp::CLASE_PRE, host.msp.text(host::msp::CLASE_PRE));
        EXPECT_TRUE(db.read(host.cmp).ok());
        host.emp.assignText(host::emp::EMPLEADO, "E1");
        EXPECT_TRUE(db.read(host.emp).ok());
        host.tnm.assignText(host::tnm::TIPO_NOM, "Q");
        EXPECT_TRUE(db.read(host.tnm).ok());
        ScheduleState state;
        const Status s = projectInstallments(state, host, events);
        out += fmt::format("P{} {}\n{}", n, s.toString(), render(state.qli));
        for (const std::string& w : events.warnings) out += "warning " + w + "\n";
    }
    return out;
}

TEST(EnginesTest, RandomLoansGiveTheSameSchedulesWhateverTheStoredOrder) {
    constexpr int kLoans = 120;
    std::mt19937 rng(20240611);
    const std::vector<Row> rows = uniqueKeys(randomData(rng, kLoans));

    // Returns null when the database cannot be created and leaves the caller to decide between
    // failing and skipping. Master data and rows go in within one transaction, and a row that
    // fails is reported without stopping the rest.
    auto load = [&](Engine engine, const std::vector<Row>& order) -> std::unique_ptr<TestDatabase> {
        auto created = TestDatabase::create(engine);
        if (!created.ok()) return nullptr;
        host::Database& db = created.value()->db();
        EXPECT_TRUE(db.begin().ok());
        EXPECT_TRUE(insertMasterData(db).ok());
        for (const Row& r : order) {
            const Status s = insertRow(db, *r.layout, r.columns);
            EXPECT_TRUE(s.ok()) << s.toString();
        }
        EXPECT_TRUE(db.commit().ok());
        return std::move(created.value());
    };
    std::vector<Row> reversed(rows.rbegin(), rows.rend());
    std::vector<Row> shuffled = rows;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);

    auto lite = load(Engine::kSqlite, rows);
    auto liteShuffled = load(Engine::kSqlite, shuffled);
    ASSERT_TRUE(lite && liteShuffled);
    const std::string expected = schedules(lite->db(), kLoans);
    EXPECT_EQ(schedules(liteShuffled->db(), kLoans), expected) << "SQLite, rows shuffled";
    // These two checks guard against an empty comparison: equal texts would prove little if the
    // random data had produced no movement valued P and no marked row.
    EXPECT_NE(expected.find(" P "), std::string::npos) << "some rows are valued P";
    EXPECT_NE(expected.find(" !"), std::string::npos) << "some rows are marked";

    auto server = load(Engine::kPostgres, reversed);
    // The skip comes after the SQLite comparisons, so those have run even without a PostgreSQL
    // server.
    if (!server) GTEST_SKIP() << "PostgreSQL is not available";
    EXPECT_EQ(schedules(server->db(), kLoans), expected) << "PostgreSQL, rows reversed";
    auto serverShuffled = load(Engine::kPostgres, shuffled);
    ASSERT_TRUE(serverShuffled);
    EXPECT_EQ(schedules(serverShuffled->db(), kLoans), expected) << "PostgreSQL, rows shuffled";
}

}  // namespace
}  // namespace kolva::schedule::testing
