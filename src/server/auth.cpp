/*
 * Works out who a request comes from, and issues the keys and links that later requests carry. The
 * Authenticator constructor loads keys and rules once and throws on a setup it cannot use;
 * authenticate() then picks one credential and hands it to Impl::bearer or Impl::apiKey, or names
 * the certificate's caller itself. makeLink() and verifyLink() write and read one byte layout
 * under the same HMAC key, and linkCaller() turns the result into a Caller. addApiKey() needs no
 * Authenticator: it rewrites the keys file, which a constructor run afterwards reads with the same
 * parser.
 */
#include "server/auth.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "server/base64url.h"
#include "server/jwt.h"

namespace kolva::server {

// The switch has no default, so a compiler can warn when a new Kind is not sorted into one of the
// two groups. A value outside the enum falls through to the final return and sees nothing in full.
bool Caller::seesAll() const {
    switch (kind) {
        case Kind::kOpen:
        case Kind::kApiKey:
        case Kind::kClerk:
        case Kind::kCertificate:
            return true;
        case Kind::kEmployee:
        case Kind::kLink:
            return false;
    }
    return false;
}

// An employee is matched on the code alone, whatever the loan. The last line is reached by links,
// which need both the employee and the loan to match.
bool Caller::sees(std::string_view employeeCode, std::string_view loanNumber) const {
    if (seesAll()) return true;
    if (kind == Kind::kEmployee) return employeeCode == employee;
    return employeeCode == employee && loanNumber == loan;
}

// The claim names, the clerk role and the link lifetime do not count here: they have defaults, so
// their being set says nothing about what was given.
bool AuthOptions::anyCredential() const {
    return !apiKeysFile.empty() || !jwtIssuer.empty() || !jwtAudience.empty() ||
           !jwtKeysFile.empty() || clientCa || !linkKeyFile.empty();
}

namespace {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view bytes) {
    Digest d{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr);
    return d;
}

std::string hex(const Digest& d) {
    std::string out;
    for (unsigned char c : d) out += fmt::format("{:02x}", c);
    return out;
}

// Takes exactly 64 hex digits of either case. Each pair makes one byte, high digit first: "a7"
// gives 10 * 16 + 7 = 167.
std::optional<Digest> fromHex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    Digest d{};
    for (std::size_t i = 0; i < 32; ++i) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = text[2 * i + static_cast<std::size_t>(k)];
            int n = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (n < 0) return std::nullopt;
            v = v * 16 + n;
        }
        d[i] = static_cast<unsigned char>(v);
    }
    return d;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // The '\r' is dropped only at the end, so that a keys file with CRLF line ends parses. The
    // result is a view into the argument and lives no longer than it.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A space would end the name early in the keys file and a newline would start another line, so
// both are refused. The bytes are read as unsigned char: UTF-8 bytes from 0x80 up pass, where a
// signed char would put them below ' '.
bool validKeyName(std::string_view name) {
    if (name.empty() || name.size() > 200) return false;
    for (unsigned char c : name) {
        if (c <= ' ' || c == 0x7F) return false;
    }
    return true;
}

// An empty file gives an empty string, not nullopt: copying nothing sets failbit on `text`, while
// only `in` is tested.
std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// Only the hash of a key is held. The name becomes Caller::name when a request's key hashes to the
// same value.
struct ApiKey {
    std::string name;
    Digest hash;
};

// The keys file: one key a line, "NAME SHA256HEX" (the hash of the key as sent); blank lines and
// lines starting with '#' are skipped.
std::vector<ApiKey> parseApiKeys(std::string_view text, const std::string& origin) {
    std::vector<ApiKey> keys;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // A last line without '\n' has end == npos: the line is then the whole rest, and the text
        // is emptied here to end the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNo;
        if (line.empty() || line.front() == '#') continue;
        auto space = line.find_first_of(" \t");
        std::optional<Digest> hash;
        std::string_view name = line.substr(0, space);
        // Any run of spaces or tabs may stand between name and hash. Anything after the hash makes
        // the length differ from 64 and fails the line; a line with no separator keeps `hash`
        // empty and fails too.
        if (space != std::string_view::npos) hash = fromHex(trim(line.substr(space)));
        if (!hash || !validKeyName(name)) {
            // The message gives the line number but not the line, so a plain key pasted there by
            // mistake is not printed.
            throw AuthConfigError(
                fmt::format("{}:{}: not a line \"NAME SHA256HEX\"", origin, lineNo));
        }
        // Names are unique because they are all that tells one key's caller from another's.
        for (const auto& k : keys) {
            if (k.name == name) {
                throw AuthConfigError(
                    fmt::format("{}:{}: a second key named \"{}\"", origin, lineNo, name));
            }
        }
        keys.push_back({std::string(name), *hash});
    }
    return keys;
}

