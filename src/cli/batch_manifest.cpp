/*
 * Records the outcome of each loan of a batch run as one line of JSON and reads such lines back.
 * Manifests are opened for reading by openOwnFile and split by scanManifest, and parseManifestLine
 * decides which texts count as lines, for the readers and the writer alike. ManifestWriter expects
 * open(), then add() from any thread, then finish(); one mutex covers its descriptor and its two
 * tables of line positions. It holds offsets and checks instead of text, so finish() copies the
 * lines out of the old file into the replacement.
 */
#include "cli/batch_manifest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "host/atomic_file.h"
#include "host/text.h"

namespace kolva::cli {

using json = nlohmann::ordered_json;

namespace {

// A key's bytes as JSON text: valid UTF-8 as it stands, every other byte, a control character
// and the backslash itself as \xNN.
std::string escapeKey(std::string_view key) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < key.size();) {
        const auto u = static_cast<unsigned char>(key[i]);
        const host::Utf8Char c = host::decodeUtf8(key, i);
        // The backslash is escaped as well, or a key that really contains the four characters \x41
        // would read back as "A". A lone byte 0xff becomes \xff, and a backslash becomes \x5c.
        if (!c.valid || u < 0x20 || u == 0x7f || u == '\\') {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
            // Only the one bad byte is consumed, so decoding starts again at the very next byte
            // and a valid character after it is kept as it stands.
            ++i;
        } else {
            out.append(key.substr(i, c.length));
            i += c.length;
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reverses escapeKey; nullopt when a backslash does not start a complete \xNN, because escapeKey
// writes no other form.
std::optional<std::string> unescapeKey(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Four characters are needed from the backslash on, so at i = 0 a text of exactly 4 passes
        // and one of 3 fails before text[i + 1] is read.
        if (i + 4 > text.size() || text[i + 1] != 'x') return std::nullopt;
        const int hi = hexValue(text[i + 2]), lo = hexValue(text[i + 3]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For \x5c this is 5 * 16 + 12 = 92, the backslash itself.
        out += static_cast<char>(hi * 16 + lo);
        // Three here and one from the loop's own step pass over the four characters of the escape.
        i += 3;
    }
    return out;
}

// Words the error for an errno left by opening one of these files. ELOOP is what open() reports
// under O_NOFOLLOW when the last part of the path is a symbolic link, so it gets a text of its
// own.
Status notRegular(const std::filesystem::path& path, std::string_view what, int error) {
    std::string why = error == ELOOP ? "it is a symbolic link, and kolva reads and writes its own "
                                       "files only under their own names"
                                     : std::strerror(error);
    return Status::IoError("cannot use the " + std::string(what) + " " + path.string() + ": " +
                           why);
}

// Opens a file this program names itself: not through a link, never waiting on a FIFO, and only
// a regular file. -1 with errno set otherwise (EINVAL for a file that is not a regular one).
int openOwnFile(const std::filesystem::path& path, int flags) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for its other end, which would happen
    // before the file type could be checked. The mode 0666 matters only when `flags` has O_CREAT,
    // and the umask narrows it.
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st {};
    // The type is taken from the descriptor, not the path, so it describes the very file that was
    // opened even if the name is changed meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after the close, which may change errno itself; openError and digestFile read EINVAL
        // as "not a regular file".
        errno = EINVAL;
        return -1;
    }
    // Reads and writes of a regular file block as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

Status openError(const std::filesystem::path& path, std::string_view what) {
    // Copied first, since building the strings below may change errno. Callers must therefore call
    // this straight after the failure.
    const int error = errno;
    if (error == EINVAL) {
        return Status::IoError("cannot use the " + std::string(what) + " " + path.string() +
                               ": it is not a regular file");
    }
    return notRegular(path, what, error);
}

}  // namespace

// The NUL between the parts keeps pairs apart that would read the same when joined: employee "12"
// with loan "3" and employee "1" with loan "23" give different keys.
std::string manifestKey(std::string_view employee, std::string_view loan) {
    std::string key(employee);
    key += '\0';
    key += loan;
    return key;
}

std::string manifestJson(const ManifestLine& line) {
    // Invalid UTF-8 in a message (a driver's text) is replaced rather than ending the run.
    std::string message = line.message;
    // Bounds the line as well as the message: even if each of the 65536 bytes kept became a
    // six-byte JSON escape, that is 393216 bytes, well under the 1048576 at which scanManifest
    // refuses a line.
    if (message.size() > kMaxManifestMessage) {
        message = std::string(host::utf8CutBytes(message, kMaxManifestMessage)) + " …";
    }
    const json j = {{"employee", escapeKey(line.employee)},
                    {"loan", escapeKey(line.loan)},
                    {"file", line.file},
                    {"pages", line.pages},
                    {"bytes", line.bytes},
                    {"sha256", line.sha256},
                    {"outcome", line.outcome},
                    {"message", message},
                    {"as_of", line.asOf},
                    {"database", line.database},
                    {"rows", line.rows},
                    {"version", line.version}};
    // An indent of -1 puts the object on one line, and a line break inside a value is written as
    // an escape, so a record never spans two lines of the file. scanManifest depends on that when
    // it splits at '\n'.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The fields read with at() are required: a missing one throws and the text is no manifest line.
// Those read with value() may be absent and are then empty, but one of the wrong type still
// throws. Unknown fields are ignored.
std::optional<ManifestLine> parseManifestLine(std::string_view text) {
    // With exceptions turned off, text that is not JSON, such as a line cut short, comes back as a
    // discarded value instead of throwing.
    const json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    try {
        ManifestLine line;
        std::optional<std::string> employee = unescapeKey(j.at("employee").get<std::string>());
        std::optional<std::string> loan = unescapeKey(j.at("loan").get<std::string>());
        if (!employee || !loan) return std::nullopt;
        line.employee = std::move(*employee);
        line.loan = std::move(*loan);
        line.file = j.at("file").get<std::string>();
        line.pages = j.at("pages").get<int>();
        line.bytes = j.at("bytes").get<std::uint64_t>();
        line.sha256 = j.at("sha256").get<std::string>();
        line.outcome = j.at("outcome").get<std::string>();
        line.message = j.value("message", std::string());
        line.asOf = j.value("as_of", std::string());
        line.database = j.value("database", std::string());
        line.rows = j.value("rows", std::string());
        line.version = j.value("version", std::string());
        return line;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Share 2 of 4 gives "kolva-manifest-2-of-4.jsonl"; an `n` of 1 or less means the run is not
// split, and `k` is then not used.
std::string manifestFileName(int k, int n) {
    if (n <= 1) return "kolva-manifest.jsonl";
    return "kolva-manifest-" + std::to_string(k) + "-of-" + std::to_string(n) + ".jsonl";
}

// Compares only the beginning and the end of the name; what stands between them is not examined.
bool isManifestFileName(std::string_view name) {
    return name.starts_with("kolva-manifest") && name.ends_with(".jsonl");
}

Result<FileDigest> digestFile(const std::filesystem::path& path) {
    const int fd = openOwnFile(path, O_RDONLY);
    if (fd < 0) {
        const int error = errno;
        return Status::IoError("cannot read " + path.string() + ": " +
                               (error == EINVAL  ? std::string("it is not a regular file")
                                : error == ELOOP ? std::string("it is a symbolic link")
                                                 : std::string(std::strerror(error))));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return Status::IoError("cannot compute the SHA-256 of " + path.string());
    }
    FileDigest digest;
    std::array<unsigned char, 1 << 16> buffer{};
    while (true) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A read interrupted by a signal has taken nothing, so it is simply repeated.
            if (errno == EINTR) continue;
            return Status::IoError("cannot read " + path.string() + ": " + std::strerror(errno));
        }
        if (got == 0) break;
        // The size is the count of bytes hashed, not the one fstat reports, so size and digest
        // describe the same content even if the file grows while it is read.
        digest.bytes += static_cast<std::uint64_t>(got);
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), md.data(), &size);
    static constexpr char kHex[] = "0123456789abcdef";
    // Each byte gives two digits, high half first, so the 32 bytes of a SHA-256 become 64
    // lower-case characters.
    for (unsigned int i = 0; i < size; ++i) {
        digest.sha256 += kHex[md[i] >> 4];
        digest.sha256 += kHex[md[i] & 15];
    }
    return digest;
}

namespace {

// Calls `take(text, offset)` for every line of the open manifest `fd` from its start, in file
// order, without its line break; a last line without one is a line too. Reads by position, so the
// descriptor's own offset is left as it was.
Status scanManifest(int fd, const std::filesystem::path& path,
                    const std::function<void(std::string_view, std::uint64_t)>& take) {
    // The part of the current line seen so far; a line may run over several buffers. For a file
    // "ab\ncd", `take` gets "ab" at offset 0, then lineStart becomes 3 and "cd" is delivered after
    // the loop at offset 3.
    std::string pending;
    std::uint64_t at = 0, lineStart = 0;
    std::size_t lineNumber = 1;
    std::array<char, 1 << 16> buffer{};
    while (true) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) continue;
            return Status::IoError("cannot read the manifest " + path.string() + ": " +
                                   std::strerror(errno));
        }
        if (got == 0) break;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
        while (!chunk.empty()) {
            const std::size_t nl = chunk.find('\n');
            const std::size_t part = nl == std::string_view::npos ? chunk.size() : nl;
            // Tested before the append, so `pending` stays within the limit even for a file that
            // has no line break at all.
            if (pending.size() + part > kMaxManifestLine) {
                return Status::InvalidData("the manifest " + path.string() + " has a line (" +
                                           std::to_string(lineNumber) + ") longer than " +
                                           std::to_string(kMaxManifestLine) +
                                           " bytes; it was not written by kolva");
            }
            pending.append(chunk.substr(0, part));
            if (nl == std::string_view::npos) break;
            // The text is a view of `pending`, which is cleared next, so `take` must copy what it
            // wants to keep.
            take(pending, lineStart);
            lineStart += pending.size() + 1;
            pending.clear();
            ++lineNumber;
            chunk.remove_prefix(nl + 1);
        }
    }
    // A file that ends in a line break leaves nothing pending and gives no extra empty line.
    if (!pending.empty()) take(pending, lineStart);
    return Status::Ok();
}

