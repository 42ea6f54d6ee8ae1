// The module's own line-oriented text file: one record (ASC4:STRING, 255 characters) is one line.
// One instance per thread: created at the first call of KOLVA on a thread and kept for the later
// calls on that thread, destroyed when the thread ends.
//
// Every operation records whether it failed (failed()); none throws. The name is set before each
// use and cut to 254 characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kolva::procedure {

class ModuleTextFile {
  public:
    static constexpr std::size_t kNameWidth = 254;
    static constexpr std::size_t kRecordWidth = 255;

    enum class Access : std::uint8_t {
        kReadOnlyExclusive,  // read only, no other access while open
        kReadWriteDenyWrite  // read and write, others may read but not write
    };

    ModuleTextFile() = default;
    ~ModuleTextFile();
    ModuleTextFile(const ModuleTextFile&) = delete;
    ModuleTextFile& operator=(const ModuleTextFile&) = delete;

    void setName(std::string_view name);
    const std::string& name() const { return name_; }

    // Opens the named file (an open file is closed first). The access is an advisory lock (flock)
    // on this platform, exclusive for kReadOnlyExclusive and shared for kReadWriteDenyWrite, so
    // a reader that takes a shared flock may open a file held kReadWriteDenyWrite while a writer
    // (an exclusive flock, or another open of this kind) is refused. A lock that cannot be had
    // makes the open fail.
    void open(Access access);
    // Size in bytes of the open file; 0 when none is open.
    std::int64_t size();
    void close();
    // Copies the named file to `target` byte for byte, replacing a file of that name. On failure
    // failed() is true and copyError() says why.
    void copyTo(std::string_view target);
    const std::string& copyError() const { return copy_error_; }
    void remove();
    // Creates the named file empty (replacing one of that name); leaves it closed.
    void create();
    // Appends one record (cut to 255 characters) as one line ending in "\n".
    void append(std::string_view record);

    bool isOpen() const { return fd_ >= 0; }
    bool failed() const { return failed_; }

  private:
    std::string name_;
    int fd_ = -1;
    bool failed_ = false;
    std::string copy_error_;
};

// The calling thread's instance; `created` tells whether it exists yet (without creating it).
ModuleTextFile& threadTextFile();
bool threadTextFileCreated();

}  // namespace kolva::procedure
