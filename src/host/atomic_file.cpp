#include "host/atomic_file.h"

#include <fcntl.h>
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

// The permissions a new file gets from the process's umask (read without changing it).
mode_t newFileMode() {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) == 0) {
            mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    }
    return 0666 & ~mask;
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

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Some file systems cannot flush a folder; the rename itself has been done.
    (void)::fsync(fd);
    ::close(fd);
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

Result<std::unique_ptr<AtomicFile>> AtomicFile::create(const std::string& finalPath) {
    const fs::path target(finalPath);
    std::string name = target.filename().string();
    if (name.empty()) {
        return Status::IoError("cannot write " + finalPath + ": it names a folder, not a file");
    }
    if (name.size() > 200) name.resize(200);  // the suffix must still fit the name limit
    std::string temp = (target.parent_path() / ("." + name + ".kolva-XXXXXX")).string();
    mode_t mode = newFileMode();
    struct stat earlier {};
    if (::stat(finalPath.c_str(), &earlier) == 0) {
        if (S_ISDIR(earlier.st_mode)) {
            return Status::IoError("cannot write " + finalPath + ": it is a folder");
        }
        mode = earlier.st_mode & 07777;  // a replaced file keeps its permissions
    }
    int fd = -1;
    int error = 0;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        fd = ::mkostemp(temp.data(), O_CLOEXEC);
        error = errno;
        if (fd >= 0) r.paths.emplace(temp, TemporaryKind::kFile);
    }
    if (fd < 0) return Status::IoError("cannot write " + finalPath + ": " + errnoText(error));
    return std::unique_ptr<AtomicFile>(new AtomicFile(finalPath, temp, fd, mode));
}

AtomicFile::AtomicFile(std::string finalPath, std::string tempPath, int fd, unsigned mode)
    : final_(std::move(finalPath)), temp_(std::move(tempPath)), fd_(fd), mode_(mode) {}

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
    if (fileSystemFull(final_))
        return Status::IoError("cannot write " + final_ + ": " + errnoText(ENOSPC));
    std::string text(reason);
    for (std::size_t at = text.find(temp_); !temp_.empty() && at != std::string::npos;
         at = text.find(temp_, at + final_.size())) {
        text.replace(at, temp_.size(), final_);
    }
    return Status::IoError("cannot write " + final_ + ": " + text);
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

Status AtomicFile::seal(const FileCheck& check) {
    // The writer may have written through a descriptor of its own: look at the file by its name.
    const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(errnoText(errno));
    Status result;
    struct stat st {};
    if (::fsync(fd) != 0) {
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
    if (result.ok()) (void)::fchmod(fd, static_cast<mode_t>(mode_));
    ::close(fd);
    sealed_ = result.ok();
    return result;
}

Status AtomicFile::commit(const FileCheck& check) {
    KOLVA_RETURN_IF_ERROR(seal(check));
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        if (::rename(temp_.c_str(), final_.c_str()) != 0) return failure(errnoText(errno));
        r.paths.erase(temp_);
        committed_ = true;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    syncFolder(folderOf(final_));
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
            const char* target = f->final_.c_str();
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
                const char* target = files_[i]->final_.c_str();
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
        const std::string folder = folderOf(f->final_);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
    }
    for (const std::string& folder : folders) syncFolder(folder);
    return Status::Ok();
}

Status writeFileSafely(const std::string& finalPath, const FileCheck& check,
                       const std::function<Status(const std::string& tempPath)>& writer) {
    Result<std::unique_ptr<AtomicFile>> file = AtomicFile::create(finalPath);
    if (!file.ok()) return file.status();
    AtomicFile& f = *file.value();
    if (Status written = writer(f.tempPath()); !written.ok()) {
        return f.failure(written.toString());
    }
    return f.commit(check);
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
