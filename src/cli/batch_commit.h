// The committer of a batch run: the statements' files take their final names on a thread of its
// own, so that a worker hands a written file over and goes on with the next loan instead of
// waiting on the disk.
//
//   FileCommitter committer(64);
//   committer.submit(std::move(file), host::kPdfFileCheck, [&](Status s) { record(loan, s); });
//   ...
//   committer.finish();  // every file handed over is committed and recorded
//
// Each file is as durable as one committed on its own: `done` is called only once the file has
// been flushed, checked, renamed onto its final name and its folder flushed, or with the error
// that left the final name as it was. The committer takes what has been handed over so far as
// one group: it flushes the file system once for the data of every file of the group (each file
// on its own where that fails), checks and renames each file, flushes the folder once, then calls
// the group's `done` in the order the files came. The more the workers hand over while it waits
// on the disk, the fewer flushes a file costs. A statement of an earlier run that a new one
// replaces is let go on a thread of its own: freeing its blocks (discarding them, on a file
// system mounted so) does not hold up the next group.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/atomic_file.h"
#include "host/status.h"

namespace kolva::cli {

class FileCommitter {
  public:
    // Called on the committer's thread with the outcome of one file's commit: Ok, or the error
    // of AtomicFile::commit ("cannot write FINAL: REASON").
    using Done = std::function<void(Status)>;

    // At most `capacity` files wait at once: a worker that hands over one more waits until the
    // committer has taken some (it also bounds the descriptors the waiting files hold open).
    explicit FileCommitter(std::size_t capacity);
    // finish().
    ~FileCommitter();
    FileCommitter(const FileCommitter&) = delete;
    FileCommitter& operator=(const FileCommitter&) = delete;

    // Hands over `file` (written, not yet sealed) to be committed with `check`; thread-safe.
    void submit(std::unique_ptr<host::AtomicFile> file, const host::FileCheck& check, Done done);

    // Waits until every file handed over has been committed and its `done` has returned; then
    // the thread ends. Nothing may be handed over after it.
    void finish();

    // The number of groups committed so far (each with one flush of its folder).
    std::size_t groups() const;

  private:
    struct Item {
        std::unique_ptr<host::AtomicFile> file;
        host::FileCheck check;
        Done done;
    };
    void work();
    void commitGroup(std::vector<Item>& group);
    void release();

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> waiting_;
    bool finishing_ = false;
    std::size_t groups_ = 0;
    // Descriptors that hold the files replaced by the renames, closed (and so freed) by the
    // releasing thread.
    std::vector<int> replaced_;
    bool committed_ = false;  // the committer thread has ended
    std::thread thread_, releaser_;
};

}  // namespace kolva::cli
