// The schedule over real databases, end to end: the statements sent and how often, the progress,
// the property value chosen on each engine, and one whole schedule the same on every engine.

#include <fmt/format.h>

#include <array>

#include "host/date.h"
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
              " SELECT VALOR, FCH_TRAMITE FROM DCPT  WHERE CNSMSPS = 'P1' AND VALOR > 0 ORDER BY "
              "FCH_TRAMITE DESC ");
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
    const std::string everyPass = render(state_.qli);
    const int passes = events_.advances["Generando Compromisos"];
    const int periodQueries = recorder_->sent("SELECT * FROM CPR");
    const int propertyQueries = recorder_->sent(" SELECT VALOR, FCH_TRAMITE FROM DCPT");
    const int pcdReads = recorder_->reads["PCD"];

    recorder_->statements.clear();
    recorder_->reads.clear();
    recorder_->queries.clear();
    KOLVA_ASSERT_OK(build());
    EXPECT_EQ(render(state_.qli), everyPass);
    EXPECT_GT(state_.qli.count(), 10u);
    // Deductions of three periods were used: their capital shows as installments.
    EXPECT_NE(everyPass.find("k=149000"), std::string::npos) << everyPass;
    EXPECT_NE(everyPass.find("k=90000"), std::string::npos) << everyPass;
    EXPECT_NE(everyPass.find("k=100000"), std::string::npos) << everyPass;

    EXPECT_EQ(periodQueries, passes - 1) << "one per installment when sent every pass";
    EXPECT_GT(propertyQueries, 10);
    EXPECT_EQ(recorder_->sent("SELECT * FROM CPR"), 1);
    EXPECT_EQ(recorder_->sent(" SELECT VALOR, FCH_TRAMITE FROM DCPT"), 1);
    EXPECT_GT(pcdReads, 5) << "one keyed read per installment in a period, sent every pass";
    EXPECT_EQ(recorder_->reads["PCD"], 0) << "the deductions read in one statement";
    EXPECT_EQ(recorder_->statements.size(), 3u) << "ledger, property value, periods";
    ASSERT_EQ(recorder_->queries.size(), 3u) << "the two insurance factors, the deductions";
    EXPECT_EQ(recorder_->queries[2],
              "SELECT * FROM PCD WHERE TIPO_NOM = ? AND CLASE_NOM = ? AND EMPLEADO = ? AND "
              "N_PRESTAMO = ?");
    EXPECT_EQ(recorder_->statements[2],
              "SELECT * FROM CPR  WHERE  CPR.TIPO_NOM = 'Q' AND  CPR.CLASE_NOM = '01' AND  "
              "CPR.Ano >= '0' ORDER BY CPR.MES,CPR.PERIODO");
}

// A schedule with a ledger row, interest, insurance and an extra payment; the same on every
// engine.
TEST_P(ProjectionTest, AWholeScheduleIsTheSameOnEveryEngine) {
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
    EXPECT_EQ(render(state_.qli),
              "2023-01-10 k=1200 i=0 s=0 saldo=0 P K,1\n"
              "2023-01-15 k=390000 i=10000 s=583 saldo=605000 !\n"
              "2023-01-30 k=393950 i=6050 s=583 saldo=211050\n"
              "2023-02-15 k=211050 i=2111 s=583 saldo=0\n");
}

// SQLite: the reads of a build take the database's locks once, inside one read transaction; a
// transaction the caller holds is left to the caller. PostgreSQL: none (a failed statement inside
// one would make every later statement fail).
TEST_P(ProjectionTest, ABuildReadsInsideOneReadTransaction) {
    const bool sqlite = GetParam() == kolva::test::Engine::kSqlite;
    insertPeriods();
    insertFactors("1", "2");
    insertDeduction(2023, 1, 2, 0, 100000, 0);
    KOLVA_ASSERT_OK(insertLoan({{"CLASE_PRE", "SEG"}, {"FACTOR", "1"}}));
    KOLVA_ASSERT_OK(loadMasterRecords());
    recorder_->calls.clear();
    state_ = ScheduleState{};
    KOLVA_ASSERT_OK(projectInstallments(state_, host_, events_));
    ASSERT_GT(recorder_->calls.size(), 5u);
    EXPECT_EQ(recorder_->calls.front(), sqlite ? "beginRead" : "beginRead: none");
    EXPECT_EQ(std::count(recorder_->calls.begin(), recorder_->calls.end(), "beginRead"),
              sqlite ? 1 : 0);
    EXPECT_EQ(std::count(recorder_->calls.begin(), recorder_->calls.end(), "endRead"),
              sqlite ? 1 : 0);
    if (sqlite) {
        EXPECT_EQ(recorder_->calls.back(), "endRead");
    }
    // Written and read again after the build: the transaction has ended.
    KOLVA_ASSERT_OK(exec(db(), "UPDATE MSP SET CUOTA = 500000"));

    KOLVA_ASSERT_OK(db().begin());
    recorder_->calls.clear();
    state_ = ScheduleState{};
    KOLVA_ASSERT_OK(projectInstallments(state_, host_, events_));
    EXPECT_EQ(recorder_->calls.front(), "beginRead: none");
    KOLVA_EXPECT_OK(db().commit());
}

