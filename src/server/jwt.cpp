/*
 * Loads public keys from a JWKS document and checks tokens against them. JwtKeys::load() reads the
 * file for parse(), which stores each signing key under its kid and throws AuthConfigError at the
 * first bad one. verify() finds a token's key by kid, checks the signature and returns the claims.
 * The caller must then pass those to checkJwtClaims(), since verify() looks at neither issuer,
 * audience nor times. A bad token is reported by a returned reason, not by an exception.
 */
#include "server/jwt.h"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "server/auth.h"
#include "server/base64url.h"

namespace kolva::server {

namespace {

enum class Alg { kRS256, kES256, kEdDSA };

// These spellings are compared with "alg" both in a JWK and in a token header, so they must stay
// equal to the ones verify() lists.
const char* algName(Alg alg) {
    switch (alg) {
        case Alg::kRS256:
            return "RS256";
        case Alg::kES256:
            return "ES256";
        case Alg::kEdDSA:
            return "EdDSA";
    }
    return "";
}

// The deleters here let unique_ptr own OpenSSL objects, so that the many throws below leak
// nothing.
struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
struct BnDeleter {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct ParamBldDeleter {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamDeleter {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct EcdsaSigDeleter {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};

// A member of a JWK that must be a base64url string; throws the message `what` otherwise.
std::string b64Member(const nlohmann::json& jwk, const char* name, const std::string& where) {
    auto it = jwk.find(name);
    if (it == jwk.end() || !it->is_string()) {
        throw AuthConfigError(fmt::format("{}: \"{}\" is missing", where, name));
    }
    auto bytes = base64urlDecode(it->get<std::string>());
    // An empty value decodes without error but cannot be a key part, so it is refused as well.
    if (!bytes || bytes->empty()) {
        throw AuthConfigError(fmt::format("{}: \"{}\" is not base64url", where, name));
    }
    return *bytes;
}

// Builds a public key from the parameters gathered in `bld`, which stays the caller's. `where` is
// the file and key that the error message names.
PkeyPtr fromParams(const char* type, OSSL_PARAM_BLD* bld, const std::string& where) {
    std::unique_ptr<OSSL_PARAM, ParamDeleter> params(OSSL_PARAM_BLD_to_param(bld));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0 || !raw) {
        throw AuthConfigError(fmt::format("{}: not a valid {} public key", where, type));
    }
    return PkeyPtr(raw);
}

PkeyPtr rsaKey(const nlohmann::json& jwk, const std::string& where) {
    std::string n = b64Member(jwk, "n", where);
    std::string e = b64Member(jwk, "e", where);
    BnPtr bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()),
                       nullptr));
    BnPtr be(BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()),
                       nullptr));
    if (!bn || !be) throw AuthConfigError(fmt::format("{}: not a valid RSA public key", where));
    // The count starts at the highest set bit, so padding does not help: a modulus of 256 bytes
    // whose first byte is zero has at most 2040 bits and is refused.
    if (BN_num_bits(bn.get()) < 2048) {
        throw AuthConfigError(fmt::format("{}: an RSA key of {} bits, at least 2048 are needed",
                                          where, BN_num_bits(bn.get())));
    }
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be.get())) {
        throw AuthConfigError(fmt::format("{}: not a valid RSA public key", where));
    }
    // The builder refers to the two numbers until fromParams() turns it into parameters, so `bn`
    // and `be` must still be alive here.
    return fromParams("RSA", bld.get(), where);
}