// Only `s` is lowered, so `prefix` must be given in lower case.
bool iequalsPrefix(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// A self-service link token is base64url of
//   version   1 byte, 1
//   expires   8 bytes, big-endian, seconds since 1970-01-01 UTC
//   employee  2 bytes length (big-endian), then its bytes
//   loan      2 bytes length (big-endian), then its bytes
//   mac       32 bytes, HMAC-SHA256 with the link key over everything before it
constexpr unsigned char kLinkVersion = 1;
constexpr std::size_t kMacSize = 32;
// A field of 1024 bytes fits well inside its two length bytes, which reach 65535.
constexpr std::size_t kMaxLinkField = 1024;

// The output of HMAC-SHA256 is 32 bytes, the size of Digest, so `len` is not looked at.
Digest hmac(const std::string& key, std::string_view data) {
    Digest mac{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(), &len);
    return mac;
}

// A field of 300 bytes starts with 0x01 0x2C. A size over 65535 would lose its high bits;
// makeLink() checks kMaxLinkField before it calls this.
void putField(std::string& out, std::string_view field) {
    out += static_cast<char>((field.size() >> 8) & 0xFF);
    out += static_cast<char>(field.size() & 0xFF);
    out += field;
}

// Reads what putField() wrote and moves `in` past it, so fields must be taken in the order they
// were put. A length of 0 gives an empty string, which is not the same as nullopt.
std::optional<std::string> takeField(std::string_view& in) {
    if (in.size() < 2) return std::nullopt;
    // Without the casts to unsigned char, a byte from 0x80 up could be sign-extended and spoil the
    // length.
    std::size_t n = (static_cast<std::size_t>(static_cast<unsigned char>(in[0])) << 8) |
                    static_cast<unsigned char>(in[1]);
    in.remove_prefix(2);
    // The length comes from the input, so it is held against what is left before any byte is
    // taken.
    if (in.size() < n) return std::nullopt;
    std::string field(in.substr(0, n));
    in.remove_prefix(n);
    return field;
}

}  // namespace

// The constructor fills this in and the const methods only read it. An absent jwtKeys means bearer
// tokens are refused, and an empty linkKey means there are no links.
struct Authenticator::Impl {
    bool noAuth = false;
    bool clientCa = false;
    std::vector<ApiKey> apiKeys;
    // Kept apart from apiKeys being empty: a keys file of comments alone is valid, and a request
    // then hears "invalid API key" rather than that keys are not accepted.
    bool acceptsApiKeys = false;
    std::optional<JwtKeys> jwtKeys;
    JwtClaimRules claimRules;
    std::string employeeClaim, rolesClaim, clerkRole;
    std::string linkKey;
    std::chrono::seconds linkTtl{900};

    AuthOutcome bearer(std::string_view token, Clock::time_point now) const;
    AuthOutcome apiKey(std::string_view key) const;
};

