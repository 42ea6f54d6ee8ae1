#include "host/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

namespace kolva::host {

namespace {

namespace fs = std::filesystem;

// The temporaries of the process. Never destroyed: a stop signal may come while the program is
// already running its static destructors.
struct Registry {
    std::mutex mutex;
    std::map<std::string, TemporaryKind> paths;
};
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

std::string errnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

std::string folderOf(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// The permissions a new file gets from the process's umask, read once (without changing it): a
// batch makes thousands of files.
mode_t newFileMode() {
    static const mode_t mode = [] {
        mode_t mask = 022;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Umask:", 0) == 0) {
                mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
                break;
            }
        }
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// True when the file system holding `path` has no room left for another block or file.
bool fileSystemFull(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(folderOf(path).c_str(), &st) != 0) return false;
    const bool root = ::geteuid() == 0;
    const unsigned long long blocks = root ? st.f_bfree : st.f_bavail;
    const unsigned long long inodes = root ? st.f_ffree : st.f_favail;
    const unsigned long long block = st.f_bsize > 0 ? st.f_bsize : 4096;
    if (st.f_files > 0 && inodes == 0) return true;
    return blocks * st.f_frsize < 2 * block;
}

// The file `path` names: a symbolic link (or a chain of them) is followed to the file it points
// at, which need not exist yet. Still a link after that: a loop, which names no file.
std::string throughLinks(const std::string& path) {
    fs::path p(path);
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return p.string();
}

bool endsWithPdfTrailer(int fd, std::int64_t size) {
    char tail[64];
    const std::int64_t n = std::min<std::int64_t>(size, sizeof tail);
    if (n <= 0 || ::pread(fd, tail, static_cast<std::size_t>(n), size - n) != n) return false;
    std::string_view text(tail, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    return text.size() >= 5 && text.substr(text.size() - 5) == "%%EOF";
}

}  // namespace

void flushFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Some file systems cannot flush a folder; the rename itself has been done.
    (void)::fsync(fd);
    ::close(fd);
}

Status flushFileSystem(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::IoError("cannot open " + folder + ": " + errnoText(errno));
    Status result;
    if (::syncfs(fd) != 0) {
        result =
            Status::IoError("cannot flush the file system of " + folder + ": " + errnoText(errno));
    }
    ::close(fd);
    return result;
}

Result<std::unique_ptr<AtomicFile>> AtomicFile::create(const std::string& finalPath, Links links) {
    if (fs::path(finalPath).filename().empty()) {
        return Status::IoError("cannot write " + finalPath + ": it names a folder, not a file");
    }
    const fs::path target(links == Links::kFollow ? throughLinks(finalPath) : finalPath);
    std::error_code linkError;
    if (links == Links::kFollow && fs::is_symlink(fs::symlink_status(target, linkError))) {
        return Status::IoError("cannot write " + finalPath + ": " + errnoText(ELOOP));
    }
    std::string name = target.filename().string();
    if (name.size() > 200) name.resize(200);  // the suffix must still fit the name limit
    const std::string templ = (target.parent_path() / ("." + name + ".kolva-XXXXXX")).string();
    std::string temp;
    struct stat earlier {};
    // A link that gives way keeps nothing of the file it named.
    const bool replaces = (links == Links::kFollow ? ::stat(target.c_str(), &earlier)
                                                   : ::lstat(target.c_str(), &earlier)) == 0 &&
                          !S_ISLNK(earlier.st_mode);
    if (replaces && S_ISDIR(earlier.st_mode)) {
        return Status::IoError("cannot write " + finalPath + ": it is a folder");
    }
    int fd = -1;
    int error = 0;
    // A temporary is locked as long as its creator lives (the lock goes with the descriptor,
    // also when the process is killed). A sweep of another run may take a temporary's lock in the
    // moment between its creation and its locking and remove it: then it is made anew.
    for (int attempt = 0; attempt < 8; ++attempt) {
        temp = templ;
        {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            fd = ::mkostemp(temp.data(), O_CLOEXEC);
            error = errno;
            if (fd >= 0) r.paths.emplace(temp, TemporaryKind::kFile);
        }
        if (fd < 0) break;
        struct stat st {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) break;
        ::close(fd);
        fd = -1;
        error = ENOENT;
        forgetTemporary(temp);
    }
    if (fd < 0) return Status::IoError("cannot write " + finalPath + ": " + errnoText(error));
    std::unique_ptr<AtomicFile> file(new AtomicFile(finalPath, target.string(), temp, fd));
    if (replaces) {
        // A replaced file stays as it was to its users: permissions, owner and group.
        file->mode_ = earlier.st_mode & 07777;
        file->keepOwner_ = true;
        file->uid_ = earlier.st_uid;
        file->gid_ = earlier.st_gid;
    } else {
        file->mode_ = newFileMode();
    }
    return file;
}

AtomicFile::AtomicFile(std::string finalPath, std::string target, std::string tempPath, int fd)
    : final_(std::move(finalPath)),
      target_(std::move(target)),
      temp_(std::move(tempPath)),
      fd_(fd) {}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!committed_ && !temp_.empty()) {
        ::unlink(temp_.c_str());
        forgetTemporary(temp_);
        temp_.clear();
    }
}

