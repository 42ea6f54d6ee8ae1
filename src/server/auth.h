// Who is calling the statement service, and what they may see.
//
// Every request carries one credential, checked here without any network traffic:
//   - an API key (header X-API-Key), for HR portals and payroll systems: every loan;
//   - a bearer JWT (Authorization: Bearer …) from the HR portal's OpenID Connect issuer, checked
//     against a JWKS file: a clerk (the clerk role in the roles claim) sees every loan, an
//     employee (the employee claim) only their own;
//   - a client certificate signed by the client CA (mutual TLS; the TLS layer has verified the
//     chain, this only names the caller after its subject CN): every loan;
//   - a self-service link (/s/TOKEN), signed with the link key: one employee's one loan until it
//     expires.
// With --no-auth (loopback only) every request is an open caller that sees every loan.
//
// No credential, a token or a key is ever part of a reason, a log line or an exception message.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace kolva::server {

using Clock = std::chrono::system_clock;

// The caller of one request. `name` is the run's user (GLO:USUARIO): the API key's name, the JWT's
// `sub`, the certificate's CN, the link's employee, or "anonymous" for an open caller.
struct Caller {
    enum class Kind { kOpen, kApiKey, kClerk, kCertificate, kEmployee, kLink };
    Kind kind = Kind::kOpen;
    std::string name;
    std::string employee;  // kEmployee and kLink: the only employee whose loans it sees
    std::string loan;      // kLink: the only loan it sees

    // Every loan of every employee (open, API key, clerk, certificate).
    bool seesAll() const;
    // Whether this caller may see loan `loan` of employee `employee`. A caller that may not is
    // answered exactly as for a loan that does not exist.
    bool sees(std::string_view employee, std::string_view loan) const;
    // Whether this caller may ask for self-service links (not employees nor links).
    bool makesLinks() const { return seesAll(); }
};

// The auth options of `kolva serve`; empty paths and strings are options not given.
struct AuthOptions {
    std::filesystem::path apiKeysFile;       // --api-keys: lines "NAME SHA256HEX"
    std::string jwtIssuer;                   // --jwt-issuer
    std::string jwtAudience;                 // --jwt-audience
    std::filesystem::path jwtKeysFile;       // --jwt-keys: a JWKS file (RSA, EC P-256, Ed25519)
    std::string employeeClaim = "employee";  // --jwt-employee-claim
    std::string rolesClaim = "roles";        // --jwt-roles-claim
    std::string clerkRole = "clerk";         // --jwt-clerk-role
    bool clientCa = false;                   // --client-ca was given (the TLS layer uses the file)
    std::filesystem::path linkKeyFile;       // --link-key: 32 or more random bytes
    std::chrono::seconds linkTtl{900};       // --link-ttl
    bool noAuth = false;                     // --no-auth

    // Whether any credential is accepted (an option other than --no-auth was given).
    bool anyCredential() const;
};

// A configuration that cannot be used: the message names the option or the file at fault and why
// ("--link-key /etc/kolva/link.key: 16 bytes, at least 32 are needed").
class AuthConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Why a request is answered 401. `reason` is safe to show the caller (it never holds the
// credential): "missing credentials", "malformed token", "token expired", …
struct AuthFailure {
    std::string reason;
};

using AuthOutcome = std::variant<Caller, AuthFailure>;

struct Link {
    std::string token;  // base64url; the URL is "/s/" + token
    Clock::time_point expires;
};

struct LinkClaims {
    std::string employee;
    std::string loan;
    Clock::time_point expires;
};

class Authenticator {
  public:
    // Reads the files the options name. AuthConfigError when one cannot be read or is malformed
    // (an API key line, a JWKS key), when the JWT options are given only in part, or when the link
    // key is shorter than 32 bytes.
    explicit Authenticator(const AuthOptions& options);
    ~Authenticator();
    Authenticator(Authenticator&&) noexcept;
    Authenticator& operator=(Authenticator&&) noexcept;

    // The caller of a request from its Authorization header, its X-API-Key header and the CN of
    // its verified client certificate (each empty when absent), at `now`. A credential that is
    // presented and wrong fails the request even when another one is good: Authorization first,
    // then X-API-Key, then the certificate. With --no-auth every request is an open caller.
    AuthOutcome authenticate(std::string_view authorizationHeader, std::string_view xApiKeyHeader,
                             std::string_view clientCertCn, Clock::time_point now) const;

    // Whether a link key was given (links can be made and verified).
    bool makesLinks() const;
    std::chrono::seconds linkTtl() const;

    // A link for `loan` of `employee` that expires linkTtl() after `now`. std::logic_error when
    // there is no link key.
    Link makeLink(std::string_view employee, std::string_view loan, Clock::time_point now) const;

    // The employee and loan a link names, when it is well formed, signed with the link key and not
    // expired at `now`; nullopt otherwise (also without a link key).
    std::optional<LinkClaims> verifyLink(std::string_view token, Clock::time_point now) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A link caller for what verifyLink() returned.
Caller linkCaller(const LinkClaims& link);

// `kolva serve key add NAME --keys FILE`: makes a new random key for `name`, adds the line
// "NAME SHA256HEX" to `keysFile` (created when missing; written to a temporary beside it and
// renamed, mode 0600) and returns the key, which is shown once and stored nowhere. AuthConfigError
// when the name is empty or holds white space, already has a key in the file, or the file cannot
// be read or written (the file then stays as it was). Adders of the same file take turns, so keys
// added at once are all kept.
std::string addApiKey(std::string_view name, const std::filesystem::path& keysFile);

}  // namespace kolva::server
