// The host database on real engines: SQLite files and a PostgreSQL server.
#include "host/database.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <span>
#include <utility>
#include <vector>

#include "host/backends.h"
#include "host/layouts.h"
#include "host/routines.h"
#include "support/pg_cluster.h"
#include "support/test_db.h"

namespace kolva::host {
namespace {

using test::Engine;
using test::EngineTest;
using test::exec;
using test::insert;

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// The rows a cursor yields, one "EMPLEADO|N_PRESTAMO|FECHA|VALOR" line each.
std::string ledgerRows(Database& db, const std::string& sql) {
    Status status;
    std::unique_ptr<Cursor> rows = db.execute(sql, status);
    if (!status.ok()) return "error: " + status.toString();
    std::string out;
    Record lib(kLib);
    for (Status s = rows->fetch(lib); !s.isNotFound(); s = rows->fetch(lib)) {
        if (!s.ok()) return out + "error: " + s.toString();
        out += std::string{lib.text(lib::EMPLEADO)} + "|" + std::string{lib.text(lib::N_PRESTAMO)} +
               "|" + isoFromDay(lib.day(lib::FECHA)) + "|" +
               std::to_string(static_cast<long long>(lib.real(lib::VALOR))) + "\n";
    }
    return out;
}

// The ledger query exactly as the scan assembles it.
std::string ledgerQuery(std::string_view employee, std::string_view loan) {
    return "Select * from LIB  WHERE  LIB.EMPLEADO = " + FNSQLFMT(employee) + " AND " +
           " LIB.N_PRESTAMO = " + FNSQLFMT(loan) + " ORDER BY LIB.FECHA";
}

class DatabaseTest : public EngineTest {
  protected:
    bool sqlite() const { return GetParam() == Engine::kSqlite; }
};

TEST_P(DatabaseTest, SchemaExistsAndCreatingItAgainIsHarmless) {
    KOLVA_EXPECT_OK(db().checkSchema());
    KOLVA_EXPECT_OK(db().createSchema());
    KOLVA_ASSERT_OK(exec(db(), "DROP TABLE CIA"));
    const Status s = db().checkSchema();
    EXPECT_EQ(s.code(), StatusCode::kNotFound);
    EXPECT_TRUE(contains(s.message(), "CIA")) << s.message();
}

// The schema's indexes come with it, and the engine's own plan tells when one is gone: a plain
// index of another column does not count as the one the ledger read needs.
TEST_P(DatabaseTest, IndexesOfTheSchemaAndWhichAreMissing) {
    auto names = [&] {
        Result<std::vector<const SchemaIndex*>> missing = db().missingIndexes();
        EXPECT_TRUE(missing.ok()) << missing.status().toString();
        std::vector<std::string> out;
        if (missing.ok()) {
            for (const SchemaIndex* index : missing.value()) out.emplace_back(index->name);
        }
        return out;
    };
    EXPECT_EQ(names(), std::vector<std::string>{});
    KOLVA_ASSERT_OK(exec(db(), "DROP INDEX LIB_PRESTAMO_FECHA"));
    KOLVA_ASSERT_OK(exec(db(), "CREATE INDEX LIB_CONCEPTO ON LIB (CONCEPTO)"));
    EXPECT_EQ(names(), std::vector<std::string>{"LIB_PRESTAMO_FECHA"});
    KOLVA_ASSERT_OK(exec(db(), "DROP INDEX DCPT_CNSMSPS"));
    EXPECT_EQ(names(), (std::vector<std::string>{"LIB_PRESTAMO_FECHA", "DCPT_CNSMSPS"}));
    // Creating the schema again on a company database puts them back and changes nothing else.
    KOLVA_ASSERT_OK(insert(db(), kLib, {{"EMPLEADO", "E1"}, {"N_PRESTAMO", "P1"}}));
    KOLVA_ASSERT_OK(db().createSchema());
    EXPECT_EQ(names(), std::vector<std::string>{});
    Result<std::int64_t> rows = db().count(kLib);
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows.value(), 1);
}

TEST_P(DatabaseTest, KeyedReadFoundAndNotFound) {
    KOLVA_ASSERT_OK(insert(
        db(), kCmp, {{"CLASE_PRE", "VIV"}, {"DESCRIPCION", "Vivienda"}, {"CPTSEGURO", "SV01"}}));
    Record cmp(kCmp);
    KOLVA_ASSERT_OK(cmp.setText(cmp::CLASE_PRE, "VIV"));
    KOLVA_ASSERT_OK(db().read(cmp));
    EXPECT_EQ(cmp.text(cmp::DESCRIPCION), "Vivienda");
    EXPECT_EQ(cmp.text(cmp::CPTSEGURO), "SV01");
    EXPECT_EQ(cmp.text(cmp::CPTINTERES), "");

    Record other(kCmp);
    KOLVA_ASSERT_OK(other.setText(cmp::CLASE_PRE, "XXX"));
    const Status s = db().read(other);
    EXPECT_EQ(s.code(), StatusCode::kNotFound);
    EXPECT_TRUE(contains(s.message(), "CMP") && contains(s.message(), "CLASE_PRE=XXX"))
        << s.message();
    EXPECT_EQ(other.text(cmp::CLASE_PRE), "XXX") << "left as the caller filled it";

    // The statement is prepared once; a second read with another key still finds its row.
    KOLVA_ASSERT_OK(db().read(cmp));
    EXPECT_EQ(cmp.text(cmp::DESCRIPCION), "Vivienda");
}

TEST_P(DatabaseTest, KeyedReadOfSevenKeyFields) {
    KOLVA_ASSERT_OK(insert(db(), kPcd,
                           {{"TIPO_NOM", "Q"},
                            {"CLASE_NOM", "A"},
                            {"EMPLEADO", "E1"},
                            {"N_PRESTAMO", "P1"},
                            {"ANO", "2024"},
                            {"MES", "01"},
                            {"PERIODO", "02"},
                            {"VLRBRUTO", "300000"},
                            {"VLROTROS", "50000"},
                            {"VLRINTERES", "12000"}}));
    Record pcd(kPcd);
    for (auto [f, v] : {std::pair{&pcd::TIPO_NOM, "Q"},
                        {&pcd::CLASE_NOM, "A"},
                        {&pcd::EMPLEADO, "E1"},
                        {&pcd::N_PRESTAMO, "P1"},
                        {&pcd::ANO, "2024"},
                        {&pcd::MES, "01"},
                        {&pcd::PERIODO, "02"}}) {
        KOLVA_ASSERT_OK(pcd.setText(*f, v));
    }
    KOLVA_ASSERT_OK(db().read(pcd));
    EXPECT_EQ(pcd.real(pcd::VLRBRUTO) - pcd.real(pcd::VLROTROS), 250000.0);
    EXPECT_EQ(pcd.real(pcd::VLRINTERES), 12000.0);
    KOLVA_ASSERT_OK(pcd.setText(pcd::PERIODO, "01"));
    EXPECT_TRUE(db().read(pcd).isNotFound()) << "every key field counts";
}

TEST_P(DatabaseTest, MissingTableIsNamed) {
    KOLVA_ASSERT_OK(exec(db(), "DROP TABLE CPT"));
    Record cpt(kCpt);
    KOLVA_ASSERT_OK(cpt.setText(cpt::CONCEPTO, "0101"));
    const Status s = db().read(cpt);
    EXPECT_EQ(s.code(), StatusCode::kSqlError);
    EXPECT_TRUE(contains(s.message(), "CPT (CONCEPTO=0101)")) << s.message();
    EXPECT_FALSE(s.driverMessage().empty());
    const Result<std::int64_t> n = db().count(kCpt);
    ASSERT_FALSE(n.ok());
    EXPECT_TRUE(contains(n.status().message(), "CPT")) << n.status().message();
}

TEST_P(DatabaseTest, AMissingColumnIsNamedWhenTheSchemaIsChecked) {
    KOLVA_ASSERT_OK(db().checkSchema());
    // Columns that a SELECT * read would leave at zero without a word.
    for (const char* column : {"LIB.VLRPAGADO", "CPR.F_FINAL", "PCD.VLRINTERES", "CPT.DESCRIPCION",
                               "MSP.FORMAPAGO", "DCPT.FCH_TRAMITE"}) {
        const std::string text(column);
        const std::string table = text.substr(0, text.find('.'));
        const std::string name = text.substr(text.find('.') + 1);
        KOLVA_ASSERT_OK(
            exec(db(), "ALTER TABLE " + table + " RENAME COLUMN " + name + " TO OLD_" + name));
        const Status s = db().checkSchema();
        EXPECT_EQ(s.code(), StatusCode::kInvalidData) << column;
        EXPECT_TRUE(contains(s.message(), "column " + text + " is missing")) << s.message();
        KOLVA_ASSERT_OK(
            exec(db(), "ALTER TABLE " + table + " RENAME COLUMN OLD_" + name + " TO " + name));
    }
    KOLVA_ASSERT_OK(exec(db(), "ALTER TABLE CPT ADD COLUMN EXTRA INTEGER"));
    KOLVA_ASSERT_OK(db().checkSchema());  // extra columns are allowed
}

TEST_P(DatabaseTest, CountsRecords) {
    Result<std::int64_t> n = db().count(kMsp);
    ASSERT_TRUE(n.ok()) << n.status().toString();
    EXPECT_EQ(n.value(), 0);
    for (const char* loan : {"P1", "P2", "P3"}) {
        KOLVA_ASSERT_OK(insert(db(), kMsp, {{"EMPLEADO", "E1"}, {"N_PRESTAMO", loan}}));
    }
    n = db().count(kMsp);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n.value(), 3);
}