// FNV-1a: tells a line read back from the manifest from one that something else wrote over it.
std::uint32_t lineCheck(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (const char c : text) {
        // The cast keeps bytes above 0x7f from being sign-extended into the upper bits; the
        // product wraps modulo 2^32.
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

}  // namespace

Status forEachManifestLine(const std::filesystem::path& path,
                           const std::function<void(ManifestLine&&)>& take) {
    struct stat st {};
    // lstat, not stat: a link whose target is missing still exists here, so it goes on to
    // openOwnFile and is refused instead of counting as a missing manifest.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Status::Ok();
        return openError(path, "manifest");
    }
    const int fd = openOwnFile(path, O_RDONLY);
    if (fd < 0) return openError(path, "manifest");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return scanManifest(fd, path, [&](std::string_view text, std::uint64_t) {
        std::optional<ManifestLine> line = parseManifestLine(text);
        if (line) take(std::move(*line));
    });
}

Result<std::vector<ManifestLine>> readManifest(const std::filesystem::path& path) {
    std::vector<ManifestLine> lines;
    std::map<std::string, std::size_t> at;  // a loan's line in `lines`
    Status read = forEachManifestLine(path, [&](ManifestLine&& line) {
        const std::string key = manifestKey(line.employee, line.loan);
        // A later line takes the place of the earlier one, so the lines A, B, A' come out as A',
        // B.
        if (auto it = at.find(key); it != at.end()) {
            lines[it->second] = std::move(line);
        } else {
            at.emplace(key, lines.size());
            lines.push_back(std::move(line));
        }
    });
    if (!read.ok()) return read;
    return lines;
}