Status AtomicFile::failure(std::string_view reason) const {
    if (fileSystemFull(target_))
        return Status::IoError("cannot write " + final_ + ": " + errnoText(ENOSPC));
    std::string text(reason);
    for (const std::string& name : {temp_, writerPath_}) {
        for (std::size_t at = text.find(name); !name.empty() && at != std::string::npos;
             at = text.find(name, at + final_.size())) {
            text.replace(at, name.size(), final_);
        }
    }
    return Status::IoError("cannot write " + final_ + ": " + text);
}

const std::string& AtomicFile::writerPath() {
    if (writerPath_.empty() && fd_ >= 0) {
        // The open temporary itself: opening this path reaches the same file even once the stop
        // cleanup has removed its name, so a writer that opens it late cannot create the
        // temporary again.
        const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd_);
        writerPath_ = ::access(byDescriptor.c_str(), F_OK) == 0 ? byDescriptor : temp_;
    }
    return writerPath_.empty() ? temp_ : writerPath_;
}

Status AtomicFile::write(std::string_view bytes) {
    if (fd_ < 0) return Status::IoError("cannot write " + final_ + ": the file is closed");
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::IoError("cannot write " + final_ + ": " + errnoText(errno));
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return Status::Ok();
}

std::string AtomicFile::folder() const { return folderOf(target_); }

Status AtomicFile::seal(const FileCheck& check, DataFlush data) {
    // The writer may have written through a descriptor of its own: look at the file by its name.
    const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(errnoText(errno));
    Status result;
    struct stat st {};
    if (data == DataFlush::kFile && ::fsync(fd) != 0) {
        result = failure(errnoText(errno));
    } else if (::fstat(fd, &st) != 0) {
        result = failure(errnoText(errno));
    } else if (check.size >= 0 && st.st_size != check.size) {
        result =
            failure(std::to_string(st.st_size) + " bytes written of " + std::to_string(check.size));
    } else if (check.size < 0 && st.st_size == 0) {
        result = failure("nothing was written");
    } else if (check.pdfTrailer && !endsWithPdfTrailer(fd, st.st_size)) {
        result = failure("the PDF is incomplete (no %%EOF trailer)");
    }
    // The permissions of the final file only now: a writer must be able to write the temporary
    // even when the file it replaces is read-only.
    // Owner and group first: a change of owner clears the set-id bits that fchmod then restores.
    // Only root may give a file away; a user keeps the group where a member of it.
    if (result.ok() && keepOwner_ && (st.st_uid != uid_ || st.st_gid != gid_)) {
        if (::fchown(fd, static_cast<uid_t>(uid_), static_cast<gid_t>(gid_)) != 0) {
            (void)::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(gid_));
        }
    }
    if (result.ok()) (void)::fchmod(fd, static_cast<mode_t>(mode_));
    ::close(fd);
    sealed_ = result.ok();
    return result;
}

Status AtomicFile::commit(const FileCheck& check, FolderFlush flush, DataFlush data) {
    KOLVA_RETURN_IF_ERROR(seal(check, data));
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        if (::rename(temp_.c_str(), target_.c_str()) != 0) return failure(errnoText(errno));
        r.paths.erase(temp_);
        committed_ = true;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (flush == FolderFlush::kNow) flushFolder(folderOf(target_));
    return Status::Ok();
}

void AtomicFileSet::add(std::unique_ptr<AtomicFile> file) { files_.push_back(std::move(file)); }

