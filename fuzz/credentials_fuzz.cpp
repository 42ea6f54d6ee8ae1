// libFuzzer target: what a caller sends as a credential.
//
// The first byte chooses what the rest is: a bearer token (checked against RSA, EC P-256 and
// Ed25519 keys made at start), an API key, a self-service link token, a JWKS file's text, the
// claims of a token (JSON), or base64url text. Each must be refused or accepted without a crash;
// beyond that:
//   - a token or a link is never accepted (nothing the fuzzer makes is signed with the keys);
//   - a refusal's reason is one of the fixed texts (so it never repeats the token);
//   - base64url text that decodes encodes back to the very same text (one text per byte string);
//   - a link made for the input as employee and loan verifies to exactly that employee and loan.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "server/auth.h"
#include "server/base64url.h"
#include "server/jwt.h"
#include "server/jwt_issuer.h"

namespace kolva::server {
namespace {

const Clock::time_point kNow = std::chrono::sys_days{std::chrono::year{2026} / 12 / 1};

struct Setup {
    Setup() {
        std::string templ = (std::filesystem::temp_directory_path() / "kolva-fuzz-XXXXXX").string();
        if (!mkdtemp(templ.data())) std::abort();
        dir = templ;
        testing::JwtIssuer issuer;
        std::ofstream(dir / "jwks.json") << issuer.jwks().dump();
        std::ofstream(dir / "link.key") << std::string(32, 'k');
        apiKey = addApiKey("payroll", dir / "keys");
        AuthOptions o;
        o.apiKeysFile = dir / "keys";
        o.jwtIssuer = "https://portal.example";
        o.jwtAudience = "kolva";
        o.jwtKeysFile = dir / "jwks.json";
        o.linkKeyFile = dir / "link.key";
        auth = std::make_unique<Authenticator>(o);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    std::string apiKey;
    std::unique_ptr<Authenticator> auth;
};

// Every reason a bearer token may be refused for.
bool fixedReason(const std::string& reason) {
    static const std::set<std::string> kReasons = {
        "malformed token",           "token algorithm not accepted",
        "token header not accepted", "token names no key",
        "unknown token key",         "token algorithm does not match its key",
        "bad token signature"};
    return kReasons.count(reason) == 1;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "credentials_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace
}  // namespace kolva::server

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kolva::server;
    static Setup setup;
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
        case 0: {
            AuthOutcome got = setup.auth->authenticate("Bearer " + std::string(rest), "", "", kNow);
            const auto* failure = std::get_if<AuthFailure>(&got);
            check(failure != nullptr, "an unsigned token was accepted");
            check(fixedReason(failure->reason), "a reason that is not a fixed text");
            break;
        }
        case 1: {
            AuthOutcome got = setup.auth->authenticate("", rest, "", kNow);
            if (const auto* caller = std::get_if<Caller>(&got)) {
                check(caller->name == "payroll" && rest.find(setup.apiKey) != std::string::npos,
                      "a wrong API key was accepted");
            }
            break;
        }
        case 2:
            check(!setup.auth->verifyLink(rest, kNow), "an unsigned link was accepted");
            break;
        case 3:
            try {
                (void)JwtKeys::parse(rest, "fuzz");
            } catch (const AuthConfigError&) {
            }
            break;
        case 4: {
            nlohmann::json claims = nlohmann::json::parse(rest, nullptr, false);
            if (claims.is_object())
                (void)checkJwtClaims(claims, {"https://portal.example", "kolva"}, kNow);
            break;
        }
        case 5: {
            if (auto bytes = base64urlDecode(rest)) {
                check(base64urlEncode(*bytes) == rest, "two texts decode to the same bytes");
            }
            const auto cut = rest.find('\n');
            const std::string_view employee = rest.substr(0, cut);
            const std::string_view loan = cut == std::string_view::npos ? "" : rest.substr(cut + 1);
            if (employee.size() <= 1024 && loan.size() <= 1024) {
                Link link = setup.auth->makeLink(employee, loan, kNow);
                auto back = setup.auth->verifyLink(link.token, kNow);
                check(back && back->employee == employee && back->loan == loan,
                      "a link does not verify to what it was made for");
            }
            break;
        }
    }
    return 0;
}
