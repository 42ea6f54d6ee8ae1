#include "cli/batch_manifest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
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
        if (!c.valid || u < 0x20 || u == 0x7f || u == '\\') {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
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

std::optional<std::string> unescapeKey(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 4 > text.size() || text[i + 1] != 'x') return std::nullopt;
        const int hi = hexValue(text[i + 2]), lo = hexValue(text[i + 3]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
    }
    return out;
}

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
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Reads and writes of a regular file block as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

Status openError(const std::filesystem::path& path, std::string_view what) {
    const int error = errno;
    if (error == EINVAL) {
        return Status::IoError("cannot use the " + std::string(what) + " " + path.string() +
                               ": it is not a regular file");
    }
    return notRegular(path, what, error);
}

}  // namespace

std::string manifestKey(std::string_view employee, std::string_view loan) {
    std::string key(employee);
    key += '\0';
    key += loan;
    return key;
}

std::string manifestJson(const ManifestLine& line) {
    // Invalid UTF-8 in a message (a driver's text) is replaced rather than ending the run.
    std::string message = line.message;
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
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<ManifestLine> parseManifestLine(std::string_view text) {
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

std::string manifestFileName(int k, int n) {
    if (n <= 1) return "kolva-manifest.jsonl";
    return "kolva-manifest-" + std::to_string(k) + "-of-" + std::to_string(n) + ".jsonl";
}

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
            if (errno == EINTR) continue;
            return Status::IoError("cannot read " + path.string() + ": " + std::strerror(errno));
        }
        if (got == 0) break;
        digest.bytes += static_cast<std::uint64_t>(got);
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), md.data(), &size);
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < size; ++i) {
        digest.sha256 += kHex[md[i] >> 4];
        digest.sha256 += kHex[md[i] & 15];
    }
    return digest;
}

Result<std::vector<ManifestLine>> readManifest(const std::filesystem::path& path) {
    std::vector<ManifestLine> lines;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return lines;
        return openError(path, "manifest");
    }
    const int fd = openOwnFile(path, O_RDONLY);
    if (fd < 0) return openError(path, "manifest");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::map<std::string, std::size_t> at;  // a loan's line in `lines`
    auto take = [&](std::string_view text) {
        std::optional<ManifestLine> line = parseManifestLine(text);
        if (!line) return;
        const std::string key = manifestKey(line->employee, line->loan);
        if (auto it = at.find(key); it != at.end()) {
            lines[it->second] = std::move(*line);
        } else {
            at.emplace(key, lines.size());
            lines.push_back(std::move(*line));
        }
    };
    std::string pending;
    std::size_t lineNumber = 1;
    std::array<char, 1 << 16> buffer{};
    while (true) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return Status::IoError("cannot read the manifest " + path.string() + ": " +
                                   std::strerror(errno));
        }
        if (got == 0) break;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        while (!chunk.empty()) {
            const std::size_t nl = chunk.find('\n');
            const std::size_t part = nl == std::string_view::npos ? chunk.size() : nl;
            if (pending.size() + part > kMaxManifestLine) {
                return Status::InvalidData("the manifest " + path.string() + " has a line (" +
                                           std::to_string(lineNumber) + ") longer than " +
                                           std::to_string(kMaxManifestLine) +
                                           " bytes; it was not written by kolva");
            }
            pending.append(chunk.substr(0, part));
            if (nl == std::string_view::npos) break;
            take(pending);
            pending.clear();
            ++lineNumber;
            chunk.remove_prefix(nl + 1);
        }
    }
    if (!pending.empty()) take(pending);
    return lines;
}

Result<std::map<std::string, ManifestLine>> readFolderManifests(const std::filesystem::path& folder,
                                                                std::string_view own) {
    std::map<std::string, ManifestLine> lines;
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isManifestFileName(name) && name != own) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    names.emplace_back(own);
    for (const std::string& name : names) {
        Result<std::vector<ManifestLine>> read = readManifest(folder / name);
        if (!read.ok()) return read.status();
        for (ManifestLine& line : read.value()) {
            const std::string key = manifestKey(line.employee, line.loan);
            lines[key] = std::move(line);
        }
    }
    return lines;
}

bool stillMatches(const ManifestLine& line, const std::filesystem::path& folder) {
    if (line.outcome != "written" || line.sha256.empty()) return false;
    Result<FileDigest> d = digestFile(folder / line.file);
    return d.ok() && d.value().bytes == line.bytes && d.value().sha256 == line.sha256;
}

ManifestWriter::~ManifestWriter() {
    if (fd_ >= 0) ::close(fd_);
}

Status ManifestWriter::open(const std::filesystem::path& path,
                            const std::vector<std::string>& keys) {
    std::lock_guard lock(mutex_);
    path_ = path;
    lines_.assign(keys.size(), std::nullopt);
    Result<std::vector<ManifestLine>> earlier = readManifest(path);
    if (!earlier.ok()) return earlier.status();
    const std::set<std::string> ours(keys.begin(), keys.end());
    others_.clear();
    for (ManifestLine& line : earlier.value()) {
        if (!ours.contains(manifestKey(line.employee, line.loan))) {
            others_.push_back(std::move(line));
        }
    }
    fd_ = openOwnFile(path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd_ < 0) return openError(path, "manifest");
    return Status::Ok();
}

Status ManifestWriter::add(std::size_t index, const ManifestLine& line) {
    std::lock_guard lock(mutex_);
    if (index < lines_.size()) lines_[index] = line;
    const std::string text = manifestJson(line) + '\n';
    // One write of the whole line, so that lines of a run killed mid-way are whole or absent.
    const ssize_t n = fd_ >= 0 ? ::write(fd_, text.data(), text.size()) : -1;
    if (n != static_cast<ssize_t>(text.size()) && firstError_.ok()) {
        const int error = n < 0 ? errno : ENOSPC;
        firstError_ = Status::IoError("cannot write the manifest " + path_.string() + ": " +
                                      std::strerror(error));
    }
    return firstError_;
}

Status ManifestWriter::finish() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!firstError_.ok()) return firstError_;
    std::string text;
    for (const ManifestLine& line : others_) text += manifestJson(line) + '\n';
    for (const std::optional<ManifestLine>& line : lines_) {
        if (line) text += manifestJson(*line) + '\n';
    }
    Result<std::unique_ptr<host::AtomicFile>> file =
        host::AtomicFile::create(path_.string(), host::Links::kReplace);
    if (!file.ok()) return file.status();
    if (Status w = file.value()->write(text); !w.ok()) return w;
    return file.value()->commit(host::FileCheck{static_cast<std::int64_t>(text.size()), false});
}

}  // namespace kolva::cli
