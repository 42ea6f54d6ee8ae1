// The printing routine: totals as picture texts, the loan block, the opening line, the schedule
// lines with their concept descriptions, the totals line and the progress.
#include "report/statement.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include "fixture.h"
#include "support/test_db.h"

namespace kolva::report {
namespace {

using testing_fixture::Loan;
using testing_fixture::Row;

// Prints one loan's statement in the constructor, so that a test reads finished pages, the
// variables as the routine left them, and the progress texts. The print status is stored and not
// checked, so a test that relies on success must assert it.
struct Printing {
    Report report;
    ReportVariables rpt;
    std::int32_t idx = 0;
    std::vector<std::string> progress;
    Status status;

    explicit Printing(Loan& loan) {
        EXPECT_TRUE(report.open().ok());
        status = printStatement(report, loan.sources(), loan.qli, rpt, idx, loan.lookup(),
                                [this](std::string_view t) { progress.emplace_back(t); });
        // Runs even when printing failed, since the status above is only kept.
        EXPECT_TRUE(report.finish().ok());
    }

    // The schedule lines as "number|date|capital|interest|installment|balance|insurance|paid|
    // concept|description", in print order.
    std::vector<std::string> lines() const {
        // Texts are grouped by page first, because vertical positions start again on a new page,
        // and then by the top of their box, which the controls of one schedule line share. The
        // ordered map then yields the lines from top to bottom.
        std::vector<std::string> out;
        for (const Page& page : report.document().pages) {
            std::map<int, std::map<int, std::string>> byY;  // boxY -> control -> text
            for (const PlacedText& t : page.texts) {
                if (t.control >= 47 && t.control <= 56) byY[t.boxY][t.control] = t.text;
            }
            for (auto& [y, controls] : byY) {
                // Indexing the map creates an empty string for a control that was not placed, so
                // every line has ten fields and a blank one still keeps its bars. Control 48, the
                // line number, is put ahead of 47, the date.
                std::string line = controls[48];
                for (int c : {47, 49, 50, 51, 52, 53, 54, 55, 56}) line += "|" + controls[c];
                out.push_back(line);
            }
        }
        return out;
    }