// Each kind of credential is set up only when its options are given. A throw on the way leaves no
// half-configured Authenticator behind.
Authenticator::Authenticator(const AuthOptions& options) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.noAuth = options.noAuth;
    m.clientCa = options.clientCa;
    if (!options.apiKeysFile.empty()) {
        std::string origin = "--api-keys " + options.apiKeysFile.string();
        auto text = readFile(options.apiKeysFile);
        if (!text)
            throw AuthConfigError(
                fmt::format("{}: cannot be read: {}", origin, std::strerror(errno)));
        m.apiKeys = parseApiKeys(*text, origin);
        m.acceptsApiKeys = true;
    }
    // Any one of the three options makes all three required: with a part missing, a token's
    // signature, issuer or audience could not be checked.
    bool anyJwt =
        !options.jwtIssuer.empty() || !options.jwtAudience.empty() || !options.jwtKeysFile.empty();
    if (anyJwt) {
        if (options.jwtIssuer.empty() || options.jwtAudience.empty() ||
            options.jwtKeysFile.empty()) {
            throw AuthConfigError(
                "--jwt-issuer, --jwt-audience and --jwt-keys are given together or not at all");
        }
        // These have defaults, so they are empty only when set so. An empty clerk role would make
        // a clerk of any token whose role is the empty string.
        if (options.employeeClaim.empty()) throw AuthConfigError("--jwt-employee-claim is empty");
        if (options.rolesClaim.empty()) throw AuthConfigError("--jwt-roles-claim is empty");
        if (options.clerkRole.empty()) throw AuthConfigError("--jwt-clerk-role is empty");
        m.jwtKeys = JwtKeys::load(options.jwtKeysFile);
        m.claimRules.issuer = options.jwtIssuer;
        m.claimRules.audience = options.jwtAudience;
        m.employeeClaim = options.employeeClaim;
        m.rolesClaim = options.rolesClaim;
        m.clerkRole = options.clerkRole;
    }
    // Checked even when no link key is given. With a lifetime of 0, verifyLink() would refuse a
    // link from the moment it was made.
    if (options.linkTtl.count() <= 0) {
        throw AuthConfigError(
            fmt::format("--link-ttl {}: must be 1 second or more", options.linkTtl.count()));
    }
    m.linkTtl = options.linkTtl;
    if (!options.linkKeyFile.empty()) {
        std::string origin = "--link-key " + options.linkKeyFile.string();
        auto key = readFile(options.linkKeyFile);
        if (!key)
            throw AuthConfigError(
                fmt::format("{}: cannot be read: {}", origin, std::strerror(errno)));
        // The file is used byte for byte: a trailing newline counts towards the 32 and is part of
        // the key, so adding or removing one later invalidates the links already given out.
        if (key->size() < 32) {
            throw AuthConfigError(fmt::format("{}: {} bytes, at least 32 random bytes are needed",
                                              origin, key->size()));
        }
        m.linkKey = std::move(*key);
    }
}

// Defaulted here and not in the header because unique_ptr needs the complete Impl to delete it.
Authenticator::~Authenticator() = default;
// A moved-from Authenticator has a null impl_, which the other methods dereference. It may only be
// assigned to or destroyed.
Authenticator::Authenticator(Authenticator&&) noexcept = default;
Authenticator& Authenticator::operator=(Authenticator&&) noexcept = default;

// The signature is verified first, then issuer, audience and times, and only then do claims decide
// who the caller is. The order matters, as claims mean nothing before both checks pass.
AuthOutcome Authenticator::Impl::bearer(std::string_view token, Clock::time_point now) const {
    if (!jwtKeys) return AuthFailure{"bearer tokens are not accepted"};
    auto verified = jwtKeys->verify(token);
    if (auto* failure = std::get_if<JwtKeys::Failure>(&verified))
        return AuthFailure{failure->reason};
    const auto& claims = std::get<nlohmann::json>(verified);
    if (std::string why = checkJwtClaims(claims, claimRules, now); !why.empty()) {
        return AuthFailure{why};
    }
    auto sub = claims.find("sub");
    // The subject becomes the caller's name, so a token without one is refused even if its roles
    // would be enough.
    if (sub == claims.end() || !sub->is_string() || sub->get<std::string>().empty()) {
        return AuthFailure{"token has no subject"};
    }
    // A new Caller is of kind kOpen, which sees every loan. Each path below must therefore set
    // `kind` before it returns this caller.
    Caller caller;
    caller.name = sub->get<std::string>();
    if (auto roles = claims.find(rolesClaim); roles != claims.end()) {
        // A string is compared as a whole and not split at spaces: with the role "clerk", "clerk
        // audit" does not match, while the array ["audit", "clerk"] does.
        bool clerk = roles->is_string() && *roles == clerkRole;
        if (roles->is_array()) {
            for (const auto& r : *roles) clerk = clerk || (r.is_string() && r == clerkRole);
        }
        // The clerk role wins over an employee claim in the same token; `employee` then stays
        // empty.
        if (clerk) {
            caller.kind = Caller::Kind::kClerk;
            return caller;
        }
    }
    if (auto emp = claims.find(employeeClaim); emp != claims.end()) {
        if (emp->is_string() && !emp->get<std::string>().empty()) {
            caller.employee = emp->get<std::string>();
        } else if (emp->is_number_integer()) {
            // An integer claim is turned into its decimal text, so 1042 becomes "1042" and can
            // match an employee code. A fraction, a boolean or an empty string leaves `employee`
            // empty, and the token is refused.
            caller.employee = emp->dump();
        }
        if (!caller.employee.empty()) {
            caller.kind = Caller::Kind::kEmployee;
            return caller;
        }
    }
    return AuthFailure{"token grants no access"};
}

