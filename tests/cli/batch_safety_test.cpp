// Batch runs whose folder, share set or database is shared: every loan printed into a file of its
// own, exactly once over the shares, never through a link, and --resume keeping only what still
// holds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/batch_manifest.h"
#include "cli/cluster_share.h"
#include "host/database.h"
#include "host/text.h"
#include "support/command.h"
#include "support/files.h"
#include "support/test_db.h"

namespace {

namespace fs = std::filesystem;
using kolva::cli::ManifestLine;
using kolva::test::readFile;
using kolva::test::shellQuote;
using kolva::test::writeFile;

// Runs the real command-line program against a demo database in a temporary folder and judges it
// by exit status, messages, PDFs and manifest lines. The fixture's kolva() leaves the last run's
// output in out_ and err_, so a test checks these before its next run. sql() and addLoan() change
// the database between runs, while pdfs() and manifestLines() read back what a run left. A fixed
// --as-of keeps the print clock the same, so statements from separate runs can be compared byte
// for byte.
constexpr const char* kAsOf = "2026-12-31T18:00";

// The first 8 hex digits of the SHA-256 of employee, NUL, loan, by the system's sha256sum.
std::string shortDigest(const std::string& employee, const std::string& loan) {
    std::string printf_arg;
    // Each byte goes to printf as a three-digit octal escape, because a NUL cannot be passed in a
    // shell argument: '5' becomes \065 and the NUL \000. The cast keeps a byte such as 0xff at
    // \377; as a negative char it would print as a much longer number and not fit buf.
    for (char c : employee + std::string(1, '\0') + loan) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
        printf_arg += buf;
    }
    return kolva::test::run("printf " + shellQuote(printf_arg) + " | sha256sum").substr(0, 8);
}

// Gives each test a folder and a demo database of its own, made by the program's init command, so
// tests share no state and a broken init fails them at once.
class BatchSafety : public testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kolva-safe-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        db_ = (dir_ / "demo.sqlite").string();
        ASSERT_EQ(kolva({"init", "--demo", "--db", db_}), 0) << err_;
    }
    void TearDown() override { fs::remove_all(dir_); }

    int kolva(const std::vector<std::string>& args, const std::string& env = {}) {
        // Running inside dir_ lets tests name output folders relatively. env stands before
        // timeout, so it can hold variable settings or a further command such as a shorter
        // timeout. The 120 seconds turn a hang into a failed status.
        std::string cmd = "cd " + shellQuote(dir_.string()) + " && " + env + " timeout 120 " +
                          shellQuote(KOLVA_BINARY);
        for (const std::string& a : args) cmd += " " + shellQuote(a);
        cmd += " >" + shellQuote((dir_ / ".out").string()) + " 2>" +
               shellQuote((dir_ / ".err").string()) + " </dev/null";
        const int raw = std::system(cmd.c_str());
        out_ = readFile(dir_ / ".out");
        err_ = readFile(dir_ / ".err");
        // A shell that did not exit normally gives -1, which matches no status a test expects.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    // Opens a connection for the one statement and drops it on return, so the test holds no lock
    // on the database when the program runs next. A failed assertion here leaves only this helper;
    // the calling test goes on, marked as failed.
    void sql(const std::string& statement) {
        auto db = kolva::host::openDatabase(db_);
        ASSERT_TRUE(db.ok()) << db.status().toString();
        KOLVA_ASSERT_OK(kolva::test::exec(*db.value(), statement));
    }

    // A copy of loan V-22-014 of employee 52345678 under another key.
    void addLoan(const std::string& employee, const std::string& loan) {
        sql("INSERT INTO MSP SELECT '" + employee + "', '" + loan +
            "', DESCRIPCION, F_PRESTAMO, F_APROBADO, CLASE_PRE, F_INICIO, VALOR, VLRSALDO, "
            "VLRABONADO, PLAZO, AMORTIZACION, MODALIDAD, I, VLRNOEXENTO, DIASINTERES, CUOTA, "
            "FACTOR, TIPOANO, FORMAPAGO FROM MSP WHERE EMPLEADO = '52345678' AND N_PRESTAMO = "
            "'V-22-014'");
        // A new employee code also needs a row in EMP. OR IGNORE lets a test add several loans for
        // the same new employee without failing on the second.
        if (employee != "52345678") {
            sql("INSERT OR IGNORE INTO EMP SELECT '" + employee +
                "', APELLIDOS, NOMBRES, TIPO_NOM, CLASE_NOM FROM EMP WHERE EMPLEADO = '52345678'");
        }
    }

    std::map<std::string, std::string> pdfs(const fs::path& folder) const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(folder)) {
            // The extension is what follows the last dot, so a temporary such as
            // .x.pdf.kolva-AbC123 is not counted as a statement.
            if (e.path().extension() == ".pdf") files[e.path().filename()] = readFile(e.path());
        }
        return files;
    }

    // Every line of every manifest of the folder.
    std::vector<ManifestLine> manifestLines(const fs::path& folder) const {
        std::vector<ManifestLine> lines;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (!kolva::cli::isManifestFileName(e.path().filename().string())) continue;
            std::ifstream in(e.path());
            for (std::string t; std::getline(in, t);) {
                // Text that does not parse as a manifest line is skipped here, so a damaged record
                // shows up as a missing one in the tests' counts.
                if (auto l = kolva::cli::parseManifestLine(t)) lines.push_back(*l);
            }
        }
        return lines;
    }

    fs::path dir_;
    std::string db_, out_, err_;
};