TEST_P(DatabaseTest, EveryFieldTypeRoundTrips) {
    KOLVA_ASSERT_OK(insert(db(), kMsp,
                           {{"EMPLEADO", "E1"},
                            {"N_PRESTAMO", "P-1"},
                            {"DESCRIPCION", "Peña Ñandú"},
                            {"F_INICIO", "2024-01-15"},
                            {"F_APROBADO", ""},
                            {"VALOR", "5000000.25"},
                            {"PLAZO", "-7"},
                            {"AMORTIZACION", "300"},
                            {"I", "0.0001"},
                            {"TIPOANO", "C"},
                            {"FORMAPAGO", "N"}}));
    Record msp(kMsp);
    KOLVA_ASSERT_OK(msp.setText(msp::EMPLEADO, "E1"));
    KOLVA_ASSERT_OK(msp.setText(msp::N_PRESTAMO, "P-1"));
    KOLVA_ASSERT_OK(db().read(msp));
    EXPECT_EQ(msp.text(msp::DESCRIPCION), "Peña Ñandú");
    EXPECT_EQ(msp.packed(msp::F_INICIO), (PackedDate{15, 1, 0xE8, 0x07}));
    EXPECT_EQ(msp.day(msp::F_INICIO), dayFromCivil({2024, 1, 15}));
    EXPECT_EQ(msp.day(msp::F_APROBADO), 0);
    EXPECT_EQ(msp.real(msp::VALOR), 5000000.25);
    EXPECT_EQ(msp.real(msp::I), 0.0001);
    EXPECT_EQ(msp.longValue(msp::PLAZO), -7);
    EXPECT_EQ(msp.longValue(msp::AMORTIZACION), 300) << "read back whole, not in 8 bits";
    EXPECT_EQ(msp.bytes()[110], 0x2C);
    EXPECT_EQ(msp.bytes()[111], 0x01);
    EXPECT_EQ(msp.text(msp::TIPOANO), "C");
}

TEST_P(DatabaseTest, NoDateReadsAsDayZero) {
    KOLVA_ASSERT_OK(
        exec(db(), "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA) VALUES ('E1', 'N', NULL)"));
    KOLVA_ASSERT_OK(exec(
        db(), "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA) VALUES ('E1', 'D', '2024-01-15')"));
    if (sqlite()) {
        // SQLite keeps whatever was stored: an empty text and a zero are no date too.
        KOLVA_ASSERT_OK(
            exec(db(), "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA) VALUES ('E1', 'E', '')"));
        KOLVA_ASSERT_OK(
            exec(db(), "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA) VALUES ('E1', 'Z', 0)"));
    }
    const std::string expected = sqlite() ? "E1|D|2024-01-15|0\nE1|E||0\nE1|N||0\nE1|Z||0\n"
                                          : "E1|D|2024-01-15|0\nE1|N||0\n";
    EXPECT_EQ(ledgerRows(db(), "SELECT * FROM LIB ORDER BY N_PRESTAMO"), expected);

    Status status;
    auto rows = db().execute("SELECT * FROM LIB WHERE N_PRESTAMO = 'D'", status);
    KOLVA_ASSERT_OK(status);
    Record lib(kLib);
    KOLVA_ASSERT_OK(rows->fetch(lib));
    EXPECT_EQ(lib.packed(lib::FECHA), (PackedDate{15, 1, 0xE8, 0x07}));
    EXPECT_EQ(lib.day(lib::FECHA), dayFromCivil({2024, 1, 15}));
    EXPECT_TRUE(rows->fetch(lib).isNotFound());
}

