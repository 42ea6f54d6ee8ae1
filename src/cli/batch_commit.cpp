#include "cli/batch_commit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

namespace kolva::cli {

FileCommitter::FileCommitter(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      thread_([this] { work(); }),
      releaser_([this] { release(); }) {}

FileCommitter::~FileCommitter() { finish(); }

void FileCommitter::submit(std::unique_ptr<host::AtomicFile> file, const host::FileCheck& check,
                           Done done) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.size() < capacity_; });
    waiting_.push_back(Item{std::move(file), check, std::move(done)});
    changed_.notify_all();
}

void FileCommitter::finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard lock(mutex_);
        committed_ = true;
        changed_.notify_all();
    }
    if (releaser_.joinable()) releaser_.join();
}

std::size_t FileCommitter::groups() const {
    std::lock_guard lock(mutex_);
    return groups_;
}

void FileCommitter::work() {
    std::vector<Item> group;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return finishing_ || !waiting_.empty(); });
            if (waiting_.empty()) return;  // finishing, and nothing is left
            group.clear();
            while (!waiting_.empty()) {
                group.push_back(std::move(waiting_.front()));
                waiting_.pop_front();
            }
            changed_.notify_all();  // room for the workers again
        }
        commitGroup(group);
        std::lock_guard lock(mutex_);
        ++groups_;
    }
}

void FileCommitter::release() {
    std::vector<int> closing;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return committed_ || !replaced_.empty(); });
            if (replaced_.empty()) return;  // committed, and nothing is left
            closing.swap(replaced_);
        }
        for (int fd : closing) ::close(fd);
        closing.clear();
    }
}

void FileCommitter::commitGroup(std::vector<Item>& group) {
    // One flush of each file system for the data of the whole group, in place of one a file;
    // where that fails each file is flushed on its own, which tells the one that failed.
    std::vector<std::string> folders;
    for (const Item& item : group) {
        std::string folder = item.file->folder();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(std::move(folder));
        }
    }
    bool flushed = true;
    for (const std::string& folder : folders)
        flushed = flushed && host::flushFileSystem(folder).ok();
    const host::DataFlush data = flushed ? host::DataFlush::kDone : host::DataFlush::kFile;
    std::vector<Status> outcomes;
    outcomes.reserve(group.size());
    std::vector<int> replaced;
    for (Item& item : group) {
        // The file it replaces, if any, stays held until the releasing thread lets it go.
        const int earlier = ::open(item.file->target().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        outcomes.push_back(item.file->commit(item.check, host::FolderFlush::kByCaller, data));
        if (earlier >= 0) replaced.push_back(earlier);
    }
    for (const std::string& folder : folders) host::flushFolder(folder);
    if (!replaced.empty()) {
        std::lock_guard lock(mutex_);
        replaced_.insert(replaced_.end(), replaced.begin(), replaced.end());
        changed_.notify_all();
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
        group[i].file.reset();  // its descriptor, and the temporary of a failed commit
        if (group[i].done) group[i].done(std::move(outcomes[i]));
    }
}

}  // namespace kolva::cli
