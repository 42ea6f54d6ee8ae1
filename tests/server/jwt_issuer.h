// A token issuer for the tests: fresh RSA, EC P-256 and Ed25519 keys made with OpenSSL, their
// JWKS, and JWS compact tokens signed with any of them (or with anything else an attacker tries).
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "server/base64url.h"

namespace kolva::server::testing {

// Generates an RSA, a P-256 and an Ed25519 key pair, publishes their public halves as a JWKS and
// signs compact tokens with them. One string, "rsa", "ec" or "ed", ties it together: it is the map
// key, the kid in both JWK and token header, and what picks the algorithm name. To sign, the
// header and claims are encoded and joined with a dot, those exact bytes are signed, and the
// encoded signature is appended. The HMAC path uses none of the stored keys, only the secret its
// caller passes.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline std::string b64(std::string_view s) { return base64urlEncode(s); }
inline std::string b64j(const nlohmann::json& j) { return base64urlEncode(j.dump()); }

// Gives the number as big-endian bytes without leading zeros, as a JWK wants for RSA n and e:
// 65537 becomes the three bytes 01 00 01. That makes it unfit for EC coordinates, which need a
// fixed width.
inline std::string bnBytes(EVP_PKEY* key, const char* param) {
    // Must start null: OpenSSL then allocates the BIGNUM, and this function has to free it.
    BIGNUM* bn = nullptr;
    if (!EVP_PKEY_get_bn_param(key, param, &bn)) throw std::runtime_error("bn param");
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}

class JwtIssuer {
  public:
    JwtIssuer() {
        // The size is read from a variadic argument as size_t, so a plain int here would be
        // undefined behaviour.
        keys_["rsa"] = Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
        keys_["ec"] = Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        keys_["ed"] = Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        for (auto& [kid, k] : keys_) {
            if (!k) throw std::runtime_error("keygen " + kid);
        }
    }

    EVP_PKEY* key(const std::string& kid) const { return keys_.at(kid).get(); }

    static nlohmann::json jwk(const std::string& kid, EVP_PKEY* key) {
        if (EVP_PKEY_is_a(key, "RSA")) {
            return {{"kty", "RSA"},
                    {"kid", kid},
                    {"use", "sig"},
                    {"alg", "RS256"},
                    {"n", b64(bnBytes(key, OSSL_PKEY_PARAM_RSA_N))},
                    {"e", b64(bnBytes(key, OSSL_PKEY_PARAM_RSA_E))}};
        }
        if (EVP_PKEY_is_a(key, "EC")) {
            // An uncompressed P-256 point is 65 bytes: a format byte, x at 1 to 32, y at 33 to 64.
            // Cutting by position keeps the leading zeros of a short coordinate.
            unsigned char point[65];
            size_t len = 0;
            EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                            &len);
            std::string p(reinterpret_cast<char*>(point), len);
            return {{"kty", "EC"},
                    {"kid", kid},
                    {"crv", "P-256"},
                    {"x", b64(p.substr(1, 32))},
                    {"y", b64(p.substr(33, 32))}};
        }
        unsigned char raw[32];
        size_t len = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &len);
        return {{"kty", "OKP"},
                {"kid", kid},
                {"crv", "Ed25519"},
                {"x", b64(std::string(reinterpret_cast<char*>(raw), len))}};
    }

    nlohmann::json jwks() const {
        nlohmann::json keys = nlohmann::json::array();
        for (const auto& [kid, k] : keys_) keys.push_back(jwk(kid, k.get()));
        return {{"keys", keys}};
    }

    // The public key as PEM: what an attacker uses as an HMAC secret.
    std::string publicPem(const std::string& kid) const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key(kid));
        char* data = nullptr;
        // data points into the BIO's own buffer, so the text is copied before BIO_free.
        long n = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<std::size_t>(n));
        BIO_free(bio);
        return pem;
    }

    // The raw signature of `input` with the key `kid`, in the form JOSE writes it.
    std::string signature(const std::string& kid, std::string_view input) const {
        EVP_PKEY* k = key(kid);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Ed25519 hashes internally and refuses a separate digest; RS256 and ES256 both use
        // SHA-256.
        const EVP_MD* md = EVP_PKEY_is_a(k, "ED25519") ? nullptr : EVP_sha256();
        size_t len = 0;
        EVP_DigestSignInit(ctx, nullptr, md, nullptr, k);
        // With a null output this only reports the greatest possible length; the second call
        // signs.
        EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size());
        std::string sig(len, '\0');
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size());
        // An ECDSA signature in DER varies in length and is often shorter than the reported
        // maximum.
        sig.resize(len);
        EVP_MD_CTX_free(ctx);
        if (!EVP_PKEY_is_a(k, "EC")) return sig;
        // DER to r || s.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
        ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
        std::string rs(64, '\0');
        // DER drops leading zeros, so each number is padded on the left to 32 bytes: a 31-byte r
        // becomes 00 and its 31 bytes, and s still starts at offset 32.
        BN_bn2binpad(ECDSA_SIG_get0_r(es), reinterpret_cast<unsigned char*>(rs.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(es), reinterpret_cast<unsigned char*>(rs.data()) + 32, 32);
        ECDSA_SIG_free(es);
        return rs;
    }

    static const char* algOf(const std::string& kid) {
        return kid == "rsa" ? "RS256" : kid == "ec" ? "ES256" : "EdDSA";
    }

    // A token signed by `kid` with its own algorithm.
    std::string token(const std::string& kid, const nlohmann::json& claims) const {
        nlohmann::json header = {{"alg", algOf(kid)}, {"typ", "JWT"}, {"kid", kid}};
        std::string input = b64j(header) + "." + b64j(claims);
        return input + "." + b64(signature(kid, input));
    }

    // A token whose header is `header`, signed with HMAC-SHA256 under `secret`.
    static std::string hmacToken(const nlohmann::json& header, const nlohmann::json& claims,
                                 const std::string& secret) {
        // The header goes in as given, so its alg can name anything while the MAC stays
        // HMAC-SHA256.
        std::string input = b64j(header) + "." + b64j(claims);
        unsigned char mac[32];
        unsigned int len = 0;
        HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
        return input + "." + b64(std::string(reinterpret_cast<char*>(mac), len));
    }

  private:
    std::map<std::string, Pkey> keys_;
};

}  // namespace kolva::server::testing
