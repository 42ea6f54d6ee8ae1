// Final files written so that a full disk, a failed writer or a stop signal never leaves a cut
// file under the final name, and an earlier file of that name stays as it was until the new one
// is complete.
//
// Every final file (a PDF, a page image, a page index) is written to a temporary in the folder of
// its final name, flushed to the disk, checked, and only then renamed onto the final name, which
// replaces an earlier file at once. A writer that writes by path (the PDF writers) gets the
// temporary's path:
//
//   Status s = host::writeFileSafely(path, host::kPdfFileCheck, [&](const std::string& temp) {
//       return report::writePdf(doc, temp);
//   });
//
// Several files that belong together (the numbered page images and their index) are renamed
// together by an AtomicFileSet (see there for what it guarantees).
//
// Every temporary (also the page-image folders of the report) is listed in a process-wide
// registry; removeTemporariesForExit() removes them all when the program is stopped by a signal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/status.h"

namespace kolva::host {

// What a file must show before it takes its final name.
struct FileCheck {
    std::int64_t size = -1;   // the exact size in bytes; -1: any size above 0
    bool pdfTrailer = false;  // ends with the PDF trailer "%%EOF" (then at most line ends)
};
inline constexpr FileCheck kPdfFileCheck{-1, true};

// What a final name that is a symbolic link stands for. kFollow: the file it names is written
// (a user's `--file` may be a link on purpose). kReplace: the link itself is replaced by the new
// file and nothing outside the folder is touched (names a program makes up itself, as batch does).
enum class Links : std::uint8_t { kFollow, kReplace };

// What a caller that commits many files at once flushes itself, once for all of them. The folder
// of the final names: kNow, each commit flushes it; kByCaller, the caller does after the renames
// (flushFolder). The temporary's data: kFile, seal() flushes the file; kDone, the caller has
// flushed the file system the temporary is on since it was written (flushFileSystem).
enum class FolderFlush : std::uint8_t { kNow, kByCaller };
enum class DataFlush : std::uint8_t { kFile, kDone };

// One final file on its way: an open temporary next to the final name. The destructor removes the
// temporary unless it was committed.
class AtomicFile {
  public:
    // Creates the temporary, empty, in the folder of `finalPath` and lists it in the registry.
    // With Links::kFollow a `finalPath` that is a symbolic link is written through: the file it
    // names is replaced (the temporary lies beside that one) and the link stays; with
    // Links::kReplace the link itself gives way to the new file. IoError "cannot write FINAL:
    // REASON" when it cannot be created. The temporary is locked (flock) while this process
    // holds it, so that removeStaleTemporaries() can tell it from one whose creator is gone.
    static Result<std::unique_ptr<AtomicFile>> create(const std::string& finalPath,
                                                      Links links = Links::kFollow);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& finalPath() const { return final_; }
    const std::string& tempPath() const { return temp_; }
    // The path a writer that writes by path is given: the open temporary by its descriptor
    // (/proc/self/fd/N), which a stop signal's cleanup cannot turn into a new file of the
    // temporary's name; the temporary's own path where /proc is not there.
    const std::string& writerPath();

    // Appends `bytes` to the temporary. IoError naming the final file and the reason.
    Status write(std::string_view bytes);

    // Flushes the temporary to the disk and checks it against `check`. IoError naming the final
    // file and the reason ("No space left on device" when its file system is full).
    Status seal(const FileCheck& check, DataFlush data = DataFlush::kFile);

    // seal(), then the temporary takes the final name (an earlier file of that name is replaced
    // in one step) and the folder is flushed (see FolderFlush and DataFlush for what a caller
    // may flush instead). On any error the final name keeps what it held.
    Status commit(const FileCheck& check, FolderFlush flush = FolderFlush::kNow,
                  DataFlush data = DataFlush::kFile);

    // The file that is replaced (the final name, through links where they are followed), and
    // its folder.
    const std::string& target() const { return target_; }
    std::string folder() const;

    // `failure` (the message of a writer that failed, or of a check) as "cannot write FINAL:
    // REASON", the reason being the full file system when it is full, the temporary's name in
    // `failure` replaced by the final name.
    Status failure(std::string_view reason) const;