// Bad data in a fetched row. Each case stores the bad value where the engine can hold it and
// otherwise produces it in the result row itself.
TEST_P(DatabaseTest, BadDataInRowsNamesTableColumnAndKey) {
    struct Case {
        const char* why;
        const char* sqliteSetup;  // nullptr: none
        const char* pgSetup;
        const char* sqliteSelect;
        const char* pgSelect;
        const char* column;
        const char* value;
    } const cases[] = {
        {"text longer than LIB.CONCEPTO holds",
         "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, CONCEPTO) VALUES ('E1', 'P1', 'CONCEPTO LARGO')",
         nullptr, "SELECT * FROM LIB",
         "SELECT 'E1' AS EMPLEADO, 'P1' AS N_PRESTAMO, 'CONCEPTO LARGO' AS CONCEPTO",
         "LIB.CONCEPTO", "CONCEPTO LARGO"},
        {"30 February stored as text",
         "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA) VALUES ('E1', 'P1', '2023-02-30')", nullptr,
         "SELECT * FROM LIB", "SELECT 'E1' AS EMPLEADO, 'P1' AS N_PRESTAMO, '2023-02-30' AS FECHA",
         "LIB.FECHA", "2023-02-30"},
        {"a date before the scale",
         "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA) VALUES ('E1', 'P1', '1700-01-01')",
         "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA) VALUES ('E1', 'P1', '1700-01-01')",
         "SELECT * FROM LIB", "SELECT * FROM LIB", "LIB.FECHA", "1700-01-01"},
        {"a non-finite real",
         "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, VALOR) VALUES ('E1', 'P1', 9e999)",
         "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, VALOR) VALUES ('E1', 'P1', 'Infinity')",
         "SELECT * FROM LIB", "SELECT * FROM LIB", "LIB.VALOR", "Infinity"},
        {"NaN", nullptr, "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, VALOR) VALUES ('E1', 'P1', 'NaN')",
         "SELECT 'E1' AS EMPLEADO, 'P1' AS N_PRESTAMO, 'x' AS VALOR", "SELECT * FROM LIB",
         "LIB.VALOR", nullptr},
        {"text in a numeric column",
         "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, VLRPAGADO) VALUES ('E1', 'P1', 'abc')", nullptr,
         "SELECT * FROM LIB", "SELECT 'E1' AS EMPLEADO, 'P1' AS N_PRESTAMO, 'abc' AS VLRPAGADO",
         "LIB.VLRPAGADO", "abc"},
        {"a long outside 32 bits",
         "INSERT INTO MSP (EMPLEADO, N_PRESTAMO, PLAZO) VALUES ('E1', 'P1', 5000000000)", nullptr,
         "SELECT * FROM MSP", "SELECT 'E1' AS EMPLEADO, 'P1' AS N_PRESTAMO, 5000000000 AS PLAZO",
         "MSP.PLAZO", "5000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        KOLVA_ASSERT_OK(exec(db(), "DELETE FROM LIB"));
        KOLVA_ASSERT_OK(exec(db(), "DELETE FROM MSP"));
        const char* setup = sqlite() ? c.sqliteSetup : c.pgSetup;
        if (setup) KOLVA_ASSERT_OK(exec(db(), setup));
        Status status;
        auto rows = db().execute(sqlite() ? c.sqliteSelect : c.pgSelect, status);
        KOLVA_ASSERT_OK(status);
        Record r(std::string_view{c.column}.starts_with("MSP") ? kMsp : kLib);
        const Status s = rows->fetch(r);
        ASSERT_EQ(s.code(), StatusCode::kInvalidData) << s.toString();
        EXPECT_TRUE(contains(s.message(), c.column)) << s.message();
        EXPECT_TRUE(contains(s.message(), "EMPLEADO=E1, N_PRESTAMO=P1")) << s.message();
        if (c.value) {
            EXPECT_TRUE(contains(s.message(), c.value)) << s.message();
        }
        EXPECT_EQ(r.text(lib::EMPLEADO), "") << "the record is left cleared";
        EXPECT_TRUE(rows->fetch(r).isNotFound());
    }
}

TEST_P(DatabaseTest, BadDataInAKeyedReadNamesTheKey) {
    KOLVA_ASSERT_OK(insert(db(), kTnm, {{"TIPO_NOM", "Q"}}));
    KOLVA_ASSERT_OK(exec(
        db(), sqlite() ? "UPDATE TNM SET DIAS = 'quince'" : "UPDATE TNM SET DIAS = 'Infinity'"));
    Record tnm(kTnm);
    KOLVA_ASSERT_OK(tnm.setText(tnm::TIPO_NOM, "Q"));
    const Status s = db().read(tnm);
    ASSERT_EQ(s.code(), StatusCode::kInvalidData) << s.toString();
    EXPECT_TRUE(contains(s.message(), "TNM.DIAS (TIPO_NOM=Q)")) << s.message();
}

struct Person {
    const char* why;
    const char* employee;
    const char* loan;
};

// Values that would change the statement if they were spliced in naively, run through the
// ledger query exactly as the scan sends it.
TEST_P(DatabaseTest, LiteralsFromFnsqlfmtStayData) {
    const Person people[] = {
        {"a quote", "O'Brien", "P1"},
        {"an injection attempt", "'; DROP TABLE LIB;--", "P1"},
        {"a backslash before a quote", "a\\'b", "P1"},
        {"a lone backslash at the end", "x\\", "P1"},
        {"non-ASCII letters", "Peña Ñandú", "P1"},
        {"a quote in the loan number", "E1", "P'1"},
        {"a comment opener", "E2", "P1 /*"},
    };
    // Decoys that a broken literal would match instead.
    const char* decoys[][2] = {{"O", "P1"}, {"Brien", "P1"},      {"a\\", "P1"}, {"a", "P1"},
                               {"b", "P1"}, {"Pena Nandu", "P1"}, {"E1", "P"},   {"E1", "1"},
                               {"x", "P1"}, {"E2", "P1"}};
    KOLVA_ASSERT_OK(db().begin());
    for (const Person& p : people) {
        KOLVA_ASSERT_OK(insert(db(), kLib,
                               {{"EMPLEADO", p.employee},
                                {"N_PRESTAMO", p.loan},
                                {"FECHA", "2024-02-15"},
                                {"VALOR", "2"}}));
        KOLVA_ASSERT_OK(insert(db(), kLib,
                               {{"EMPLEADO", p.employee},
                                {"N_PRESTAMO", p.loan},
                                {"FECHA", "2024-01-15"},
                                {"VALOR", "1"}}));
    }
    for (const auto& d : decoys) {
        KOLVA_ASSERT_OK(insert(
            db(), kLib,
            {{"EMPLEADO", d[0]}, {"N_PRESTAMO", d[1]}, {"FECHA", "2024-01-01"}, {"VALOR", "9"}}));
    }
    KOLVA_ASSERT_OK(db().commit());

    for (const Person& p : people) {
        SCOPED_TRACE(p.why);
        const std::string expected = std::string{p.employee} + "|" + p.loan + "|2024-01-15|1\n" +
                                     p.employee + "|" + p.loan + "|2024-02-15|2\n";
        EXPECT_EQ(ledgerRows(db(), ledgerQuery(p.employee, p.loan)), expected);
        // Trailing spaces on the buffer's value are not part of the literal.
        EXPECT_EQ(ledgerRows(db(), ledgerQuery(std::string{p.employee} + "   ", p.loan)), expected);
    }
    KOLVA_EXPECT_OK(db().checkSchema());
    const Result<std::int64_t> n = db().count(kLib);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n.value(), 2 * std::ssize(people) + std::ssize(decoys)) << "every row still there";
}

