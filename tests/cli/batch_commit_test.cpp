// The batch's committer: files handed over from many threads take their final names, each
// recorded only once it is there, failures leave the earlier file, and finish() waits for all.
#include "cli/batch_commit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using kolva::cli::FileCommitter;
using kolva::host::AtomicFile;
using kolva::test::readFile;
using kolva::test::writeFile;

// Drives a FileCommitter with real files in a fresh temporary folder for each test. written()
// makes an open temporary, submit() hands it over with a content check and a callback, and the
// callback gets the status once the file's fate is settled. What the callbacks collect is read
// only after finish() or the destructor has returned, since until then they may still be running.
// The tests then compare the folder's names and contents with what was recorded.
class FileCommitterTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kolva-commit-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A temporary for `name` holding `bytes`, not yet sealed.
    std::unique_ptr<AtomicFile> written(const std::string& name, const std::string& bytes) {
        auto file = AtomicFile::create((dir_ / name).string());
        EXPECT_TRUE(file.ok()) << file.status().toString();
        EXPECT_TRUE(file.value()->write(bytes).ok());
        return std::move(file).value();
    }

    // The names in the folder, the hidden temporaries included.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& e : fs::directory_iterator(dir_)) all.push_back(e.path().filename());
        // A directory is iterated in no particular order; sorting lets the tests compare with a
        // fixed list.
        std::sort(all.begin(), all.end());
        return all;
    }

    fs::path dir_;
};

TEST_F(FileCommitterTest, FilesFromManyThreadsAreThereWhenRecordedAndAllWhenFinished) {
    constexpr int kThreads = 4, kEach = 25;
    std::mutex mutex;
    std::map<std::string, std::string> seen;  // name -> what the final file held when recorded
    std::atomic<int> failures = 0;
    {
        FileCommitter committer(8);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    const std::string name = std::to_string(t) + "-" + std::to_string(i) + ".pdf";
                    const std::string body = "%PDF-1.4 " + name + "\n%%EOF\n";
                    // The callback may run long after this pass of the loop, so it takes its own
                    // copy of the name; the shared objects it refers to are declared outside the
                    // committer's block and outlive it.
                    committer.submit(written(name, body), kolva::host::kPdfFileCheck,
                                     [&, name](kolva::Status s) {
                                         if (!s.ok()) ++failures;
                                         std::lock_guard lock(mutex);
                                         // Reading the final name inside the callback is the
                                         // proof: a file reported before its rename would be
                                         // absent or hold other bytes, and the comparison below
                                         // would show it.
                                         seen[name] = readFile(dir_ / name);
                                     });
                }
            });
        }
        for (std::thread& t : threads) t.join();
        committer.finish();
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach))
            << "finish() returns only when every file is recorded";
        // How many files share a group depends on timing, so only the upper bound is certain: 4 x
        // 25 = 100 files make at most 100 groups.
        EXPECT_LE(committer.groups(), static_cast<std::size_t>(kThreads * kEach));
    }
    EXPECT_EQ(failures, 0);
    for (const auto& [name, held] : seen) {
        EXPECT_EQ(held, "%PDF-1.4 " + name + "\n%%EOF\n")
            << name << " was recorded before it was there";
    }
    EXPECT_EQ(names().size(), seen.size()) << "no temporary is left";
}