TEST(BatchNames, ReadableWhenUnambiguousWithADigestOfTheKeyOtherwise) {
    struct Case {
        const char* employee;
        const char* loan;
        bool digest;  // the name carries ~ and the key's digest
        const char* why;
    };
    const Case cases[] = {
        {"52345678", "V-22-014", false, "letters, digits and - stand as they are"},
        {"52345678", "V_22_014", false, "a _ in the loan number is its own"},
        {"52345678  ", "V-22-014   ", false, "trailing spaces are not part of the key"},
        {"52345678", "V 22 014", true, "a space is replaced"},
        {"52345678", "V/22/014", true, "a slash is replaced"},
        {"5234_5678", "X", true, "a _ in the employee code would not part the two"},
        {"52345678", "\xff\xfe", true, "bytes that are not text"},
        {".hidden", "1", true, "a name that would start with a dot"},
    };
    std::set<std::string> names;
    for (const Case& c : cases) {
        const std::string name = kolva::cli::statementFileName(c.employee, c.loan);
        // The expected name is built from the trimmed key, because trailing spaces must change
        // neither the readable form nor the digest.
        const std::string e = std::string(kolva::host::rtrim(c.employee));
        const std::string l = std::string(kolva::host::rtrim(c.loan));
        if (c.digest) {
            EXPECT_TRUE(name.ends_with("~" + shortDigest(e, l) + ".pdf")) << name << ": " << c.why;
        } else {
            EXPECT_EQ(name, e + "_" + l + ".pdf") << c.why;
        }
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        names.insert(name);
    }
    // Eight cases give 7 names: the first and the third differ only in trailing spaces.
    EXPECT_EQ(names.size(), std::size(cases) - 1) << "only the trailing spaces give one name twice";
}

TEST(BatchShares, AShareDependsOnTheLoansKeyAlone) {
    // share = first 8 bytes of the key's SHA-256, big-endian, modulo N, plus 1
    for (const auto& [e, l] : std::vector<std::pair<std::string, std::string>>{
             {"52345678", "V-22-014"}, {"10203040", "L-23-001"}, {"E", "\x01"}}) {
        // printf's own \000 puts the NUL between the two parts, so the digest comes from the
        // system's tool and not from the code under test.
        const std::string full = kolva::test::run("printf '%s\\000%s' " + shellQuote(e) + " " +
                                                  shellQuote(l) + " | sha256sum");
        // Sixteen hex digits are 8 bytes, which just fit 64 bits. Reading them from the left puts
        // the first byte highest, which is the big-endian order the share rule asks for.
        const unsigned long long first8 = std::stoull(full.substr(0, 16), nullptr, 16);
        // With n = 1 the remainder is 0, so every loan must fall in share 1.
        for (int n : {1, 2, 3, 7, 1000}) {
            EXPECT_EQ(kolva::cli::shareOf(e, l, n), static_cast<int>(first8 % n) + 1)
                << e << " " << l << " of " << n;
        }
    }
}