TEST_P(DatabaseTest, YearZeroLiteralAdmitsEveryYearOfTheType) {
    struct Period {
        const char *tipo, *clase, *ano, *mes, *periodo;
    } const periods[] = {
        {"Q", "A", "2024", "01", "02"}, {"Q", "A", "2023", "01", "01"},
        {"Q", "A", "2024", "01", "01"}, {"Q", "A", "2023", "02", "01"},
        {"Q", "B", "2024", "01", "01"}, {"M", "A", "2024", "01", "01"},
    };
    for (const Period& p : periods) {
        KOLVA_ASSERT_OK(insert(db(), kCpr,
                               {{"TIPO_NOM", p.tipo},
                                {"CLASE_NOM", p.clase},
                                {"ANO", p.ano},
                                {"MES", p.mes},
                                {"PERIODO", p.periodo},
                                {"F_INICIAL", "2024-01-01"},
                                {"F_FINAL", "2024-01-15"}}));
    }
    const std::string sql = "SELECT * FROM CPR  WHERE  CPR.TIPO_NOM = " + FNSQLFMT("Q") + " AND " +
                            " CPR.CLASE_NOM = " + FNSQLFMT("A") + " AND " +
                            " CPR.Ano >= " + FNSQLFMT("0") + " ORDER BY CPR.MES,CPR.PERIODO";
    Status status;
    auto rows = db().execute(sql, status);
    KOLVA_ASSERT_OK(status);
    Record cpr(kCpr);
    std::vector<std::string> seen;
    for (Status s = rows->fetch(cpr); !s.isNotFound(); s = rows->fetch(cpr)) {
        KOLVA_ASSERT_OK(s);
        seen.push_back(std::string{cpr.text(cpr::MES)} + "/" + std::string{cpr.text(cpr::PERIODO)} +
                       "/" + std::string{cpr.text(cpr::ANO)});
        EXPECT_EQ(cpr.day(cpr::F_FINAL), dayFromCivil({2024, 1, 15}));
    }
    ASSERT_EQ(seen.size(), 4u) << "all years of Q/A, nothing else";
    // Month then period; the two years of 01/01 come in either order.
    EXPECT_EQ(seen[0].substr(0, 6), "01/01/");
    EXPECT_EQ(seen[1].substr(0, 6), "01/01/");
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(seen[2], "01/02/2024");
    EXPECT_EQ(seen[3], "02/01/2023");
}

TEST_P(DatabaseTest, FailedStatementGivesDescriptionAndEngineMessage) {
    Status status;
    auto rows = db().execute("Select * from NOPE  WHERE  NOPE.X = '1'", status);
    EXPECT_EQ(status.code(), StatusCode::kSqlError);
    EXPECT_TRUE(status.message().starts_with("SQL error")) << status.message();
    EXPECT_TRUE(contains(status.driverMessage(), sqlite() ? "NOPE" : "nope"))
        << status.driverMessage();
    ASSERT_NE(rows, nullptr);
    Record lib(kLib);
    EXPECT_TRUE(rows->fetch(lib).isNotFound()) << "a failed statement has no rows";
    if (!sqlite()) {
        EXPECT_TRUE(contains(status.message(), "SQLSTATE 42P01")) << status.message();
    }
}

TEST_P(DatabaseTest, OneStatementPerCall) {
    KOLVA_ASSERT_OK(insert(db(), kLib, {{"EMPLEADO", "E1"}}));
    Status status;
    db().execute("SELECT * FROM LIB; DROP TABLE LIB", status);
    EXPECT_EQ(status.code(), StatusCode::kSqlError);
    KOLVA_EXPECT_OK(db().checkSchema());
    // A trailing semicolon or comment is still one statement.
    db().execute("SELECT * FROM LIB; -- done", status);
    KOLVA_EXPECT_OK(status);
}

// The first column of the first row of a statement with bound values, as text.
std::string firstValue(Database& db, std::string_view sql, std::span<const std::string> params) {
    Status status;
    auto rows = db.query(sql, params, status);
    if (!status.ok()) return "error: " + status.toString();
    Record wdum(kWdum);
    if (Status s = rows->fetch(wdum); !s.ok()) return "error: " + s.toString();
    return std::string{wdum.text(wdum::VALUE)};
}

TEST_P(DatabaseTest, QuestionMarksInCommentsAndQuotedTextAreNoPlaceholders) {
    const std::string ab[] = {"a", "b"};
    EXPECT_EQ(firstValue(db(), "SELECT ? /* why? */ || '?' -- or?\n || ?", ab), "a?b");
    EXPECT_EQ(firstValue(db(), "SELECT \"x?\" FROM (SELECT ? || ? AS \"x?\") AS t", ab), "ab");
    if (!sqlite()) {
        EXPECT_EQ(firstValue(db(), "SELECT ? /* nested? /* ? */ ? */ || ?", ab), "ab");
        EXPECT_EQ(firstValue(db(), "SELECT ? || $$?$$ || $q$ ' ? $$ $q$ || E'\\'?' || ?", ab),
                  "a? ' ? $$ '?b");
    }
}

TEST_P(DatabaseTest, ValuesMustMatchThePlaceholders) {
    const std::string one[] = {"a"}, two[] = {"a", "b"};
    for (const auto& [sql, params] :
         std::vector<std::pair<std::string, std::span<const std::string>>>{
             {"SELECT ?", two}, {"SELECT ? || ?", one}}) {
        SCOPED_TRACE(sql);
        Status status;
        auto rows = db().query(sql, params, status);
        EXPECT_EQ(status.code(), StatusCode::kSqlError) << status.toString();
        Record wdum(kWdum);
        EXPECT_TRUE(rows->fetch(wdum).isNotFound()) << "a refused statement has no rows";
    }
}

