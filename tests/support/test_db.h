// Test databases for every engine, and fixture rows written by column name.
//
// A test that touches the database runs once per engine:
//
//   #include "support/test_db.h"
//   using kolva::test::EngineTest;
//
//   class LedgerTest : public EngineTest {};
//
//   TEST_P(LedgerTest, ReadsMovementsInDateOrder) {
//       KOLVA_ASSERT_OK(kolva::test::insert(db(), kolva::host::kLib,
//           {{"EMPLEADO", "E1"}, {"N_PRESTAMO", "P1"}, {"FECHA", "2024-01-15"},
//            {"VALOR", "250000"}, {"MARCA", "X"}}));
//       ...
//   }
//
//   INSTANTIATE_TEST_SUITE_P(Engines, LedgerTest, testing::ValuesIn(kolva::test::engines()),
//                            kolva::test::engineName);
//
// Each test gets a FRESH, EMPTY database holding the whole schema (createSchema):
//   SQLite      a new file in the temporary directory, removed when the test ends;
//   PostgreSQL  a new schema on the server named by $KOLVA_TEST_PG_URL (scripts/with-services.sh
//               sets it), first on the search path of the connection, dropped when the test
//               ends. Without $KOLVA_TEST_PG_URL the PostgreSQL runs are skipped (GTEST_SKIP)
//               with that reason.
// url() gives a --db value that reaches the same database from another process (for
// PostgreSQL the schema is set through the URI's options parameter).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/database.h"
#include "host/layouts.h"
#include "host/record.h"

namespace kolva::test {

enum class Engine { kSqlite, kPostgres };

// Both engines, always; runs on an engine that is not available skip with the reason.
std::vector<Engine> engines();
// For the fourth argument of INSTANTIATE_TEST_SUITE_P: "SQLite" or "PostgreSQL".
std::string engineName(const testing::TestParamInfo<Engine>& info);
void PrintTo(Engine engine, std::ostream* os);

// One fresh database; released (file removed, schema dropped) by the destructor.
class TestDatabase {
  public:
    // Creates a fresh database with the schema. Error: the engine is not available (Unavailable,
    // the message says why) or could not be set up.
    static Result<std::unique_ptr<TestDatabase>> create(Engine engine);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    host::Database& db() { return *db_; }
    const std::string& url() const { return url_; }
    Engine engine() const { return engine_; }

  private:
    TestDatabase() = default;
    Engine engine_ = Engine::kSqlite;
    std::unique_ptr<host::Database> db_;
    std::string url_;
    std::string path_;    // SQLite file
    std::string schema_;  // PostgreSQL schema
};

// Base fixture for parameterised tests over engines: SetUp creates the database (or skips).
class EngineTest : public testing::TestWithParam<Engine> {
  protected:
    void SetUp() override;
    void TearDown() override { database_.reset(); }
    host::Database& db() { return database_->db(); }
    const std::string& url() const { return database_->url(); }
    TestDatabase& database() { return *database_; }

  private:
    std::unique_ptr<TestDatabase> database_;
};

// A column and its value written as text: texts as they are, dates as "YYYY-MM-DD" ("" for no
// date), reals and longs as decimal numbers ("250000", "-1.5").
using Column = std::pair<std::string_view, std::string_view>;

// Builds a record of `layout` from `columns` (the others stay cleared: empty texts, no date, 0).
// Error (InvalidData): a column the layout lacks, a text too long for its field, a date that is
// not a real calendar date, a number that does not read whole.
Result<host::Record> makeRecord(const host::RecordLayout& layout,
                                std::initializer_list<Column> columns);

// makeRecord, then Database::insert.
Status insert(host::Database& db, const host::RecordLayout& layout,
              std::initializer_list<Column> columns);

// Sends `sql` through the pass-through; any failure (message and engine message) is returned.
Status exec(host::Database& db, std::string_view sql);

}  // namespace kolva::test

// Fails the test (and returns) unless the status is ok, showing the message.
#define KOLVA_ASSERT_OK(expr)                                                      \
    do {                                                                           \
        const ::kolva::Status kolva_assert_status_ = (expr);                       \
        ASSERT_TRUE(kolva_assert_status_.ok()) << kolva_assert_status_.toString(); \
    } while (0)
#define KOLVA_EXPECT_OK(expr)                                                      \
    do {                                                                           \
        const ::kolva::Status kolva_expect_status_ = (expr);                       \
        EXPECT_TRUE(kolva_expect_status_.ok()) << kolva_expect_status_.toString(); \
    } while (0)