TEST_F(BatchSafety, LoansWhoseNamesOnceClashedEachGetAFileInOneRunAndOverShares) {
    // Loan numbers that differ only in characters a file name cannot hold, one that reads like
    // another's old collision suffix, and an employee code with "_".
    for (const char* loan : {"V 22 014", "V_22_014", "V/22/014", "V_22_014-1"}) {
        // Replacing spaces and slashes with _ alone would turn three of these into V_22_014; the
        // fourth is that name with -1 added.
        addLoan("52345678", loan);
    }
    // Joined with _, both this key and the next would read 5234_5678_X, so one of them needs the
    // digest.
    addLoan("5234_5678", "X");
    addLoan("5234", "5678_X");
    ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "one", "--jobs", "3", "--as-of", kAsOf}), 0)
        << err_;
    const auto one = pdfs(dir_ / "one");
    // The demo's 7 loans, the 4 loan numbers above and the 2 under other employee codes.
    EXPECT_EQ(one.size(), 13u) << "13 loans, 13 files";
    const auto lines = manifestLines(dir_ / "one");
    std::set<std::string> files;
    // Sets drop duplicates: 13 lines with 13 distinct files mean that no two loans were given the
    // same name.
    for (const ManifestLine& l : lines) files.insert(l.file);
    EXPECT_EQ(lines.size(), 13u);
    EXPECT_EQ(files.size(), 13u) << "no file is written for two loans";
    std::set<std::string> loans;
    for (const ManifestLine& l : lines) loans.insert(l.loan);
    EXPECT_TRUE(loans.contains("V/22/014")) << "the manifest keeps the true key";

    for (int k = 1; k <= 3; ++k) {
        ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "shared", "--shard",
                         std::to_string(k) + "/3", "--as-of", kAsOf}),
                  0)
            << err_;
        EXPECT_NE(err_.find("chosen by a digest of its key"), std::string::npos) << err_;
    }
    // The maps hold names and bytes, so this also shows that neither --jobs nor sharing changes
    // what is printed.
    EXPECT_EQ(pdfs(dir_ / "shared"), one) << "three shares in one folder give the same files";
    EXPECT_EQ(manifestLines(dir_ / "shared").size(), 13u) << "each loan in exactly one share";
}

TEST_F(BatchSafety, ALoanAddedBetweenSharesMovesNoOtherLoan) {
    std::vector<std::string> printed;
    auto take = [&](int k) {
        ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "o", "--shard", std::to_string(k) + "/3",
                         "--as-of", kAsOf}),
                  0)
            << err_;
    };
    // Share 1 runs before the table grows and shares 2 and 3 after. If shares were cut by position
    // in the sorted list, the two early-sorting loans would push others across a boundary, to be
    // printed twice or not at all.
    take(1);
    addLoan("10203040", "A-00-000");  // sorts before the others of its employee
    addLoan("00000001", "B-26-001");  // and before every employee
    take(2);
    take(3);
    std::map<std::string, int> times;
    for (const ManifestLine& l : manifestLines(dir_ / "o")) ++times[l.employee + " " + l.loan];
    for (const char* loan :
         {"1020304050 V-25-002", "10203040 C-25-010", "10203040 L-23-001", "43555666 E-23-003",
          "52345678 V-22-014", "79111222 C-24-007", "80777888 L-24-021"}) {
        EXPECT_EQ(times[loan], 1) << loan << " is printed once";
    }
    // An added loan may belong to share 1, which had already run, so it may be absent; it must
    // only not appear twice.
    for (const auto& [loan, n] : times) EXPECT_LE(n, 1) << loan;
    EXPECT_EQ(pdfs(dir_ / "o").size(), times.size());
}