TEST_P(DatabaseTest, ScratchFileReadsTheFirstColumnAsText) {
    KOLVA_ASSERT_OK(insert(
        db(), kDcpt, {{"CNSMSPS", "P1"}, {"VALOR", "90000000"}, {"FCH_TRAMITE", "2023-05-01"}}));
    KOLVA_ASSERT_OK(insert(
        db(), kDcpt, {{"CNSMSPS", "P1"}, {"VALOR", "150000000.5"}, {"FCH_TRAMITE", "2024-05-01"}}));
    KOLVA_ASSERT_OK(
        insert(db(), kDcpt, {{"CNSMSPS", "P1"}, {"VALOR", "0"}, {"FCH_TRAMITE", "2025-05-01"}}));
    KOLVA_ASSERT_OK(
        insert(db(), kDcpt, {{"CNSMSPS", "P2"}, {"VALOR", "7"}, {"FCH_TRAMITE", "2026-05-01"}}));
    const std::string sql = " SELECT VALOR FROM DCPT  WHERE CNSMSPS = " + FNSQLFMT("P1") +
                            " AND VALOR > 0 ORDER BY FCH_TRAMITE DESC ";
    Status status;
    auto rows = db().execute(sql, status);
    KOLVA_ASSERT_OK(status);
    Record wdum(kWdum);
    KOLVA_ASSERT_OK(rows->fetch(wdum));
    EXPECT_EQ(wdum.text(wdum::VALUE), "150000000.5");
    EXPECT_EQ(numberFromText(wdum.text(wdum::VALUE)), 150000000.5);
    KOLVA_ASSERT_OK(rows->fetch(wdum));
    EXPECT_EQ(wdum.text(wdum::VALUE), "90000000");
    EXPECT_TRUE(rows->fetch(wdum).isNotFound());
}

TEST_P(DatabaseTest, ConfiguredValueByVariableAndConcept) {
    KOLVA_ASSERT_OK(insert(
        db(), kVcpt, {{"VARIABLE", "Fct_Seg_Vida"}, {"CONCEPTO", "SV01"}, {"VALOR", "0.0035"}}));
    KOLVA_ASSERT_OK(insert(
        db(), kVcpt, {{"VARIABLE", "Fct_Seg_Inm  "}, {"CONCEPTO", "SV01 "}, {"VALOR", " 0.12"}}));
    KOLVA_ASSERT_OK(insert(db(), kVcpt,
                           {{"VARIABLE", "Fct_Seg_Vida"}, {"CONCEPTO", "SV02"}, {"VALOR", "n/a"}}));
    KOLVA_ASSERT_OK(
        insert(db(), kVcpt, {{"VARIABLE", "O'Hara"}, {"CONCEPTO", "SV01"}, {"VALOR", "5"}}));
    struct Case {
        const char* why;
        const char *name, *conceptCode;
        double value;
    } const cases[] = {
        {"a row", "Fct_Seg_Vida", "SV01", 0.0035},
        {"trailing spaces on the row and the arguments", "Fct_Seg_Inm", "SV01     ", 0.12},
        {"no row", "Fct_Seg_Vida", "SV09", 0.0},
        {"a text that is not a number", "Fct_Seg_Vida", "SV02", 0.0},
        {"names are case-sensitive", "fct_seg_vida", "SV01", 0.0},
        {"a quote in the name is data", "O'Hara", "SV01", 5.0},
        {"an injection finds nothing", "x' OR '1'='1", "SV01", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(O_VARCPT(db(), c.name, "No", "No", c.conceptCode), c.value);
    }
    KOLVA_ASSERT_OK(exec(db(), "DROP TABLE VCPT"));
    const Result<double> missing = readConfiguredValue(db(), "Fct_Seg_Vida", "SV01");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.status().code(), StatusCode::kSqlError);
    EXPECT_EQ(O_VARCPT(db(), "Fct_Seg_Vida", "No", "No", "SV01"), 0.0);
}

TEST_P(DatabaseTest, RollbackKeepsNothing) {
    KOLVA_ASSERT_OK(db().begin());
    KOLVA_ASSERT_OK(insert(db(), kEmp, {{"EMPLEADO", "E1"}}));
    KOLVA_ASSERT_OK(db().rollback());
    Result<std::int64_t> n = db().count(kEmp);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n.value(), 0);
    KOLVA_ASSERT_OK(insert(db(), kEmp, {{"EMPLEADO", "E1"}}));
    const Status dup = insert(db(), kEmp, {{"EMPLEADO", "E1"}});
    EXPECT_EQ(dup.code(), StatusCode::kSqlError) << "the key is a primary key";
    EXPECT_TRUE(contains(dup.message(), "EMP (EMPLEADO=E1)")) << dup.message();
}

TEST_P(DatabaseTest, UrlReachesTheSameDatabase) {
    KOLVA_ASSERT_OK(insert(db(), kCia, {{"NOMBRE", "Compañía S.A."}}));
    Result<std::unique_ptr<Database>> again = openDatabase(url());
    ASSERT_TRUE(again.ok()) << again.status().toString();
    Result<std::int64_t> n = again.value()->count(kCia);
    ASSERT_TRUE(n.ok()) << n.status().toString();
    EXPECT_EQ(n.value(), 1);
    EXPECT_EQ(again.value()->engine(), sqlite() ? "SQLite" : "PostgreSQL");
}

