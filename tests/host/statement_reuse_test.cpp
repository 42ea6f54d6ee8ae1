// Statements that a connection prepares once per text and reuses: the same rows and errors as a
// statement prepared afresh, whatever happened to the tables or the connection in between.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "host/database.h"
#include "host/date.h"
#include "host/layouts.h"
#include "host/statement_cache.h"
#include "support/test_db.h"

namespace kolva::host {
namespace {

using test::Engine;
using test::EngineTest;
using test::insert;

const std::string kLedger =
    "SELECT * FROM LIB WHERE EMPLEADO = ? AND N_PRESTAMO = ? ORDER BY FECHA";

// Every row of a cursor, one "EMPLEADO|N_PRESTAMO|FECHA|VALOR" line each, or the error.
std::string ledgerLines(Cursor& rows) {
    std::string out;
    Record lib(kLib);
    for (Status s = rows.fetch(lib); !s.isNotFound(); s = rows.fetch(lib)) {
        if (!s.ok()) return out + "error: " + s.toString();
        out += std::string{lib.text(lib::EMPLEADO)} + "|" + std::string{lib.text(lib::N_PRESTAMO)} +
               "|" + isoFromDay(lib.day(lib::FECHA)) + "|" +
               std::to_string(static_cast<long long>(lib.real(lib::VALOR))) + "\n";
    }
    return out;
}

std::string ledgerOf(Database& db, std::string_view employee, std::string_view loan) {
    const std::string params[] = {std::string{employee}, std::string{loan}};
    Status sent;
    std::unique_ptr<Cursor> rows = db.query(kLedger, params, sent);
    if (!sent.ok()) return "error: " + sent.toString();
    return ledgerLines(*rows);
}

// The first column of each row of `sql`, or the error as it is reported.
std::string firstColumn(Database& db, const std::string& sql, std::span<const std::string> params) {
    Status sent;
    std::unique_ptr<Cursor> rows = db.query(sql, params, sent);
    if (!sent.ok()) return "error: " + sent.toString();
    std::string out;
    Record wdum(kWdum);
    for (Status s = rows->fetch(wdum); !s.isNotFound(); s = rows->fetch(wdum)) {
        if (!s.ok()) return out + "error: " + s.toString();
        out += std::string{wdum.text(wdum::VALUE)} + ";";
    }
    return out;
}

class StatementReuseTest : public EngineTest {
  protected:
    bool postgres() const { return GetParam() == Engine::kPostgres; }

    // A connection of its own to the same database, for what a statement prepared on it for the
    // first time gives.
    std::unique_ptr<Database> fresh() {
        Result<std::unique_ptr<Database>> db = openDatabase(url());
        EXPECT_TRUE(db.ok()) << db.status().toString();
        return db.ok() ? std::move(db.value()) : nullptr;
    }

