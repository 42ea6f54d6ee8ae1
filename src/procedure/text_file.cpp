#include "procedure/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

namespace kolva::procedure {

namespace {

thread_local std::unique_ptr<ModuleTextFile> tlsFile;

bool writeAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The share of the file that an open leaves to others, as advisory locks. Readers take a shared
// flock and writers an exclusive one, so "others may read but not write" is a shared flock; a
// shared flock alone would also admit a second writer of this kind, which the write lock on one
// byte far past any text (an open-file-description lock, so two opens in one process meet too)
// keeps out without touching the flock that readers see.
bool lockShare(int fd, ModuleTextFile::Access access) {
    if (access == ModuleTextFile::Access::kReadOnlyExclusive) {
        return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return false;
    struct flock writer {};
    writer.l_type = F_WRLCK;
    writer.l_whence = SEEK_SET;
    writer.l_start = std::numeric_limits<off_t>::max() - 1;
    writer.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &writer) == 0;
}

}  // namespace

ModuleTextFile::~ModuleTextFile() { close(); }

void ModuleTextFile::setName(std::string_view name) { name_.assign(name.substr(0, kNameWidth)); }

void ModuleTextFile::open(Access access) {
    close();
    const int flags = access == Access::kReadOnlyExclusive ? O_RDONLY : O_RDWR;
    const int fd = ::open(name_.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        failed_ = true;
        return;
    }
    // A directory opens read-only on POSIX but is no text file.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        failed_ = true;
        return;
    }
    if (!lockShare(fd, access)) {
        ::close(fd);
        failed_ = true;
        return;
    }
    fd_ = fd;
    failed_ = false;
}

std::int64_t ModuleTextFile::size() {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        failed_ = true;
        return 0;
    }
    failed_ = false;
    return static_cast<std::int64_t>(st.st_size);
}

void ModuleTextFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the locks too
        fd_ = -1;
    }
}

void ModuleTextFile::copyTo(std::string_view target) {
    std::error_code ec;
    std::filesystem::copy_file(name_, std::filesystem::path(std::string(target)),
                               std::filesystem::copy_options::overwrite_existing, ec);
    failed_ = static_cast<bool>(ec);
    copy_error_ = ec ? ec.message() : std::string();
}

void ModuleTextFile::remove() { failed_ = ::unlink(name_.c_str()) != 0; }

void ModuleTextFile::create() {
    close();
    const int fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    failed_ = fd < 0;
    if (fd >= 0) ::close(fd);
}

void ModuleTextFile::append(std::string_view record) {
    if (fd_ < 0) {
        failed_ = true;
        return;
    }
    std::string lineText(record.substr(0, kRecordWidth));
    lineText.push_back('\n');
    failed_ = ::lseek(fd_, 0, SEEK_END) < 0 || !writeAll(fd_, lineText.data(), lineText.size());
}

ModuleTextFile& threadTextFile() {
    if (!tlsFile) tlsFile = std::make_unique<ModuleTextFile>();
    return *tlsFile;
}

bool threadTextFileCreated() { return tlsFile != nullptr; }

}  // namespace kolva::procedure
