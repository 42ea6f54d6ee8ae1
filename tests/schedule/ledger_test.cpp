// The ledger read from real databases: the statement as sent, the end at a row of another loan,
// bad data, and the stop message of a failed statement.

#include <fmt/format.h>

#include <algorithm>

#include "host/routines.h"
#include "schedule/host_source.h"
#include "schedule_fixture.h"

namespace kolva::schedule::testing {
namespace {

using kolva::test::engineName;
using kolva::test::engines;

// Reads the ledger with real statements on each engine under test and applies it without
// projecting installments. A recording database keeps the statements sent and can rewrite them, so
// a test can check the exact text or change which rows come back. scan loads the master records,
// clears the state and goes on to scanLoaded, which relies on the loan already being in the host's
// buffers. The test of failed statements runs the whole projection instead, on databases of its
// own, because it drops tables.
class LedgerTest : public ScheduleTest {
  protected:
    Status scan() {
        KOLVA_RETURN_IF_ERROR(loadMasterRecords());
        state_ = ScheduleState{};
        return scanLoaded();
    }
    // The ledger of the loan in the buffers, read and applied.
    Status scanLoaded() {
        const LoanTerms terms = readLoanTerms(host_);
        HostSource source(host_, events_, state_);
        std::vector<Movement> movements;
        // The whole ledger is read before any of it is applied. An error in a fetched row returns
        // here, before applyLedger has added a row to the state.
        KOLVA_RETURN_IF_ERROR(source.ledger(movements));
        Build b{state_, source, terms, events_, {}, {}, {}, {}, {}, nullptr};
        return applyLedger(b, std::move(movements));
    }
};

TEST_P(LedgerTest, AQueryTextAsSentAndQuotesInKeysAsData) {
    KOLVA_ASSERT_OK(exec(db(), "UPDATE EMP SET EMPLEADO = 'O''N 1'"));
    KOLVA_ASSERT_OK(insertLoan({{"EMPLEADO", "O'N 1"}}));
    KOLVA_ASSERT_OK(insertRow(db(), host::kLib,
                              {{"EMPLEADO", "O'N 1"},
                               {"N_PRESTAMO", "P1"},
                               {"FECHA", "2023-01-10"},
                               {"VALOR", "5000"},
                               {"MARCA", "X"}}));
    // The loan is read by hand under its quoted key and scanLoaded is called directly, so the
    // fixture's loading of master records plays no part.
    host_.msp.clear();
    KOLVA_ASSERT_OK(host_.msp.setText(host::msp::EMPLEADO, "O'N 1"));
    KOLVA_ASSERT_OK(host_.msp.setText(host::msp::N_PRESTAMO, "P1"));
    KOLVA_ASSERT_OK(db().read(host_.msp));
    KOLVA_ASSERT_OK(scanLoaded());
    ASSERT_EQ(recorder_->statements.size(), 1u);
    // The comparison is exact, double spaces included. The quote in the key is doubled, as SQL
    // requires within a literal. The query sorts by date alone, so the order within a date is
    // settled after the rows are read.
    const std::string expected =
        "Select * from LIB  WHERE  LIB.EMPLEADO = 'O''N 1' AND  LIB.N_PRESTAMO = 'P1' ORDER BY "
        "LIB.FECHA";
    EXPECT_EQ(recorder_->statements[0], expected);
    EXPECT_EQ(state_.statement, expected) << "the statement buffer keeps the query";
    EXPECT_EQ(state_.qli.count(), 1u);
}

TEST_P(LedgerTest, ARowOfAnotherLoanEndsTheScan) {
    // The query asks for one loan; the scan does not rely on it. Here the filter is taken out of
    // the statement so that rows of another loan come back between this loan's rows.
    KOLVA_ASSERT_OK(insertLoan());
    KOLVA_ASSERT_OK(insertLedger({{"FECHA", "2023-01-10"}, {"VALOR", "1"}, {"MARCA", "X"}}));
    KOLVA_ASSERT_OK(insertRow(db(), host::kLib,
                              {{"EMPLEADO", "E1"},
                               {"N_PRESTAMO", "P2"},
                               {"FECHA", "2023-01-11"},
                               {"VALOR", "2"},
                               {"MARCA", "X"}}));
    // This row belongs to the loan again but comes after the row of P2, so it must not be reached.
    // Had the scan merely skipped P2, the sum would be 1 + 3 = 4.
    KOLVA_ASSERT_OK(insertLedger({{"FECHA", "2023-01-12"}, {"VALOR", "3"}, {"MARCA", "X"}}));
    // rfind with position 0 tests for a prefix, so the ledger query is replaced and other
    // statements pass unchanged.
    recorder_->rewrite = [](const std::string& sql) {
        return sql.rfind("Select * from LIB", 0) == 0
                   ? std::string("SELECT * FROM LIB ORDER BY FECHA")
                   : sql;
    };
    KOLVA_ASSERT_OK(scan());
    EXPECT_EQ(render(state_.qli), "2023-01-10 k=1 i=0 s=0 saldo=0\n");
    EXPECT_EQ(state_.var.abonospend, 1);
    EXPECT_EQ(events_.advances["Buscando Libranza"], 2) << "the row that ends the scan counts";
}

TEST_P(LedgerTest, BadDataInAFetchedRowIsAnErrorAndNothingIsShown) {
    KOLVA_ASSERT_OK(insertLoan());
    KOLVA_ASSERT_OK(insertLedger({{"FECHA", "2023-01-10"}, {"VALOR", "1"}, {"MARCA", "X"}}));
    // An infinite amount: both engines store one, no record field takes it.
    KOLVA_ASSERT_OK(exec(db(), GetParam() == kolva::test::Engine::kPostgres
                                   ? "UPDATE LIB SET VALOR = 'Infinity'"
                                   : "UPDATE LIB SET VALOR = 9e999"));
    const Status s = scan();
    EXPECT_EQ(s.code(), StatusCode::kInvalidData) << s.toString();
    EXPECT_NE(s.message().find("VALOR"), std::string::npos) << s.toString();
    // The stop message belongs to failed statements. Bad data comes back as a status and shows
    // nothing.
    EXPECT_TRUE(events_.stops.empty());
}

TEST_P(LedgerTest, AnAmountBeyondElevenDigitsIsAnError) {
    KOLVA_ASSERT_OK(insertLoan());
    // The amount has twelve digits, one more than the field holds. The error names both table and
    // column.
    KOLVA_ASSERT_OK(
        insertLedger({{"FECHA", "2023-01-10"}, {"VALOR", "123456789012"}, {"MARCA", "X"}}));
    const Status s = scan();
    EXPECT_EQ(s.code(), StatusCode::kInvalidData) << s.toString();
    EXPECT_NE(s.message().find("LIB.VALOR"), std::string::npos) << s.toString();
}

// A failed statement shows the stop message; going on continues without its rows, ending
// returns EndRequested.
TEST_P(LedgerTest, FailedStatementsShowTheStopMessage) {
    // Dropping the table makes its query fail. The ledger comes before the projection, so ending
    // there leaves 0 rows. The first installment needs no period, so ending at the period query
    // leaves 1 row, and going on gives the full 4.
    const struct {
        const char* table;
        bool goOn;
        const char* separator;
        bool clipboard;
        StatusCode code;
        std::size_t rows;
        const char* why;
    } cases[] = {
        {"LIB", true, " LIB  ", true, StatusCode::kOk, 4,
         "ledger query, go on: statement on the clipboard, projection without ledger rows"},
        {"LIB", false, " LIB  ", false, StatusCode::kEndRequested, 0, "ledger query, end"},
        {"CPR", true, " ", false, StatusCode::kOk, 4,
         "period query, go on: shown once, installments without periods"},
        {"CPR", false, " ", false, StatusCode::kEndRequested, 1,
         "period query, end: after the first installment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case gets its own database, since a dropped table would be missing from the next
        // case.
        auto fresh = kolva::test::TestDatabase::create(GetParam());
        KOLVA_ASSERT_OK(fresh.status());
        host::Database& d = fresh.value()->db();
        KOLVA_ASSERT_OK(insertMasterData(d));
        KOLVA_ASSERT_OK(insertRow(d, host::kMsp, defaultLoan()));
        KOLVA_ASSERT_OK(exec(d, std::string("DROP TABLE ") + c.table));
        RecordingDatabase recorder(d);
        host_.db = &recorder;
        events_ = RecordingEvents{};
        events_.goOn = c.goOn;
        KOLVA_ASSERT_OK(loadMasterRecords());
        state_ = ScheduleState{};
        const Status s = projectInstallments(state_, host_, events_);
        // The recorder is local to this turn of the loop, so the host must point back to the
        // fixture's recorder before the local one is destroyed.
        host_.db = recorder_.get();
        EXPECT_EQ(s.code(), c.code) << s.toString();
        // One failure, even when the projection goes on: later installments also need periods, but
        // the failed query is not sent again.
        ASSERT_EQ(recorder.failures.size(), 1u);
        const Status& failed = recorder.failures[0];
        EXPECT_FALSE(failed.driverMessage().empty());
        ASSERT_EQ(events_.stops.size(), 1u);
        EXPECT_EQ(events_.stops[0], failed.message() + c.separator + failed.driverMessage());
        if (c.clipboard) {
            ASSERT_EQ(events_.clipboard.size(), 1u);
            // The ledger query is the first statement of the projection, so it is the one found on
            // the clipboard.
            EXPECT_EQ(events_.clipboard[0], recorder.statements[0]);
        } else {
            EXPECT_TRUE(events_.clipboard.empty());
        }
        EXPECT_EQ(state_.qli.count(), c.rows);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, LedgerTest, ::testing::ValuesIn(engines()), engineName);

}  // namespace
}  // namespace kolva::schedule::testing