TEST_F(BatchSafety, NothingIsWrittenThroughALinkAndAManifestThatIsNoFileIsRefused) {
    fs::create_directories(dir_ / "o");
    writeFile(dir_ / "victim.txt", "keep me");
    // Two kinds of link wait under names the batch will use. This one leads to an existing file
    // that could be overwritten; the next leads nowhere, and opening it to create a file would
    // make absent.pdf outside the folder.
    fs::create_symlink("../victim.txt", dir_ / "o" / "52345678_V-22-014.pdf");
    fs::create_symlink("../absent.pdf", dir_ / "o" / "10203040_L-23-001.pdf");
    ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "o", "--as-of", kAsOf}), 0) << err_;
    EXPECT_EQ(readFile(dir_ / "victim.txt"), "keep me");
    EXPECT_FALSE(fs::exists(dir_ / "absent.pdf")) << "no file is created outside --out";
    for (const char* name : {"52345678_V-22-014.pdf", "10203040_L-23-001.pdf"}) {
        // symlink_status looks at the name itself and not at its target, so this shows that the
        // link was replaced by a real file.
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir_ / "o" / name))) << name;
        EXPECT_EQ(readFile(dir_ / "o" / name).substr(0, 5), "%PDF-") << name;
    }

    // A manifest planted as a link, or as a FIFO: refused before anything is printed.
    for (const bool fifo : {false, true}) {
        const fs::path out = dir_ / (fifo ? "f" : "l");
        fs::create_directories(out);
        const fs::path manifest = out / "kolva-manifest.jsonl";
        if (fifo) {
            // Nobody has the other end of this FIFO open, so a run that simply opened it could
            // wait until the fixture's timeout; it must see the file type and refuse.
            ASSERT_EQ(::mkfifo(manifest.c_str(), 0644), 0);
        } else {
            fs::create_symlink("../victim.txt", manifest);
        }
        EXPECT_EQ(kolva({"batch", "--db", db_, "--out", out.filename()}), 1) << err_;
        EXPECT_NE(err_.find(fifo ? "not a regular file" : "symbolic link"), std::string::npos)
            << err_;
        // The refusal has to come before the first statement, or there would be PDFs here that no
        // manifest records.
        EXPECT_EQ(pdfs(out).size(), 0u);
        EXPECT_EQ(readFile(dir_ / "victim.txt"), "keep me");
    }

    // print --file follows a link as documented: the file it names is written.
    fs::create_symlink("victim.txt", dir_ / "mine.pdf");
    // The single print behaves differently from the batch: the user named this path, so the link
    // stays in place and its target receives the PDF, as the next two checks show.
    ASSERT_EQ(kolva({"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014", "--dest",
                     "Disco", "--file", "mine.pdf", "--as-of", kAsOf}),
              0)
        << err_;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / "mine.pdf")));
    EXPECT_EQ(readFile(dir_ / "victim.txt").substr(0, 5), "%PDF-");
}

TEST_F(BatchSafety, ResumeKeepsOnlyStatementsOfTheSameRowsClockAndDatabase) {
    ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "o", "--as-of", kAsOf}), 0) << err_;
    for (const ManifestLine& l : manifestLines(dir_ / "o")) {
        // The manifest holds the time with its seconds, though kAsOf was given without them.
        EXPECT_EQ(l.asOf, "2026-12-31T18:00:00");
        EXPECT_EQ(l.database, db_);
        EXPECT_EQ(l.rows.size(), 64u);
        EXPECT_FALSE(l.version.empty());
    }
    ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "o", "--as-of", kAsOf, "--resume"}), 0);
    // Nothing has changed since the first run, so all 7 demo statements are kept.
    EXPECT_NE(err_.find("resuming: 7 of 7 statements kept"), std::string::npos) << err_;

    // One loan's value changes; its statement is printed again, the others kept.
    const std::string before = readFile(dir_ / "o" / "52345678_V-22-014.pdf");
    // The stored file is untouched and only the row behind it changes, so resume has to compare
    // rows and not just look for the PDF.
    sql("UPDATE MSP SET VALOR = VALOR + 100000 WHERE EMPLEADO = '52345678' AND N_PRESTAMO = "
        "'V-22-014'");
    ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "o", "--as-of", kAsOf, "--resume"}), 0);
    EXPECT_NE(err_.find("resuming: 6 of 7 statements kept"), std::string::npos) << err_;
    EXPECT_NE(err_.find("1 printed again: 1 rows changed in the database"), std::string::npos)
        << err_;
    // Written as a plain comparison because EXPECT_NE would print both PDFs into the log on
    // failure.
    EXPECT_TRUE(readFile(dir_ / "o" / "52345678_V-22-014.pdf") != before)
        << "the new amounts are on paper";

    // A loan added to the company changes no other loan's rows.
    addLoan("10203040", "A-00-000");
    ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "o", "--as-of", kAsOf, "--resume"}), 0);
    // The 7 old statements are kept out of 8 loans now in the database; the one left over has no
    // manifest line yet.
    EXPECT_NE(err_.find("resuming: 7 of 8 statements kept"), std::string::npos) << err_;
    EXPECT_NE(err_.find("1 printed again: 1 not in a manifest"), std::string::npos) << err_;

    // Another --as-of prints every statement again (a date only is its midnight).
    ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "o", "--as-of", "2027-01-31", "--resume"}), 0);
    EXPECT_NE(err_.find("resuming: 0 of 8 statements kept"), std::string::npos) << err_;
    EXPECT_NE(err_.find("8 another --as-of"), std::string::npos) << err_;
    ASSERT_EQ(
        kolva({"batch", "--db", db_, "--out", "o", "--as-of", "2027-01-31T00:00", "--resume"}), 0);
    // The run before wrote its statements with --as-of 2027-01-31. This one spells the same moment
    // with T00:00 and keeps all 8, so times are compared by value and not by how they were typed.
    EXPECT_NE(err_.find("resuming: 8 of 8 statements kept"), std::string::npos) << err_;

    // A copy of the database is another database.
    fs::copy_file(db_, dir_ / "copy.sqlite");
    // The copy holds the same rows and the clock is the same, so the database recorded in the
    // manifest is the only thing left to tell them apart.
    ASSERT_EQ(kolva({"batch", "--db", (dir_ / "copy.sqlite").string(), "--out", "o", "--as-of",
                     "2027-01-31", "--resume"}),
              0);
    EXPECT_NE(err_.find("8 another database"), std::string::npos) << err_;
}