Status AtomicFileSet::commit() {
    enum class Done : std::uint8_t { kExchanged, kCreated, kReplaced };
    std::vector<Done> done;
    Status result;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto& f : files_) {
            const char* temp = f->temp_.c_str();
            const char* target = f->target_.c_str();
            if (!f->sealed_) {
                result = f->failure("it was not flushed and checked before its rename");
                break;
            }
            // An exchange leaves the earlier file under the temporary's name, to be put back.
            if (::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
                done.push_back(Done::kExchanged);
                continue;
            }
            int error = errno;
            if (error == ENOENT &&
                ::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_NOREPLACE) == 0) {
                done.push_back(Done::kCreated);
                continue;
            }
            if (error == ENOENT) error = errno;
            // A file system that cannot exchange: a plain rename, which cannot be undone.
            if ((error == EINVAL || error == ENOSYS || error == ENOTSUP) &&
                ::rename(temp, target) == 0) {
                done.push_back(Done::kReplaced);
                continue;
            }
            if (error == EINVAL || error == ENOSYS || error == ENOTSUP) error = errno;
            result = f->failure(errnoText(error));
            break;
        }
        if (!result.ok()) {
            // Back to the earlier set: in reverse order, the index (renamed last) first.
            for (std::size_t i = done.size(); i-- > 0;) {
                const char* temp = files_[i]->temp_.c_str();
                const char* target = files_[i]->target_.c_str();
                if (done[i] == Done::kExchanged) {
                    (void)::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE);
                } else if (done[i] == Done::kCreated) {
                    (void)::rename(target, temp);
                } else {
                    // Replaced in place: the new file stays; the temporary no longer exists.
                    r.paths.erase(files_[i]->temp_);
                    files_[i]->committed_ = true;
                }
            }
            return result;
        }
        for (std::size_t i = 0; i < files_.size(); ++i) {
            AtomicFile& f = *files_[i];
            if (done[i] == Done::kExchanged) ::unlink(f.temp_.c_str());  // the earlier file
            r.paths.erase(f.temp_);
            f.committed_ = true;
        }
    }
    std::vector<std::string> folders;
    for (const auto& f : files_) {
        if (f->fd_ >= 0) {
            ::close(f->fd_);
            f->fd_ = -1;
        }
        const std::string folder = folderOf(f->target_);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
    }
    for (const std::string& folder : folders) flushFolder(folder);
    return Status::Ok();
}

Status writeFileSafely(const std::string& finalPath, const FileCheck& check,
                       const std::function<Status(const std::string& tempPath)>& writer,
                       Links links) {
    Result<std::unique_ptr<AtomicFile>> file = AtomicFile::create(finalPath, links);
    if (!file.ok()) return file.status();
    AtomicFile& f = *file.value();
    if (Status written = writer(f.writerPath()); !written.ok()) {
        return f.failure(written.toString());
    }
    return f.commit(check);
}

std::size_t removeStaleTemporaries(const std::string& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // ".NAME.kolva-XXXXXX", as create() makes them.
        const std::size_t mark = name.rfind(".kolva-");
        if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark == 0 ||
            name.size() - mark != 13) {
            continue;
        }
        const std::string path = it->path().string();
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {
        }, named{};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            named.st_ino == opened.st_ino && named.st_dev == opened.st_dev &&
            ::unlink(path.c_str()) == 0) {
            ++removed;
        }
        ::close(fd);  // and with it the lock
    }
    return removed;
}

bool makeTemporaryDirectory(std::string& templ) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (::mkdtemp(templ.data()) == nullptr) return false;
    r.paths.emplace(templ, TemporaryKind::kDirectory);
    return true;
}

void forgetTemporary(const std::string& path) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.paths.erase(path);
}

void removeTemporariesForExit() {
    Registry& r = registry();
    r.mutex.lock();  // kept locked: the program ends right after this
    for (const auto& [path, kind] : r.paths) {
        if (kind == TemporaryKind::kFile) {
            ::unlink(path.c_str());
            continue;
        }
        // Another thread may still be writing a page image into the folder: try again while it
        // is there.
        std::error_code ec;
        for (int attempt = 0; attempt < 20 && fs::exists(path, ec); ++attempt) {
            fs::remove_all(path, ec);
        }
    }
    r.paths.clear();
}

}  // namespace kolva::host
