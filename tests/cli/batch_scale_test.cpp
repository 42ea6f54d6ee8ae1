// Batch runs at payroll scale: the share a cluster task takes, the run's fixed clock, the manifest
// and --resume, and the same bytes however a run is split.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/batch_manifest.h"
#include "cli/cluster_share.h"
#include "host/date.h"
#include "procedure/as_of.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using kolva::cli::EnvLookup;
using kolva::cli::resolveShare;
using kolva::test::readFile;
using kolva::test::shellQuote;
using kolva::test::writeFile;

// The returned lookup owns the map, moved into the closure, so it stays usable after the caller's
// map is gone. A name not in the map gives nullopt, which keeps "not set" apart from "set to an
// empty value".
EnvLookup envOf(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(ClusterShare, ComesFromTheOptionOrTheScheduler) {
    // One way of starting a task and the share k of n it must get. An empty shard and a shardCount
    // of 0 stand for options that were not given.
    struct Case {
        const char* name;
        std::string shard;
        int shardCount;
        std::map<std::string, std::string> env;
        int k, n;  // 0: a usage error
    };
    // Shares count from 1, whatever the scheduler counts from. ID 11 in an array with MIN 10 and
    // COUNT 5 is 11 - 10 + 1 = share 2 of 5. A task resubmitted alone has MIN = MAX = 2, so its
    // array no longer tells its place; with --shard-count 4 the ID itself is the share, 2 of 4.
    // MIN 1 and MAX 7 span 7 numbers while COUNT says 4, so an array with a step is refused. Job
    // indexes start at 0: index 3 of 4 is share 4, and index 2 of 2 is out of range.
    const std::vector<Case> cases = {
        {"nothing: every loan", "", 0, {}, 1, 1},
        {"--shard wins over Slurm", "2/3", 0, {{"SLURM_ARRAY_TASK_ID", "4"}}, 2, 3},
        {"Slurm MIN..MAX",
         "",
         0,
         {{"SLURM_ARRAY_TASK_ID", "3"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_MAX", "4"}},
         3,
         4},
        {"Slurm array from 0",
         "",
         0,
         {{"SLURM_ARRAY_TASK_ID", "0"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_MAX", "3"}},
         1,
         4},
        {"Slurm MIN and COUNT",
         "",
         0,
         {{"SLURM_ARRAY_TASK_ID", "11"},
          {"SLURM_ARRAY_TASK_MIN", "10"},
          {"SLURM_ARRAY_TASK_COUNT", "5"}},
         2,
         5},
        {"Slurm task resubmitted alone, --shard-count",
         "",
         4,
         {{"SLURM_ARRAY_TASK_ID", "2"},
          {"SLURM_ARRAY_TASK_MIN", "2"},
          {"SLURM_ARRAY_TASK_MAX", "2"}},
         2,
         4},
        {"Slurm ID beyond --shard-count", "", 4, {{"SLURM_ARRAY_TASK_ID", "5"}}, 0, 0},
        {"Slurm with a step",
         "",
         0,
         {{"SLURM_ARRAY_TASK_ID", "3"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_MAX", "7"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         0,
         0},
        {"Slurm without MAX or COUNT",
         "",
         0,
         {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "1"}},
         0,
         0},
        {"Slurm ID not a number",
         "",
         0,
         {{"SLURM_ARRAY_TASK_ID", "x"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_MAX", "2"}},
         0,
         0},
        {"Slurm ID outside the array",
         "",
         0,
         {{"SLURM_ARRAY_TASK_ID", "9"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_MAX", "4"}},
         0,
         0},
        {"Indexed Job with --shard-count", "", 4, {{"JOB_COMPLETION_INDEX", "0"}}, 1, 4},
        {"Indexed Job with KOLVA_SHARD_COUNT",
         "",
         0,
         {{"JOB_COMPLETION_INDEX", "3"}, {"KOLVA_SHARD_COUNT", "4"}},
         4,
         4},
        {"Indexed Job without a count", "", 0, {{"JOB_COMPLETION_INDEX", "1"}}, 0, 0},
        {"Indexed Job index too high", "", 2, {{"JOB_COMPLETION_INDEX", "2"}}, 0, 0},
        {"--shard-count without a scheduler", "", 3, {}, 0, 0},
    };
    for (const Case& c : cases) {
        auto share = resolveShare(c.shard, c.shardCount, envOf(c.env));
        // A refused share has no value to look at, so the case ends once the status code is
        // checked.
        if (c.k == 0) {
            ASSERT_FALSE(share.ok()) << c.name;
            EXPECT_EQ(share.status().code(), kolva::StatusCode::kUsage) << c.name;
            continue;
        }
        ASSERT_TRUE(share.ok()) << c.name << ": " << share.status().toString();
        EXPECT_EQ(share.value().k, c.k) << c.name;
        EXPECT_EQ(share.value().n, c.n) << c.name;
        // The source says where a share came from, so it is empty just in the case where neither
        // --shard nor the environment supplied anything.
        EXPECT_EQ(share.value().source.empty(), c.shard.empty() && c.env.empty()) << c.name;
    }
}

TEST(AsOf, ParsesADateAndATime) {
    auto a = kolva::procedure::parseAsOf("2026-12-31T18:05:09");
    ASSERT_TRUE(a.ok()) << a.status().toString();
    // Dates are compared as the day value dayFromCivil gives and times as the value timeOfDay
    // gives, so the parser must agree with the host's own calendar functions.
    EXPECT_EQ(a.value().date, kolva::host::dayFromCivil({2026, 12, 31}));
    EXPECT_EQ(a.value().time, kolva::host::timeOfDay(18, 5, 9));
    auto b = kolva::procedure::parseAsOf("2024-02-29");
    ASSERT_TRUE(b.ok());
    // A date without a time means midnight at its start.
    EXPECT_EQ(b.value().time, kolva::host::timeOfDay(0, 0, 0));
    // A space may stand in place of the T, and the seconds may be left out.
    EXPECT_TRUE(kolva::procedure::parseAsOf("2024-02-29 07:30").ok());
    // Each text breaks the format or the calendar: a missing day, month 13, 29 February in a year
    // that is not a leap year, hour 24, an hour without minutes, minute 60, a zone suffix, and
    // fields of the wrong width. "+026" has the right width, but a sign is not a digit.
    for (const char* bad :
         {"", "2026-12", "2026-13-01", "2023-02-29", "2026-12-31T24:00", "2026-12-31T18",
          "2026-12-31T18:60", "2026-12-31T18:00:00Z", "26-12-31", "2026-1-31", "+026-12-31"}) {
        auto r = kolva::procedure::parseAsOf(bad);
        EXPECT_FALSE(r.ok()) << bad;
        if (!r.ok()) {
            // The message must quote the rejected text, so that a user can see which argument was
            // wrong.
            EXPECT_NE(r.status().toString().find(bad), std::string::npos) << bad;
        }
    }
}

TEST(Manifest, LinesRoundTripAndOddTextSurvives) {
    // The employee holds a quote, a backslash, a byte that is never valid in UTF-8 and a control
    // character. The loan holds one whole two-byte character followed by the first byte of
    // another, cut short.
    kolva::cli::ManifestLine line{"E\"1\\ \xff\x01",
                                  "P-\xc3\xb1\xc3",
                                  "E_1_P-1.pdf",
                                  3,
                                  12345,
                                  std::string(64, 'a'),
                                  "failed",
                                  "error: a\nb \xff",
                                  "2026-12-31T18:00:00",
                                  "postgresql://kolva:***@db/x",
                                  std::string(64, 'b'),
                                  "0.1.0"};
    const std::string text = kolva::cli::manifestJson(line);
    // The manifest holds one record a line, so the newline inside the message must be escaped or
    // the record would be split in two.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Searching backwards from position 0 can match only at the very start of the text.
    EXPECT_EQ(text.rfind("{\"employee\":", 0), 0u) << "the documented field order: " << text;
    // The key's own backslash is written as \x5c, so it cannot be confused with the backslash that
    // starts an escaped byte such as \xff. JSON then doubles each of those backslashes.
    EXPECT_NE(text.find(R"("employee":"E\"1\\x5c \\xff\\x01")"), std::string::npos)
        << "bytes that are not UTF-8 are escaped as messages show them: " << text;
    auto back = kolva::cli::parseManifestLine(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->employee, line.employee) << "a key's bytes come back as they were";
    EXPECT_EQ(back->loan, line.loan);
    EXPECT_EQ(back->bytes, 12345u);
    // Only the 11 characters before the invalid byte are compared; exact return of odd bytes is
    // asked of the employee and loan, which identify the record.
    EXPECT_EQ(back->message.substr(0, 11), "error: a\nb ");
    EXPECT_EQ(back->asOf, line.asOf);
    EXPECT_EQ(back->database, line.database);
    EXPECT_EQ(back->rows, line.rows);
    EXPECT_EQ(back->version, line.version);
    // Half a record must give no result, so that an interrupted write is not taken for a finished
    // statement.
    EXPECT_FALSE(kolva::cli::parseManifestLine(text.substr(0, text.size() / 2)))
        << "a line cut by a kill is not a line";
}

TEST(Manifest, AnOversizedLineIsRefusedAndOddFilesAreNotRead) {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kolva-manifest-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const fs::path big = dir / "kolva-manifest.jsonl";
    // The line ends with a newline, so its length, ten characters over the limit, is what gets it
    // refused before its content matters.
    writeFile(big, std::string(kolva::cli::kMaxManifestLine + 10, 'x') + "\n");
    auto read = kolva::cli::readManifest(big);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.status().toString().find("longer than"), std::string::npos)
        << read.status().toString();
    // The three odd files take turns under one name, and mkfifo fails if the name still exists.
    fs::remove(big);
    // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing
    // does here, so a reader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(big.c_str(), 0644), 0);
    read = kolva::cli::readManifest(big);  // must not wait for a writer
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.status().toString().find("not a regular file"), std::string::npos)
        << read.status().toString();
    fs::remove(big);
    // The link's target is never created, so the reader has to examine the link itself to name it
    // as the reason.
    fs::create_symlink(dir / "elsewhere.jsonl", big);
    read = kolva::cli::readManifest(big);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.status().toString().find("symbolic link"), std::string::npos)
        << read.status().toString();
    fs::remove_all(dir);
}

// Builds a written statement's line with made-up digests of 64 characters. The file name is put
// together from the line's fields because the parameters have already been moved from.
kolva::cli::ManifestLine lineOf(std::string employee, std::string loan, std::string message) {
    kolva::cli::ManifestLine line;
    line.employee = std::move(employee);
    line.loan = std::move(loan);
    line.file = line.employee + "_" + line.loan + ".pdf";
    line.outcome = "written";
    line.message = std::move(message);
    line.sha256 = std::string(64, 'c');
    line.rows = std::string(64, 'd');
    return line;
}

// The writer keeps only where its lines lie in the file; the manifest it writes at the end is
// read back from there: other loans' lines first, then this run's, in loan order, each loan's
// latest line once.
TEST(Manifest, TheWholeManifestIsRebuiltFromTheLinesInTheFile) {
    using kolva::cli::manifestJson;
    char tmpl[] = "/tmp/kolva-manifest-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const fs::path path = dir / "kolva-manifest.jsonl";
    // Both lines have the key X 1, so only the second may survive in the rebuilt manifest.
    const auto x1 = lineOf("X", "1", "first"), x2 = lineOf("X", "1", "second");
    const auto y = lineOf("Y", "9", ""), aOld = lineOf("A", "1", "old");
    // The starting file has an older line for a loan of this run, a loan of another run listed
    // twice, and a last line cut short without a newline.
    writeFile(path, manifestJson(x1) + "\n" + manifestJson(aOld) + "\n" + manifestJson(y) + "\n" +
                        manifestJson(x2) + "\n{\"employee\":\"cut by a ki");
    // The keys are in loan order, and add() takes a position in this list: 0 is loan A 1 and 2 is
    // loan C 3.
    const std::vector<std::string> keys = {kolva::cli::manifestKey("A", "1"),
                                           kolva::cli::manifestKey("B", "2"),
                                           kolva::cli::manifestKey("C", "3")};
    const auto a = lineOf("A", "1", ""), aAgain = lineOf("A", "1", "again \xff\n2");
    // The 5000-character message makes one line far longer than its neighbours, so copying lines
    // back must respect each line's own length.
    const auto b = lineOf("B", "2", std::string(5000, 'm')), c = lineOf("C", "3", "");
    {
        kolva::cli::ManifestWriter writer;
        ASSERT_TRUE(writer.open(path, keys).ok());
        // Loans are added as 2, 0, 1, 0, as parallel jobs might finish them, so neither order nor
        // uniqueness can come from the order of the calls.
        ASSERT_TRUE(writer.add(2, c).ok());
        ASSERT_TRUE(writer.add(0, a).ok());
        // The file is read while the writer is still open: a line must be visible once add()
        // returns, not only after finish().
        const std::string appended = readFile(path);
        EXPECT_TRUE(appended.ends_with(manifestJson(c) + "\n" + manifestJson(a) + "\n"))
            << "lines are appended as loans finish: " << appended;
        ASSERT_TRUE(writer.add(1, b).ok());
        ASSERT_TRUE(writer.add(0, aAgain).ok());
        const kolva::Status done = writer.finish();
        ASSERT_TRUE(done.ok()) << done.toString();
    }
    // The old line for A 1 is gone because that key belongs to this run, and the cut line is gone
    // too. X's later line stands before Y's, although it followed it in the file.
    EXPECT_EQ(readFile(path), manifestJson(x2) + "\n" + manifestJson(y) + "\n" +
                                  manifestJson(aAgain) + "\n" + manifestJson(b) + "\n" +
                                  manifestJson(c) + "\n");

    // A line that another program overwrote is not copied as if it were this run's.
    {
        kolva::cli::ManifestWriter writer;
        ASSERT_TRUE(writer.open(path, keys).ok());
        ASSERT_TRUE(writer.add(0, a).ok());
        std::string bytes = readFile(path);
        // Changing one byte near the end damages the last line, the one just added, without
        // changing its length, so its recorded place still looks right.
        bytes[bytes.size() - 5] = 'Z';
        // Opening for both input and output does not truncate, so the bytes are overwritten in
        // place in the file the writer already has open.
        std::ofstream(path, std::ios::in | std::ios::out | std::ios::binary) << bytes;
        const kolva::Status done = writer.finish();
        ASSERT_FALSE(done.ok());
        EXPECT_NE(done.toString().find("another program changed"), std::string::npos)
            << done.toString();
        EXPECT_EQ(readFile(path), bytes) << "the manifest keeps what it held";
    }
    fs::remove_all(dir);
}

// --- the program -------------------------------------------------------------------------------

class BatchScale : public testing::Test {
  protected:
    // Every test starts from its own folder and a newly made demo database, so one that changes
    // the data or the output cannot affect another.
    void SetUp() override {
        char tmpl[] = "/tmp/kolva-scale-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        db_ = (dir_ / "demo.sqlite").string();
        ASSERT_EQ(kolva({"init", "--demo", "--db", db_}), 0) << err_;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the program from the test's folder, so relative names such as "o" land there and are
    // removed with it. Arguments are quoted, but env goes to the shell as it is and must already
    // be a valid assignment. Standard error replaces err_ on each call, so read it before the next
    // run.
    int kolva(const std::vector<std::string>& args, const std::string& env = {}) {
        std::string cmd =
            "cd " + shellQuote(dir_.string()) + " && " + env + " " + shellQuote(KOLVA_BINARY);
        for (const std::string& a : args) cmd += " " + shellQuote(a);
        cmd += " >/dev/null 2>" + shellQuote((dir_ / ".err").string()) + " </dev/null";
        const int raw = std::system(cmd.c_str());
        err_ = readFile(dir_ / ".err");
        // A shell that did not exit normally gives -1, which no expected exit code equals.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    // Maps each PDF's name to its bytes, so comparing two results checks both which files exist
    // and what they hold. Other files, the manifest among them, are left out. The folder must
    // exist, or the iterator throws.
    std::map<std::string, std::string> pdfs(const fs::path& folder) const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().extension() == ".pdf") {
                files[e.path().filename().string()] = readFile(e.path());
            }
        }
        return files;
    }

    fs::path dir_;
    std::string db_, err_;
};

constexpr const char* kAsOf = "2026-12-31T18:00";

TEST_F(BatchScale, TheSameDataAndClockGiveTheSameBytesHoweverTheRunIsSplit) {
    ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "j1", "--jobs", "1", "--as-of", kAsOf}), 0)
        << err_;
    const auto one = pdfs(dir_ / "j1");
    // The count makes sure the comparisons below are not between empty folders.
    ASSERT_EQ(one.size(), 7u);
    ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "j8", "--jobs", "8", "--as-of", kAsOf}), 0)
        << err_;
    EXPECT_EQ(pdfs(dir_ / "j8"), one) << "--jobs 8";
    for (int k = 1; k <= 4; ++k) {
        // The four shares run one after another into the same folder, so together they must cover
        // each loan and leave the earlier shares' files alone.
        ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "sh", "--shard", std::to_string(k) + "/4",
                         "--as-of", kAsOf}),
                  0)
            << err_;
    }
    EXPECT_EQ(pdfs(dir_ / "sh"), one) << "four shards";
    for (const auto& [name, bytes] : one) {
        const std::string employee = name.substr(0, name.find('_'));
        // The 5 taken off is the underscore and ".pdf". For "52345678_V-22-014.pdf" that is 21 - 8
        // - 5 = 8 characters, "V-22-014". This works only while the employee has no underscore and
        // the file name kept the key's characters unchanged.
        const std::string loan = name.substr(name.find('_') + 1, name.size() - name.find('_') - 5);
        ASSERT_EQ(kolva({"print", "--db", db_, "--employee", employee, "--loan", loan, "--dest",
                         "Disco", "--file", "alone.pdf", "--as-of", kAsOf}),
                  0)
            << err_;
        EXPECT_EQ(readFile(dir_ / "alone.pdf"), bytes) << name << " printed alone";
    }
    // A minute later is another statement.
    ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "later", "--as-of", "2026-12-31T18:01"}), 0);
    // Shows that the clock really reaches the output; otherwise the equalities above would say
    // nothing about it.
    EXPECT_NE(pdfs(dir_ / "later"), one);
}