    // Returns the first match in page order, so a control repeated on later pages is seen once. A
    // control that was not placed gives "", the same as one placed with an empty text.
    std::string control(int number) const {
        for (const Page& page : report.document().pages) {
            for (const PlacedText& t : page.texts) {
                if (t.control == number) return t.text;
            }
        }
        return "";
    }
};

TEST(Statement, PrintsTheOpeningLineThenOneLinePerRowWithTotals) {
    Loan loan;
    // The fields are day number, capital, interest, insurance, balance, concept, the P mark and
    // the paid mark; trailing ones may be left out. Day 80010 is ten days after 80000, 09.01.2020,
    // hence 19.01.2020.
    loan.add({80010, 50000, 1800, 350, 1150000, "", "", "!"});
    loan.add({80025, 50000, 1725, 350, 1100000});
    loan.add({80025, 0, 0, 0, 0, "0101", "", ""});  // a ledger row of the same date
    loan.add({80040, 50000, 1650, 350, 1050000});
    Printing run(loan);
    ASSERT_TRUE(run.status.ok()) << run.status.message();
    const std::vector<std::string> expected = {
        "000|||||1,200,000||||",
        "001|19.01.2020|50,000|1,800|51,800|1,150,000|350|!||",
        "002|03.02.2020|50,000|1,725|51,725|1,100,000|350|||",
        "003|03.02.2020|||||||0101|DESCUENTO LIBRANZA Q",
        "004|18.02.2020|50,000|1,650|51,650|1,050,000|350|||",
    };
    EXPECT_EQ(run.lines(), expected);
    // Capital is 3 x 50,000 = 150,000 and interest 1,800 + 1,725 + 1,650 = 5,175, together
    // 155,175. Insurance of 3 x 350 = 1,050 brings the amount to pay to 156,225. The ledger row
    // adds nothing.
    EXPECT_EQ(run.control(60), "150,000") << "RPT:V_KT";
    EXPECT_EQ(run.control(61), "5,175") << "RPT:V_IT";
    EXPECT_EQ(run.control(59), "155,175") << "RPT:VTOTAL";
    EXPECT_EQ(run.control(62), "1,050") << "RPT:V_ST";
    EXPECT_EQ(run.control(28), "156,225") << "RPT:VALOR = capital + interest + insurance";
    EXPECT_EQ(run.control(26), "1,000,000") << "RPT:VLR_EXC = MSP:VALOR - MSP:VLRNOEXENTO";
    // The variables keep the text padded to the picture, here 12 and 11 characters, while the
    // placed texts above come without the padding.
    EXPECT_EQ(run.rpt.vKt, "     150,000");
    EXPECT_EQ(run.rpt.valor, "    156,225");
    EXPECT_EQ(run.rpt.cperiodo, 4);
    EXPECT_EQ(run.idx, 5) << "one more than the rows";
    EXPECT_EQ(loan.qli.buffer().fecha, schedule::dateKey(80040)) << "the buffer holds the last row";
    EXPECT_EQ(run.progress, std::vector<std::string>(4, "Generando Reporte"))
        << "once per row, not for the opening line";
    EXPECT_EQ(run.control(13), "PEREZ GOMEZ ANA");
}

// With P on the first row only the second row's 100,000 counts as capital, and the amount to pay
// is 100,000 + 2,000 + 1,000 = 103,000. Otherwise it is 203,000. RPT:VTOTAL is 200,000 + 2,000 in
// all three cases.
TEST(Statement, CapitalOfRowsValuedPIsLeftOutOfTheCapitalTotalOnly) {
    const struct {
        const char* valPor;
        const char* capitalTotal;
        const char* amountToPay;
        const char* reason;
    } cases[] = {
        {"P", "100,000", "103,000", "P: out of RPT:V_KT and RPT:VALOR"},
        {"p", "200,000", "203,000", "a lower-case p is not P"},
        {"", "200,000", "203,000", "blank is not P"},
    };
    for (const auto& c : cases) {
        Loan loan;
        loan.add({80010, 100000, 1000, 500, 0, "", c.valPor});
        loan.add({80025, 100000, 1000, 500, 0});
        Printing run(loan);
        EXPECT_EQ(run.control(60), c.capitalTotal) << c.reason;
        EXPECT_EQ(run.control(28), c.amountToPay) << c.reason;
        EXPECT_EQ(run.control(59), "202,000") << c.reason << ": RPT:VTOTAL counts every row";
        // Index 0 is the opening line, so 1 is the row with the mark. Its own capital and
        // installment print unchanged, and its balance of 0 prints blank.
        EXPECT_EQ(run.lines()[1], "001|19.01.2020|100,000|1,000|101,000||500|||") << c.reason;
    }
}

TEST(Statement, OtherAmountsCountInTheAmountToPayButAreNeverPrinted) {
    Loan loan;
    schedule::QliRow& b = loan.qli.buffer();
    // Starts from an empty row, so that only the fields set below have a value when the buffer is
    // added.
    b = schedule::QliRow{};
    b.fecha = schedule::dateKey(80010);
    b.v_k = testing_fixture::d11(10000);
    b.v_i = testing_fixture::d11(200);
    b.v_s = testing_fixture::d11(30);
    b.v_m = testing_fixture::d11(4000);
    loan.qli.add();
    Printing run(loan);
    EXPECT_EQ(run.rpt.vMt, "      4,000");
    // 10,000 + 200 + 30 + 4,000 = 14,230, whereas the installments total stops at 10,000 + 200.
    EXPECT_EQ(run.control(28), "14,230") << "RPT:VALOR = capital + interest + insurance + other";
    EXPECT_EQ(run.control(59), "10,200") << "RPT:VTOTAL is capital + interest only";
    for (const Page& page : run.report.document().pages) {
        for (const PlacedText& t : page.texts) {
            // This is a substring search, so the amounts must be chosen so that no legitimate text
            // contains "4,000"; the sum that includes it prints as 14,230.
            EXPECT_EQ(t.text.find("4,000"), std::string::npos) << "control " << t.control;
        }
    }
}

// The surname loses its trailing spaces, one space is added and then the given names, and the
// result is cut last. In the long case the surname is 30 characters, with the Ñ counted as one, so
// the space and "MARI" fill the 35.
TEST(Statement, EmployeeNameJoinsSurnameAndGivenNames) {
    const struct {
        const char* surname;
        const char* names;
        const char* expected;
        const char* reason;
    } cases[] = {
        {"PEREZ GOMEZ   ", "ANA", "PEREZ GOMEZ ANA", "trailing spaces dropped"},
        {"", "ANA", " ANA", "an empty surname leaves a leading space"},
        {"GUTIERREZ DE LA PEÑA FERNANDEZ", "MARIA JOSEFINA", "GUTIERREZ DE LA PEÑA FERNANDEZ MARI",
         "cut to 35 characters"},
    };
    for (const auto& c : cases) {
        Loan loan;
        loan.emp.assignText(host::emp::APELLIDOS, c.surname);
        loan.emp.assignText(host::emp::NOMBRES, c.names);
        Printing run(loan);
        EXPECT_EQ(run.rpt.apellnomb, c.expected) << c.reason;
        // The page shows it as placed (a leading space is kept for left-aligned text).
        EXPECT_EQ(run.control(13), c.expected) << c.reason;
    }
}

// The capital total's picture "n12b" is blank when zero, while the amount to pay shows the digit
// 0. The header and the totals still make one page.
TEST(Statement, AnEmptyScheduleHasNoLinesAndBlankTotals) {
    Loan loan;
    Printing run(loan);
    EXPECT_TRUE(run.lines().empty()) << "not even the opening line";
    EXPECT_EQ(run.control(28), "0") << "Valor a Pagar : 0";
    for (int total : {59, 60, 61, 62}) EXPECT_EQ(run.control(total), "") << total;
    EXPECT_EQ(run.control(63), "Totales ..");
    EXPECT_TRUE(run.progress.empty());
    EXPECT_EQ(run.idx, 0) << "no pass ran over QLI";
    EXPECT_EQ(run.report.document().pages.size(), 1u);
}

// The total is kept as picture text, so once it is all "#" there is no number left to add to. The
// eleventh row is there to show that a later addition does not bring the total back. RPT:VTOTAL
// has 13 characters, just enough for 1,100,000,000.
TEST(Statement, TotalsBeyondTheirPictureTurnIntoHashesAndStaySo) {
    Loan loan;
    // Ten rows of 100,000,000 capital: 1,000,000,000 does not fit "n12b" at the tenth row.
    for (int i = 0; i < 11; ++i) loan.add({80010 + 15 * i, 100000000, 0, 0, 0});
    Printing run(loan);
    EXPECT_EQ(run.rpt.vKt, "############");
    EXPECT_EQ(run.control(60), "############");
    EXPECT_EQ(run.rpt.valor, "###########") << "the amount to pay is lost with it";
    EXPECT_EQ(run.rpt.vtotal, "1,100,000,000") << "RPT:VTOTAL reaches 9,999,999,999";
}

// The fixture's loan value is 1,200,000, so the difference is 1,200,000 - 1,500,000 = -300,000.
// Its digits would fit nine characters, but "n9" has no place for a minus.
TEST(Statement, NegativeExemptValuePrintsAsHashes) {
    Loan loan;
    loan.msp.setReal(host::msp::VLRNOEXENTO, 1500000);
    Printing run(loan);
    EXPECT_EQ(run.rpt.vlrExc, "#########");
    EXPECT_EQ(run.report.document().overflows,
              (std::vector<PictureOverflow>{{"RPT:VLR_EXC", "n9", -300000}}));
}

// What prints as "#" is recorded with the amount that did not fit, once per variable and in the
// order printed, for the host to tell the user; what fits is not.
TEST(Statement, ValuesBeyondTheirPictureAreRecordedWithTheirAmount) {
    // The capital sum is 100 + 100 + 1,000 million, and it comes first because the totals are
    // worked out before the loan block and the lines are printed. The balances of the first two
    // rows overflow as well, but QLI:SALDO is already recorded by the opening line. Likewise the
    // third row's installment adds no second RPT:CUOTA.
    Loan loan;
    loan.msp.setReal(host::msp::VALOR, 1200000000);
    // Equal to the loan value, so that the exempt value is 0, fits its picture and adds no entry
    // of its own.
    loan.msp.setReal(host::msp::VLRNOEXENTO, 1200000000);
    // Two lines whose balance does not fit "n-12b", their installments the amounts they are.
    loan.add({80010, 100000000, 900000000, 0, 1100000000});
    loan.add({80025, 100000000, 0, 0, 1000000000});
    loan.add({80040, 1000000000, 0, 0, 0});
    Printing run(loan);
    EXPECT_EQ(run.report.document().overflows,
              (std::vector<PictureOverflow>{{"RPT:V_KT", "n12b", 1200000000},
                                            {"MSP:VALOR", "n11", 1200000000},
                                            {"QLI:SALDO", "n-12b", 1200000000},
                                            {"RPT:CUOTA", "n12b", 1000000000},
                                            {"QLI:V_K", "n-12b", 1000000000}}))
        << "the capital total (its exact sum), the loan's value, the opening line's balance, the "
           "first installment of a billion and the first capital of a billion; 900,000,000 fits "
           "n11b and 2,100,000,000 the n13b of the installments total";
}

// The routine reads the caller's text as a number and adds to it: 500 + 1,000 + 10 = 1,510. It
// does not reset this total, so variables used for a second statement would carry the first one's
// sum along.
TEST(Statement, TotalInstallmentsStartFromWhatTheCallerGave) {
    Loan loan;
    loan.add({80010, 1000, 10, 0, 0});
    Report report;
    ASSERT_TRUE(report.open().ok());
    ReportVariables rpt;
    rpt.vtotal = "          500";
    std::int32_t idx = 0;
    ASSERT_TRUE(printStatement(report, loan.sources(), loan.qli, rpt, idx, loan.lookup(), {}).ok());
    EXPECT_EQ(rpt.vtotal, "        1,510");
}

// The row order matters: the blank concept follows a known one, so an empty description at the end
// shows that the text of "0101" was not left behind.
TEST(Statement, AnUnknownConceptPrintsAnEmptyDescription) {
    Loan loan;
    loan.add({80010, 0, 0, 0, 0, "9999"});
    loan.add({80025, 0, 0, 0, 0, "0101"});
    loan.add({80040, 0, 0, 0, 0, ""});
    std::vector<std::string> asked;
    Report report;
    ASSERT_TRUE(report.open().ok());
    ReportVariables rpt;
    std::int32_t idx = 0;
    // Notes each code asked for and then answers as the fixture's lookup does.
    auto lookup = [&](std::string_view code) -> Result<std::optional<std::string>> {
        asked.emplace_back(code);
        return loan.lookup()(code);
    };
    ASSERT_TRUE(printStatement(report, loan.sources(), loan.qli, rpt, idx, lookup, {}).ok());
    EXPECT_EQ(asked, (std::vector<std::string>{"9999", "0101"})) << "a blank concept is not read";
    EXPECT_EQ(rpt.descripcion, "") << "the last row has no concept";
}

// Reads a real CPT table on each engine that test::engines() gives, in place of the fixture's
// lookup.
class CptLookupTest : public test::EngineTest {};

// The concept description read by key from the host database, as the printing routine does it.
TEST_P(CptLookupTest, ReadsTheConceptByKeyAndClearsTheBufferWhenThereIsNone) {
    KOLVA_ASSERT_OK(test::insert(db(), host::kCpt,
                                 {{"CONCEPTO", "0101"}, {"DESCRIPCION", "DESCUENTO LIBRANZA"}}));
    host::Record cpt(host::kCpt);
    // The lookup reads into this record, so the record and the database must outlive it, and every
    // call overwrites what the previous one left there.
    const ConceptLookup lookup = cptLookup(db(), cpt);
    EXPECT_EQ(lookup("0101").value(), "DESCUENTO LIBRANZA");
    EXPECT_EQ(cpt.text(host::cpt::DESCRIPCION), "DESCUENTO LIBRANZA") << "the buffer holds it";
    // A missing concept is a successful result without a value. A read that could not be done is
    // an error status instead, which the next test relies on.
    EXPECT_EQ(lookup("0102").value(), std::nullopt);
    EXPECT_EQ(cpt.text(host::cpt::CONCEPTO), "") << "a failed read leaves a cleared buffer";
    EXPECT_EQ(cpt.text(host::cpt::DESCRIPCION), "");

    // Through the routine: the description cut to 20 characters, none for an unknown concept.
    KOLVA_ASSERT_OK(
        test::insert(db(), host::kCpt,
                     {{"CONCEPTO", "0200"}, {"DESCRIPCION", "APORTE VOLUNTARIO FONDO EMPLEADOS"}}));
    Loan loan;
    loan.add({80010, 0, 0, 0, 0, "0200"});
    loan.add({80025, 0, 0, 0, 0, "0999"});
    Report report;
    ASSERT_TRUE(report.open().ok());
    ReportVariables rpt;
    std::int32_t idx = 0;
    ASSERT_TRUE(printStatement(report, loan.sources(), loan.qli, rpt, idx, lookup, {}).ok());
    ASSERT_TRUE(report.finish().ok());
    std::vector<std::string> descriptions;
    for (const PlacedText& t : report.document().pages.at(0).texts) {
        if (t.control == 56) descriptions.push_back(t.text);
    }
    // One entry for two rows: the line with the unknown concept places no text for control 56. The
    // known description is cut after "FO", its twentieth character.
    EXPECT_EQ(descriptions, std::vector<std::string>{"APORTE VOLUNTARIO FO"});
}

// A second writer holds the database longer than the busy timeout: the lookup fails with the
// engine's reason, and the statement with it, instead of printing an empty description.
TEST_P(CptLookupTest, ALockedDatabaseFailsTheLookupAndTheStatement) {
    if (GetParam() != test::Engine::kSqlite) GTEST_SKIP() << "an SQLite file lock";
    KOLVA_ASSERT_OK(test::insert(db(), host::kCpt,
                                 {{"CONCEPTO", "0200"}, {"DESCRIPCION", "APORTE VOLUNTARIO"}}));
    // The writer opens the file directly, so it needs the path without the URL's scheme.
    const std::string path = database().url().substr(std::string("sqlite:").size());
    // The pipe becomes the writer's standard output and tells this process when the lock is held.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The lock is taken in another process, so it can be dropped at any moment by killing its
    // holder.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The child only redirects its output and calls exec. If exec fails it leaves through _exit,
    // so it does not run the parent's exit handlers or go on with the tests.
    if (writer == 0) {
        ::dup2(ready[1], 1);
        ::execlp("python3", "python3", "-c",
                 "import sqlite3, sys, time\n"
                 "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                 "c.execute('BEGIN EXCLUSIVE')\n"
                 "c.execute(\"UPDATE CPT SET DESCRIPCION = 'X'\")\n"
                 "print('held', flush=True)\n"
                 "time.sleep(60)\n",
                 path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    char held[5] = {};
    // Blocks until the writer prints "held", which it does after BEGIN EXCLUSIVE and its UPDATE.
    // Printing any earlier could read the table before it was locked.
    ASSERT_EQ(::read(ready[0], held, 4), 4) << "the writer did not take the lock";
    host::Record cpt(host::kCpt);
    const ConceptLookup lookup = cptLookup(db(), cpt);
    Loan loan;
    loan.add({80010, 0, 0, 0, 0, "0200"});
    Report report;
    ASSERT_TRUE(report.open().ok());
    ReportVariables rpt;
    std::int32_t idx = 0;
    // The status is judged only after the writer has been killed and reaped. A failed ASSERT
    // returns at once and would leave the process holding the lock for up to a minute.
    const Status s = printStatement(report, loan.sources(), loan.qli, rpt, idx, lookup, {});
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_FALSE(s.ok()) << "a locked database printed the statement";
    // The error must carry both parts: which concept could not be read, from the lookup or the
    // routine, and the engine's own reason, checked by the word "locked".
    EXPECT_NE(s.toString().find("the description of concept 0200 (CPT) could not be read"),
              std::string::npos)
        << s.toString();
    EXPECT_NE(s.toString().find("locked"), std::string::npos) << s.toString();
    // The writer's UPDATE to 'X' was not committed, so it is rolled back and the inserted text is
    // read. The same lookup object works again after its failure.
    EXPECT_EQ(lookup("0200").value(), "APORTE VOLUNTARIO") << "once the writer is gone";
}

INSTANTIATE_TEST_SUITE_P(Engines, CptLookupTest, testing::ValuesIn(test::engines()),
                         test::engineName);

}  // namespace
}  // namespace kolva::report