// Kept rows are given again while nothing changed, and read anew once a change is committed by
// this connection or another. A value the engine makes up on every read (random()) shows which.
TEST_P(DatabaseTest, KeptRowsLastUntilTheDatabaseChanges) {
    const std::string sql = "SELECT PERIODO FROM CPR ORDER BY PERIODO";
    auto rows = [&](Database& on) {
        Status sent;
        std::unique_ptr<Cursor> c = on.executeKept(sql, sent);
        EXPECT_TRUE(sent.ok()) << sent.toString();
        std::vector<std::string> out;
        Record cpr(kCpr);
        for (Status s = c->fetch(cpr); !s.isNotFound(); s = c->fetch(cpr)) {
            out.push_back(s.ok() ? std::string{cpr.text(cpr::PERIODO)} : s.toString());
        }
        return out;
    };
    auto drawn = [&] {
        Status sent;
        std::unique_ptr<Cursor> c = db().executeKept("SELECT random() AS X", sent);
        Record wdum(kWdum);
        EXPECT_TRUE(c->fetch(wdum).ok());
        std::string value{wdum.text(wdum::kFields[0])};
        EXPECT_TRUE(c->fetch(wdum).isNotFound()) << "rows are kept once read to their end";
        return value;
    };
    // Any write on the server moves PostgreSQL's snapshot, and other tests share the server: a
    // quiet moment is waited for.
    auto keptWhileQuiet = [&] {
        for (int i = 0; i < 100; ++i) {
            const std::string a = drawn();
            if (drawn() == a) return true;
        }
        return false;
    };
    KOLVA_ASSERT_OK(insert(db(), kCpr, {{"TIPO_NOM", "Q15"}, {"PERIODO", "01"}}));
    EXPECT_EQ(rows(db()), std::vector<std::string>{"01"});
    EXPECT_TRUE(keptWhileQuiet()) << "nothing changed: the kept row is given again";
    const std::string first = drawn();
    EXPECT_EQ(rows(db()), std::vector<std::string>{"01"});

    Result<std::unique_ptr<Database>> other = openDatabase(url());
    ASSERT_TRUE(other.ok()) << other.status().toString();
    KOLVA_ASSERT_OK(insert(*other.value(), kCpr, {{"TIPO_NOM", "Q15"}, {"PERIODO", "02"}}));
    EXPECT_EQ(rows(db()), (std::vector<std::string>{"01", "02"})) << "another connection's commit";
    EXPECT_NE(drawn(), first);

    KOLVA_ASSERT_OK(insert(db(), kCpr, {{"TIPO_NOM", "Q15"}, {"PERIODO", "03"}}));
    EXPECT_EQ(rows(db()), (std::vector<std::string>{"01", "02", "03"})) << "this connection's own";

    // A cursor let go before its end keeps nothing; a statement that fails is not kept.
    {
        Status sent;
        std::unique_ptr<Cursor> c = db().executeKept(sql, sent);
        Record cpr(kCpr);
        EXPECT_TRUE(c->fetch(cpr).ok());
    }
    EXPECT_EQ(rows(db()), (std::vector<std::string>{"01", "02", "03"}));
    Status bad;
    std::unique_ptr<Cursor> c = db().executeKept("SELECT * FROM NO_SUCH_TABLE", bad);
    EXPECT_EQ(bad.code(), StatusCode::kSqlError);
    Record wdum(kWdum);
    EXPECT_TRUE(c->fetch(wdum).isNotFound());
}

// Server session settings exist only on PostgreSQL.
class PostgresSessionTest : public EngineTest {};

TEST_P(PostgresSessionTest, SettingsHoldWhateverTheServerDefault) {
    // A server (or role) whose defaults would make backslashes escapes and dates non-ISO.
    std::string hostile = url();
    const std::size_t at = hostile.find("options=");
    ASSERT_NE(at, std::string::npos) << hostile;
    hostile.insert(at + 8, "-c%20standard_conforming_strings%3Doff%20-c%20DateStyle%3DGerman%20");
    Result<std::unique_ptr<Database>> opened = openDatabase(hostile);
    ASSERT_TRUE(opened.ok()) << opened.status().toString();
    Database& db2 = *opened.value();
    KOLVA_ASSERT_OK(insert(
        db2, kLib,
        {{"EMPLEADO", "a\\'b"}, {"N_PRESTAMO", "P1"}, {"FECHA", "2024-01-15"}, {"VALOR", "1"}}));
    KOLVA_ASSERT_OK(insert(
        db2, kLib,
        {{"EMPLEADO", "a\\"}, {"N_PRESTAMO", "P1"}, {"FECHA", "2024-01-16"}, {"VALOR", "2"}}));
    EXPECT_EQ(ledgerRows(db2, ledgerQuery("a\\'b", "P1")), "a\\'b|P1|2024-01-15|1\n");
    Status status;
    auto rows = db2.execute("SHOW standard_conforming_strings", status);
    KOLVA_ASSERT_OK(status);
    Record wdum(kWdum);
    KOLVA_ASSERT_OK(rows->fetch(wdum));
    EXPECT_EQ(wdum.text(wdum::VALUE), "on");
}

INSTANTIATE_TEST_SUITE_P(Engines, PostgresSessionTest, testing::Values(test::Engine::kPostgres),
                         test::engineName);

TEST_P(DatabaseTest, AConnectionTheServerEndsIsKnownLost) {
    EXPECT_FALSE(db().connectionLost());
    if (sqlite()) return;  // an embedded engine has no connection to lose
    Status status;
    auto rows = db().execute("SELECT pg_backend_pid()", status);
    KOLVA_ASSERT_OK(status);
    Record wdum(kWdum);
    KOLVA_ASSERT_OK(rows->fetch(wdum));
    Result<std::unique_ptr<Database>> admin = openDatabase(std::getenv("KOLVA_TEST_PG_URL"));
    ASSERT_TRUE(admin.ok()) << admin.status().toString();
    KOLVA_ASSERT_OK(test::exec(*admin.value(), "SELECT pg_terminate_backend(" +
                                                   std::string{wdum.text(wdum::VALUE)} + ")"));
    db().execute("SELECT 1", status);
    EXPECT_EQ(status.code(), StatusCode::kSqlError);
    EXPECT_TRUE(db().connectionLost()) << status.toString();
    EXPECT_FALSE(admin.value()->connectionLost());
}

INSTANTIATE_TEST_SUITE_P(Engines, DatabaseTest, testing::ValuesIn(test::engines()),
                         test::engineName);

TEST(OpenDatabase, MissingSqliteFileIsNotCreated) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kolva-open-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "missing.sqlite").string();
    for (const std::string& url : {path, "sqlite:" + path}) {
        SCOPED_TRACE(url);
        Result<std::unique_ptr<Database>> db = openDatabase(url);
        ASSERT_FALSE(db.ok());
        EXPECT_EQ(db.status().code(), StatusCode::kUnavailable);
        EXPECT_TRUE(contains(db.status().message(), path)) << db.status().message();
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    Result<std::unique_ptr<Database>> created = openDatabase(path, true);
    ASSERT_TRUE(created.ok()) << created.status().toString();
    KOLVA_EXPECT_OK(created.value()->createSchema());
    KOLVA_EXPECT_OK(created.value()->checkSchema());
    EXPECT_TRUE(std::filesystem::exists(path));
    created = openDatabase(path);
    ASSERT_TRUE(created.ok()) << "an existing file opens without create";
    std::filesystem::remove_all(dir);
}

TEST(OpenDatabase, FileThatIsNotADatabase) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kolva-notdb-" + std::to_string(getpid()) + ".sqlite"))
                                 .string();
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("this is a text file, not a database, and long enough to have a header.\n", f);
        std::fclose(f);
    }
    Result<std::unique_ptr<Database>> db = openDatabase(path);
    EXPECT_EQ(db.status().code(), StatusCode::kUnavailable);
    EXPECT_TRUE(contains(db.status().message(), path)) << db.status().message();
    std::filesystem::remove(path);
}