PkeyPtr ecKey(const nlohmann::json& jwk, const std::string& where) {
    auto crv = jwk.find("crv");
    // Comparing JSON with a string is false for any other type, so a "crv" that is a number ends
    // here too.
    if (crv == jwk.end() || *crv != "P-256") {
        throw AuthConfigError(fmt::format("{}: an EC key must be on the curve P-256", where));
    }
    std::string x = b64Member(jwk, "x", where);
    std::string y = b64Member(jwk, "y", where);
    // Coordinates have a fixed width, with leading zeros kept. A shorter one would shift the bytes
    // of the joined point.
    if (x.size() != 32 || y.size() != 32) {
        throw AuthConfigError(
            fmt::format("{}: \"x\" and \"y\" of a P-256 key are 32 bytes each", where));
    }
    // The byte 4 announces an uncompressed point, so it is 1 + 32 + 32 = 65 bytes. Both
    // coordinates are std::string and may hold zero bytes.
    std::string point = "\x04" + x + y;
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter> bld(OSSL_PARAM_BLD_new());
    if (!bld ||
        !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                          point.size())) {
        throw AuthConfigError(fmt::format("{}: not a valid EC public key", where));
    }
    PkeyPtr key = fromParams("EC", bld.get(), where);
    // fromdata takes any octets; a point off the curve is only found by the check.
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> check(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) <= 0) {
        throw AuthConfigError(fmt::format("{}: the point is not on the curve P-256", where));
    }
    return key;
}

// An Ed25519 public key is a single 32-byte string, so it goes to OpenSSL raw, without a parameter
// builder.
PkeyPtr okpKey(const nlohmann::json& jwk, const std::string& where) {
    auto crv = jwk.find("crv");
    if (crv == jwk.end() || *crv != "Ed25519") {
        throw AuthConfigError(fmt::format("{}: an OKP key must be on the curve Ed25519", where));
    }
    std::string x = b64Member(jwk, "x", where);
    if (x.size() != 32)
        throw AuthConfigError(fmt::format("{}: \"x\" of an Ed25519 key is 32 bytes", where));
    EVP_PKEY* raw = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(x.data()), x.size());
    if (!raw) throw AuthConfigError(fmt::format("{}: not a valid Ed25519 public key", where));
    return PkeyPtr(raw);
}

// JOSE writes an ES256 signature as r || s, 32 bytes each; OpenSSL verifies DER.
std::string joseToDer(std::string_view sig) {
    // An empty result stands for a signature that cannot be converted; verify() reports it as a
    // bad signature.
    if (sig.size() != 64) return {};
    std::unique_ptr<ECDSA_SIG, EcdsaSigDeleter> es(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()), 32, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()) + 32, 32, nullptr);
    // ECDSA_SIG_set0() takes over both numbers only when it succeeds. On failure they are still
    // owned here and must be freed, while after success freeing them would free them twice.
    // BN_free() accepts null.
    if (!es || !r || !s || !ECDSA_SIG_set0(es.get(), r, s)) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    // With a null pointer i2d_ECDSA_SIG() allocates the buffer itself, which is why it is copied
    // and then released with OPENSSL_free().
    unsigned char* der = nullptr;
    int len = i2d_ECDSA_SIG(es.get(), &der);
    if (len <= 0) return {};
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    return out;
}

std::optional<nlohmann::json> jsonObject(std::string_view part) {
    auto bytes = base64urlDecode(part);
    if (!bytes) return std::nullopt;
    // The `false` turns parse exceptions off: bad JSON comes back as a discarded value, so a
    // malformed token does not throw.
    nlohmann::json j = nlohmann::json::parse(*bytes, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

}  // namespace

// The algorithm is fixed when the key is loaded, so a token cannot choose how its key is used.
struct JwtKeys::Key {
    Alg alg;
    PkeyPtr pkey;
};

// Defaulted here because Key is complete only in this file, and keys_ has to be able to delete it.
JwtKeys::JwtKeys() = default;
JwtKeys::~JwtKeys() = default;
JwtKeys::JwtKeys(JwtKeys&&) noexcept = default;
JwtKeys& JwtKeys::operator=(JwtKeys&&) noexcept = default;

std::size_t JwtKeys::size() const { return keys_.size(); }

JwtKeys JwtKeys::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // An empty file also ends here: copying no characters sets failbit on `text`.
    if (!in || !(text << in.rdbuf())) {
        throw AuthConfigError(fmt::format("--jwt-keys {}: cannot be read", file.string()));
    }
    return parse(text.str(), "--jwt-keys " + file.string());
}