// A deduction row that does not fit its record is reported when a lookup reaches it, and only
// then, whether the deductions are read one by one or all at once; the PCD buffer is left as a
// keyed read leaves it.
TEST_P(ProjectionTest, ABadDeductionIsReportedWhenALookupReachesIt) {
    insertPeriods();
    insertDeduction(2023, 1, 2, 0, 100000, 0);
    insertDeduction(2023, 4, 1, 0, 100000, 0);  // bad below
    const std::string infinite =
        GetParam() == kolva::test::Engine::kPostgres ? "'Infinity'" : "9e999";
    KOLVA_ASSERT_OK(exec(db(), "UPDATE PCD SET VLRINTERES = " + infinite + " WHERE MES = '4'"));
    const struct {
        const char* valor;
        bool reaches;
        const char* why;
    } cases[] = {
        {"500000", false, "paid off in February: the bad April row is never looked up"},
        {"5000000", true, "April is reached: the bad row is the error, naming its key"},
    };
    for (const auto& c : cases) {
        for (bool keyed : {true, false}) {
            SCOPED_TRACE(std::string(c.why) + (keyed ? ", keyed reads" : ", one statement"));
            KOLVA_ASSERT_OK(exec(db(), "DELETE FROM MSP"));
            KOLVA_ASSERT_OK(insertLoan({{"VALOR", c.valor}, {"VLRSALDO", c.valor}}));
            const Status s = build({.resendEveryPass = keyed});
            if (!c.reaches) {
                KOLVA_EXPECT_OK(s);
                EXPECT_EQ(render(state_.qli),
                          "2023-01-15 k=250000 i=0 s=0 saldo=250000\n"
                          "2023-01-30 k=100000 i=0 s=0 saldo=150000\n"
                          "2023-02-15 k=150000 i=0 s=0 saldo=0\n");
                // The last lookup (2 March, before the move to 28 February) found nothing: the
                // buffer holds its key.
                EXPECT_EQ(host::rtrim(host_.pcd.text(host::pcd::MES)), "3");
                EXPECT_EQ(host_.pcd.real(host::pcd::VLRBRUTO), 0);
            } else {
                EXPECT_EQ(s.code(), StatusCode::kInvalidData) << s.toString();
                EXPECT_NE(s.message().find("VLRINTERES"), std::string::npos) << s.toString();
                EXPECT_NE(s.message().find("MES=4"), std::string::npos) << s.toString();
            }
        }
    }
}

// The property value is the most recent positive one, an undated row older than every dated one,
// ties by the highest value, whatever order the rows were stored in, on every engine.
TEST_P(ProjectionTest, ThePropertyValueIsChosenAlikeOnEveryEngine) {
    insertFactors("0", "12");
    const struct {
        std::vector<std::pair<const char*, const char*>> values;  // value, date ("" none)
        std::int64_t insurance;
        const char* why;
    } cases[] = {
        {{{"3000000", "2023-01-01"}, {"6000000", ""}}, 3000, "undated is older than dated"},
        {{{"6000000", ""}, {"3000000", "2023-01-01"}}, 3000, "stored the other way round"},
        {{{"3000000", "2023-01-01"}, {"9000000", "2023-01-01"}, {"6000000", "2023-01-01"}},
         9000,
         "one date: the highest"},
        {{{"6000000", ""}, {"9000000", ""}, {"3000000", ""}}, 9000, "undated only: the highest"},
        {{{"9000000", "2022-12-31"}, {"3000000", "2023-01-01"}, {"0", "2024-01-01"}},
         3000,
         "the most recent positive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        for (const char* table : {"MSP", "DCPT"}) {
            KOLVA_ASSERT_OK(exec(db(), std::string("DELETE FROM ") + table));
        }
        for (const auto& [value, date] : c.values) {
            if (*date == '\0') {
                KOLVA_ASSERT_OK(
                    insertRow(db(), host::kDcpt, {{"CNSMSPS", "P1"}, {"VALOR", value}}));
            } else {
                insertPropertyValue("P1", value, date);
            }
        }
        KOLVA_ASSERT_OK(insertLoan({{"CLASE_PRE", "SEG"},
                                    {"FACTOR", "1"},
                                    {"VALOR", "1000000"},
                                    {"VLRSALDO", "1000000"},
                                    {"CUOTA", "1000000"}}));
        KOLVA_ASSERT_OK(build());
        ASSERT_EQ(state_.qli.count(), 1u);
        EXPECT_EQ(state_.qli.at(1)->v_s.units(), c.insurance);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ProjectionTest, ::testing::ValuesIn(engines()), engineName);

}  // namespace
}  // namespace kolva::schedule::testing
