#include "host/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/small_fs.h"
#include "support/test_db.h"

namespace kolva::host {
namespace {

namespace fs = std::filesystem;
using kolva::test::readFile;
using kolva::test::shellQuote;
using kolva::test::writeFile;

std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

const std::string kGoodPdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";

// Writers as the PDF writers behave: they write by path and report what they saw.
TEST(WriteFileSafely, TheFinalNameHoldsTheCompleteFileOrWhatItHeldBefore) {
    struct Case {
        const char* why;
        bool earlier;       // an earlier file is under the final name
        std::size_t room;   // bytes left on the file system; 0: no limit
        std::string bytes;  // what the writer writes
        bool writerFails;   // the writer reports a failure (naming its path)
        const char* error;  // expected reason; nullptr: success
    } cases[] = {
        {"a complete PDF", false, 0, kGoodPdf, false, nullptr},
        {"a complete PDF over an earlier one", true, 0, kGoodPdf, false, nullptr},
        {"a writer that fails", true, 0, kGoodPdf, true, "the writer gave up on "},
        {"a PDF without its trailer", true, 0, "%PDF-1.4\n1 0 obj\n", false,
         "the PDF is incomplete (no %%EOF trailer)"},
        {"nothing written", false, 0, "", false, "nothing was written"},
        // A writer that fails without a word: the earlier file must not pass for the new one.
        {"nothing written over an earlier file", true, 0, "", false, "nothing was written"},
        // The writer ignores its write errors, as a PDF library may: the full disk is the reason.
        {"a file system that fills", true, 8 * 1024, kGoodPdf + std::string(40000, ' '), false,
         "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        test::SmallFileSystem small(72 * 1024);
        if (!small.mounted()) GTEST_SKIP() << small.why();
        const std::string final = small / "out.pdf";
        const std::string earlier = "%PDF-1.4\n% earlier\n%%EOF\n";
        if (c.earlier) {
            writeFile(final, earlier);
            ::chmod(final.c_str(), 0440);  // read-only: the writer writes the temporary
        }
        if (c.room > 0) small.fill(c.room);
        const std::vector<std::string> before = names(small.path());
        std::string seen;
        const Status s = writeFileSafely(final, kPdfFileCheck, [&](const std::string& temp) {
            seen = fs::canonical(temp).string();  // the temporary the writer's path stands for
            EXPECT_EQ(fs::path(seen).parent_path(), small.path()) << "beside the final name";
            std::ofstream(temp, std::ios::binary) << c.bytes;  // errors ignored
            if (c.writerFails) return Status::PrintFailed("the writer gave up on " + temp);
            return Status::Ok();
        });
        EXPECT_FALSE(fs::exists(seen)) << "the temporary is gone";
        if (c.error == nullptr) {
            KOLVA_EXPECT_OK(s);
            EXPECT_EQ(readFile(final), c.bytes);
            if (c.earlier) {
                struct stat st {};
                ASSERT_EQ(::stat(final.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0440u) << "a replaced file keeps its permissions";
            }
            continue;
        }
        EXPECT_EQ(s.code(), StatusCode::kIoError);
        EXPECT_EQ(s.message().rfind("cannot write " + final + ": ", 0), 0u) << s.message();
        EXPECT_NE(s.message().find(c.error), std::string::npos) << s.message();
        EXPECT_EQ(s.message().find(".kolva-"), std::string::npos) << "the temporary is not named";
        EXPECT_EQ(s.message().find("/proc/"), std::string::npos) << s.message();
        EXPECT_EQ(names(small.path()), before);
        if (c.earlier) {
            EXPECT_EQ(readFile(final), earlier);
        } else {
            EXPECT_FALSE(fs::exists(final));
        }
    }
}

TEST(WriteFileSafely, AFolderThatCannotTakeTheFileIsNamedWithTheReason) {
    const Status s =
        writeFileSafely("/tmp/kolva-no-such-folder/x.pdf", kPdfFileCheck, [](const std::string&) {
            ADD_FAILURE() << "the writer is not called";
            return Status::Ok();
        });
    EXPECT_EQ(s.message(),
              "cannot write /tmp/kolva-no-such-folder/x.pdf: No such file or directory");
}

// A replaced file stays the user's: its owner and group are kept with its permissions (a program
// run as root must not take the file away from its owner), and a final name that is a symbolic
// link is written through, to the file it names, as writing to the name always did.
TEST(WriteFileSafely, AReplacedFileKeepsItsOwnerAndALinkIsWrittenThrough) {
    char tmpl[] = "/tmp/kolva-owner-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const auto write = [](const std::string& temp) {
        std::ofstream(temp, std::ios::binary) << kGoodPdf;
        return Status::Ok();
    };

    const std::string owned = (dir / "owned.pdf").string();
    writeFile(owned, "%PDF-1.4\n% earlier\n%%EOF\n");
    ::chmod(owned.c_str(), 0640);
    const bool root = ::geteuid() == 0;
    const uid_t uid = root ? 65534 : ::geteuid();  // nobody, when we may give files away
    const gid_t gid = root ? 65534 : ::getegid();
    if (root) {
        ASSERT_EQ(::chown(owned.c_str(), uid, gid), 0);
    }
    KOLVA_EXPECT_OK(writeFileSafely(owned, kPdfFileCheck, write));
    struct stat st {};
    ASSERT_EQ(::stat(owned.c_str(), &st), 0);
    EXPECT_EQ(readFile(owned), kGoodPdf);
    EXPECT_EQ(st.st_uid, uid) << "owner kept";
    EXPECT_EQ(st.st_gid, gid) << "group kept";
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "permissions kept";

    fs::create_directory(dir / "real");
    struct Link {
        const char* why;
        const char* name;
        const char* target;  // as the link holds it
        const char* file;    // the file it names, from dir
        bool earlier;
    } links[] = {
        {"a link to a file in another folder", "linked.pdf", "real/target.pdf", "real/target.pdf",
         true},
        {"a link by absolute path", "absolute.pdf", nullptr, "real/absolute.pdf", true},
        {"a link whose file does not exist yet", "dangling.pdf", "real/new.pdf", "real/new.pdf",
         false},
        {"a link to a link", "chain.pdf", "linked.pdf", "real/target.pdf", true},
    };
    for (const Link& l : links) {
        SCOPED_TRACE(l.why);
        const fs::path file = dir / l.file;
        if (l.earlier && !fs::exists(file)) writeFile(file, "earlier");
        fs::create_symlink(l.target ? fs::path(l.target) : file, dir / l.name);
        KOLVA_EXPECT_OK(writeFileSafely((dir / l.name).string(), kPdfFileCheck, write));
        EXPECT_TRUE(fs::is_symlink(dir / l.name)) << "the link stays a link";
        EXPECT_EQ(readFile(file), kGoodPdf) << "the file it names holds the new content";
        std::ofstream(file, std::ios::binary) << "earlier";
    }
    EXPECT_EQ(names(dir / "real"),
              (std::vector<std::string>{"absolute.pdf", "new.pdf", "target.pdf"}))
        << "no temporary left beside the linked files";

    // A loop of links names no file: refused, as opening the name would be, and left alone.
    fs::create_symlink("loop-b.pdf", dir / "loop-a.pdf");
    fs::create_symlink("loop-a.pdf", dir / "loop-b.pdf");
    const std::string loop = (dir / "loop-a.pdf").string();
    EXPECT_EQ(writeFileSafely(loop, kPdfFileCheck, write).message(),
              "cannot write " + loop + ": Too many levels of symbolic links");
    EXPECT_TRUE(fs::is_symlink(dir / "loop-a.pdf"));
    EXPECT_TRUE(fs::is_symlink(dir / "loop-b.pdf"));
    fs::remove_all(dir);
}

// Builds a set of files named `base` + suffix with `content`, sealed with their exact size.
void addFiles(AtomicFileSet& set, const std::string& base,
              const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [suffix, content] : files) {
        Result<std::unique_ptr<AtomicFile>> f = AtomicFile::create(base + suffix);
        ASSERT_TRUE(f.ok()) << f.status().toString();
        KOLVA_ASSERT_OK(f.value()->write(content));
        KOLVA_ASSERT_OK(
            f.value()->seal(FileCheck{static_cast<std::int64_t>(content.size()), false}));
        set.add(std::move(f).value());
    }
}

TEST(AtomicFileSet, ANewSetReplacesTheEarlierOneAndLeavesItsHigherNumbers) {
    char tmpl[] = "/tmp/kolva-set-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const std::string base = (dir / "X").string();
    for (const char* n : {"001.wmf", "002.wmf", "003.wmf", ".wsy"}) {
        writeFile(base + n, std::string("earlier ") + n);
    }
    {
        AtomicFileSet set;
        addFiles(set, base, {{"001.wmf", "new 1"}, {"002.wmf", "new 2"}, {".wsy", "new index"}});
        KOLVA_EXPECT_OK(set.commit());
    }
    EXPECT_EQ(readFile(base + "001.wmf"), "new 1");
    EXPECT_EQ(readFile(base + "002.wmf"), "new 2");
    EXPECT_EQ(readFile(base + "003.wmf"), "earlier 003.wmf");
    EXPECT_EQ(readFile(base + ".wsy"), "new index");
    EXPECT_EQ(names(dir), (std::vector<std::string>{"X.wsy", "X001.wmf", "X002.wmf", "X003.wmf"}));
    fs::remove_all(dir);
}

// A rename that fails in the middle of the set (its final name is busy: something is mounted on
// it) puts back the files renamed before it.
TEST(AtomicFileSet, ARenameThatFailsPutsTheEarlierSetBack) {
    test::SmallFileSystem small(256 * 1024);
    if (!small.mounted()) GTEST_SKIP() << small.why();
    const std::string base = small / "X";
    writeFile(base + "001.wmf", "earlier 1");
    writeFile(base + "002.wmf", "earlier 2");
    writeFile(small / "other", "mounted on X002.wmf");
    if (::mount((small / "other").c_str(), (base + "002.wmf").c_str(), nullptr, MS_BIND, nullptr) !=
        0) {
        GTEST_SKIP() << "cannot bind-mount a file: " << std::strerror(errno);
    }
    Status s;
    {
        AtomicFileSet set;
        // X003.wmf is new: the rollback takes its name away again.
        addFiles(set, base, {{"003.wmf", "new 3"}, {"001.wmf", "new 1"}, {"002.wmf", "new 2"}});
        s = set.commit();
    }
    ::umount2((base + "002.wmf").c_str(), MNT_DETACH);
    EXPECT_EQ(s.code(), StatusCode::kIoError);
    EXPECT_EQ(s.message(), "cannot write " + base + "002.wmf: Device or resource busy");
    EXPECT_EQ(readFile(base + "001.wmf"), "earlier 1");
    EXPECT_EQ(readFile(base + "002.wmf"), "earlier 2");
    EXPECT_EQ(names(small.path()), (std::vector<std::string>{"X001.wmf", "X002.wmf", "other"}));
}

// The stop-signal cleanup, in a child process because it keeps the registry locked for good.
TEST(Temporaries, TheStopCleanupRemovesEveryListedFileAndFolder) {
    char tmpl[] = "/tmp/kolva-temps-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Result<std::unique_ptr<AtomicFile>> f = AtomicFile::create((dir / "final.pdf").string());
        std::string folder = (dir / "kolva-pages-XXXXXX").string();
        if (!f.ok() || !makeTemporaryDirectory(folder)) ::_exit(2);
        writeFile(fs::path(folder) / "page-0001.wmf", "page");
        if (!f.value()->write("partial").ok()) ::_exit(3);
        removeTemporariesForExit();
        ::_exit(0);
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(names(dir), std::vector<std::string>{}) << "the temporary and the page folder";
    fs::remove_all(dir);
}

// A stop may come while a writer that writes by path has not yet opened its file: the stop
// cleanup removes the temporary, and the writer, opening the path it was given, must not bring it
// back under its name before the program ends. In a child process, as above.
TEST(Temporaries, AWriterThatOpensItsFileAfterTheStopCleanupLeavesNothing) {
    char tmpl[] = "/tmp/kolva-temps-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)writeFileSafely((dir / "final.pdf").string(), kPdfFileCheck,
                              [](const std::string& path) {
                                  removeTemporariesForExit();  // the stop thread, just now
                                  std::ofstream(path, std::ios::binary) << kGoodPdf;
                                  ::_exit(0);  // and the end of the program
                                  return Status::Ok();
                              });
        ::_exit(2);
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(names(dir), std::vector<std::string>{}) << "no temporary came back";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kolva::host