TEST(OpenDatabase, UnreachableServerIsUnavailableWithoutThePassword) {
    Result<std::unique_ptr<Database>> db =
        openDatabase("postgresql://kolva:s3cret@127.0.0.1:1/kolva?connect_timeout=5");
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.status().code(), StatusCode::kUnavailable);
    EXPECT_TRUE(contains(db.status().message(), "127.0.0.1")) << db.status().message();
    EXPECT_FALSE(contains(db.status().message(), "s3cret")) << db.status().message();
}

TEST(OpenDatabase, DefaultUrl) {
    const char* saved = std::getenv("KOLVA_DB");
    const std::string keep = saved ? saved : "";
    unsetenv("KOLVA_DB");
    EXPECT_EQ(defaultDatabaseUrl(), "kolva.sqlite");
    setenv("KOLVA_DB", "postgresql://h/db", 1);
    EXPECT_EQ(defaultDatabaseUrl(), "postgresql://h/db");
    if (saved)
        setenv("KOLVA_DB", keep.c_str(), 1);
    else
        unsetenv("KOLVA_DB");
}

TEST(DollarPlaceholders, OnlyPlaceholdersTheServerReadsAreNumbered) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"SELECT ?, ?", "SELECT $1, $2"},
        {"SELECT '?', 'it''s ?', ?", "SELECT '?', 'it''s ?', $1"},
        {"SELECT \"a?\"\"?\" FROM t WHERE x = ?", "SELECT \"a?\"\"?\" FROM t WHERE x = $1"},
        {"SELECT ? -- why?\n, ?", "SELECT $1 -- why?\n, $2"},
        {"SELECT ? -- to the end?", "SELECT $1 -- to the end?"},
        {"SELECT /* ? /* nested ? */ ? */ ?", "SELECT /* ? /* nested ? */ ? */ $1"},
        {"SELECT $$a?b$$, ?", "SELECT $$a?b$$, $1"},
        {"SELECT $q$ it's ? $$ $q$, ?", "SELECT $q$ it's ? $$ $q$, $1"},
        {"SELECT E'\\'?', e'\\\\', ?", "SELECT E'\\'?', e'\\\\', $1"},
        {"SELECT '\\', ?", "SELECT '\\', $1"},
        {"SELECT a$$b, ?, $1", "SELECT a$$b, $1, $1"},
        {"SELECT 4/?-?", "SELECT 4/$1-$2"},
        {"SELECT 'open ?", "SELECT 'open ?"},
        {"SELECT $x$ open ?", "SELECT $x$ open ?"},
    };
    for (const auto& [sql, expected] : cases) {
        EXPECT_EQ(detail::dollarPlaceholders(sql), expected) << sql;
    }
}

TEST(CreateTableSql, TypesPerEngine) {
    const std::string sqlite = createTableSql(kMsp, "SQLite");
    const std::string pg = createTableSql(kMsp, "PostgreSQL");
    for (const char* part :
         {"CREATE TABLE IF NOT EXISTS MSP (", "EMPLEADO VARCHAR(20) NOT NULL",
          "N_PRESTAMO VARCHAR(12) NOT NULL", "DESCRIPCION VARCHAR(30)", "F_INICIO DATE",
          "PLAZO INTEGER", "TIPOANO VARCHAR(1)", "PRIMARY KEY (EMPLEADO, N_PRESTAMO)"}) {
        EXPECT_TRUE(contains(sqlite, part)) << part << " in " << sqlite;
        EXPECT_TRUE(contains(pg, part)) << part << " in " << pg;
    }
    EXPECT_TRUE(contains(sqlite, "VALOR REAL"));
    EXPECT_TRUE(contains(pg, "VALOR DOUBLE PRECISION"));
    EXPECT_FALSE(contains(createTableSql(kLib, "SQLite"), "PRIMARY KEY")) << "LIB has no key";
    EXPECT_TRUE(contains(createTableSql(kCpr, "SQLite"), "PERIODO VARCHAR(184)"));
}

}  // namespace
}  // namespace kolva::host

namespace kolva::host {
namespace {

// The host and port of the test server ("127.0.0.1:5432"); empty without one.
std::string testServer() {
    const char* base = std::getenv("KOLVA_TEST_PG_URL");
    if (!base) return {};
    const std::string url = base;
    const std::size_t at = url.find('@'), slash = url.find('/', at);
    return at == std::string::npos || slash == std::string::npos
               ? std::string{}
               : url.substr(at + 1, slash - at - 1);
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
        text.replace(p, what.size(), with);
    }
}

TEST(OpenDatabase, NoPasswordInAnyMessageWhateverItsSpelling) {
    const std::string server = testServer();
    if (server.empty()) GTEST_SKIP() << "KOLVA_TEST_PG_URL is not set";
    // Every password below is made of the pieces Zq7x and Wv9k; none of them, in any spelling,
    // may appear in the message, which must still say what is wrong.
    const std::pair<std::string, std::string_view> cases[] = {
        {"postgresql://kolva:Zq7x%zzWv9k@HP/db", "invalid percent-encoded token"},
        {"postgresql://kolva:Zq7x%00Wv9k@HP/db", "forbidden value %00"},
        {"postgresql://postgres@HP/kolva_nodb?pass%77ord=Zq7xWv9k", "kolva_nodb"},
        {"postgresql://postgres@HP/kolva_nodb?password=%5Aq7x%57v9k", "kolva_nodb"},
        {"postgresql://postgres:Zq7x%40Wv9k@HP/kolva_nodb", "kolva_nodb"},
        {"postgres://postgres:Zq7xWv9k@HP/kolva_nodb", "kolva_nodb"},
        {"postgresql://kolva:Zq7x@Wv9k@HP/db", "could not translate host name"},
        {"postgresql://kolva:Zq7x/Wv9k@HP/db", "port"},
        {"postgresql://kolva:Zq7x:Wv9k@127.0.0.1:1/db", "127.0.0.1"},
        {"postgresql://kolva:Zq7x?Wv9k@127.0.0.1:1/db", "127.0.0.1"},
        {"postgresql://postgres@HP/db?password=Zq7x=Wv9k", "extra key/value separator"},
        {"postgresql://postgres@HP/db?password=Zq7x%zzWv9k", "invalid percent-encoded token"},
        {"postgresql://postgres@HP/db?PassWord=Zq7xWv9k", "invalid URI query parameter"},
        {"postgresql://kolva:Zq7xWv9k@[::1/db", "IPv6 host address"},
        {"host=127.0.0.1 password=Zq7xWv9k dbname=db", "cannot open SQLite database"},
        {"host=127.0.0.1 password = 'Zq7x Wv9k' dbname=db", "cannot open SQLite database"},
    };
    for (auto [url, wrong] : cases) {
        replaceAll(url, "HP", server);
        SCOPED_TRACE(url);
        Result<std::unique_ptr<Database>> db = openDatabase(url);
        ASSERT_FALSE(db.ok());
        const std::string message = db.status().toString();
        EXPECT_TRUE(contains(message, wrong)) << message;
        for (std::string_view piece : {"Zq7x", "Wv9k", "%5Aq7x", "%57v9k"}) {
            EXPECT_FALSE(contains(message, piece)) << message;
        }
        EXPECT_FALSE(contains(displayUrl(url), "Zq7x")) << displayUrl(url);
        EXPECT_FALSE(contains(displayUrl(url), "Wv9k")) << displayUrl(url);
    }
    EXPECT_EQ(displayUrl("postgresql://u:pw@h:5/db?sslmode=require&password=x"),
              "postgresql://u:***@h:5/db?sslmode=require&password=***");
    EXPECT_EQ(displayUrl("postgresql://u@h/db"), "postgresql://u@h/db");
    EXPECT_EQ(displayUrl("kolva.sqlite"), "kolva.sqlite");
}

}  // namespace
}  // namespace kolva::host