AuthOutcome Authenticator::Impl::apiKey(std::string_view key) const {
    if (!acceptsApiKeys) return AuthFailure{"API keys are not accepted"};
    // The key is hashed exactly as sent, prefix included, just as addApiKey() hashed it.
    Digest hash = sha256(key);
    // Every stored hash is compared, in constant time, so the answer takes as long for any key.
    const ApiKey* match = nullptr;
    for (const auto& k : apiKeys) {
        // The loop does not stop at a match. If two names carry the same hash, the later line
        // names the caller.
        if (CRYPTO_memcmp(k.hash.data(), hash.data(), hash.size()) == 0) match = &k;
    }
    if (!match) return AuthFailure{"invalid API key"};
    Caller caller;
    caller.kind = Caller::Kind::kApiKey;
    caller.name = match->name;
    return caller;
}

AuthOutcome Authenticator::authenticate(std::string_view authorizationHeader,
                                        std::string_view xApiKeyHeader,
                                        std::string_view clientCertCn,
                                        Clock::time_point now) const {
    const Impl& m = *impl_;
    // Comes before any header is looked at, so even a malformed credential is ignored in this
    // mode.
    if (m.noAuth) {
        Caller open;
        open.kind = Caller::Kind::kOpen;
        open.name = "anonymous";
        return open;
    }
    std::string_view authorization = trim(authorizationHeader);
    if (!authorization.empty()) {
        // trim() has taken the blank after a scheme sent without a token, so "Bearer " arrives as
        // 6 characters. It is told apart here from an unknown scheme.
        if (authorization.size() == 6 && iequalsPrefix(authorization, "bearer")) {
            return AuthFailure{"malformed token"};
        }
        // The separator is part of the prefix, so "bearerabc" is not taken for a bearer token.
        if (!iequalsPrefix(authorization, "bearer ") && !iequalsPrefix(authorization, "bearer\t")) {
            return AuthFailure{"unsupported authorization scheme (Bearer is accepted)"};
        }
        // 7 is the length of "bearer" and one separator; trim() drops any further blanks.
        std::string_view token = trim(authorization.substr(7));
        if (token.empty()) return AuthFailure{"malformed token"};
        return m.bearer(token, now);
    }
    std::string_view key = trim(xApiKeyHeader);
    if (!key.empty()) return m.apiKey(key);
    // The certificate's name counts only when a client CA is configured. Otherwise it is passed
    // over and the request ends as one without credentials.
    if (!clientCertCn.empty() && m.clientCa) {
        Caller caller;
        caller.kind = Caller::Kind::kCertificate;
        caller.name = std::string(clientCertCn);
        return caller;
    }
    return AuthFailure{"missing credentials"};
}

bool Authenticator::makesLinks() const { return !impl_->linkKey.empty(); }
std::chrono::seconds Authenticator::linkTtl() const { return impl_->linkTtl; }