TEST_F(FileCommitterTest, FilesHandedOverWhileItIsBusyAreCommittedAsOneGroup) {
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false, busy = false;
    std::vector<std::string> order;
    FileCommitter committer(16);
    // This callback keeps the committer busy until the test sets release. The wait gives up the
    // mutex while it sleeps, so the test can take it to see busy and later to let the callback go.
    committer.submit(written("first.pdf", "%PDF- first %%EOF"), kolva::host::kPdfFileCheck,
                     [&](kolva::Status) {
                         std::unique_lock lock(mutex);
                         busy = true;
                         cv.notify_all();
                         cv.wait(lock, [&] { return release; });
                         order.push_back("first.pdf");
                     });
    {
        std::unique_lock lock(mutex);
        // Waiting for busy makes sure the first file's group is already under way; otherwise some
        // of the next five could join it and the group count would vary.
        cv.wait(lock, [&] { return busy; });
    }
    for (int i = 0; i < 5; ++i) {
        const std::string name = "next-" + std::to_string(i) + ".pdf";
        committer.submit(written(name, "%PDF- " + name + " %%EOF"), kolva::host::kPdfFileCheck,
                         [&, name](kolva::Status s) {
                             EXPECT_TRUE(s.ok()) << s.toString();
                             std::lock_guard lock(mutex);
                             order.push_back(name);
                         });
    }
    {
        std::lock_guard lock(mutex);
        release = true;
        cv.notify_all();
    }
    committer.finish();
    // One group for first.pdf and one for the five that queued behind its callback make 2.
    EXPECT_EQ(committer.groups(), 2u) << "one flush of the folder for the five that waited";
    EXPECT_EQ(order, (std::vector<std::string>{"first.pdf", "next-0.pdf", "next-1.pdf",
                                               "next-2.pdf", "next-3.pdf", "next-4.pdf"}))
        << "recorded in the order handed over";
}

TEST_F(FileCommitterTest, AFileThatFailsItsCheckKeepsTheEarlierFileAndSparesTheOthers) {
    writeFile(dir_ / "cut.pdf", "the earlier statement");
    std::map<std::string, kolva::Status> outcome;
    {
        FileCommitter committer(4);
        // cut.pdf stands between two good files and lacks the closing %%EOF, so the test shows
        // that a failure harms neither the file before it nor the one after.
        for (const auto& [name, body] :
             std::vector<std::pair<std::string, std::string>>{{"good-1.pdf", "%PDF- a %%EOF"},
                                                              {"cut.pdf", "%PDF- cut short"},
                                                              {"good-2.pdf", "%PDF- b %%EOF"}}) {
            // The list of pairs dies with the loop, while callbacks may run until the committer's
            // destructor ends, so the name is copied into the callback.
            committer.submit(written(name, body), kolva::host::kPdfFileCheck,
                             [&, name = name](kolva::Status s) { outcome[name] = s; });
        }
    }  // the destructor finishes
    ASSERT_EQ(outcome.size(), 3u);
    EXPECT_TRUE(outcome["good-1.pdf"].ok());
    EXPECT_TRUE(outcome["good-2.pdf"].ok());
    // A find result of 0 means that the message begins with this text; what follows it is left
    // open.
    EXPECT_EQ(outcome["cut.pdf"].toString().find("cannot write " + (dir_ / "cut.pdf").string() +
                                                 ": the PDF is incomplete"),
              0u)
        << outcome["cut.pdf"].toString();
    EXPECT_EQ(readFile(dir_ / "cut.pdf"), "the earlier statement");
    EXPECT_EQ(names(), (std::vector<std::string>{"cut.pdf", "good-1.pdf", "good-2.pdf"}))
        << "the failed temporary is removed";
}

// Files of an earlier run that the new ones replace are let go by the end: the names hold the
// new files and no descriptor of the earlier ones stays open.
TEST_F(FileCommitterTest, ReplacedFilesAreLetGoByTheEnd) {
    // Listing /proc/self/fd opens a descriptor of its own, but it does so in both counts and
    // cancels out.
    auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    for (int i = 0; i < 20; ++i) writeFile(dir_ / (std::to_string(i) + ".pdf"), "earlier");
    const auto before = openDescriptors();
    {
        FileCommitter committer(4);
        for (int i = 0; i < 20; ++i) {
            const std::string name = std::to_string(i) + ".pdf";
            committer.submit(written(name, "%PDF- new " + name + " %%EOF"),
                             kolva::host::kPdfFileCheck,
                             [](kolva::Status s) { EXPECT_TRUE(s.ok()) << s.toString(); });
        }
        committer.finish();
        // Counted while the committer still exists, so finish() itself must have let the replaced
        // files go, not the destructor.
        EXPECT_EQ(openDescriptors(), before) << "a replaced file is still held";
    }
    for (int i = 0; i < 20; ++i) {
        const std::string name = std::to_string(i) + ".pdf";
        EXPECT_EQ(readFile(dir_ / name), "%PDF- new " + name + " %%EOF");
    }
}

}  // namespace