Status forEachFolderManifestLine(const std::filesystem::path& folder, std::string_view own,
                                 const std::function<void(ManifestLine&&)>& take) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isManifestFileName(name) && name != own) names.push_back(name);
    }
    // A directory is listed in no particular order; sorting makes it repeatable which of two
    // manifests has the last word on a loan.
    std::sort(names.begin(), names.end());
    // Added even if the file does not exist, since forEachManifestLine treats a missing manifest
    // as empty.
    names.emplace_back(own);
    for (const std::string& name : names) {
        if (Status s = forEachManifestLine(folder / name, take); !s.ok()) return s;
    }
    return Status::Ok();
}

// The outcome is tested first, so nothing is hashed for a loan without a statement. A file that
// cannot be read counts as not matching, not as an error.
bool stillMatches(const ManifestLine& line, const std::filesystem::path& folder) {
    if (line.outcome != "written" || line.sha256.empty()) return false;
    Result<FileDigest> d = digestFile(folder / line.file);
    return d.ok() && d.value().bytes == line.bytes && d.value().sha256 == line.sha256;
}

// finish() sets fd_ to -1, so this closes the file only when finish() was not called; the lines
// appended until then stay in it.
ManifestWriter::~ManifestWriter() {
    if (fd_ >= 0) ::close(fd_);
}

Status ManifestWriter::open(const std::filesystem::path& path,
                            const std::vector<std::string>& keys) {
    std::lock_guard lock(mutex_);
    path_ = path;
    // One slot for each loan of the run; a length of 0 marks it as not recorded yet.
    placed_.assign(keys.size(), Placed{});
    others_.clear();
    fd_ = openOwnFile(path, O_RDWR | O_APPEND | O_CREAT);
    if (fd_ < 0) return openError(path, "manifest");
    // The last line of each loan that is not this run's: where it lies in the file, which this
    // run only appends to, so that finish() reads it back from there.
    const std::set<std::string> ours(keys.begin(), keys.end());
    std::map<std::string, std::size_t> at;  // a loan's line in others_
    Status scanned = scanManifest(fd_, path, [&](std::string_view text, std::uint64_t offset) {
        std::optional<ManifestLine> line = parseManifestLine(text);
        if (!line) return;
        std::string key = manifestKey(line->employee, line->loan);
        // An earlier line of a loan in `keys` is not kept: finish() writes that loan only if add()
        // recorded it in this run.
        if (ours.contains(key)) return;
        // The length fits 32 bits because scanManifest refuses lines over 1 << 20 bytes.
        const Placed p{offset, static_cast<std::uint32_t>(text.size()), lineCheck(text)};
        if (auto it = at.find(key); it != at.end()) {
            others_[it->second] = p;
        } else {
            at.emplace(std::move(key), others_.size());
            others_.push_back(p);
        }
    });
    // With fd_ back at -1, a finish() after this failure reports that the manifest is not open.
    if (!scanned.ok()) {
        ::close(fd_);
        fd_ = -1;
        return scanned;
    }
    return Status::Ok();
}

