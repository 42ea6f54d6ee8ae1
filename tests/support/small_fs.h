// A really small file system for the tests of full disks: a tmpfs of a few kilobytes mounted on a
// fresh folder, which can be filled so that only a given room is left, and turned read-only.
//
//   kolva::test::SmallFileSystem fs(72 * 1024);
//   if (!fs.mounted()) GTEST_SKIP() << fs.why();
//   fs.fill(8 * 1024);  // 8 KB left
//
// Mounting needs the right to mount (root); without it mounted() is false and why() says so.
// Header-only and free of the test framework.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace kolva::test {

class SmallFileSystem {
  public:
    explicit SmallFileSystem(std::size_t bytes) {
        char tmpl[] = "/tmp/kolva-smallfs-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            why_ = std::string("cannot create a folder for the tmpfs: ") + std::strerror(errno);
            return;
        }
        path_ = tmpl;
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why_ = std::string("cannot mount a small tmpfs (a real full file system is needed): ") +
                   std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        if (!path_.empty()) ::rmdir(path_.c_str());
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }

    // Bytes still free.
    std::size_t room() const {
        struct statvfs st {};
        if (::statvfs(path_.c_str(), &st) != 0) return 0;
        return static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
    }

    // Writes the file "filler" so that only `left` bytes (rounded down to whole pages) stay free.
    void fill(std::size_t left) {
        const std::size_t now = room();
        if (now <= left) return;
        std::ofstream(path_ / "filler", std::ios::binary) << std::string(now - left, 'f');
    }

    // Mounts it again read-only (true) or writable (false), its files as they are.
    bool setReadOnly(bool readOnly) {
        return ::mount("tmpfs", path_.c_str(), "tmpfs",
                       MS_REMOUNT | (readOnly ? static_cast<unsigned long>(MS_RDONLY) : 0UL),
                       nullptr) == 0;
    }

  private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace kolva::test
