// The kolva program against outside faults: a file system that fills while it writes, a
// read-only one, and stop signals in the middle of a long run. Final names hold complete files or
// the earlier ones; no temporary outlives the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/batch_manifest.h"
#include "host/database.h"
#include "support/files.h"
#include "support/small_fs.h"
#include "support/test_db.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kolva::test::readFile;
using kolva::test::shellQuote;
using kolva::test::writeFile;

// A complete PDF: its header and, at its end, its trailer.
bool completePdf(const std::string& bytes) {
    if (bytes.rfind("%PDF-", 0) != 0) return false;
    std::string_view tail(bytes);
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.remove_suffix(1);
    return tail.size() >= 5 && tail.substr(tail.size() - 5) == "%%EOF";
}

// The names in a folder, sorted.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;  // a folder that goes away while it is read has no names
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path().filename());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A temporary of ours: a hidden name with ".kolva-" in it.
bool isTemporary(const std::string& name) {
    return name.rfind(".", 0) == 0 && name.find(".kolva-") != std::string::npos;
}

// The batch run's manifest, written beside its statements.
bool isManifest(const std::string& name) { return name.rfind("kolva-manifest", 0) == 0; }

std::vector<std::string> pageFolders(const fs::path& tmpdir) {
    std::vector<std::string> out;
    for (const std::string& n : names(tmpdir)) {
        if (n.rfind("kolva-pages-", 0) == 0) out.push_back(n);
    }
    return out;
}

struct Outcome {
    int status = -1;  // the exit status; -1 when the program did not exit (killed by a signal)
    std::string out, err;
};

// A kolva program running in the background.
struct Running {
    pid_t pid = -1;
    fs::path out, err;
};

// A real statement that takes seconds to print: about 60,000 installments.
constexpr const char* kLongLoan =
    "INSERT INTO MSP (EMPLEADO, N_PRESTAMO, DESCRIPCION, CLASE_PRE, F_INICIO, VALOR, VLRSALDO, "
    "AMORTIZACION, CUOTA, TIPOANO, FORMAPAGO) VALUES ('79111222', 'LARGO', 'Prestamo largo', "
    "'CAL', '2024-08-15', 6000000000, 6000000000, 15, 100000, 'C', 'N')";

class FileSafetyTest : public testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kolva-safety-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        tmpdir_ = dir_ / "tmp";
        fs::create_directory(tmpdir_);
        db_ = (dir_ / "demo.sqlite").string();
        const Outcome r = kolva({"init", "--demo", "--db", db_});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts the program in the background, with its own temporary directory.
    Running start(const std::vector<std::string>& args,
                  const std::string& program = KOLVA_BINARY) const {
        static int serial = 0;
        Running r;
        r.out = dir_ / (".out" + std::to_string(++serial));
        r.err = dir_ / (".err" + std::to_string(serial));
        std::string cmd = "cd " + shellQuote(dir_.string()) +
                          " && TMPDIR=" + shellQuote(tmpdir_.string()) + " exec " +
                          shellQuote(program);
        for (const std::string& a : args) cmd += " " + shellQuote(a);
        cmd +=
            " >" + shellQuote(r.out.string()) + " 2>" + shellQuote(r.err.string()) + " </dev/null";
        const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
        if (::posix_spawn(&r.pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            r.pid = -1;
        }
        return r;
    }

    static Outcome wait(const Running& r) {
        Outcome o;
        int raw = 0;
        if (r.pid > 0 && ::waitpid(r.pid, &raw, 0) == r.pid && WIFEXITED(raw)) {
            o.status = WEXITSTATUS(raw);
        }
        o.out = readFile(r.out);
        o.err = readFile(r.err);
        return o;
    }

    Outcome kolva(const std::vector<std::string>& args) const { return wait(start(args)); }
    // The program as the command `argv` runs it (argv[0] is run instead of the program).
    Outcome kolvaCommand(const std::vector<std::string>& argv) const {
        return wait(start(std::vector<std::string>(argv.begin() + 1, argv.end()), argv[0]));
    }

    void sql(const std::string& statement) {
        auto db = kolva::host::openDatabase(db_);
        ASSERT_TRUE(db.ok()) << db.status().toString();
        KOLVA_ASSERT_OK(kolva::test::exec(*db.value(), statement));
    }

    std::vector<std::string> disco(const std::string& file) const {
        return {"print",    "--db",   db_,     "--employee", "52345678", "--loan",
                "V-22-014", "--dest", "Disco", "--file",     file};
    }

    fs::path dir_, tmpdir_;
    std::string db_;
};