    void addLedger() {
        for (const auto& [employee, loan, date, value] :
             std::vector<std::tuple<const char*, const char*, const char*, const char*>>{
                 {"E1", "P1", "2024-01-15", "100"},
                 {"E1", "P1", "2024-02-15", "101"},
                 {"E1", "P2", "2024-01-20", "200"},
                 {"E2", "P1", "2024-03-01", "300"},
                 {"E2", "P1", "2024-03-02", "301"},
                 {"E2", "P1", "2024-03-03", "302"}}) {
            ASSERT_TRUE(insert(db(), kLib,
                               {{"EMPLEADO", employee},
                                {"N_PRESTAMO", loan},
                                {"FECHA", date},
                                {"VALOR", value},
                                {"MARCA", "X"}})
                            .ok());
        }
    }
};

// Loan after loan on one connection, as a batch reads them: each loan's rows are its own, the
// same as a new connection gives, also for a loan with no rows and one read again.
TEST_P(StatementReuseTest, LoanAfterLoanTheRowsOfAFreshStatement) {
    addLedger();
    std::unique_ptr<Database> other = fresh();
    ASSERT_TRUE(other);
    const std::vector<std::pair<std::string, std::string>> loans = {
        {"E1", "P1"}, {"E2", "P1"}, {"E9", "P9"}, {"E1", "P2"}, {"E1", "P1"}, {"E2", "P1"}};
    for (const auto& [employee, loan] : loans) {
        SCOPED_TRACE(employee + " " + loan);
        std::unique_ptr<Database> once = fresh();
        ASSERT_TRUE(once);
        const std::string expected = ledgerOf(*once, employee, loan);
        EXPECT_EQ(ledgerOf(db(), employee, loan), expected);
        EXPECT_EQ(ledgerOf(*other, employee, loan), expected);
    }
    EXPECT_EQ(ledgerOf(db(), "E2", "P1"),
              "E2|P1|2024-03-01|300\nE2|P1|2024-03-02|301\nE2|P1|2024-03-03|302\n");
    // Inside a transaction too.
    KOLVA_ASSERT_OK(db().begin());
    EXPECT_EQ(ledgerOf(db(), "E1", "P1"), "E1|P1|2024-01-15|100\nE1|P1|2024-02-15|101\n");
    KOLVA_ASSERT_OK(db().rollback());
}

// A cursor still reading when the same text is sent again: both give their own rows, and the
// text is reused once both are done.
TEST_P(StatementReuseTest, TwoCursorsOfOneTextAtOnce) {
    addLedger();
    const std::string e2[] = {"E2", "P1"}, e1[] = {"E1", "P1"};
    Status sent;
    std::unique_ptr<Cursor> first = db().query(kLedger, e2, sent);
    KOLVA_ASSERT_OK(sent);
    Record lib(kLib);
    KOLVA_ASSERT_OK(first->fetch(lib));
    EXPECT_EQ(lib.real(lib::VALOR), 300);
    EXPECT_EQ(ledgerOf(db(), "E1", "P1"), "E1|P1|2024-01-15|100\nE1|P1|2024-02-15|101\n");
    std::unique_ptr<Cursor> second = db().query(kLedger, e1, sent);
    KOLVA_ASSERT_OK(sent);
    EXPECT_EQ(ledgerLines(*first), "E2|P1|2024-03-02|301\nE2|P1|2024-03-03|302\n");
    EXPECT_EQ(ledgerLines(*second), "E1|P1|2024-01-15|100\nE1|P1|2024-02-15|101\n");
    first.reset();
    second.reset();
    EXPECT_EQ(ledgerOf(db(), "E2", "P1"),
              "E2|P1|2024-03-01|300\nE2|P1|2024-03-02|301\nE2|P1|2024-03-03|302\n");
}

// A reused statement refuses what a fresh one refuses, with the same words, and works again
// afterwards.
TEST_P(StatementReuseTest, ErrorsAsAFreshStatementGivesThem) {
    const std::string sql = "SELECT ? || ?";
    const std::string two[] = {"a", "b"}, one[] = {"a"};
    std::unique_ptr<Database> once = fresh();
    ASSERT_TRUE(once);
    EXPECT_EQ(firstColumn(db(), sql, two), "ab;");
    const std::string refused = firstColumn(db(), sql, one);
    EXPECT_EQ(refused.rfind("error: ", 0), 0u) << refused;
    EXPECT_EQ(refused, firstColumn(*once, sql, one));
    EXPECT_EQ(firstColumn(db(), sql, two), "ab;");

    const std::string missing = "SELECT VALOR FROM NO_SUCH_TABLE WHERE VARIABLE = ?";
    for (int i = 0; i < 2; ++i) {
        const std::string failed = firstColumn(db(), missing, one);
        EXPECT_EQ(failed.rfind("error: ", 0), 0u) << failed;
        EXPECT_EQ(failed, firstColumn(*once, missing, one)) << "time " << i;
    }
}

// The table under a kept statement changes from another connection: a column added, the table
// dropped (the error a fresh statement gives), then made again with its columns in another order.
TEST_P(StatementReuseTest, ATableChangedUnderTheStatement) {
    std::unique_ptr<Database> admin = fresh();
    ASSERT_TRUE(admin);
    KOLVA_ASSERT_OK(test::exec(*admin, "CREATE TABLE T_REUSE (A VARCHAR(10), B VARCHAR(10))"));
    KOLVA_ASSERT_OK(test::exec(*admin, "INSERT INTO T_REUSE VALUES ('a1', 'b1')"));
    const std::string sql = "SELECT * FROM T_REUSE WHERE A = ?";
    const std::string a1[] = {"a1"};
    EXPECT_EQ(firstColumn(db(), sql, a1), "a1;");
    EXPECT_EQ(firstColumn(db(), sql, a1), "a1;");

    KOLVA_ASSERT_OK(test::exec(*admin, "ALTER TABLE T_REUSE ADD COLUMN C VARCHAR(10)"));
    EXPECT_EQ(firstColumn(db(), sql, a1), "a1;") << "a column added";
    EXPECT_EQ(firstColumn(db(), sql, a1), "a1;");

    KOLVA_ASSERT_OK(test::exec(*admin, "DROP TABLE T_REUSE"));
    std::unique_ptr<Database> once = fresh();
    ASSERT_TRUE(once);
    const std::string gone = firstColumn(*once, sql, a1);
    EXPECT_EQ(gone.rfind("error: ", 0), 0u) << gone;
    EXPECT_EQ(firstColumn(db(), sql, a1), gone) << "the table dropped";

    KOLVA_ASSERT_OK(test::exec(*admin, "CREATE TABLE T_REUSE (B VARCHAR(10), A VARCHAR(10))"));
    KOLVA_ASSERT_OK(test::exec(*admin, "INSERT INTO T_REUSE VALUES ('b2', 'a1')"));
    EXPECT_EQ(firstColumn(db(), sql, a1), "b2;") << "made again, B first";
    EXPECT_EQ(firstColumn(db(), sql, a1), "b2;");
}

// The server forgets the connection's statements (DEALLOCATE ALL, as a pooler may): each is
// prepared again. A connection the server ends takes its statements with it; a new connection
// to the same database prepares its own.
TEST_P(StatementReuseTest, AForgottenStatementAndALostConnection) {
    if (!postgres()) GTEST_SKIP() << "an embedded engine forgets nothing and loses no connection";
    addLedger();
    const std::string expected = "E1|P1|2024-01-15|100\nE1|P1|2024-02-15|101\n";
    EXPECT_EQ(ledgerOf(db(), "E1", "P1"), expected);
    KOLVA_ASSERT_OK(test::exec(db(), "DEALLOCATE ALL"));
    EXPECT_EQ(ledgerOf(db(), "E1", "P1"), expected);

    const std::vector<std::string> none;
    const std::string pid = firstColumn(db(), "SELECT pg_backend_pid()", none);
    ASSERT_FALSE(pid.empty());
    std::unique_ptr<Database> admin = fresh();
    ASSERT_TRUE(admin);
    KOLVA_ASSERT_OK(
        test::exec(*admin, "SELECT pg_terminate_backend(" + pid.substr(0, pid.size() - 1) + ")"));
    const std::string lost = ledgerOf(db(), "E1", "P1");
    EXPECT_EQ(lost.rfind("error: ", 0), 0u) << lost;
    EXPECT_TRUE(db().connectionLost());

    std::unique_ptr<Database> again = fresh();
    ASSERT_TRUE(again);
    EXPECT_EQ(ledgerOf(*again, "E1", "P1"), expected);
    EXPECT_EQ(ledgerOf(*again, "E2", "P1"),
              "E2|P1|2024-03-01|300\nE2|P1|2024-03-02|301\nE2|P1|2024-03-03|302\n");
}

// More texts than a connection keeps: the server holds no more of them than that, and a text
// given up is prepared again when it comes back.
TEST_P(StatementReuseTest, ABoundedNumberOfTexts) {
    const std::string one[] = {"x"};
    const std::size_t texts = detail::kKeptStatementTexts + 20;
    for (std::size_t i = 0; i < texts; ++i) {
        EXPECT_EQ(firstColumn(db(), "SELECT ? || '" + std::to_string(i) + "'", one),
                  "x" + std::to_string(i) + ";");
    }
    EXPECT_EQ(firstColumn(db(), "SELECT ? || '0'", one), "x0;");
    if (!postgres()) return;
    const std::vector<std::string> none;
    EXPECT_EQ(
        firstColumn(db(), "SELECT count(*) FROM pg_prepared_statements WHERE name LIKE 'kolva_s%'",
                    none),
        std::to_string(detail::kKeptStatementTexts) + ";");
}

INSTANTIATE_TEST_SUITE_P(Engines, StatementReuseTest, testing::ValuesIn(test::engines()),
                         test::engineName);

TEST(StatementCache, GivesUpTheLeastRecentlyUsed) {
    detail::StatementCache<int> cache(2);
    std::vector<int> evicted;
    auto note = [&](int v) { evicted.push_back(v); };
    cache.add("a", 1, note);
    cache.add("b", 2, note);
    ASSERT_NE(cache.find("a"), nullptr);  // "a" used last: "b" goes first
    cache.add("c", 3, note);
    EXPECT_EQ(evicted, std::vector<int>{2});
    EXPECT_EQ(cache.find("b"), nullptr);
    EXPECT_EQ(*cache.find("a"), 1);
    EXPECT_EQ(*cache.find("c"), 3);
    cache.add("d", 4, note);
    EXPECT_EQ(evicted, (std::vector<int>{2, 1}));
    cache.erase("c");
    EXPECT_EQ(cache.find("c"), nullptr);
    EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace kolva::host