JwtKeys JwtKeys::parse(std::string_view jwks, const std::string& origin) {
    nlohmann::json doc = nlohmann::json::parse(jwks, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        throw AuthConfigError(origin + ": not a JSON object");
    }
    auto list = doc.find("keys");
    if (list == doc.end() || !list->is_array()) {
        throw AuthConfigError(origin + ": has no \"keys\" array");
    }
    JwtKeys out;
    // Counts from 1 and names a key in messages until its kid is known.
    std::size_t index = 0;
    for (const auto& jwk : *list) {
        ++index;
        std::string where = fmt::format("{}: key {}", origin, index);
        if (!jwk.is_object()) throw AuthConfigError(where + ": not a JSON object");
        // Keys for other uses are skipped before anything else about them is checked, so an
        // encryption key of an unsupported type does not make the file unusable. A key without
        // "use" is taken as a signing key.
        if (auto use = jwk.find("use"); use != jwk.end() && *use != "sig") continue;
        auto kid = jwk.find("kid");
        if (kid == jwk.end() || !kid->is_string() || kid->get<std::string>().empty()) {
            throw AuthConfigError(where + ": has no \"kid\"");
        }
        where = fmt::format("{}: key \"{}\"", origin, kid->get<std::string>());
        auto kty = jwk.find("kty");
        if (kty == jwk.end() || !kty->is_string())
            throw AuthConfigError(where + ": has no \"kty\"");
        auto key = std::make_unique<Key>();
        if (*kty == "RSA") {
            key->alg = Alg::kRS256;
            key->pkey = rsaKey(jwk, where);
        } else if (*kty == "EC") {
            key->alg = Alg::kES256;
            key->pkey = ecKey(jwk, where);
        } else if (*kty == "OKP") {
            key->alg = Alg::kEdDSA;
            key->pkey = okpKey(jwk, where);
        } else {
            throw AuthConfigError(
                fmt::format("{}: \"kty\" {} is not accepted (RSA, EC P-256 or OKP Ed25519)", where,
                            kty->dump()));
        }
        // "alg" is optional, but when present it must be the one algorithm this key type is used
        // with.
        if (auto alg = jwk.find("alg"); alg != jwk.end() && *alg != algName(key->alg)) {
            throw AuthConfigError(
                fmt::format("{}: \"alg\" {} does not go with \"kty\" {} (it must be {})", where,
                            alg->dump(), kty->dump(), algName(key->alg)));
        }
        // emplace() keeps the first key of a kid, so a duplicate has to be reported, or the second
        // would be dropped in silence.
        if (!out.keys_.emplace(kid->get<std::string>(), std::move(key)).second) {
            throw AuthConfigError(where + ": a second key of this kid");
        }
    }
    // Reached with an empty array, or when every key was skipped for its "use".
    if (out.keys_.empty()) throw AuthConfigError(origin + ": holds no signing key");
    return out;
}

