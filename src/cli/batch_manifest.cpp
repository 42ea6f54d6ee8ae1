#include "cli/batch_manifest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/atomic_file.h"

namespace kolva::cli {

using json = nlohmann::ordered_json;

std::string manifestJson(const ManifestLine& line) {
    // Invalid UTF-8 in a message (a driver's text) is replaced rather than ending the run.
    const json j = {{"employee", line.employee}, {"loan", line.loan},      {"file", line.file},
                    {"pages", line.pages},       {"bytes", line.bytes},    {"sha256", line.sha256},
                    {"outcome", line.outcome},   {"message", line.message}};
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<ManifestLine> parseManifestLine(std::string_view text) {
    const json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    try {
        ManifestLine line;
        line.employee = j.at("employee").get<std::string>();
        line.loan = j.at("loan").get<std::string>();
        line.file = j.at("file").get<std::string>();
        line.pages = j.at("pages").get<int>();
        line.bytes = j.at("bytes").get<std::uint64_t>();
        line.sha256 = j.at("sha256").get<std::string>();
        line.outcome = j.at("outcome").get<std::string>();
        line.message = j.value("message", std::string());
        return line;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::string manifestFileName(int k, int n) {
    if (n <= 1) return "kolva-manifest.jsonl";
    return "kolva-manifest-" + std::to_string(k) + "-of-" + std::to_string(n) + ".jsonl";
}

Result<FileDigest> digestFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Status::IoError("cannot read " + path.string() + ": " + std::strerror(errno));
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

Result<std::map<std::string, ManifestLine>> readManifest(const std::filesystem::path& path) {
    std::map<std::string, ManifestLine> lines;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return lines;
    std::ifstream in(path);
    if (!in) return Status::IoError("cannot read the manifest " + path.string());
    std::string text;
    while (std::getline(in, text)) {
        if (std::optional<ManifestLine> line = parseManifestLine(text)) {
            lines[line->file] = std::move(*line);
        }
    }
    if (in.bad()) return Status::IoError("cannot read the manifest " + path.string());
    return lines;
}

bool stillMatches(const ManifestLine& line, const std::filesystem::path& folder) {
    if (line.outcome != "written" || line.sha256.empty()) return false;
    std::error_code ec;
    const std::filesystem::path file = folder / line.file;
    if (std::filesystem::file_size(file, ec) != line.bytes || ec) return false;
    Result<FileDigest> d = digestFile(file);
    return d.ok() && d.value().bytes == line.bytes && d.value().sha256 == line.sha256;
}

Status ManifestWriter::open(const std::filesystem::path& path, std::size_t loans) {
    std::lock_guard lock(mutex_);
    path_ = path;
    lines_.assign(loans, std::nullopt);
    out_.open(path, std::ios::out | std::ios::trunc);
    if (!out_) {
        return Status::IoError("cannot write the manifest " + path.string() + ": " +
                               std::strerror(errno));
    }
    return Status::Ok();
}

Status ManifestWriter::add(std::size_t index, const ManifestLine& line) {
    std::lock_guard lock(mutex_);
    if (index < lines_.size()) lines_[index] = line;
    out_ << manifestJson(line) << '\n';
    out_.flush();
    if (!out_ && firstError_.ok()) {
        firstError_ = Status::IoError("cannot write the manifest " + path_.string());
    }
    return firstError_;
}

Status ManifestWriter::finish() {
    std::lock_guard lock(mutex_);
    out_.close();
    if (!firstError_.ok()) return firstError_;
    std::string text;
    for (const std::optional<ManifestLine>& line : lines_) {
        if (line) text += manifestJson(*line) + '\n';
    }
    Result<std::unique_ptr<host::AtomicFile>> file = host::AtomicFile::create(path_.string());
    if (!file.ok()) return file.status();
    if (Status w = file.value()->write(text); !w.ok()) return w;
    return file.value()->commit(host::FileCheck{static_cast<std::int64_t>(text.size()), false});
}

}  // namespace kolva::cli