// The statement of the demo loan is a PDF of about 17 KB: it cannot fit in 8 KB.
TEST_F(FileSafetyTest, DiscoOntoAFullOrReadOnlyFileSystemIsExit4AndLeavesTheFinalName) {
    struct Case {
        const char* why;
        bool earlier;   // a good PDF of an earlier run is under the final name
        bool readOnly;  // the file system is read-only instead of full
        const char* reason;
    } cases[] = {
        {"fills while writing", false, false, "No space left on device"},
        {"fills while writing, over an earlier good PDF", true, false, "No space left on device"},
        // The PDF writer cannot even open its file: the earlier one must not pass for the new.
        {"read-only, over an earlier good PDF", true, true, "Read-only file system"},
    };
    std::string good;
    {
        const Outcome r = kolva(disco("good.pdf"));
        ASSERT_EQ(r.status, 0) << r.err;
        good = readFile(dir_ / "good.pdf");
        ASSERT_TRUE(completePdf(good));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        kolva::test::SmallFileSystem small(72 * 1024);
        if (!small.mounted()) GTEST_SKIP() << small.why();
        const std::string file = small / "statement.pdf";
        if (c.earlier) writeFile(file, good);
        if (c.readOnly) {
            ASSERT_TRUE(small.setReadOnly(true));
        } else {
            small.fill(8 * 1024);
        }
        const std::vector<std::string> before = names(small.path());

        const Outcome r = kolva(disco(file));
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(names(small.path()), before) << "no temporary is left, nothing new appears";
        if (c.earlier) {
            EXPECT_TRUE(readFile(file) == good) << "the earlier PDF is kept byte for byte";
        } else {
            EXPECT_FALSE(fs::exists(file));
        }
    }
}

// A Disco run of one copy writes its PDF straight beside the file: it needs no temporary folder
// (TMPDIR names none, or a full one), and gives the bytes it gives with one. A preview that
// answers no leaves the earlier file and nothing else.
TEST_F(FileSafetyTest, DiscoOfOneCopyWritesBesideTheFileAndNothingUnderTmpdir) {
    std::vector<std::string> args = disco("reference.pdf");
    args.insert(args.end(), {"--as-of", "2026-12-31T18:00"});
    const Outcome first = kolva(args);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string reference = readFile(dir_ / "reference.pdf");
    ASSERT_TRUE(completePdf(reference));
    kolva::test::SmallFileSystem small(72 * 1024);
    if (!small.mounted()) GTEST_SKIP() << small.why();
    small.fill(4 * 1024);  // a temporary PDF of 17 KB does not fit
    struct Case {
        const char* why;
        std::string tmpdir;
        bool print;
    } cases[] = {
        {"TMPDIR names no folder", (dir_ / "not-there").string(), true},
        {"TMPDIR is full", small.path().string(), true},
        {"the preview answers no", (dir_ / "not-there").string(), false},
    };
    const fs::path out = dir_ / "out";
    fs::create_directory(out);
    const std::string file = (out / "s.pdf").string();
    const std::string earlier = "%PDF-1.4\n% an earlier run's statement\n%%EOF\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        writeFile(file, earlier);
        const std::vector<std::string> before = names(small.path());
        std::vector<std::string> run = {"env", "TMPDIR=" + c.tmpdir, KOLVA_BINARY};
        run.insert(run.end(), args.begin(), args.end());
        run[run.size() - 3] = file;  // --file
        if (!c.print) run.push_back("--no-print");
        const Outcome r = kolvaCommand(run);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(names(out), std::vector<std::string>{"s.pdf"}) << "no temporary is left";
        EXPECT_EQ(names(small.path()), before) << "nothing is made under TMPDIR";
        EXPECT_TRUE(readFile(file) == (c.print ? reference : earlier));
    }
}