Link Authenticator::makeLink(std::string_view employee, std::string_view loan,
                             Clock::time_point now) const {
    if (impl_->linkKey.empty()) throw std::logic_error("self-service links need --link-key");
    // The limit also keeps tokens under the length verifyLink() accepts: two full fields make 45 +
    // 2048 = 2093 bytes, or 2791 characters, against 4096.
    if (employee.size() > kMaxLinkField || loan.size() > kMaxLinkField) {
        throw std::invalid_argument("employee or loan too long for a self-service link");
    }
    // The token holds whole seconds, so rounding down first makes the returned expiry equal to the
    // one verifyLink() reads back. With a lifetime of 900 s, a link made at 10.7 s expires at 910
    // s.
    auto expires = std::chrono::floor<std::chrono::seconds>(now) + impl_->linkTtl;
    auto seconds = static_cast<std::uint64_t>(expires.time_since_epoch().count());
    std::string body;
    body += static_cast<char>(kLinkVersion);
    // Most significant byte first, eight bytes in all, as verifyLink() shifts them back in.
    for (int shift = 56; shift >= 0; shift -= 8)
        body += static_cast<char>((seconds >> shift) & 0xFF);
    putField(body, employee);
    putField(body, loan);
    // Must follow both putField() calls: the MAC covers the version, the expiry and the two
    // fields, so none can be changed without the key.
    Digest mac = hmac(impl_->linkKey, body);
    body.append(reinterpret_cast<const char*>(mac.data()), mac.size());
    return Link{base64urlEncode(body), expires};
}

std::optional<LinkClaims> Authenticator::verifyLink(std::string_view token,
                                                    Clock::time_point now) const {
    // The length is capped before decoding, so an oversized token costs neither memory nor an
    // HMAC.
    if (impl_->linkKey.empty() || token.size() > 4 * kMaxLinkField) return std::nullopt;
    auto bytes = base64urlDecode(token);
    // 45 bytes is a token whose two fields are both empty. It also guarantees that the fixed
    // offsets read below exist.
    if (!bytes || bytes->size() < 1 + 8 + 2 + 2 + kMacSize) return std::nullopt;
    // A view into `bytes` of all but the last 32 bytes, which are the MAC.
    std::string_view body(bytes->data(), bytes->size() - kMacSize);
    Digest mac = hmac(impl_->linkKey, body);
    // Compared in constant time, so the answer's timing does not tell how many bytes were right.
    // It comes before any parsing: everything read below was signed with the link key.
    if (CRYPTO_memcmp(mac.data(), bytes->data() + body.size(), kMacSize) != 0) return std::nullopt;
    if (static_cast<unsigned char>(body[0]) != kLinkVersion) return std::nullopt;
    std::uint64_t seconds = 0;
    for (std::size_t i = 1; i <= 8; ++i)
        seconds = (seconds << 8) | static_cast<unsigned char>(body[i]);
    std::string_view rest = body.substr(9);
    auto employee = takeField(rest);
    auto loan = employee ? takeField(rest) : std::nullopt;
    // Bytes left over after the loan are refused, so the two fields must fill the signed part
    // exactly.
    if (!employee || !loan || !rest.empty()) return std::nullopt;
    // The bound is 9223372036 seconds, the most that an int64 count of nanoseconds can hold. A
    // larger value could overflow when converted to the clock's own ticks.
    if (seconds >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000000000)) {
        return std::nullopt;
    }
    Clock::time_point expires{std::chrono::seconds(static_cast<std::int64_t>(seconds))};
    // The expiry is exclusive: at that very instant the link is already refused.
    if (now >= expires) return std::nullopt;
    return LinkClaims{std::move(*employee), std::move(*loan), expires};
}

// Both `employee` and `loan` are filled in because Caller::sees() compares both for a link.
Caller linkCaller(const LinkClaims& link) {
    Caller caller;
    caller.kind = Caller::Kind::kLink;
    caller.name = link.employee;
    caller.employee = link.employee;
    caller.loan = link.loan;
    return caller;
}