// The header is read before the signature is checked, but only to find the key and to refuse the
// token. The payload is not decoded until the signature holds.
std::variant<nlohmann::json, JwtKeys::Failure> JwtKeys::verify(std::string_view token) const {
    const Failure malformed{"malformed token"};
    auto dot1 = token.find('.');
    if (dot1 == std::string_view::npos) return malformed;
    auto dot2 = token.find('.', dot1 + 1);
    // Exactly two dots are allowed: "a.b" and "a.b.c.d" are both malformed.
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
        return malformed;
    }
    std::string_view headerPart = token.substr(0, dot1);
    std::string_view payloadPart = token.substr(dot1 + 1, dot2 - dot1 - 1);
    std::string_view sigPart = token.substr(dot2 + 1);

    auto header = jsonObject(headerPart);
    if (!header) return malformed;
    auto alg = header->find("alg");
    if (alg == header->end() || !alg->is_string()) return malformed;
    // Extensions that must be understood: none are.
    if (header->contains("crit")) return Failure{"token header not accepted"};
    // Anything else, such as "none" or "HS256", is refused before a key is looked up.
    if (*alg != "RS256" && *alg != "ES256" && *alg != "EdDSA") {
        return Failure{"token algorithm not accepted"};
    }
    auto kid = header->find("kid");
    if (kid == header->end() || !kid->is_string()) return Failure{"token names no key"};
    auto found = keys_.find(kid->get<std::string>());
    if (found == keys_.end()) return Failure{"unknown token key"};
    const Key& key = *found->second;
    // The key's own algorithm decides. A header that says ES256 but names an RSA key is refused
    // here.
    if (*alg != algName(key.alg)) return Failure{"token algorithm does not match its key"};

    auto sig = base64urlDecode(sigPart);
    if (!sig || sig->empty()) return malformed;
    // For the other two algorithms the signature bytes go to OpenSSL as they are.
    std::string signature = key.alg == Alg::kES256 ? joseToDer(*sig) : *sig;
    if (signature.empty()) return Failure{"bad token signature"};

    // The signature covers the header and payload text as sent, with the dot between them, and not
    // the decoded JSON.
    std::string_view signedPart = token.substr(0, dot2);
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, and OpenSSL requires a null digest for it.
    const EVP_MD* md = key.alg == Alg::kEdDSA ? nullptr : EVP_sha256();
    // EVP_DigestVerify() gives 1 for a match, 0 for a mismatch and may give a negative value for
    // an error, so only 1 is accepted.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key.pkey.get()) <= 0 ||
        EVP_DigestVerify(
            ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
            reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size()) != 1) {
        return Failure{"bad token signature"};
    }
    auto claims = jsonObject(payloadPart);
    if (!claims) return malformed;
    return std::move(*claims);
}

// Returns the reason of the first check that fails, or an empty string when the claims are
// accepted. `now` is passed in, so the result depends on nothing but the arguments.
std::string checkJwtClaims(const nlohmann::json& claims, const JwtClaimRules& rules,
                           std::chrono::system_clock::time_point now) {
    auto iss = claims.find("iss");
    if (iss == claims.end() || !iss->is_string() || *iss != rules.issuer) {
        return "token issuer not accepted";
    }
    auto aud = claims.find("aud");
    bool audOk = false;
    if (aud != claims.end()) {
        if (aud->is_string()) {
            audOk = *aud == rules.audience;
        } else if (aud->is_array()) {
            // One matching entry is enough, and entries that are not strings are passed over. An
            // empty array leaves audOk false.
            for (const auto& a : *aud) audOk = audOk || (a.is_string() && a == rules.audience);
        }
    }
    if (!audOk) return "token audience not accepted";

    // Times are compared as doubles because JWT dates may have fractions of a second.
    const double t = std::chrono::duration<double>(now.time_since_epoch()).count();
    const double leeway = static_cast<double>(rules.leeway.count());
    // Has three outcomes: nullopt for an absent claim, NaN for one that is not a finite number,
    // and the value otherwise.
    auto time = [&](const char* name) -> std::optional<double> {
        auto it = claims.find(name);
        if (it == claims.end()) return std::nullopt;
        if (!it->is_number() || !std::isfinite(it->get<double>())) return std::nan("");
        return it->get<double>();
    };
    auto exp = time("exp");
    if (!exp) return "token has no expiry";
    // Must come before the comparison: every ordering test with NaN is false, so a malformed
    // expiry would otherwise pass as not expired.
    if (std::isnan(*exp)) return "malformed token";
    // The leeway allows for clocks that differ. With 60 seconds, an "exp" of 1000 is accepted
    // until just before 1060.
    if (t >= *exp + leeway) return "token expired";
    // "nbf" and "iat" are checked only when present, unlike "exp". With a leeway of 60, an "nbf"
    // of 1000 is accepted from 940 on.
    if (auto nbf = time("nbf")) {
        if (std::isnan(*nbf)) return "malformed token";
        if (t + leeway < *nbf) return "token not yet valid";
    }
    if (auto iat = time("iat")) {
        if (std::isnan(*iat)) return "malformed token";
        if (t + leeway < *iat) return "token issued in the future";
    }
    return {};
}

}  // namespace kolva::server
