// The kolva program as a user runs it: exit statuses, one-line errors, the files it writes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "host/database.h"
#include "support/files.h"
#include "support/pg_cluster.h"
#include "support/test_db.h"

namespace {

namespace fs = std::filesystem;
using kolva::test::CliTest;
using kolva::test::Outcome;
using kolva::test::readFile;
using kolva::test::shellQuote;
using kolva::test::writeFile;

// The statements in a batch folder (the run's manifest lies beside them).
std::ptrdiff_t pdfCount(const fs::path& dir) {
    return std::count_if(
        fs::directory_iterator(dir), fs::directory_iterator(),
        [](const fs::directory_entry& e) { return e.path().extension() == ".pdf"; });
}

bool haveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(CliTest, InitAndLoans) {
    initDemo();
    EXPECT_EQ(demoLoans().size(), 7u);
    const Outcome again = kolva({"init", "--demo", "--db", db_});
    EXPECT_EQ(again.status, 1) << "the demo company goes only into an empty database";
    EXPECT_EQ(again.errLines().size(), 1u);
    EXPECT_EQ(demoLoans().size(), 7u) << "nothing added";
    EXPECT_EQ(kolva({"init", "--db", db_}).status, 0) << "the schema step is idempotent";
}

TEST_F(CliTest, UsageErrorsExitWithStatus2) {
    initDemo();
    const std::vector<std::vector<std::string>> cases = {
        {},                                     // no subcommand
        {"frobnicate"},                         // unknown subcommand
        {"print", "--db", db_, "--loan", "P"},  // --employee missing
        {"schedule", "--db", db_, "--employee", "E", "--loan", "P", "--format", "xml"},
        {"print", "--db", db_, "--employee", "E", "--loan", "P", "--ui", "tty"},
        {"print", "--db", db_, "--employee", "E", "--loan", "P", "--copies", "0"},
        {"print", "--db", db_, "--employee", "E", "--loan", "P", "--font", "Arial"},
        {"print", "--db", db_, "--employee", "E", "--loan", "P", "--dest", "Disco"},  // no --file
        {"batch", "--db", db_, "--out", "o", "--shard", "3/2"},
    };
    for (const auto& args : cases) {
        const Outcome r = kolva(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(r.status, 2) << joined << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("kolva: error: ", 0), 0u) << joined << "\n" << r.err;
    }
    EXPECT_FALSE(fs::exists(path("o")));
}

TEST_F(CliTest, HelpListsEveryOptionWithItsDefault) {
    const Outcome r = kolva({"print", "--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* text :
         {"--db TEXT=", "--dest TEXT:{Impresora,Disco,MetaFile,Archivo}=Impresora", "--copies INT",
          "=1", "--ui TEXT:{cli,gui}=cli", "--on-sql-error TEXT:{end,continue}=end", "--no-print",
          "--landscape", "--font", "--file", "--printer"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }
    for (const char* sub : {"init", "loans", "schedule", "batch"}) {
        EXPECT_EQ(kolva({sub, "--help"}).status, 0) << sub;
    }
}

TEST_F(CliTest, BadInputIsOneLineExit1AndNothingWritten) {
    initDemo();
    const std::string out = path("out.pdf");
    const std::vector<std::string> disco = {"--dest", "Disco", "--file", out};
    struct Case {
        const char* why;
        std::vector<std::string> args;
        const char* named;  // what the message must name
    };
    auto print = [&](std::vector<std::string> extra, const std::string& db,
                     const std::string& emp = "52345678", const std::string& loan = "V-22-014") {
        std::vector<std::string> args = {"print", "--db", db, "--employee", emp, "--loan", loan};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), disco.begin(), disco.end());
        return args;
    };
    const std::vector<Case> cases = {
        {"missing database file", print({}, path("missing.sqlite")), "missing.sqlite"},
        {"unreachable server", print({}, "postgresql://kolva@127.0.0.1:1/none"), "127.0.0.1"},
        {"loan not in MSP", print({}, db_, "52345678", "NO-SUCH"), "NO-SUCH"},
        {"employee code too long for MSP.EMPLEADO", print({}, db_, std::string(25, '9')),
         "--employee"},
        {"file name too long for TAV:TMPFILE",
         {"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014", "--dest", "Disco",
          "--file", std::string(61, 'f')},
         "--file"},
        {"user too long for GLO:USUARIO", print({"--user", std::string(31, 'u')}, db_), "--user"},
    };
    for (const Case& c : cases) {
        const Outcome r = kolva(c.args);
        EXPECT_EQ(r.status, 1) << c.why << "\n" << r.err;
        ASSERT_EQ(r.errLines().size(), 1u) << c.why << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("kolva: error: ", 0), 0u) << c.why;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << c.why << "\n" << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.why;
    }
    EXPECT_FALSE(fs::exists(path("missing.sqlite"))) << "never created except by init";

    sql("UPDATE MSP SET F_INICIO = '2024-02-30' WHERE N_PRESTAMO = 'V-22-014'");
    const Outcome date = kolva(print({}, db_));
    EXPECT_EQ(date.status, 1) << date.err;
    EXPECT_EQ(date.errLines().size(), 1u) << date.err;
    EXPECT_NE(date.err.find("F_INICIO"), std::string::npos) << date.err;
    EXPECT_FALSE(fs::exists(out));

