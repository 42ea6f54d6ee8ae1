// The kolva program as a user runs it: exit statuses, one-line errors, the files it writes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/database.h"
#include "support/test_db.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string quote(std::string_view arg) {
    std::string q = "'";
    for (char c : arg) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

struct Outcome {
    int status = -1;
    std::string out, err;
    std::vector<std::string> errLines() const {
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// The statements in a batch folder (the run's manifest lies beside them).
std::ptrdiff_t pdfCount(const fs::path& dir) {
    return std::count_if(
        fs::directory_iterator(dir), fs::directory_iterator(),
        [](const fs::directory_entry& e) { return e.path().extension() == ".pdf"; });
}

bool haveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

class CliTest : public testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kolva-cli-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        db_ = (dir_ / "demo.sqlite").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // `env` is put before the program, e.g. "env -u DISPLAY".
    Outcome kolva(const std::vector<std::string>& args, const std::string& env = {}) const {
        std::string cmd = "cd " + quote(dir_.string()) + " && " + env + " " + quote(KOLVA_BINARY);
        for (const std::string& a : args) cmd += " " + quote(a);
        const fs::path out = dir_ / ".out", err = dir_ / ".err";
        cmd += " >" + quote(out.string()) + " 2>" + quote(err.string()) + " </dev/null";
        Outcome r;
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = readFile(out);
        r.err = readFile(err);
        fs::remove(out);
        fs::remove(err);
        return r;
    }

    void initDemo() {
        const Outcome r = kolva({"init", "--demo", "--db", db_});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Runs SQL on the demo database as another program would.
    void sql(const std::string& statement) {
        auto db = kolva::host::openDatabase(db_);
        ASSERT_TRUE(db.ok()) << db.status().toString();
        KOLVA_ASSERT_OK(kolva::test::exec(*db.value(), statement));
    }

    std::vector<std::pair<std::string, std::string>> demoLoans() const {
        const Outcome r = kolva({"loans", "--db", db_});
        std::vector<std::pair<std::string, std::string>> loans;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            const auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
            loans.emplace_back(line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1));
        }
        return loans;
    }

    std::string path(std::string_view name) const { return (dir_ / name).string(); }

    fs::path dir_;
    std::string db_;
};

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
    for (const char* text : {"--db TEXT=", "--dest TEXT=Impresora", "--copies INT", "=1",
                             "--ui TEXT:{cli,gui}=cli", "--on-sql-error TEXT:{end,continue}=end",
                             "--no-print", "--landscape", "--font", "--file", "--printer"}) {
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
         "EMPLEADO"},
        {"file name too long for TAV:TMPFILE",
         {"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014", "--dest", "Disco",
          "--file", std::string(61, 'f')},
         "TAV:TMPFILE"},
        {"user too long for GLO:USUARIO", print({"--user", std::string(31, 'u')}, db_),
         "GLO:USUARIO"},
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

TEST_F(CliTest, MissingMasterDataIsAnEarlyExitWithItsMessage) {
    initDemo();
    sql("DELETE FROM CMP WHERE CLASE_PRE = 'CAL'");
    const Outcome r = kolva({"print", "--db", db_, "--employee", "79111222", "--loan", "C-24-007",
                             "--dest", "Disco", "--file", path("x.pdf")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "Clase de Prestamo no encontrado\n");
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
    ASSERT_EQ(std::system(
                  ("pdftotext -layout " + quote(pdf.string()) + " " + quote(path("statement.txt")))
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
    ASSERT_EQ(std::system(("pdffonts " + quote(path("f.pdf")) + " > " + quote(path("fonts")) +
                           " && pdfinfo " + quote(path("f.pdf")) + " > " + quote(path("info")))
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
        ASSERT_EQ(std::system(("wmf2svg -o " + quote(path("p1.svg")) + " " +
                               quote(path("out/X001.wmf")) + " >/dev/null 2>&1")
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
    // The table is there but the ledger query cannot run on it.
    sql("DROP TABLE LIB");
    sql("CREATE TABLE LIB (OTHER INTEGER)");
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

    const Outcome shard = kolva({"batch", "--db", db_, "--out", "shard", "--shard", "2/3"});
    ASSERT_EQ(shard.status, 0) << shard.err;
    EXPECT_EQ(pdfCount(dir_ / "shard"), 2);

    const Outcome one = kolva({"batch", "--db", db_, "--out", "one", "--employee", "10203040"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(pdfCount(dir_ / "one"), 2);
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

TEST_F(CliTest, CopiesRepeatThePagesOfThePdf) {
    if (!haveTool("pdfinfo")) GTEST_SKIP() << "poppler-utils missing";
    initDemo();
    auto pages = [&](const std::string& file) {
        std::system(("pdfinfo " + quote(path(file)) + " > " + quote(path("info"))).c_str());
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
    EXPECT_TRUE(fs::exists(dir_ / "b" / "79111222_2024_07_A.pdf"));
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
        {"a missing database is no usage error",
         {"gui", "--db", path("missing.sqlite")},
         "",
         "missing.sqlite"},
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