TEST_F(BatchSafety, AKeyThatIsNotTextIsRecognisedByResume) {
    // The loan number is the bytes V, -, FF and 01. FF can never occur in UTF-8, and the cast
    // makes SQLite store the bytes as text unchanged.
    sql("INSERT INTO MSP SELECT EMPLEADO, CAST(X'562DFF01' AS TEXT), DESCRIPCION, F_PRESTAMO, "
        "F_APROBADO, CLASE_PRE, F_INICIO, VALOR, VLRSALDO, VLRABONADO, PLAZO, AMORTIZACION, "
        "MODALIDAD, I, VLRNOEXENTO, DIASINTERES, CUOTA, FACTOR, TIPOANO, FORMAPAGO FROM MSP "
        "WHERE EMPLEADO = '52345678' AND N_PRESTAMO = 'V-22-014'");
    ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "o", "--as-of", kAsOf}), 0) << err_;
    // In the file the backslashes are doubled, as JSON requires, so a reader gets the text \xff
    // and \x01. Resume has to match that form with the raw key in the database, or this loan would
    // be printed again each time.
    EXPECT_NE(readFile(dir_ / "o" / "kolva-manifest.jsonl").find(R"("loan":"V-\\xff\\x01")"),
              std::string::npos)
        << readFile(dir_ / "o" / "kolva-manifest.jsonl");
    ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "o", "--as-of", kAsOf, "--resume"}), 0);
    EXPECT_NE(err_.find("resuming: 8 of 8 statements kept"), std::string::npos) << err_;
}

TEST_F(BatchSafety, APartialRunKeepsTheRecordsOfTheOtherLoansAndAnEmptySelectionIsAnError) {
    sql("UPDATE MSP SET CLASE_PRE = 'NOPE' WHERE EMPLEADO = '43555666'");
    // A statement that ended early gives 3, distinct from the 1 of a failed run, and its outcome
    // is still recorded.
    EXPECT_EQ(kolva({"batch", "--db", db_, "--out", "o", "--as-of", kAsOf}), 3) << err_;
    auto outcomes = [&] {
        std::map<std::string, std::string> m;
        // Appending shows repeats: an employee with two loans gives two entries, and a loan
        // recorded twice would give one too many.
        for (const ManifestLine& l : manifestLines(dir_ / "o")) m[l.employee] += l.outcome + ";";
        return m;
    };
    EXPECT_EQ(outcomes()["43555666"], "ended_early;");
    ASSERT_EQ(
        kolva({"batch", "--db", db_, "--out", "o", "--as-of", kAsOf, "--employee", "10203040"}), 0)
        << err_;
    auto after = outcomes();
    EXPECT_EQ(after["43555666"], "ended_early;") << "the record of another loan stays";
    EXPECT_EQ(after["10203040"], "written;written;");
    // The run for one employee replaced that employee's two lines and kept the other five, so the
    // total is still 7.
    EXPECT_EQ(manifestLines(dir_ / "o").size(), 7u);

    // The second character is a capital letter O, not a zero. A mistyped code must be an error and
    // not a successful run that prints nothing.
    EXPECT_EQ(kolva({"batch", "--db", db_, "--out", "o", "--employee", "1O203040"}), 1);
    EXPECT_NE(err_.find("no loan of employee \"1O203040\""), std::string::npos) << err_;
    EXPECT_EQ(manifestLines(dir_ / "o").size(), 7u);
}

