// What checking a credential costs the service per request: a bearer token of each algorithm,
// an API key among many, a self-service link.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "server/auth.h"
#include "server/jwt_issuer.h"

namespace {

using namespace kolva::server;
using namespace std::chrono_literals;

// Setup shared by the benchmarks below: one Authenticator, plus credentials it should accept, made
// against the same key files and the same moment.
struct Fixture {
    Fixture() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "kolva-bench-XXXXXX").string();
        // mkdtemp replaces the X's inside templ itself, so the path is usable only after this
        // call.
        if (!mkdtemp(templ.data())) std::abort();
        std::filesystem::path dir = templ;
        // Each unnamed stream closes at the end of its statement, so the files are complete before
        // the Authenticator is built from them.
        std::ofstream(dir / "jwks.json") << issuer.jwks().dump();
        std::ofstream(dir / "link.key") << std::string(32, 'k');
        // Each call overwrites apiKey, so the one measured is the last added, that of caller999.
        for (int i = 0; i < 1000; ++i)
            apiKey = addApiKey("caller" + std::to_string(i), dir / "keys");
        AuthOptions o;
        o.apiKeysFile = dir / "keys";
        o.jwtIssuer = "https://portal.example";
        o.jwtAudience = "kolva";
        o.jwtKeysFile = dir / "jwks.json";
        o.linkKeyFile = dir / "link.key";
        auth = std::make_unique<Authenticator>(o);
        // The benchmarks run with these files already gone, so checking a credential must not
        // depend on them.
        std::filesystem::remove_all(dir);
        // Passed to each check in place of the current time, so the one-hour expiry cannot be
        // reached however long a run lasts.
        now = Clock::now();
        const auto exp =
            std::chrono::duration_cast<std::chrono::seconds>((now + 1h).time_since_epoch()).count();
        nlohmann::json claims = {{"iss", "https://portal.example"},
                                 {"aud", "kolva"},
                                 {"sub", "ana"},
                                 {"exp", exp},
                                 {"employee", "E100"}};
        for (const char* kid : {"rsa", "ec", "ed"})
            tokens[kid] = "Bearer " + issuer.token(kid, claims);
        link = auth->makeLink("E100", "P-7", now).token;
    }
    testing::JwtIssuer issuer;
    std::unique_ptr<Authenticator> auth;
    std::map<std::string, std::string> tokens;
    std::string apiKey, link;
    Clock::time_point now;
};

// Built on the first call, before the timed loop; static initialization lets the threads of
// token() call this at once.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void token(benchmark::State& state, const char* kid) {
    Fixture& f = fixture();
    const std::string& t = f.tokens.at(kid);
    for (auto _ : state) {
        AuthOutcome got = f.auth->authenticate(t, "", "", f.now);
        // A refusal marks the run as an error, so rejection is not reported as the cost of
        // acceptance.
        if (!std::holds_alternative<Caller>(got)) state.SkipWithError("refused");
        benchmark::DoNotOptimize(got);
    }
}
// Runs with 1, 2 and 4 threads sharing the one Authenticator, reported in wall time.
BENCHMARK_CAPTURE(token, RS256, "rsa")->ThreadRange(1, 4)->UseRealTime();
BENCHMARK_CAPTURE(token, ES256, "ec")->ThreadRange(1, 4)->UseRealTime();
BENCHMARK_CAPTURE(token, EdDSA, "ed")->ThreadRange(1, 4)->UseRealTime();

void apiKeyAmong1000(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        AuthOutcome got = f.auth->authenticate("", f.apiKey, "", f.now);
        if (!std::holds_alternative<Caller>(got)) state.SkipWithError("refused");
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(apiKeyAmong1000);

void linkVerify(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto got = f.auth->verifyLink(f.link, f.now);
        if (!got) state.SkipWithError("refused");
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(linkVerify);

}  // namespace

BENCHMARK_MAIN();