// The whole new text is built in memory, written to a temporary and renamed over the old file. A
// failure before the rename leaves the old file untouched. An Authenticator already built keeps
// the keys it read and does not learn of the new one.
std::string addApiKey(std::string_view name, const std::filesystem::path& keysFile) {
    const std::string origin = keysFile.string();
    if (!validKeyName(name)) {
        throw AuthConfigError(fmt::format(
            "key name \"{}\": must be 1 to 200 characters without spaces or control characters",
            name));
    }
    // Adders of the same folder take turns, from reading the file to renaming the new one over it,
    // so that two keys added at once are both kept. The lock is on the folder: the file itself is
    // replaced, and a lock file would be left lying beside it.
    const std::filesystem::path folder =
        keysFile.parent_path().empty() ? "." : keysFile.parent_path();
    const int lockFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd < 0) {
        throw AuthConfigError(
            fmt::format("{}: cannot be written: {}", origin, std::strerror(errno)));
    }
    // Closes the descriptor on every way out, throws included, so the lock lasts past the rename
    // and never outlives the call.
    struct FolderLock {
        int fd;
        ~FolderLock() { ::close(fd); }  // closing releases the lock
    } folderLock{lockFd};
    // Waits for as long as another holder keeps the lock; a signal that interrupts the wait only
    // starts it again.
    while (::flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            throw AuthConfigError(
                fmt::format("{}: cannot be locked: {}", origin, std::strerror(errno)));
        }
    }

    std::string text;
    struct stat earlier {};
    bool hadFile = ::stat(keysFile.c_str(), &earlier) == 0;
    if (hadFile) {
        auto existing = readFile(keysFile);
        if (!existing)
            throw AuthConfigError(
                fmt::format("{}: cannot be read: {}", origin, std::strerror(errno)));
        text = std::move(*existing);
        // Parsing the existing text first also means that a malformed file is reported and not
        // extended.
        for (const auto& k : parseApiKeys(text, origin)) {
            if (k.name == name)
                throw AuthConfigError(fmt::format("{}: \"{}\" already has a key", origin, name));
        }
        // Without this, a last line lacking its newline would run into the new one and spoil both.
        if (!text.empty() && text.back() != '\n') text += '\n';
    }
    std::array<unsigned char, 32> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
        throw AuthConfigError("no random bytes for a new key");
    }
    // 32 random bytes give 43 characters, so with the prefix a key is 49 characters long.
    std::string key = "kolva_" + base64urlEncode(std::string_view(
                                     reinterpret_cast<const char*>(random.data()), random.size()));
    text += fmt::format("{} {}\n", name, hex(sha256(key)));

    // A temporary beside the file, 0600 from its creation, flushed, then renamed over the file.
    std::string temp = folder.string() + "/." + keysFile.filename().string() + ".XXXXXX";
    // mkstemp() writes the name it chose over the X's in `temp`. The temporary lies in the same
    // folder because a rename replaces a file in one step only within a file system.
    int fd = mkstemp(temp.data());
    if (fd < 0)
        throw AuthConfigError(
            fmt::format("{}: cannot be written: {}", origin, std::strerror(errno)));
    auto fail = [&](const char* what) {
        // errno is saved first because close() and unlink() may change it. The function always
        // throws, so code after a call to it does not run.
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        throw AuthConfigError(
            fmt::format("{}: cannot be written ({}): {}", origin, what, std::strerror(err)));
    };
    if (::fchmod(fd, 0600) != 0) fail("chmod");
    // The service reads the file as its own user: a key added by root keeps the file theirs.
    if (hadFile && (earlier.st_uid != ::geteuid() || earlier.st_gid != ::getegid()) &&
        ::fchown(fd, earlier.st_uid, earlier.st_gid) != 0) {
        fail("chown");
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        // write() may take only part of the data; the loop goes on with what is left.
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write");
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The data must reach the disk before the rename, or a crash could leave the file's name on
    // incomplete contents.
    if (::fsync(fd) != 0) fail("fsync");
    // fail() is not used from here on: the descriptor has been given up, and closing it twice
    // could hit another file's.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw AuthConfigError(fmt::format("{}: cannot be written: {}", origin, std::strerror(err)));
    }
    // Readers do not take the lock, and need not: they open either the whole old file or the whole
    // new one.
    if (std::rename(temp.c_str(), keysFile.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw AuthConfigError(fmt::format("{}: cannot be written: {}", origin, std::strerror(err)));
    }
    ::fsync(lockFd);  // the folder: the rename is on the disk
    return key;
}

}  // namespace kolva::server
