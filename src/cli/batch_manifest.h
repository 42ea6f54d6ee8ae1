// The manifest of a batch run: one JSON object a line for every loan of the run's share, beside
// the statements. Lines are appended and flushed as loans finish, so a run that is killed leaves a
// manifest of what it finished; at the end the manifest is rewritten whole and swapped in: the
// lines of the loans of other runs first, as they were, then this run's in loan order. A later
// run with --resume keeps a statement whose file still matches its line and whose line records
// the same --as-of, database, kolva version and digest of the rows it was computed from.
//
// Manifests are files this program names itself: never written or read through a symbolic link,
// and one that is not a regular file (a FIFO, a device, a folder) is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/status.h"

namespace kolva::cli {

struct ManifestLine {
    std::string employee, loan;  // the key as in MSP, without trailing spaces (any bytes)
    std::string file;            // the statement's file name inside the output folder
    int pages = 0;
    std::uint64_t bytes = 0;
    std::string sha256;    // lower-case hex; empty when nothing was written
    std::string outcome;   // "written", "failed", "ended_early", "not_written"
    std::string message;   // what the run said about the loan, one line each; may be empty
    std::string asOf;      // the run's --as-of as given ("" when the machine's clock was used)
    std::string database;  // the --db value, its password shown as "***"
    std::string rows;      // SHA-256 (hex) of the rows the statement was computed from
    std::string version;   // kolva's version
};

// One line of JSON (no line break); parseManifestLine reads it back, nullopt when the text is not
// such a line. The key's bytes that are not valid UTF-8, control characters and "\" are written
// as \xNN (as messages show them), so that any key reads back as the same bytes.
std::string manifestJson(const ManifestLine& line);
std::optional<ManifestLine> parseManifestLine(std::string_view text);

// The key of a line in a map of lines: employee, a NUL byte, loan.
std::string manifestKey(std::string_view employee, std::string_view loan);

// A manifest line longer than this is refused, not held in memory.
inline constexpr std::size_t kMaxManifestLine = 1 << 20;
// What a line's message keeps of what the run said about a loan.
inline constexpr std::size_t kMaxManifestMessage = 64 * 1024;

// The manifest's file name for share k of n: "kolva-manifest.jsonl" for the whole set,
// "kolva-manifest-K-of-N.jsonl" for a share, so that shares writing into one folder keep their own.
std::string manifestFileName(int k, int n);

// True for the names of manifests: "kolva-manifest.jsonl", "kolva-manifest-K-of-N.jsonl".
bool isManifestFileName(std::string_view name);

// SHA-256 of a regular file (not reached through a link) and its size; an error names the file.
struct FileDigest {
    std::uint64_t bytes = 0;
    std::string sha256;
};
Result<FileDigest> digestFile(const std::filesystem::path& path);

// The lines of a manifest in file order, the last line of a loan replacing its earlier ones; a
// missing manifest gives none. A manifest that is a link or not a regular file, cannot be read,
// or holds a line over kMaxManifestLine is an error naming it. Lines that are not manifest lines
// (a line cut by a kill) are skipped.
Result<std::vector<ManifestLine>> readManifest(const std::filesystem::path& path);

// Calls `take` with every manifest line of `path` in file order (a loan's later line after its
// earlier one); errors as readManifest.
Status forEachManifestLine(const std::filesystem::path& path,
                           const std::function<void(ManifestLine&&)>& take);

// Calls `take` with every line of every manifest in `folder`: the others in the order of their
// names, then `own` (a manifest's file name), each in file order, so that the last line of a loan
// is the one that wins. Errors as readManifest; lines taken before an error stay taken.
Status forEachFolderManifestLine(const std::filesystem::path& folder, std::string_view own,
                                 const std::function<void(ManifestLine&&)>& take);

// True when `line` says the statement was written and its file in `folder` (not a link) still has
// the line's size and digest.
bool stillMatches(const ManifestLine& line, const std::filesystem::path& folder);

// Appends lines as loans finish (thread-safe) and writes the whole manifest at the end. The lines
// live in the file only: the writer keeps where each lies (16 bytes a loan) and reads them back
// when it writes the whole manifest, so its memory does not grow with the length of the lines.
class ManifestWriter {
  public:
    // Opens the manifest for appending, creating it when missing; the lines it holds of loans
    // that are not `keys` (manifestKey of this run's loans) are kept for finish(). An error names
    // the file: a link, a FIFO or another file that is not a regular one is refused.
    Status open(const std::filesystem::path& path, const std::vector<std::string>& keys);
    // Records the line of loan `index` (0-based in the share's order) and appends it to the file.
    Status add(std::size_t index, const ManifestLine& line);
    // Writes every recorded line in loan order and swaps it in for the manifest written so far
    // (host::AtomicFile). The first error of add() if there was one; an IoError when a line this
    // run appended no longer reads back as it was written (another program changed the file),
    // and then the manifest keeps what it holds.
    Status finish();

  private:
    // A line in the manifest file: its first byte, its length without the line break and a check
    // of its bytes. A length of 0: no line.
    struct Placed {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::uint32_t check = 0;
    };
    static_assert(sizeof(Placed) == 16);
    Status readBack(const Placed& p, std::string& text) const;

    std::mutex mutex_;
    std::filesystem::path path_;
    int fd_ = -1;
    std::vector<Placed> others_;  // the last line of each loan of other runs, in file order
    std::vector<Placed> placed_;  // the latest line of each loan of this run, in loan order
    Status firstError_;

  public:
    ManifestWriter() = default;
    ~ManifestWriter();
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;
};

}  // namespace kolva::cli