// A batch writes each statement straight beside its file too: a TMPDIR that names no folder
// changes nothing, not a byte of a statement or of the manifest.
TEST_F(FileSafetyTest, BatchNeedsNothingUnderTmpdir) {
    std::string bytes[2];
    for (const bool tmpdir : {true, false}) {
        SCOPED_TRACE(tmpdir ? "TMPDIR a folder" : "TMPDIR names no folder");
        // The second folder gives paths longer than the 60 characters of a host's TAV:TMPFILE.
        const fs::path out =
            dir_ / (tmpdir ? "with" : "without-a-folder-for-temporaries-under-tmpdir");
        std::vector<std::string> run = {
            "env",        "TMPDIR=" + (tmpdir ? tmpdir_ : dir_ / "not-there").string(),
            KOLVA_BINARY, "batch",
            "--db",       db_,
            "--out",      out.string(),
            "--jobs",     "2",
            "--as-of",    "2026-12-31T18:00"};
        const Outcome r = kolvaCommand(run);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("7 statements written"), std::string::npos) << r.out;
        for (const std::string& name : names(out)) {
            EXPECT_FALSE(isTemporary(name)) << name;
            const std::string file = readFile(out / name);
            if (!isManifest(name)) {
                EXPECT_TRUE(completePdf(file)) << name;
            }
            bytes[tmpdir ? 0 : 1] += name + "\n" + (isManifest(name) ? std::string() : file);
        }
        EXPECT_EQ(pageFolders(tmpdir_), std::vector<std::string>{});
    }
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the same statements";
}

TEST_F(FileSafetyTest, MetaFileOntoAFullDiskKeepsTheEarlierSetAndAWholeNewSetReplacesIt) {
    kolva::test::SmallFileSystem small(96 * 1024);
    if (!small.mounted()) GTEST_SKIP() << small.why();
    const std::string base = small / "X";
    // The earlier run's set: two images and their index.
    const std::vector<std::pair<std::string, std::string>> earlier = {
        {base + "001.wmf", "earlier page 1"},
        {base + "002.wmf", "earlier page 2"},
        {base + ".wsy", "earlier index\n" + base + "001.wmf\n" + base + "002.wmf\n"},
    };
    for (const auto& [name, bytes] : earlier) writeFile(name, bytes);
    const std::vector<std::string> metafile = {"print",    "--db",   db_,        "--employee",
                                               "52345678", "--loan", "V-22-014", "--dest",
                                               "MetaFile", "--file", base,       "--no-print"};

    // Room for the first new image (about 8 KB) once the earlier one is gone, but not for both:
    // the earlier set must not be touched, not even its first image.
    small.fill(8 * 1024);
    const Outcome full = kolva(metafile);
    EXPECT_EQ(full.status, 4) << full.err;
    EXPECT_NE(full.err.find("cannot write " + base + "00"), std::string::npos) << full.err;
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
    for (const auto& [name, bytes] : earlier) {
        EXPECT_TRUE(readFile(name) == bytes) << name << " is kept byte for byte";
    }
    EXPECT_EQ(names(small.path()),
              (std::vector<std::string>{"X.wsy", "X001.wmf", "X002.wmf", "filler"}));

    // With room again the new set replaces the earlier one whole.
    fs::remove(small / "filler");
    const Outcome room = kolva(metafile);
    ASSERT_EQ(room.status, 0) << room.err;
    EXPECT_EQ(readFile(base + ".wsy"),
              "#REPORT,AT(354,1604,7781,8875),PAPER(256,8500,11000)#DETAIL,AT(,,,240)\n" + base +
                  "001.wmf\n" + base + "002.wmf\n");
    for (const char* n : {"001.wmf", "002.wmf"}) {
        const std::string image = readFile(base + n);
        EXPECT_GT(image.size(), 1000u) << n;
        EXPECT_EQ(image.substr(0, 4), std::string("\xD7\xCD\xC6\x9A", 4)) << n << " is a WMF";
    }
    EXPECT_EQ(names(small.path()), (std::vector<std::string>{"X.wsy", "X001.wmf", "X002.wmf"}));
}

TEST_F(FileSafetyTest, BatchOnAFillingFileSystemCountsWhatDidNotFitAsNotWritten) {
    kolva::test::SmallFileSystem small(72 * 1024);
    if (!small.mounted()) GTEST_SKIP() << small.why();
    const fs::path out = small.path() / "pdfs";
    fs::create_directory(out);
    // Room for two or three of the seven statements of about 17 KB each.
    small.fill(48 * 1024);
    const Outcome r = kolva({"batch", "--db", db_, "--out", out.string()});
    EXPECT_EQ(r.status, 4) << r.err;
    std::size_t written = 0;
    for (const std::string& name : names(out)) {
        EXPECT_FALSE(isTemporary(name)) << name;
        if (isManifest(name)) continue;
        EXPECT_TRUE(completePdf(readFile(out / name))) << name << " is complete";
        ++written;
    }
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, 7u);
    EXPECT_NE(r.out.find(std::to_string(written) + " statements written"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(std::to_string(7 - written) + " not written"), std::string::npos) << r.out;
    // Every statement that is not there is named with the reason.
    const std::vector<std::string> all = {"1020304050_V-25-002.pdf", "10203040_C-25-010.pdf",
                                          "10203040_L-23-001.pdf",   "43555666_E-23-003.pdf",
                                          "52345678_V-22-014.pdf",   "79111222_C-24-007.pdf",
                                          "80777888_L-24-021.pdf"};
    for (const std::string& name : all) {
        if (fs::exists(out / name)) continue;
        const std::string line = "cannot write " + (out / name).string() + ": No space left";
        EXPECT_NE(r.err.find(line), std::string::npos) << name << "\n" << r.err;
    }
}