namespace kolva::host {
namespace {

// Opens `url` on another thread; a connection still waiting after a minute fails the test, and
// `unblock` is then called so that the thread can end.
Result<std::unique_ptr<Database>> openWithin(const std::string& url,
                                             const std::function<void()>& unblock) {
    auto opening = std::async(std::launch::async, [url] { return openDatabase(url); });
    if (opening.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "still connecting to " << url << " after a minute";
        unblock();
    }
    return opening.get();
}

TEST(PostgresTimeouts, AStoppedPostmasterFailsTheConnectionWithAClearError) {
    test::PrivateCluster cluster;
    if (!cluster.ok()) GTEST_SKIP() << cluster.error();
    ASSERT_TRUE(openDatabase(cluster.url()).ok()) << "the cluster answers before it is stopped";
    cluster.freeze();
    Result<std::unique_ptr<Database>> db =
        openWithin(cluster.url("connect_timeout=2"), [&] { cluster.thaw(); });
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.status().code(), StatusCode::kUnavailable);
    const std::string message = db.status().toString();
    EXPECT_TRUE(contains(message, "127.0.0.1:" + std::to_string(cluster.port()))) << message;
    EXPECT_TRUE(contains(message, "timeout expired")) << message;
    EXPECT_TRUE(contains(message, "connect_timeout")) << message;
    cluster.thaw();
    EXPECT_TRUE(openDatabase(cluster.url()).ok()) << "and it answers again once let go on";
}

TEST(PostgresTimeouts, AStoppedServerProcessFailsTheStatementAndClosesTheConnection) {
    test::PrivateCluster cluster;
    if (!cluster.ok()) GTEST_SKIP() << cluster.error();
    Result<std::unique_ptr<Database>> opened =
        openDatabase(cluster.url("options=-c%20statement_timeout%3D300"));
    ASSERT_TRUE(opened.ok()) << opened.status().toString();
    Database& db = *opened.value();
    Status status;
    auto rows = db.execute("SELECT pg_backend_pid()", status);
    KOLVA_ASSERT_OK(status);
    Record wdum(kWdum);
    KOLVA_ASSERT_OK(rows->fetch(wdum));
    const pid_t backend = static_cast<pid_t>(std::stol(std::string{wdum.text(wdum::VALUE)}));
    // The server process of this connection stopped: no statement timeout of the server can
    // fire, so the wait is the client's to end.
    ASSERT_EQ(::kill(backend, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{backend};
    auto running = std::async(std::launch::async, [&] {
        Status s;
        db.execute("SELECT 1", s);
        return s;
    });
    if (running.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting for the stopped server after a minute";
        ::kill(backend, SIGCONT);
    }
    const Status s = running.get();
    EXPECT_EQ(s.code(), StatusCode::kSqlError) << s.toString();
    EXPECT_TRUE(contains(s.toString(), "did not answer")) << s.toString();
    EXPECT_TRUE(db.connectionLost()) << "the connection is not used again";
    db.execute("SELECT 1", status);
    EXPECT_EQ(status.code(), StatusCode::kSqlError) << status.toString();
}

class PostgresStatementTimeout : public EngineTest {
  protected:
    // The test database's URI with more server options before its own.
    std::string withOptions(std::string_view options) const {
        std::string u = url();
        const std::size_t at = u.find("options=");
        return at == std::string::npos ? u : u.insert(at + 8, options);
    }
    static std::string shown(Database& db, std::string_view sql) {
        Status status;
        auto rows = db.execute(sql, status);
        if (!status.ok()) return "error: " + status.toString();
        Record wdum(kWdum);
        if (Status s = rows->fetch(wdum); !s.ok()) return "error: " + s.toString();
        return std::string{wdum.text(wdum::VALUE)};
    }
};

TEST_P(PostgresStatementTimeout, DefaultsToAMinuteAndTheUriSetsIt) {
    EXPECT_EQ(shown(db(), "SHOW statement_timeout"), "1min");

    Result<std::unique_ptr<Database>> quick =
        openDatabase(withOptions("-c%20statement_timeout%3D200%20"));
    ASSERT_TRUE(quick.ok()) << quick.status().toString();
    EXPECT_EQ(shown(*quick.value(), "SHOW statement_timeout"), "200ms");
    Status status;
    quick.value()->execute("SELECT pg_sleep(30)", status);
    EXPECT_EQ(status.code(), StatusCode::kSqlError);
    EXPECT_TRUE(contains(status.toString(), "statement timeout")) << status.toString();
    EXPECT_TRUE(contains(status.toString(), "57014")) << status.toString();
    EXPECT_EQ(shown(*quick.value(), "SELECT 'still usable'"), "still usable");

    Result<std::unique_ptr<Database>> none =
        openDatabase(withOptions("-c%20statement_timeout%3D0%20"));
    ASSERT_TRUE(none.ok()) << none.status().toString();
    EXPECT_EQ(shown(*none.value(), "SHOW statement_timeout"), "0") << "no limit when asked so";
}

INSTANTIATE_TEST_SUITE_P(Engines, PostgresStatementTimeout,
                         testing::Values(test::Engine::kPostgres), test::engineName);

}  // namespace
}  // namespace kolva::host