TEST_F(BatchScale, PageImagesAreTheSameForTheSameClock) {
    // The base name X is the same in both runs, so the folder is the only thing that differs.
    for (const char* out : {"a/X", "b/X"}) {
        fs::create_directories(dir_ / fs::path(out).parent_path());
        ASSERT_EQ(kolva({"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014",
                         "--dest", "MetaFile", "--file", out, "--as-of", kAsOf, "--no-print"}),
                  0)
            << err_;
    }
    // Without at least one page image the loop below would compare nothing and still pass.
    ASSERT_TRUE(fs::exists(dir_ / "a" / "X001.wmf"));
    for (const auto& e : fs::directory_iterator(dir_ / "a")) {
        if (e.path().extension() != ".wmf") continue;  // the index names its own folder
        EXPECT_EQ(readFile(e.path()), readFile(dir_ / "b" / e.path().filename()))
            << e.path().filename();
    }
}

// Tells whether a file was touched, even if its bytes are equal: replacing it by a rename changes
// the inode, and writing in place changes the modification time.
struct Stamp {
    ino_t inode;
    std::int64_t mtimeNs;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};
Stamp stamp(const fs::path& p) {
    // Zeroed first, so a file that is missing gives a stamp of zeros and not leftover memory.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return {st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

// Two keys whose names lose the same characters and whose digests share their first 4 bytes
// (found by a search over 5-character employees) would get one file: the run refuses them before
// it prints anything.
TEST_F(BatchScale, TwoLoansThatWouldShareAFileAreRefused) {
    const std::string a = "X ;!=]Y", b = "X ;)[)Y";
    // Checks the premise first: if the naming rule changes, the test stops here and new colliding
    // keys are needed.
    ASSERT_EQ(kolva::cli::statementFileName(a, "1"), "X_____Y_1~3897aff8.pdf");
    ASSERT_EQ(kolva::cli::statementFileName(b, "1"), "X_____Y_1~3897aff8.pdf");
    // Neither key contains a single quote, so both can be put into the SQL text directly.
    const std::string sql =
        "INSERT INTO MSP (EMPLEADO, N_PRESTAMO) VALUES ('" + a + "', '1'), ('" + b + "', '1')";
    ASSERT_EQ(std::system(("sqlite3 " + shellQuote(db_) + " " + shellQuote(sql)).c_str()), 0);
    EXPECT_EQ(kolva({"batch", "--db", db_, "--out", "o", "--as-of", kAsOf}), 1) << err_;
    EXPECT_NE(err_.find("loans \"" + a + "\" \"1\" and \"" + b +
                        "\" \"1\" would share the file X_____Y_1~3897aff8.pdf"),
              std::string::npos)
        << err_;
    // Either no folder or one without PDFs will do. The existence test comes first because pdfs()
    // throws on a missing folder.
    EXPECT_TRUE(!fs::exists(dir_ / "o") || pdfs(dir_ / "o").empty()) << "nothing is printed";
}

TEST_F(BatchScale, ResumeKeepsMatchingStatementsAndRedoesTheRest) {
    ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "o", "--as-of", kAsOf}), 0) << err_;
    const fs::path out = dir_ / "o";
    const fs::path manifest = out / "kolva-manifest.jsonl";
    ASSERT_TRUE(fs::exists(manifest));
    std::vector<kolva::cli::ManifestLine> lines;
    {
        std::ifstream in(manifest);
        for (std::string t; std::getline(in, t);) {
            auto l = kolva::cli::parseManifestLine(t);
            ASSERT_TRUE(l) << t;
            lines.push_back(*l);
        }
    }
    ASSERT_EQ(lines.size(), 7u);
    for (const auto& l : lines) {
        EXPECT_EQ(l.outcome, "written");
        EXPECT_GE(l.pages, 1);
        // The recorded size must match the file on disk.
        EXPECT_EQ(l.bytes, fs::file_size(out / l.file));
        EXPECT_EQ(l.sha256.size(), 64u);
    }
    // Taken before any damage, as the state the resumed run has to restore.
    const auto original = pdfs(out);
    // A kept statement keeps its whole line, the message too (a note added here by hand).
    lines[3].message = "note: checked by payroll";
    std::string originalManifest;
    for (const auto& l : lines) originalManifest += kolva::cli::manifestJson(l) + "\n";
    writeFile(manifest, originalManifest);
    // One statement removed, one damaged, one replaced by another of the same size.
    fs::remove(out / lines[0].file);
    { std::ofstream(out / lines[1].file, std::ios::app) << "x"; }
    {
        // Flipping one bit leaves the size as it was, so comparing sizes cannot find this change;
        // the content has to be checked.
        std::string same = readFile(out / lines[2].file);
        same[same.size() / 2] ^= 1;
        std::ofstream(out / lines[2].file, std::ios::binary | std::ios::trunc) << same;
    }
    std::map<std::string, Stamp> before;
    for (std::size_t i = 3; i < lines.size(); ++i)
        before[lines[i].file] = stamp(out / lines[i].file);

    ASSERT_EQ(kolva({"batch", "--db", db_, "--out", "o", "--as-of", kAsOf, "--resume"}), 0) << err_;
    EXPECT_NE(err_.find("resuming: 4 of 7 statements kept"), std::string::npos) << err_;
    // Equal bytes would not be enough here, since a statement printed again with the same clock is
    // identical; the stamp shows it was left alone.
    for (const auto& [file, st] : before) EXPECT_EQ(stamp(out / file), st) << file << " redone";
    EXPECT_EQ(pdfs(out), original) << "the three are printed again as they were";
    EXPECT_EQ(readFile(manifest), originalManifest)
        << "kept and redone statements have the lines of the first run, one a loan, in loan order";
}

}  // namespace