    sql("DROP TABLE CPT");
    const Outcome table = kolva(print({}, db_, "10203040", "L-23-001"));
    EXPECT_EQ(table.status, 1) << table.err;
    EXPECT_NE(table.err.find("CPT"), std::string::npos) << table.err;
    EXPECT_FALSE(fs::exists(out));
}

// An interest that a computation makes infinite is bad data: one line naming the loan, nothing
// printed.
TEST_F(CliTest, AnInfiniteInterestNamesTheLoan) {
    initDemo();
    sql("UPDATE MSP SET I = 1e308 WHERE N_PRESTAMO = 'L-23-001'");
    const std::string out = path("out.pdf");
    const std::vector<std::vector<std::string>> runs = {
        {"schedule", "--db", db_, "--employee", "10203040", "--loan", "L-23-001"},
        {"print", "--db", db_, "--employee", "10203040", "--loan", "L-23-001", "--dest", "Disco",
         "--file", out},
    };
    for (const auto& args : runs) {
        const Outcome r = kolva(args);
        EXPECT_EQ(r.status, 1) << args[0] << "\n" << r.err;
        EXPECT_EQ(r.errLines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find("EMPLEADO=10203040, N_PRESTAMO=L-23-001"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(CliTest, MissingMasterDataIsAnEarlyExitWithItsMessage) {
    initDemo();
    sql("DELETE FROM CMP WHERE CLASE_PRE = 'CAL'");
    const Outcome r = kolva({"print", "--db", db_, "--employee", "79111222", "--loan", "C-24-007",
                             "--dest", "Disco", "--file", path("x.pdf")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.errLines().at(0), "Clase de Prestamo no encontrado") << "as it stands";
    EXPECT_FALSE(fs::exists(path("x.pdf")));
    const Outcome s =
        kolva({"schedule", "--db", db_, "--employee", "79111222", "--loan", "C-24-007"});
    EXPECT_EQ(s.status, 3);
    EXPECT_EQ(s.out, "");
}

TEST_F(CliTest, DiscoWritesAMultiPagePdf) {
    if (!haveTool("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    initDemo();
    const Outcome r = kolva({"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014",
                             "--dest", "Disco", "--file", "statement.pdf", "--user", "auditor"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const fs::path pdf = dir_ / "statement.pdf";
    ASSERT_TRUE(fs::exists(pdf));
    ASSERT_EQ(std::system(("pdftotext -layout " + shellQuote(pdf.string()) + " " +
                           shellQuote(path("statement.txt")))
                              .c_str()),
              0);
    const std::string text = readFile(path("statement.txt"));
    for (const char* expected :
         {"Industrias Quelvoro S.A.S.", "Impresion de Libranzas", "RODRIGUEZ PEREZ JUAN CARLOS",
          "Credito de vivienda", "60,000,000", "auditor", "Abono con cesantias", "Totales .."}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // Page numbers; pdftotext's layout spacing is its own, so any run of spaces will do.
    EXPECT_TRUE(std::regex_search(text, std::regex("Pagina +1\\b"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("Pagina +2\\b"))) << text;
    EXPECT_FALSE(std::regex_search(text, std::regex("Pagina +3\\b"))) << text;
}

TEST_F(CliTest, FontAndLandscapeOptionsReachThePdf) {
    if (!haveTool("pdffonts") || !haveTool("pdfinfo")) GTEST_SKIP() << "poppler-utils missing";
    initDemo();
    const Outcome r = kolva({"print", "--db", db_, "--employee", "80777888", "--loan", "L-24-021",
                             "--dest", "Disco", "--file", "f.pdf", "--font",
                             "Liberation Mono,9,#FF0000,bold+italic", "--landscape"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(
        std::system(("pdffonts " + shellQuote(path("f.pdf")) + " > " + shellQuote(path("fonts")) +
                     " && pdfinfo " + shellQuote(path("f.pdf")) + " > " + shellQuote(path("info")))
                        .c_str()),
        0);
    EXPECT_NE(readFile(path("fonts")).find("LiberationMono-BoldItalic"), std::string::npos)
        << readFile(path("fonts"));
    EXPECT_NE(readFile(path("info")).find("792 x 612"), std::string::npos)
        << readFile(path("info"));
}

TEST_F(CliTest, MetaFileWritesNumberedPageImagesAndTheirIndex) {
    initDemo();
    fs::create_directory(dir_ / "out");
    const Outcome r = kolva({"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014",
                             "--dest", "MetaFile", "--file", "out/X", "--no-print"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "out/X001.wmf"));
    EXPECT_TRUE(fs::exists(dir_ / "out/X002.wmf"));
    EXPECT_FALSE(fs::exists(dir_ / "out/X003.wmf"));
    EXPECT_EQ(readFile(dir_ / "out/X.wsy"),
              "#REPORT,AT(354,1604,7781,8875),PAPER(256,8500,11000)#DETAIL,AT(,,,240)\n"
              "out/X001.wmf\nout/X002.wmf\n");
    if (haveTool("wmf2svg")) {
        ASSERT_EQ(std::system(("wmf2svg -o " + shellQuote(path("p1.svg")) + " " +
                               shellQuote(path("out/X001.wmf")) + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        const std::string svg = readFile(path("p1.svg"));
        EXPECT_NE(svg.find("Impresion de Libranzas"), std::string::npos);
        EXPECT_NE(svg.find("RODRIGUEZ PEREZ JUAN CARLOS"), std::string::npos);
    }
}

TEST_F(CliTest, MetaFileIntoAMissingFolderIsExit4NamingThePageImage) {
    initDemo();
    const Outcome r = kolva({"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014",
                             "--dest", "MetaFile", "--file", "nowhere/X", "--no-print"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("nowhere/X001.wmf"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(CliTest, AFailedPrintJobIsExit4) {
    initDemo();
    const Outcome r = kolva({"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014",
                             "--printer", "kolva-no-such-printer"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("kolva-no-such-printer"), std::string::npos) << r.err;
}

TEST_F(CliTest, AQueueThatRefusesJobsIsExit4WithCupssReason) {
    const char* rawDir = std::getenv("KOLVA_TEST_CUPS_RAW_DIR");
    if (!rawDir || !std::getenv("CUPS_SERVER")) {
        GTEST_SKIP() << "no CUPS daemon (run under scripts/with-services.sh)";
    }
    initDemo();
    const std::string queue = "kolvacli" + std::to_string(::getpid()) + "reject";
    ASSERT_EQ(std::system(("lpadmin -p " + queue + " -E -v savejob:" + rawDir +
                           " -m raw >/dev/null 2>&1 && cupsreject -r 'out of paper' " + queue)
                              .c_str()),
              0);
    const Outcome r = kolva(
        {"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014", "--printer", queue});
    (void)std::system(("lpadmin -x " + queue + " >/dev/null 2>&1").c_str());
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("printer \"" + queue + "\" is not accepting jobs: out of paper"),
              std::string::npos)
        << r.err;
}

TEST_F(CliTest, PrintsOnARealQueue) {
    const char* queue = std::getenv("KOLVA_TEST_CUPS_PDF_QUEUE");
    const char* outDir = std::getenv("KOLVA_TEST_CUPS_PDF_DIR");
    if (!queue || !outDir || !std::getenv("CUPS_SERVER")) {
        GTEST_SKIP() << "no CUPS queue (run under scripts/with-services.sh)";
    }
    initDemo();
    const auto before = std::distance(fs::directory_iterator(outDir), fs::directory_iterator());
    const Outcome r = kolva(
        {"print", "--db", db_, "--employee", "79111222", "--loan", "C-24-007", "--printer", queue});
    EXPECT_EQ(r.status, 0) << r.err;
    // The virtual printer writes its PDF once the job has passed its filters.
    bool arrived = false;
    for (int i = 0; i < 100 && !arrived; ++i) {
        arrived = std::distance(fs::directory_iterator(outDir), fs::directory_iterator()) > before;
        if (!arrived) ::usleep(100000);
    }
    EXPECT_TRUE(arrived);
}

TEST_F(CliTest, SqlErrorEndsOrGoesOnAsChosen) {
    initDemo();
    // The ledger has every column, but its query fails when it runs (an integer overflow in
    // the view it reads).
    sql("ALTER TABLE LIB RENAME TO LIB_DATA");
    sql("CREATE VIEW LIB AS SELECT * FROM LIB_DATA WHERE abs(-9223372036854775807 - 1) > 0");
    const std::vector<std::string> base = {"print",    "--db",   db_,        "--employee",
                                           "79111222", "--loan", "C-24-007", "--dest",
                                           "Disco",    "--file", "s.pdf"};
    const Outcome end = kolva(base);
    EXPECT_EQ(end.status, 1) << end.err;
    EXPECT_NE(end.err.find(" LIB  "), std::string::npos) << end.err;
    EXPECT_FALSE(fs::exists(dir_ / "s.pdf"));

    std::vector<std::string> goOn = base;
    goOn.insert(goOn.end(), {"--on-sql-error", "continue"});
    const Outcome cont = kolva(goOn);
    EXPECT_EQ(cont.status, 0) << cont.err;
    EXPECT_NE(cont.err.find("Select * from LIB  WHERE  LIB.EMPLEADO = '79111222' AND  "
                            "LIB.N_PRESTAMO = 'C-24-007' ORDER BY LIB.FECHA"),
              std::string::npos)
        << cont.err;
    EXPECT_TRUE(fs::exists(dir_ / "s.pdf"));
}

TEST_F(CliTest, EveryDemoScheduleEnds) {
    initDemo();
    const auto loans = demoLoans();
    ASSERT_EQ(loans.size(), 7u);
    for (const auto& [emp, loan] : loans) {
        const Outcome r =
            kolva({"schedule", "--db", db_, "--employee", emp, "--loan", loan, "--format", "json"});
        ASSERT_EQ(r.status, 0) << emp << " " << loan << "\n" << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["employee"], emp);
        EXPECT_EQ(j["loan"], loan);
        const auto& rows = j["rows"];
        ASSERT_FALSE(rows.empty()) << loan;
        // The last projected row (one with a balance) pays the loan off, or a stop was reported.
        double lastSaldo = -1;
        for (const auto& row : rows) {
            if (row["saldo"].get<double>() != 0 || row["concepto"] == "") {
                lastSaldo = row["saldo"].get<double>();
            }
        }
        const bool stopped = r.err.find("warning") != std::string::npos;
        EXPECT_TRUE(lastSaldo <= 0 || stopped) << loan << " ends at " << lastSaldo;
        EXPECT_EQ(j["totals"]["capital"].get<std::int64_t>() > 0, true) << loan;
    }
    const Outcome csv = kolva({"schedule", "--db", db_, "--employee", "79111222", "--loan",
                               "C-24-007", "--format", "csv"});
    EXPECT_EQ(csv.out.rfind("fecha,date,concepto,v_k,v_i,v_s,v_m,saldo,val_por,pagado\n", 0), 0u);
}

// Every row of every demo loan explained: the why of each row reproduces its amounts.
TEST_F(CliTest, ExplainReproducesTheAmountsOfEveryDemoRow) {
    initDemo();
    int ledgerRows = 0, interestRows = 0, insuredRows = 0, extraRows = 0, deductionRows = 0;
    for (const auto& [emp, loan] : demoLoans()) {
        SCOPED_TRACE(emp + " " + loan);
        const Outcome plain =
            kolva({"schedule", "--db", db_, "--employee", emp, "--loan", loan, "--format", "json"});
        const Outcome r = kolva({"schedule", "--db", db_, "--employee", emp, "--loan", loan,
                                 "--format", "json", "--explain"});
        ASSERT_EQ(r.status, 0) << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.out);
        nlohmann::json stripped = j;
        // The movements of each date, for the extra payments that projected rows apply.
        std::map<std::string, double> extraOfDate;
        for (auto& row : stripped["rows"]) row.erase("why");
        EXPECT_EQ(stripped, nlohmann::json::parse(plain.out)) << "--explain only adds";
        for (const auto& row : j["rows"]) {
            const nlohmann::json& why = row.at("why");
            if (why["source"] == "ledger") {
                ++ledgerRows;
                std::map<std::string, double> sums = {{"v_k", 0}, {"v_i", 0}, {"v_s", 0}};
                for (const auto& m : why["movements"]) {
                    EXPECT_EQ(m["fecha"], row["fecha"]);
                    if (!m["column"].is_null()) sums[m["column"]] += m["amount"].get<double>();
                    extraOfDate[m["fecha"]] += m["extra_payment"].get<double>();
                }
                for (const auto& [column, sum] : sums) {
                    EXPECT_EQ(row[column].get<double>(), std::llround(sum)) << column << row;
                }
                continue;
            }
            ASSERT_EQ(why["source"], "projection");
            if (!why["interest"].is_null()) {
                ++interestRows;
                const auto& i = why["interest"];
                const double rate = i["rate"].get<double>() / 100 / i["base"].get<double>() *
                                    i["days"].get<double>();
                const double amount =
                    std::max<double>(0, std::llround(i["balance"].get<double>() * rate));
                EXPECT_EQ(i["amount"].get<double>(), amount) << row;
                EXPECT_EQ(row["v_i"].get<double>(), amount) << row;
            } else if (!why["deduction"].is_null()) {
                ++deductionRows;
                EXPECT_EQ(row["v_i"].get<double>(), why["deduction"]["interest"].get<double>());
            } else {
                EXPECT_EQ(row["v_i"], 0) << row;
            }
            if (!why["insurance"].is_null()) {
                ++insuredRows;
                const auto& s = why["insurance"];
                const double days = s["days"].get<double>();
                const double amount =
                    s["life_factor"].get<double>() / 1000 * s["value"].get<double>() * days / 360 +
                    s["property_factor"].get<double>() / 1000 * s["property_value"].get<double>() *
                        days / 360;
                EXPECT_DOUBLE_EQ(s["amount"].get<double>(), amount) << row;
                EXPECT_EQ(row["v_s"].get<double>(), std::llround(amount)) << row;
            } else {
                EXPECT_EQ(row["v_s"], 0) << row;
            }
            double extra = 0;
            for (const auto& d : why["extra_payments"]["dates"]) extra += extraOfDate[d];
            if (!why["extra_payments"]["dates"].empty()) ++extraRows;
            EXPECT_EQ(why["extra_payments"]["amount"].get<double>(), std::llround(extra)) << row;
            EXPECT_EQ(why["paid_limit"].is_null(), row["pagado"] != "!") << row;
        }
        const Outcome table =
            kolva({"schedule", "--db", db_, "--employee", emp, "--loan", loan, "--explain"});
        ASSERT_EQ(table.status, 0) << table.err;
        EXPECT_TRUE(
            std::regex_search(table.out, std::regex("\n       No\\. [0-9]{3}: saldo inicial ")))
            << table.out;
    }
    // The demo company shows every kind of row.
    EXPECT_GT(ledgerRows, 0);
    EXPECT_GT(interestRows, 0);
    EXPECT_GT(insuredRows, 0);
    EXPECT_GT(extraRows, 0);
    EXPECT_GT(deductionRows, 0);
}

TEST_F(CliTest, BatchWritesOnePdfPerLoan) {
    initDemo();
    const Outcome all = kolva({"batch", "--db", db_, "--out", "pdfs", "--jobs", "3"});
    ASSERT_EQ(all.status, 0) << all.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "pdfs")) {
        if (e.path().filename() == "kolva-manifest.jsonl") continue;
        names.push_back(e.path().filename());
        EXPECT_EQ(readFile(e.path()).substr(0, 5), "%PDF-") << e.path();
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1020304050_V-25-002.pdf", "10203040_C-25-010.pdf",
                                               "10203040_L-23-001.pdf", "43555666_E-23-003.pdf",
                                               "52345678_V-22-014.pdf", "79111222_C-24-007.pdf",
                                               "80777888_L-24-021.pdf"}));
    EXPECT_NE(all.out.find("7 statements written"), std::string::npos) << all.out;

    // The three shares of a set take every loan once between them.
    std::ptrdiff_t shared = 0;
    for (const char* k : {"1/3", "2/3", "3/3"}) {
        const Outcome shard = kolva({"batch", "--db", db_, "--out", k, "--shard", k});
        ASSERT_EQ(shard.status, 0) << shard.err;
        shared += pdfCount(dir_ / k);
    }
    EXPECT_EQ(shared, 7);

    const Outcome one = kolva({"batch", "--db", db_, "--out", "one", "--employee", "10203040"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(pdfCount(dir_ / "one"), 2);
}

TEST_F(CliTest, AnEmployeeCodeWithANulByteFailsThatLoanAlone) {
    initDemo();
    sql("INSERT INTO MSP (EMPLEADO, N_PRESTAMO, CLASE_PRE, F_INICIO, VALOR, CUOTA) SELECT '4355' "
        "|| char(0) || '5666', N_PRESTAMO, CLASE_PRE, F_INICIO, VALOR, CUOTA FROM MSP WHERE "
        "EMPLEADO = '43555666'");
    const std::string named = R"(EMPLEADO=4355\x005666, N_PRESTAMO=E-23-003)";

    const Outcome batch = kolva({"batch", "--db", db_, "--out", "pdfs", "--jobs", "2"});
    EXPECT_EQ(batch.status, 1) << batch.err;
    EXPECT_NE(batch.out.find("7 statements written to pdfs; 1 failed"), std::string::npos)
        << batch.out;
    EXPECT_EQ(pdfCount(dir_ / "pdfs"), 7);
    ASSERT_EQ(batch.errLines().size(), 1u) << batch.err;
    EXPECT_NE(batch.err.find(named), std::string::npos) << batch.err;
    EXPECT_NE(batch.err.find("text with a NUL character"), std::string::npos) << batch.err;

    const Outcome loans = kolva({"loans", "--db", db_});
    EXPECT_EQ(loans.status, 1);
    EXPECT_EQ(std::count(loans.out.begin(), loans.out.end(), '\n'), 7) << loans.out;
    EXPECT_NE(loans.err.find(named), std::string::npos) << loans.err;
}

// The shared objects a run of the program loaded, as the dynamic loader reports them (those it
// links at start and those opened later).
std::set<std::string> loadedLibraries(const std::string& loaderLog) {
    std::set<std::string> names;
    static const std::regex opened(R"(calling init: (\S+))");
    for (auto it = std::sregex_iterator(loaderLog.begin(), loaderLog.end(), opened);
         it != std::sregex_iterator(); ++it) {
        names.insert(fs::path((*it)[1].str()).filename().string());
    }
    return names;
}

bool anyStartsWith(const std::set<std::string>& names, const std::string& prefix) {
    for (const std::string& n : names) {
        if (n.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

TEST_F(CliTest, ARunThatShowsNoWindowLoadsNoQtAndLibpqOnlyForPostgreSql) {
    initDemo();
    const Outcome r = kolva({"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014",
                             "--dest", "Disco", "--file", path("s.pdf")},
                            "LD_DEBUG=files");
    ASSERT_EQ(r.status, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
    const std::set<std::string> libs = loadedLibraries(r.err);
    ASSERT_TRUE(anyStartsWith(libs, "libsqlite3")) << "the loader's log was read";
    EXPECT_FALSE(anyStartsWith(libs, "libQt6")) << "a Disco run on SQLite loads no Qt";
    EXPECT_FALSE(anyStartsWith(libs, "libpq")) << "nor libpq";
    EXPECT_FALSE(anyStartsWith(libs, "libcups"))
        << "nor libcups: the printer saved and put back is the default, by no name";
    EXPECT_TRUE(fs::exists(path("s.pdf")));

    auto pg = kolva::test::TestDatabase::create(kolva::test::Engine::kPostgres);
    if (!pg.ok()) GTEST_SKIP() << pg.status().toString();
    const Outcome loans = kolva({"loans", "--db", pg.value()->url()}, "LD_DEBUG=files");
    EXPECT_EQ(loans.status, 0) << loans.err.substr(0, 2000);
    const std::set<std::string> pgLibs = loadedLibraries(loans.err);
    EXPECT_TRUE(anyStartsWith(pgLibs, "libpq")) << "loaded when the database asks for it";
    EXPECT_FALSE(anyStartsWith(pgLibs, "libQt6"));
}

TEST_F(CliTest, TheDemoGivesTheSameSchedulesOnPostgreSql) {
    auto pg = kolva::test::TestDatabase::create(kolva::test::Engine::kPostgres);
    if (!pg.ok()) GTEST_SKIP() << pg.status().toString();
    const std::string url = pg.value()->url();
    initDemo();
    const Outcome init = kolva({"init", "--demo", "--db", url});
    ASSERT_EQ(init.status, 0) << init.err;
    for (const auto& [emp, loan] : demoLoans()) {
        const Outcome lite =
            kolva({"schedule", "--db", db_, "--employee", emp, "--loan", loan, "--format", "json"});
        const Outcome server =
            kolva({"schedule", "--db", url, "--employee", emp, "--loan", loan, "--format", "json"});
        ASSERT_EQ(server.status, 0) << server.err;
        EXPECT_EQ(server.out, lite.out) << emp << " " << loan;
    }
    const Outcome print = kolva({"print", "--db", url, "--employee", "80777888", "--loan",
                                 "L-24-021", "--dest", "Disco", "--file", "pg.pdf"});
    EXPECT_EQ(print.status, 0) << print.err;
    EXPECT_EQ(readFile(dir_ / "pg.pdf").substr(0, 5), "%PDF-");
}

TEST_F(CliTest, LoansOnAStoppedServerEndWithAClearErrorInsteadOfWaiting) {
    kolva::test::PrivateCluster cluster;
    if (!cluster.ok()) GTEST_SKIP() << cluster.error();
    ASSERT_EQ(kolva({"init", "--db", cluster.url()}).status, 0);
    cluster.freeze();
    // Without a connect timeout of its own the program would wait as long as the server sleeps;
    // timeout(1) ends it (status 124) after a minute instead.
    const Outcome r = kolva({"loans", "--db", cluster.url()}, "timeout 60");
    cluster.thaw();
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("timeout expired"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("connect_timeout"), std::string::npos) << r.err;
}

// Makes the demo's loans `copies` + 1 times as many on a PostgreSQL database: each loan again
// under the numbers N-1 … N-copies.
void multiplyLoans(const std::string& url, int copies) {
    auto db = kolva::host::openDatabase(url);
    ASSERT_TRUE(db.ok()) << db.status().toString();
    const std::string columns =
        "EMPLEADO, N_PRESTAMO, DESCRIPCION, F_PRESTAMO, F_APROBADO, CLASE_PRE, F_INICIO, VALOR, "
        "VLRSALDO, VLRABONADO, PLAZO, AMORTIZACION, MODALIDAD, I, VLRNOEXENTO, DIASINTERES, "
        "CUOTA, FACTOR, TIPOANO, FORMAPAGO";
    std::string select = columns;
    select.replace(select.find("N_PRESTAMO"), 10, "N_PRESTAMO || '-' || g");
    KOLVA_ASSERT_OK(kolva::test::exec(*db.value(), "INSERT INTO MSP (" + columns + ") SELECT " +
                                                       select +
                                                       " FROM MSP CROSS JOIN generate_series(1, " +
                                                       std::to_string(copies) + ") AS g"));
}

// The statements in a batch folder (the run's manifest lies beside them).
std::size_t filesIn(const fs::path& dir) {
    if (!fs::exists(dir)) return 0;
    return static_cast<std::size_t>(pdfCount(dir));
}

// Seven demo loans, each also under 29 more numbers.
constexpr int kDemoLoans = 7, kCopies = 29, kManyLoans = kDemoLoans * (kCopies + 1);

// A company database made before the schema had its indexes still prints, and batch says which
// index it lacks and how to make it; `kolva init` on it adds them. A print of one loan says
// nothing of it while the ledger is small.
TEST_F(CliTest, BatchNamesAMissingIndexUntilInitCreatesIt) {
    initDemo();
    const std::string warning = "no index on LIB (EMPLEADO, N_PRESTAMO, FECHA)";
    const Outcome before = kolva({"batch", "--db", db_, "--out", "a"});
    ASSERT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.err.find("no index"), std::string::npos) << before.err;

    sql("DROP INDEX LIB_PRESTAMO_FECHA");
    const Outcome without = kolva({"batch", "--db", db_, "--out", "b"});
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_NE(without.err.find(warning), std::string::npos) << without.err;
    EXPECT_EQ(without.err.find("DCPT"), std::string::npos) << without.err;
    EXPECT_NE(without.out.find("7 statements written"), std::string::npos) << without.out;
    const Outcome print = kolva({"print", "--db", db_, "--employee", "52345678", "--loan",
                                 "V-22-014", "--dest", "Disco", "--file", path("one.pdf")});
    ASSERT_EQ(print.status, 0) << print.err;
    EXPECT_EQ(print.err.find("no index"), std::string::npos) << print.err;

    ASSERT_EQ(kolva({"init", "--db", db_}).status, 0);
    const Outcome after = kolva({"batch", "--db", db_, "--out", "c"});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.err.find("no index"), std::string::npos) << after.err;
}

TEST_F(CliTest, BatchWorkersBeyondTheServerConnectionsTakeNoLoans) {
    // A server of three connections for eight workers.
    kolva::test::PrivateCluster cluster("-c max_connections=3 -c superuser_reserved_connections=0");
    if (!cluster.ok()) GTEST_SKIP() << cluster.error();
    const std::string url = cluster.url();
    ASSERT_EQ(kolva({"init", "--demo", "--db", url}).status, 0);
    multiplyLoans(url, kCopies);
    const Outcome r = kolva({"batch", "--db", url, "--out", "pdfs", "--jobs", "8"}, "timeout 300");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::to_string(kManyLoans) + " statements written"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("; 0 failed"), std::string::npos) << r.out;
    EXPECT_EQ(filesIn(dir_ / "pdfs"), static_cast<std::size_t>(kManyLoans));
    EXPECT_NE(r.err.find("workers could not connect to the database and took no loans"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("too many clients"), std::string::npos) << r.err;
}

TEST_F(CliTest, BatchPrintsAgainTheLoansWhoseConnectionTheServerEnded) {
    auto pg = kolva::test::TestDatabase::create(kolva::test::Engine::kPostgres);
    if (!pg.ok()) GTEST_SKIP() << pg.status().toString();
    // The batch's connections are told apart from every other test's by their name.
    const std::string name = "kolva_ended_" + std::to_string(::getpid());
    const std::string url = pg.value()->url() + "&application_name=" + name;
    ASSERT_EQ(kolva({"init", "--demo", "--db", url}).status, 0);
    multiplyLoans(url, kCopies);

    std::atomic<bool> finished{false};
    auto batch = std::async(std::launch::async, [&] {
        Outcome r = kolva({"batch", "--db", url, "--out", "pdfs", "--jobs", "4"}, "timeout 300");
        finished = true;
        return r;
    });
    // pg_terminate_backend on every connection of the batch, a few times, far enough apart
    // that each loan meets it at most once or twice: when 10, 70 and 130 statements are written
    // (by the batch's progress, not by the clock, which a fast or a loaded machine would beat).
    int ended = 0;
    // (In the filter of the aggregate, so that only the rows of the batch reach it.)
    const std::string terminate =
        "SELECT COUNT(*) FILTER (WHERE pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
        "application_name = '" +
        name + "'";
    for (int round = 0; round < 3 && !finished; ++round) {
        const std::size_t mark = 10 + 60 * static_cast<std::size_t>(round);
        while (!finished && filesIn(dir_ / "pdfs") < mark) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (finished) break;
        kolva::Status sent;
        auto rows = pg.value()->db().execute(terminate, sent);
        KOLVA_ASSERT_OK(sent);
        kolva::host::Record wdum(kolva::host::kWdum);
        KOLVA_ASSERT_OK(rows->fetch(wdum));
        ended += std::stoi(std::string(wdum.text(kolva::host::wdum::VALUE)));
    }
    const Outcome r = batch.get();
    ASSERT_GT(ended, 0) << "the batch ended before any of its connections was ended";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::to_string(kManyLoans) + " statements written"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("; 0 failed"), std::string::npos) << r.out;
    EXPECT_EQ(filesIn(dir_ / "pdfs"), static_cast<std::size_t>(kManyLoans));
    EXPECT_NE(r.err.find("the connection to the database was lost"), std::string::npos) << r.err;
    const std::regex failedLoan(R"(^kolva: \S+ \S+: error:)");
    for (const std::string& line : r.errLines()) {
        EXPECT_FALSE(std::regex_search(line, failedLoan)) << line;
    }
}

TEST_F(CliTest, BatchEndsWhenTheServerTakesNoNewConnections) {
    kolva::test::PrivateCluster cluster;
    if (!cluster.ok()) GTEST_SKIP() << cluster.error();
    ASSERT_EQ(cluster.psql("CREATE DATABASE kolva"), 0);
    const std::string url = cluster.url("", "kolva");
    ASSERT_EQ(kolva({"init", "--demo", "--db", url}).status, 0);
    multiplyLoans(url, kCopies);
    std::atomic<bool> finished{false};
    auto batch = std::async(std::launch::async, [&] {
        Outcome r = kolva({"batch", "--db", url, "--out", "pdfs", "--jobs", "4"}, "timeout 300");
        finished = true;
        return r;
    });
    // Once the batch is under way (by its progress, not by the clock).
    while (!finished && filesIn(dir_ / "pdfs") < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(finished) << "the batch ended before the server stopped taking connections";
    ASSERT_EQ(cluster.psql("ALTER DATABASE kolva ALLOW_CONNECTIONS false"), 0);
    ASSERT_EQ(cluster.psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                           "datname = 'kolva'"),
              0);
    const Outcome r = batch.get();
    EXPECT_EQ(r.status, 1) << r.err;
    const std::regex summary(R"((\d+) statements written to \S+; (\d+) failed, 0 ended early)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, summary)) << r.out;
    const std::size_t written = std::stoul(m[1]), failed = std::stoul(m[2]);
    EXPECT_EQ(written + failed, static_cast<std::size_t>(kManyLoans));
    EXPECT_GT(failed, 0u) << r.out;
    EXPECT_EQ(filesIn(dir_ / "pdfs"), written);
    EXPECT_NE(r.err.find("no connection to the database"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is not currently accepting connections"), std::string::npos) << r.err;
}

TEST_F(CliTest, NoPasswordInWhatTheProgramWrites) {
    auto pg = kolva::test::TestDatabase::create(kolva::test::Engine::kPostgres);
    if (!pg.ok()) GTEST_SKIP() << pg.status().toString();
    // The test server trusts every connection, so a password in the URI is taken and ignored.
    std::string good = pg.value()->url();
    good.insert(good.find('@'), ":Zq7x%40Wv9k");
    const std::string bad = "postgresql://postgres:Zq7x%zzWv9k@127.0.0.1:1/db";
    const std::string env = "env KOLVA_DB=" + shellQuote(good);
    for (const Outcome& r : {kolva({"init", "--db", good}), kolva({"loans", "--db", bad}),
                             kolva({"loans", "--help"}, env), kolva({"--help-all"}, env),
                             kolva({"batch", "--out", "o", "--shard", "x"}, env)}) {
        SCOPED_TRACE(r.out + r.err);
        EXPECT_FALSE(r.out.empty() && r.err.empty()) << "the program said something";
        for (const char* piece : {"Zq7x", "Wv9k"}) {
            EXPECT_EQ((r.out + r.err).find(piece), std::string::npos);
        }
    }
    EXPECT_NE(kolva({"init", "--db", good}).out.find("postgres:***@"), std::string::npos);
    EXPECT_NE(kolva({"loans", "--db", bad}).err.find("invalid percent-encoded token"),
              std::string::npos);
}

TEST_F(CliTest, CopiesRepeatThePagesOfThePdf) {
    if (!haveTool("pdfinfo")) GTEST_SKIP() << "poppler-utils missing";
    initDemo();
    auto pages = [&](const std::string& file) {
        std::system(
            ("pdfinfo " + shellQuote(path(file)) + " > " + shellQuote(path("info"))).c_str());
        const std::string info = readFile(path("info"));
        std::smatch m;
        return std::regex_search(info, m, std::regex("Pages: +([0-9]+)")) ? std::stoi(m[1]) : -1;
    };
    for (const auto& [copies, file] : {std::pair{"1", "one.pdf"}, std::pair{"2", "two.pdf"}}) {
        const Outcome r =
            kolva({"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014", "--dest",
                   "Disco", "--file", file, "--copies", copies});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(pages("one.pdf"), 2);
    EXPECT_EQ(pages("two.pdf"), 4);
}

TEST_F(CliTest, BatchFileNamesAreSafe) {
    initDemo();
    sql("INSERT INTO MSP (EMPLEADO, N_PRESTAMO, DESCRIPCION, CLASE_PRE, F_INICIO, VALOR, "
        "VLRSALDO, AMORTIZACION, CUOTA, TIPOANO, FORMAPAGO) VALUES ('79111222', '2024/07 A', "
        "'Prestamo con barra', 'CAL', '2024-08-15', 300000, 300000, 15, 100000, 'C', 'N')");
    const Outcome r = kolva({"batch", "--db", db_, "--out", "b", "--employee", "79111222"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A replaced character gives the name a digest of the key, so no other loan can take it.
    std::regex named(R"(79111222_2024_07_A~[0-9a-f]{8}\.pdf)");
    std::ptrdiff_t withDigest = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "b")) {
        if (std::regex_match(e.path().filename().string(), named)) ++withDigest;
    }
    EXPECT_EQ(withDigest, 1);
    EXPECT_TRUE(fs::exists(dir_ / "b" / "79111222_C-24-007.pdf"));
    EXPECT_EQ(pdfCount(dir_ / "b"), 2);
}

TEST_F(CliTest, DesktopInterfaceWithoutADisplayIsAClearError) {
    initDemo();
    const Outcome r =
        kolva({"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014", "--ui", "gui"},
              "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("display"), std::string::npos) << r.err;
}

TEST_F(CliTest, TheDesktopFaceFailsWithStatus1AndOneLine) {
    struct Case {
        const char* why;
        std::vector<std::string> args;
        std::string env;
        const char* named;
    };
    const std::vector<Case> cases = {
        {"no display",
         {"gui", "--db", db_},
         "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM",
         "display"},
    };
    initDemo();
    for (const Case& c : cases) {
        const Outcome r = kolva(c.args, c.env);
        EXPECT_EQ(r.status, 1) << c.why << "\n" << r.err;
        ASSERT_EQ(r.errLines().size(), 1u) << c.why << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("kolva: error: ", 0), 0u) << c.why;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << c.why << "\n" << r.err;
    }
}

TEST_F(CliTest, TheDesktopFaceOpensItsWindowOnAMissingDatabase) {
    // The window opens and says so (the desktop tests check what it shows); the program does not
    // fail at once, and the missing file is not created.
    const Outcome r = kolva({"gui", "--db", path("missing.sqlite")}, "timeout -s TERM 3");
    EXPECT_EQ(r.status, 124) << "still open after 3 s\n" << r.err;
    EXPECT_EQ(r.err.find("kolva: error"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("missing.sqlite")));
}

// The module as a host loads it: the shared library exports the C entry point, and a call on a
// thread the host has not prepared (no database, no Qt application) fails cleanly.
TEST(SharedLibrary, ExportsKolvaAndFailsCleanlyWithoutAHost) {
    void* lib = ::dlopen(KOLVA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto kolva = reinterpret_cast<void (*)()>(::dlsym(lib, "KOLVA"));
    ASSERT_NE(kolva, nullptr) << ::dlerror();
    testing::internal::CaptureStderr();
    kolva();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "kolva: error: no database is open on this thread\n");
    ::dlclose(lib);
}

}  // namespace