Status ManifestWriter::add(std::size_t index, const ManifestLine& line) {
    std::lock_guard lock(mutex_);
    const std::string text = manifestJson(line) + '\n';
    // One write of the whole line, so that lines of a run killed mid-way are whole or absent.
    const ssize_t n = fd_ >= 0 ? ::write(fd_, text.data(), text.size()) : -1;
    if (n != static_cast<ssize_t>(text.size())) {
        // The first failure is kept and returned by every later add(), and finish() then declines
        // to rewrite. A write that stored only part of the line sets no errno and is reported as
        // ENOSPC.
        if (firstError_.ok()) {
            const int error = n < 0 ? errno : ENOSPC;
            firstError_ = Status::IoError("cannot write the manifest " + path_.string() + ": " +
                                          std::strerror(error));
        }
        return firstError_;
    }
    // The descriptor's offset is the end of this line, whatever another process appended.
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    // The position excludes the line break: a line of 120 bytes with its break that ends at 1000
    // is placed at offset 880 with length 119. A second add() for the same index takes over the
    // slot.
    if (index < placed_.size() && end >= n) {
        const std::string_view body(text.data(), text.size() - 1);
        placed_[index] = Placed{static_cast<std::uint64_t>(end - n),
                                static_cast<std::uint32_t>(body.size()), lineCheck(body)};
    }
    return firstError_;
}

Status ManifestWriter::readBack(const Placed& p, std::string& text) const {
    text.resize(p.length);
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n =
            ::pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(p.offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            return Status::IoError("cannot read the manifest " + path_.string() + ": " +
                                   std::strerror(errno));
        }
        // The file is shorter than when the line was placed; the length test below turns that into
        // the error.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != text.size() || lineCheck(text) != p.check) {
        return Status::IoError("cannot rewrite the manifest " + path_.string() +
                               ": another program changed the lines this run wrote into it");
    }
    return Status::Ok();
}

Status ManifestWriter::finish() {
    std::lock_guard lock(mutex_);
    // Holds a reference to fd_, so every way out closes the file and leaves -1 behind, which the
    // destructor and any later call see.
    struct Closer {
        int& fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    } closer{fd_};
    if (!firstError_.ok()) return firstError_;
    if (fd_ < 0) return Status::IoError("the manifest " + path_.string() + " is not open");
    Result<std::unique_ptr<host::AtomicFile>> file =
        host::AtomicFile::create(path_.string(), host::Links::kReplace);
    if (!file.ok()) return file.status();
    // The manifest is copied through a buffer of a fixed size, whatever the number of lines.
    constexpr std::size_t kBuffer = 1 << 16;
    std::string out, text;
    out.reserve(kBuffer + 1024);
    std::int64_t size = 0;
    auto put = [&](std::string_view line) -> Status {
        out.append(line);
        out += '\n';
        if (out.size() < kBuffer) return Status::Ok();
        // Counted as the buffer is emptied; what is still in `out` after the last line is added
        // below, so that commit() gets the total size.
        size += static_cast<std::int64_t>(out.size());
        Status w = file.value()->write(out);
        out.clear();
        return w;
    };
    for (const Placed& p : others_) {
        if (Status r = readBack(p, text); !r.ok()) return r;
        // Lines of other runs are written as this version writes them.
        std::optional<ManifestLine> line = parseManifestLine(text);
        if (!line) continue;
        if (Status w = put(manifestJson(*line)); !w.ok()) return w;
    }
    // The run's own lines are copied byte for byte once their check agrees; they were written by
    // this version and need no parsing.
    for (const Placed& p : placed_) {
        if (p.length == 0) continue;
        if (Status r = readBack(p, text); !r.ok()) return r;
        if (Status w = put(text); !w.ok()) return w;
    }
    size += static_cast<std::int64_t>(out.size());
    if (!out.empty()) {
        if (Status w = file.value()->write(out); !w.ok()) return w;
    }
    return file.value()->commit(host::FileCheck{size, false});
}

}  // namespace kolva::cli
