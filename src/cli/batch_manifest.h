// The manifest of a batch run: one JSON object a line for every loan of the run's share, beside
// the statements. Lines are appended and flushed as loans finish, so a run that is killed leaves a
// manifest of what it finished; at the end the manifest is rewritten whole, in loan order, and
// swapped in. A later run with --resume keeps every statement whose file still matches its line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/status.h"

namespace kolva::cli {

struct ManifestLine {
    std::string employee, loan;  // without trailing spaces
    std::string file;            // the statement's file name inside the output folder
    int pages = 0;
    std::uint64_t bytes = 0;
    std::string sha256;   // lower-case hex; empty when nothing was written
    std::string outcome;  // "written", "failed", "ended_early", "not_written"
    std::string message;  // what the run said about the loan, one line each; may be empty
};

// One line of JSON (no line break); parseManifestLine reads it back, nullopt when the text is not
// such a line.
std::string manifestJson(const ManifestLine& line);
std::optional<ManifestLine> parseManifestLine(std::string_view text);

// The manifest's file name for share k of n: "kolva-manifest.jsonl" for the whole set,
// "kolva-manifest-K-of-N.jsonl" for a share, so that shares writing into one folder keep their own.
std::string manifestFileName(int k, int n);

// SHA-256 of a file and its size; an error names the file.
struct FileDigest {
    std::uint64_t bytes = 0;
    std::string sha256;
};
Result<FileDigest> digestFile(const std::filesystem::path& path);

// The lines of an earlier manifest by file name (the last line of a file wins); a missing
// manifest gives none, an unreadable one an error. Lines that are not manifest lines (a line cut
// by a kill) are skipped.
Result<std::map<std::string, ManifestLine>> readManifest(const std::filesystem::path& path);

// True when `line` says the statement was written and the file in `folder` still has its size and
// digest.
bool stillMatches(const ManifestLine& line, const std::filesystem::path& folder);

// Appends lines as loans finish (thread-safe) and writes the whole manifest at the end.
class ManifestWriter {
  public:
    // Creates (truncates) the manifest; an error names the file.
    Status open(const std::filesystem::path& path, std::size_t loans);
    // Records the line of loan `index` (0-based in the share's order) and appends it to the file.
    Status add(std::size_t index, const ManifestLine& line);
    // Writes every recorded line in loan order and swaps it in for the manifest written so far
    // (host::AtomicFile).
    Status finish();

  private:
    std::mutex mutex_;
    std::filesystem::path path_;
    std::ofstream out_;
    std::vector<std::optional<ManifestLine>> lines_;
    Status firstError_;
};

}  // namespace kolva::cli