// Waits until `ready` holds (checked every millisecond) or the program has ended; false then.
template <class Ready>
bool waitFor(pid_t pid, Ready ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (ready()) return true;
        // An ended program stays waitable for wait() (WNOWAIT, which waitpid does not take).
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(FileSafetyTest, AStopSignalRemovesTheTemporariesAndExitsWith128PlusTheSignal) {
    sql(kLongLoan);
    enum class Moment { kPrinting, kPrintingCopies, kWritingThePdf, kBatchWriting };
    struct Case {
        const char* why;
        int signal;
        Moment moment;
    } cases[] = {
        {"SIGTERM while the pages are printed beside the file", SIGTERM, Moment::kPrinting},
        {"SIGTERM while the pages of two copies are printed", SIGTERM, Moment::kPrintingCopies},
        {"SIGINT while the PDF is written", SIGINT, Moment::kWritingThePdf},
        {"SIGHUP while a batch writes its PDFs", SIGHUP, Moment::kBatchWriting},
    };
    const std::string earlier = "%PDF-1.4\n% an earlier run's statement\n%%EOF\n";
    // A statement of one copy is printed straight into its temporary beside the final name; one
    // of two copies (and a batch's) is made in the page folder and then copied under its final
    // name, where its temporary lives a few milliseconds. A signal that comes once the file took
    // its name finds the new statement complete, which is sound but misses the moment; such a run
    // is tried again, up to kTries runs in all.
    constexpr int kTries = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        for (int tries = 1;; ++tries) {
            SCOPED_TRACE("run " + std::to_string(tries));
            const fs::path out = dir_ / "out";
            fs::remove_all(out);
            fs::create_directory(out);
            const std::string file = (out / "79111222_LARGO.pdf").string();
            writeFile(file, earlier);
            const bool batch = c.moment == Moment::kBatchWriting;
            std::vector<std::string> print = {"print",    "--db",   db_,     "--employee",
                                              "79111222", "--loan", "LARGO", "--dest",
                                              "Disco",    "--file", file};
            if (c.moment == Moment::kPrintingCopies) print.insert(print.end(), {"--copies", "2"});
            const Running run =
                batch ? start({"batch", "--db", db_, "--out", out.string(), "--jobs", "2"})
                      : start(print);
            ASSERT_GT(run.pid, 0);
            const bool reached = waitFor(run.pid, [&] {
                if (c.moment == Moment::kPrinting) {
                    // The PDF has begun to grow beside its name.
                    for (const std::string& n : names(out)) {
                        std::error_code ec;
                        if (isTemporary(n) && fs::file_size(out / n, ec) > 0 && !ec) return true;
                    }
                    return false;
                }
                if (c.moment == Moment::kPrintingCopies) {
                    const auto folders = pageFolders(tmpdir_);
                    return !folders.empty() && !names(tmpdir_ / folders.front()).empty();
                }
                const auto inOut = names(out);
                return std::any_of(inOut.begin(), inOut.end(), isTemporary) &&
                       (!batch || inOut.size() >= 4);  // the batch has written a few already
            });
            ::kill(run.pid, c.signal);
            const Outcome r = wait(run);
            // The temporary beside the final name lives a few milliseconds: a run may end before
            // it was seen, and is tried again.
            if (!reached && tries < kTries) continue;
            ASSERT_TRUE(reached) << "the program ended before the moment of the signal\n" << r.err;
            // Whenever the signal came: nothing left behind, and every final name complete.
            EXPECT_EQ(pageFolders(tmpdir_), std::vector<std::string>{}) << "page images removed";
            for (const std::string& name : names(out)) {
                EXPECT_FALSE(isTemporary(name)) << name;
                if (isManifest(name)) continue;
                const std::string bytes = readFile(out / name);
                EXPECT_TRUE(completePdf(bytes)) << name;
            }
            const std::string now = readFile(file);
            if (now != earlier && completePdf(now) && tries < kTries) {
                EXPECT_TRUE(r.status == 0 || r.status == 128 + c.signal) << r.status << r.err;
                continue;
            }
            EXPECT_EQ(r.status, 128 + c.signal) << r.err;
            EXPECT_NE(r.err.find(std::string("stopped by SIG") + sigabbrev_np(c.signal)),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(now, earlier) << "the long statement was not complete yet";
            break;
        }
    }
}

// A batch killed outright (no signal handling, no clean-up) has recorded in its manifest only
// statements that are on the disk whole, under their names; --resume keeps exactly those and
// prints the rest.
TEST_F(FileSafetyTest, AKilledBatchRecordsOnlyTheStatementsThatTookTheirNames) {
    sql(kLongLoan);  // one worker is busy with it for seconds while the other writes the rest
    sql("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 40) "
        "INSERT INTO MSP SELECT EMPLEADO, N_PRESTAMO || '-' || k, DESCRIPCION, F_PRESTAMO, "
        "F_APROBADO, CLASE_PRE, F_INICIO, VALOR, VLRSALDO, VLRABONADO, PLAZO, AMORTIZACION, "
        "MODALIDAD, I, VLRNOEXENTO, DIASINTERES, CUOTA, FACTOR, TIPOANO, FORMAPAGO FROM MSP, n "
        "WHERE N_PRESTAMO <> 'LARGO'");
    const fs::path out = dir_ / "out";
    const fs::path manifest = out / "kolva-manifest.jsonl";
    const std::vector<std::string> batch = {"batch",  "--db", db_,       "--out",     out.string(),
                                            "--jobs", "2",    "--as-of", "2026-12-31"};
    const Running run = start(batch);
    ASSERT_GT(run.pid, 0);
    const bool reached = waitFor(run.pid, [&] {
        std::ifstream in(manifest);
        return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(),
                          '\n') >= 30;
    });
    ::kill(run.pid, SIGKILL);
    const Outcome killed = wait(run);
    ASSERT_TRUE(reached) << "the batch ended before it was killed\n" << killed.err;
    auto lines = kolva::cli::readManifest(manifest);
    ASSERT_TRUE(lines.ok()) << lines.status().toString();
    std::size_t written = 0;
    for (const kolva::cli::ManifestLine& line : lines.value()) {
        if (line.outcome != "written") continue;
        ++written;
        EXPECT_TRUE(kolva::cli::stillMatches(line, out))
            << line.file << " is recorded but not on the disk as recorded";
    }
    EXPECT_GE(written, 30u);
    for (const std::string& name : names(out)) {
        if (!isTemporary(name) && !isManifest(name)) {
            EXPECT_TRUE(completePdf(readFile(out / name))) << name;
        }
    }
    std::vector<std::string> resume = batch;
    resume.push_back("--resume");
    const Outcome again = kolva(resume);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("resuming: " + std::to_string(written) + " of 288 statements kept"),
              std::string::npos)
        << again.err;
    EXPECT_NE(again.out.find("288 statements written"), std::string::npos) << again.out;
}

