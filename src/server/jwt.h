// Bearer tokens: JWS compact serialisation (RFC 7515) of JWT claims (RFC 7519), checked against
// the issuer's public keys from a JWKS file (RFC 7517).
//
// Only asymmetric signatures are accepted, each tied to the key that makes it: RS256 for an RSA
// key of 2048 bits or more, ES256 for an EC P-256 key (the signature as JOSE writes it, r || s,
// 64 bytes), EdDSA for an Ed25519 key. The token's header must name a key of the set by `kid`, and
// its `alg` must be that key's: "none", HS256 and any other algorithm fail, so a public key is
// never used as an HMAC secret. The signature is checked before any claim is read.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace kolva::server {

class JwtKeys {
  public:
    // Reads a JWKS file: {"keys":[…]}. Keys whose "use" is not "sig" are left out. Throws
    // AuthConfigError naming the file and the key (its kid or its place) that is malformed, of a
    // type not accepted, or a second key of the same kid; also when no signing key is left.
    static JwtKeys load(const std::filesystem::path& file);
    // The same from the text of a JWKS; `origin` names it in errors.
    static JwtKeys parse(std::string_view jwks, const std::string& origin);

    JwtKeys();
    ~JwtKeys();
    JwtKeys(JwtKeys&&) noexcept;
    JwtKeys& operator=(JwtKeys&&) noexcept;

    std::size_t size() const;

    struct Failure {
        std::string reason;  // never holds the token
    };
    // The claims of `token` (an object) when it is well formed and signed by one of the keys;
    // otherwise why not. The claims themselves are not checked here.
    std::variant<nlohmann::json, Failure> verify(std::string_view token) const;

  private:
    struct Key;
    std::map<std::string, std::unique_ptr<Key>, std::less<>> keys_;
};

// The checks of the claims, 60 seconds of leeway on each time.
struct JwtClaimRules {
    std::string issuer;
    std::string audience;
    std::chrono::seconds leeway{60};
};

// Empty when `claims` pass: `iss` equal to the issuer, `aud` the audience or an array that holds
// it, `exp` present and not passed, `nbf` and `iat` (when present) not ahead of `now`. Otherwise
// the reason.
std::string checkJwtClaims(const nlohmann::json& claims, const JwtClaimRules& rules,
                           std::chrono::system_clock::time_point now);

}  // namespace kolva::server