  private:
    friend class AtomicFileSet;
    AtomicFile(std::string finalPath, std::string target, std::string tempPath, int fd);
    void discard();

    std::string final_;   // the name as given, in messages
    std::string target_;  // the file it names (through symbolic links), which is replaced
    std::string temp_;
    std::string writerPath_;  // once handed to a writer
    int fd_ = -1;
    unsigned mode_ = 0644;    // the final file's permissions, set when it is sealed
    bool keepOwner_ = false;  // an earlier file's owner and group, also set when sealed
    unsigned uid_ = 0, gid_ = 0;
    bool sealed_ = false;
    bool committed_ = false;
};

// Files that take their final names together: the page images and their index, the index added
// last. commit() holds off stop signals while it renames, so a signal sees the earlier set or the
// new one, never a part.
//
// What it guarantees: every file has been written, flushed and checked before the first rename,
// so a full disk or a failed write leaves the earlier set and its index as they were. The renames
// then exchange each temporary with the file of its final name (one step each), in the order
// added; should one of them fail, the files exchanged before are exchanged back and the new
// names removed again, so the folder shows the earlier set. Only a crash of the machine in the
// middle of the renames (a few system calls) can leave new images beside the earlier index;
// because the index is renamed last it never lists an image that is not there. Files of an
// earlier set with numbers the new set does not have are left as they are.
class AtomicFileSet {
  public:
    AtomicFileSet() = default;
    AtomicFileSet(const AtomicFileSet&) = delete;
    AtomicFileSet& operator=(const AtomicFileSet&) = delete;

    // Takes a file that has been written and sealed.
    void add(std::unique_ptr<AtomicFile> file);
    std::size_t size() const { return files_.size(); }

    // Renames every file onto its final name, in the order added, and flushes the folders.
    // IoError naming the file whose rename failed (the earlier set being back in place).
    Status commit();

  private:
    std::vector<std::unique_ptr<AtomicFile>> files_;
};

// Writes `finalPath` through `writer`, which writes the whole file at the path it is given (the
// writerPath() of a temporary in the same folder). The temporary takes the final name when the
// writer reports success and `check` passes; otherwise it is removed and the final name keeps what
// it held. The error (IoError) is "cannot write FINAL: REASON".
Status writeFileSafely(const std::string& finalPath, const FileCheck& check,
                       const std::function<Status(const std::string& tempPath)>& writer,
                       Links links = Links::kFollow);

// Flushes `folder` to the disk, so that the names files took in it by a rename stay after a crash.
// A file system that cannot flush a folder is left as it is (the renames have been done).
void flushFolder(const std::string& folder);

// Flushes everything written to the file system that holds `folder` (every file's data and
// metadata) in one step: for a caller about to commit many files there, in place of a flush of
// each. IoError naming the folder when the file system reports a failed write since the last
// flush (the caller then flushes each file, which says which one failed).
Status flushFileSystem(const std::string& folder);

// Removes the temporaries of final files (".NAME.kolva-XXXXXX") in `folder` whose creator is gone:
// a run that was killed leaves them, and no process holds their lock any more. A temporary that a
// living process (this one or another, on this machine or another sharing the folder) is writing
// stays. Returns how many were removed; a folder that cannot be read gives 0.
std::size_t removeStaleTemporaries(const std::string& folder);

// The registry of temporaries, removed when the program is stopped.
enum class TemporaryKind : std::uint8_t { kFile, kDirectory };

// Creates a private directory from `templ` (a path ending in "XXXXXX", replaced in place, as for
// mkdtemp) and lists it in the registry in the same step. False when it cannot be created (errno
// says why).
bool makeTemporaryDirectory(std::string& templ);
// Takes `path` off the registry (after it was removed or took its final name).
void forgetTemporary(const std::string& path);

// Removes every listed temporary (a directory with what it holds) and keeps the registry locked:
// a thread that lists or commits a file after this waits until the program has ended. Called
// once, by the program's stop-signal handling, right before it ends.
void removeTemporariesForExit();

}  // namespace kolva::host