// New statements get the permissions the caller's umask leaves, in a single print and in every
// file of a batch (the umask is read once for all of them).
TEST_F(FileSafetyTest, NewStatementsTakeTheirPermissionsFromTheUmask) {
    for (const auto& [mask, mode] :
         {std::pair{"077", fs::perms(0600)}, {"027", fs::perms(0640)}, {"022", fs::perms(0644)}}) {
        SCOPED_TRACE(std::string("umask ") + mask);
        const fs::path out = dir_ / (std::string("out-") + mask);
        const std::string file = (out / "one.pdf").string();
        fs::create_directory(out);
        std::vector<std::string> print = disco(file);
        print.insert(print.begin(), KOLVA_BINARY);
        print.insert(print.begin(),
                     {"sh", "-c", std::string("umask ") + mask + "; exec \"$@\"", "sh"});
        Outcome r = kolvaCommand(print);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fs::status(file).permissions(), mode);
        r = kolvaCommand({"sh", "-c", std::string("umask ") + mask + "; exec \"$@\"", "sh",
                          KOLVA_BINARY, "batch", "--db", db_, "--out", (out / "b").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        std::size_t statements = 0;
        for (const auto& e : fs::directory_iterator(out / "b")) {
            if (e.path().extension() != ".pdf") continue;
            ++statements;
            EXPECT_EQ(e.status().permissions(), mode) << e.path();
        }
        EXPECT_EQ(statements, 7u);
    }
}

}  // namespace