TEST_F(BatchSafety, TemporariesOfAKilledRunAreRemovedAndThoseOfALiveOneStay) {
    fs::create_directories(dir_ / "o");
    // One left by a run that is gone, one held (locked) by a process that still writes it.
    writeFile(dir_ / "o" / ".52345678_V-22-014.pdf.kolva-AbC123", "%PDF- cut");
    const fs::path live = dir_ / "o" / ".10203040_L-23-001.pdf.kolva-XyZ789";
    writeFile(live, "%PDF- being written");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    // The child takes an exclusive lock on the live temporary, reports through the pipe and sleeps
    // until it is killed, so the lock lasts for the whole batch.
    if (holder == 0) {
        const int fd = ::open(live.c_str(), O_RDWR);
        ::flock(fd, LOCK_EX);
        (void)::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // The read blocks until the child has called flock; without it the batch could start first and
    // find the file unlocked.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "o", "--as-of", kAsOf}), 0) << err_;
    // A count of 1 shows that the locked file was not even counted as removed.
    EXPECT_NE(err_.find("removed 1 temporaries left by a stopped run"), std::string::npos) << err_;
    EXPECT_FALSE(fs::exists(dir_ / "o" / ".52345678_V-22-014.pdf.kolva-AbC123"));
    EXPECT_TRUE(fs::exists(live)) << "a temporary still being written stays";
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(BatchSafety, OptionsThatContradictOrSayNothingAreUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string env;
        const char* says;
    };
    // The variables need limits as well as the options. 9223372036854775807 is the largest signed
    // 64-bit number, so it can be read but not increased by one without overflow, while the
    // twenty-digit value cannot be read into that type at all.
    const std::vector<Case> cases = {
        {{"--as-of", ""}, "", "--as-of \"\" is empty"},
        {{"--as-of", "1700-01-01"}, "", "before 29 December 1800"},
        {{"--shard", "1/2", "--shard-count", "2"}, "", "give one of them"},
        {{}, "KOLVA_SHARD_COUNT=4", "KOLVA_SHARD_COUNT is set but JOB_COMPLETION_INDEX is not"},
        {{},
         "SLURM_ARRAY_TASK_ID=9223372036854775807 SLURM_ARRAY_TASK_MIN=0 "
         "SLURM_ARRAY_TASK_MAX=9223372036854775807",
         "SLURM_ARRAY_TASK_ID=\"9223372036854775807\" is out of range"},
        {{}, "SLURM_ARRAY_TASK_ID=99999999999999999999 SLURM_ARRAY_TASK_COUNT=2", "out of range"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"batch", "--db", db_, "--out", "o"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Status 2 marks a usage error, apart from the 1 of a run that failed.
        EXPECT_EQ(kolva(args, c.env.empty() ? "" : "env " + c.env), 2) << c.says << ": " << err_;
        EXPECT_NE(err_.find(c.says), std::string::npos) << err_;
        // The options are checked before the output folder is made, so a refused command leaves no
        // trace and the next case starts without the folder as well.
        EXPECT_FALSE(fs::exists(dir_ / "o")) << c.says;
    }
    // The single print applies the same rule to an empty --as-of.
    EXPECT_EQ(kolva({"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014", "--dest",
                     "Disco", "--file", "x.pdf", "--as-of", ""}),
              2);
    EXPECT_NE(err_.find("--as-of \"\" is empty"), std::string::npos) << err_;
}

TEST_F(BatchSafety, AMissingColumnEndsTheRunBeforeAnythingIsPrinted) {
    // The tables are all still there and only one column is gone, so looking for tables alone
    // would not notice.
    sql("ALTER TABLE LIB DROP COLUMN VLRPAGADO");
    EXPECT_EQ(kolva({"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014", "--dest",
                     "Disco", "--file", "x.pdf"}),
              1);
    EXPECT_NE(err_.find("column LIB.VLRPAGADO is missing"), std::string::npos) << err_;
    EXPECT_FALSE(fs::exists(dir_ / "x.pdf"));
    EXPECT_EQ(kolva({"batch", "--db", db_, "--out", "o"}), 1);
    EXPECT_NE(err_.find("column LIB.VLRPAGADO is missing"), std::string::npos) << err_;
    // The batch stops before it creates its folder.
    EXPECT_FALSE(fs::exists(dir_ / "o"));
}

// A second writer holds the SQLite file for 7 seconds in the middle of a batch, past the 5-second
// busy timeout: the statements whose reads it blocked fail, naming the lock; every other one is
// written as a run without the writer writes it. None is written with what a blocked read left.
TEST_F(BatchSafety, ASecondWriterHoldingTheDatabaseFailsTheStatementsItBlocked) {
    // c yields 1 to 30, and joining it with a table adds 30 copies of each row with the number
    // appended to the loan. The 7 demo loans become 7 + 7 x 30 = 217, enough for the batch to be
    // still at work when the writer steps in.
    const std::string copies =
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 30) ";
    sql(copies +
        "INSERT INTO LIB SELECT EMPLEADO, N_PRESTAMO || '-' || n, FECHA, CONCEPTO, VALOR, "
        "VLRPAGADO, VAL_POR, MARCA, TIPOMOV, VALOR_P FROM LIB, c");
    sql(copies +
        "INSERT INTO MSP SELECT EMPLEADO, N_PRESTAMO || '-' || n, DESCRIPCION, F_PRESTAMO, "
        "F_APROBADO, CLASE_PRE, F_INICIO, VALOR, VLRSALDO, VLRABONADO, PLAZO, AMORTIZACION, "
        "MODALIDAD, I, VLRNOEXENTO, DIASINTERES, CUOTA, FACTOR, TIPOANO, FORMAPAGO FROM MSP, c");
    // This undisturbed run gives the bytes that each written statement is compared with below.
    ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "ref", "--as-of", kAsOf}), 0) << err_;
    const auto ref = pdfs(dir_ / "ref");
    ASSERT_EQ(ref.size(), 217u);

    // The writer waits for the batch's first statement, then takes the file for 7 seconds.
    const fs::path manifest = dir_ / "o" / "kolva-manifest.jsonl";
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The child becomes a Python script with the database as argument 1 and the manifest as
    // argument 2. It polls until the manifest has content, so the batch is past its start when the
    // exclusive lock is taken, and it rolls back, so the rows stay as they were. The 127 is
    // reached only if Python cannot be started.
    if (writer == 0) {
        ::execlp("python3", "python3", "-c",
                 "import os, sqlite3, sys, time\n"
                 "while not os.path.exists(sys.argv[2]) or os.path.getsize(sys.argv[2]) == 0:\n"
                 "    time.sleep(0.005)\n"
                 "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=30)\n"
                 "c.execute('BEGIN EXCLUSIVE')\n"
                 "c.execute(\"UPDATE CPT SET DESCRIPCION = DESCRIPCION\")\n"
                 "time.sleep(7)\n"
                 "c.execute('ROLLBACK')\n",
                 db_.c_str(), manifest.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const int status = kolva({"batch", "--db", db_, "--out", "o", "--as-of", kAsOf});
    int writerStatus = 0;
    ::waitpid(writer, &writerStatus, 0);
    // Without this check a missing interpreter would look like a batch that nobody disturbed.
    ASSERT_TRUE(WIFEXITED(writerStatus) && WEXITSTATUS(writerStatus) == 0) << "the writer failed";
    std::size_t failed = 0, written = 0;
    for (const ManifestLine& l : manifestLines(dir_ / "o")) {
        if (l.outcome == "failed") {
            ++failed;
            // A failed statement must name the lock as its cause and leave no file, since a
            // half-read loan could look like a valid statement.
            EXPECT_NE(l.message.find("locked"), std::string::npos) << l.message;
            EXPECT_FALSE(fs::exists(dir_ / "o" / l.file)) << l.file;
        } else {
            ASSERT_EQ(l.outcome, "written") << l.employee << " " << l.loan << ": " << l.message;
            ++written;
            // A read that was cut short but went unnoticed would give a PDF with other contents,
            // so equality with the reference is the real test here.
            EXPECT_TRUE(readFile(dir_ / "o" / l.file) == ref.at(l.file))
                << l.file << " differs from the run without the writer";
        }
    }
    // Failed statements are recorded too, so the two counts must cover all 217 loans.
    EXPECT_EQ(failed + written, 217u);
    // Guards against an empty success: if the lock met no read, the checks on failed statements
    // above never ran.
    ASSERT_GT(failed, 0u) << "the writer's lock blocked no statement";
    EXPECT_EQ(status, 1) << err_;
}

// A role that may read every table but one, on a real server: the lookups of that table fail.
TEST_F(BatchSafety, ALookupThatIsRefusedFailsTheStatementOrWarnsWhereItIsNotExamined) {
    auto pg = kolva::test::TestDatabase::create(kolva::test::Engine::kPostgres);
    // Without a PostgreSQL server to use, the test is skipped and not failed.
    if (!pg.ok()) GTEST_SKIP() << pg.status().toString();
    const std::string url = pg.value()->url();
    ASSERT_EQ(kolva({"init", "--demo", "--db", url}), 0) << err_;
    // Roles belong to the whole server and not to one schema, so the process id keeps runs at the
    // same time from using the same name.
    const std::string role = "kolva_r" + std::to_string(::getpid());
    kolva::host::Database& admin = pg.value()->db();
    KOLVA_ASSERT_OK(kolva::test::exec(admin, "CREATE ROLE " + role + " LOGIN"));
    // The schema name is whatever follows search_path%3D in the URL, up to its end, so that
    // setting must come last there.
    const std::string schema =
        url.substr(url.rfind("search_path%3D") + std::string("search_path%3D").size());
    KOLVA_ASSERT_OK(kolva::test::exec(admin, "GRANT USAGE ON SCHEMA " + schema + " TO " + role));
    std::string roleUrl = url;
    // Only the user name changes: the program connects to the same schema as the restricted role,
    // while admin keeps its own rights.
    roleUrl.replace(roleUrl.find("postgres@"), std::string("postgres@").size(), role + "@");

    struct Case {
        const char* table;
        int status;           // of print and of batch
        const char* says;     // in print's and batch's messages
        const char* outcome;  // of the insured loan 52345678 V-22-014 in the manifest
    };
    const Case cases[] = {
        {"VCPT", 1, "VCPT Fct_Seg_Inm of concept", "failed"},
        {"CPT", 1, "the description of concept", "failed"},
        {"DCPT", 0, "(DCPT) could not be read", "written_with_warning"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        // Granting every table again gives back the one that the previous case revoked, so exactly
        // one table is refused in each pass.
        KOLVA_ASSERT_OK(kolva::test::exec(
            admin, "GRANT SELECT ON ALL TABLES IN SCHEMA " + schema + " TO " + role));
        KOLVA_ASSERT_OK(
            kolva::test::exec(admin, "REVOKE SELECT ON " + std::string(c.table) + " FROM " + role));
        const fs::path file = dir_ / (std::string(c.table) + ".pdf");
        EXPECT_EQ(kolva({"print", "--db", roleUrl, "--employee", "52345678", "--loan", "V-22-014",
                         "--dest", "Disco", "--file", file.string()}),
                  c.status)
            << err_;
        EXPECT_NE(err_.find(c.says), std::string::npos) << err_;
        EXPECT_NE(err_.find("permission denied"), std::string::npos) << err_;
        // A statement that ended with a warning is on disk; one that failed must not be.
        EXPECT_EQ(fs::exists(file), c.status == 0);

        const std::string out = std::string("pg-") + c.table;
        EXPECT_EQ(kolva({"batch", "--db", roleUrl, "--out", out}), c.status) << err_;
        EXPECT_NE(err_.find("kolva: 52345678 V-22-014: "), std::string::npos) << err_;
        std::map<std::string, std::string> outcome;
        for (const ManifestLine& l : manifestLines(dir_ / out)) {
            // Keyed by employee and loan, because loans that never look up the refused table may
            // have another outcome; only the insured loan's is fixed.
            outcome[l.employee + " " + l.loan] = l.outcome;
            if (l.outcome == "failed") {
                EXPECT_FALSE(fs::exists(dir_ / out / l.file)) << l.file;
                EXPECT_NE(l.message.find(c.says), std::string::npos) << l.message;
            }
        }
        EXPECT_EQ(outcome["52345678 V-22-014"], c.outcome);
    }
    // The role still holds grants, and PostgreSQL refuses to drop a role that does; DROP OWNED
    // removes them first.
    KOLVA_ASSERT_OK(kolva::test::exec(admin, "DROP OWNED BY " + role));
    KOLVA_ASSERT_OK(kolva::test::exec(admin, "DROP ROLE " + role));
}

// Every statement of a batch goes into a file: the run asks the print server nothing, so one
// that takes connections and never answers does not hold it up (it hung until killed).
TEST_F(BatchSafety, ABatchNeverWaitsOnThePrintServer) {
    // SOCK_CLOEXEC keeps the program started below from inheriting the listening socket.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address was zeroed and no port was set, so the kernel picks a free one; getsockname
    // below reads it back for CUPS_SERVER.
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(server, 64), 0);  // connections wait in the backlog, never answered
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string cups = "CUPS_SERVER=127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // The prefix puts a 20-second timeout outside the fixture's 120-second one, so a batch that
    // waits for the server ends early with status 124.
    const int status = kolva({"batch", "--db", db_, "--out", "o", "--jobs", "2", "--as-of", kAsOf},
                             cups + " timeout 20");
    ::close(server);
    ASSERT_EQ(status, 0) << "exit " << status << " (124: still waiting after 20 s)\n" << err_;
    EXPECT_EQ(pdfs(dir_ / "o").size(), 7u);
}

}  // namespace
