// The credentials of the statement service: tokens, API keys, certificates and self-service links,
// each checked with keys made here by OpenSSL.
#include "server/auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "server/base64url.h"
#include "server/jwt.h"
#include "server/jwt_issuer.h"

namespace kolva::server {
namespace {

using nlohmann::json;
using testing::b64;
using testing::b64j;
using testing::JwtIssuer;
using namespace std::chrono_literals;

// A fixed noon in UTC, passed to the calls that judge expiry, so the results do not depend on when
// the tests run.
const Clock::time_point kNow = std::chrono::sys_days{std::chrono::year{2026} / 12 / 1} + 12h;

// Token times are whole seconds since the epoch; at(300s) is five minutes after kNow and at(-10s)
// ten seconds before it.
long long at(std::chrono::seconds offset) {
    return std::chrono::duration_cast<std::chrono::seconds>((kNow + offset).time_since_epoch())
        .count();
}

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any earlier content. The stream closes on return, so code that opens the file next sees
// all of the text.
void writeAll(const std::filesystem::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Owns a new directory of its own and removes it with everything in it on destruction, so tests
// cannot meet each other's key files.
class TempDir {
  public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "kolva-auth-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters in place, which is why it needs
        // the mutable buffer of templ; the path is taken only afterwards.
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
        path_ = templ;
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// ---------------------------------------------------------------------------------------------

TEST(Base64url, AcceptsOnlyTheOneTextOfEachByteString) {
    // Lengths 0 to 11 meet each remainder modulo 3 four times, so final groups of one, two and
    // three bytes are all covered. Length 0 must decode to an empty string, not to a failure.
    for (std::size_t n = 0; n < 12; ++n) {
        std::string bytes;
        // Starts at 0xF0 and wraps past 0xFF at i = 3 (0xF0 + 21 becomes 0x05), so the input has
        // both high bytes and control characters.
        for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(0xF0 + i * 7);
        std::string text = base64urlEncode(bytes);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
        EXPECT_EQ(base64urlDecode(text), bytes) << text;
    }
    // The bits of FB FF split into 111110, 111111 and 1111 plus two zero bits: 62, 63 and 60,
    // which are "-", "_" and "8" in this alphabet.
    EXPECT_EQ(base64urlDecode("-_8"), std::string("\xfb\xff"));
    struct Bad {
        const char* text;
        const char* why;
    };
    // "QQ" is the one text for the byte "A". "QR" carries the same eight bits but leaves 0001
    // over, so accepting it would give one byte string two texts. "QUJD" without the blank or line
    // end would decode to "ABC".
    for (Bad bad : {Bad{"QR", "low bits set in the last character"}, Bad{"QQ==", "padding"},
                    Bad{"QQ=", "padding"}, Bad{"Q", "a lone character"},
                    Bad{"+/8", "the base64 alphabet, not base64url"}, Bad{"QU JD", "white space"},
                    Bad{"QUJD\n", "a line end"}}) {
        EXPECT_FALSE(base64urlDecode(bad.text)) << bad.text << ": " << bad.why;
    }
}

// ---------------------------------------------------------------------------------------------

class AuthTest : public ::testing::Test {
  protected:
    // Writes one file for each kind of credential and points the options at them. The
    // authenticator is not built here, so a test can change the options first.
    void SetUp() override {
        writeAll(dir / "jwks.json", issuer.jwks().dump());
        // This return value is the only copy of the key in clear, since the file keeps just its
        // hash; tests that present the key need it from here.
        apiKey = addApiKey("payroll", dir / "keys");
        // 32 bytes is the shortest link key accepted; the configuration test shows that 31 are
        // refused.
        writeAll(dir / "link.key", std::string(32, 'k'));
        options.apiKeysFile = dir / "keys";
        options.jwtIssuer = "https://portal.example";
        options.jwtAudience = "kolva";
        options.jwtKeysFile = dir / "jwks.json";
        options.clientCa = true;
        options.linkKeyFile = dir / "link.key";
    }

    // A set of claims that is accepted at kNow, with changes laid over it. A null value removes
    // the claim: claims({{"exp", nullptr}}) yields a token without expiry, while any other value
    // adds or replaces one.
    json claims(json extra = json::object()) const {
        json c = {{"iss", "https://portal.example"},
                  {"aud", "kolva"},
                  {"sub", "ana.perez"},
                  {"exp", at(300s)},
                  {"iat", at(-10s)},
                  {"employee", "E100"}};
        for (auto& [k, v] : extra.items()) {
            if (v.is_null()) {
                c.erase(k);
            } else {
                c[k] = v;
            }
        }
        return c;
    }

    TempDir dir;
    JwtIssuer issuer;
    std::string apiKey;
    AuthOptions options;
};

// The outcome wanted from one call. With kind set, the caller's kind, name and employee are
// compared and reason is ignored; with kind empty, only the reason is compared.
struct Expect {
    std::optional<Caller::Kind> kind;  // the caller, or
    std::string reason;                // the reason of the 401
    std::string name = {};
    std::string employee = {};
};

// Authenticates once at kNow and compares the outcome with the wanted one. Its ASSERTs leave only
// this function, so a failed row does not stop the rows after it; the trace puts the label on each
// failure.
void check(const Authenticator& auth, const std::string& label, std::string_view authorization,
           std::string_view key, std::string_view cn, const Expect& want) {
    SCOPED_TRACE(label);
    AuthOutcome got = auth.authenticate(authorization, key, cn, kNow);
    if (want.kind) {
        const Caller* caller = std::get_if<Caller>(&got);
        // The message is evaluated only when the assertion fails, and then the variant holds the
        // other alternative, so std::get does not throw.
        ASSERT_TRUE(caller) << "refused: " << std::get<AuthFailure>(got).reason;
        EXPECT_EQ(caller->kind, *want.kind);
        EXPECT_EQ(caller->name, want.name);
        EXPECT_EQ(caller->employee, want.employee);
    } else {
        const AuthFailure* failure = std::get_if<AuthFailure>(&got);
        ASSERT_TRUE(failure) << "accepted as " << std::get<Caller>(got).name;
        EXPECT_EQ(failure->reason, want.reason);
    }
}

TEST_F(AuthTest, BearerTokens) {
    Authenticator auth(options);
    // Because the kids match, its tokens pass the key lookup and fail at the signature; with other
    // kids they would be refused as having an unknown key.
    JwtIssuer stranger;  // keys of the same kinds and kids that the service does not know
    const std::string good = issuer.token("rsa", claims());
    const auto dot = good.find('.');
    const auto dot2 = good.rfind('.');

    // Keeps the header and signature of the good token and swaps only the payload. substr(dot2)
    // starts at the second dot, so the three parts stay joined.
    std::string tampered =
        good.substr(0, dot + 1) + b64j(claims({{"employee", "E200"}})) + good.substr(dot2);
    json noneHeader = {{"alg", "none"}, {"kid", "rsa"}};
    // The final dot leaves an empty signature but still makes three parts, so the refusal is for
    // the algorithm and not for the shape.
    std::string noneToken = b64j(noneHeader) + "." + b64j(claims()) + ".";
    // The public key is no secret, so anyone could compute this HMAC. The token must be refused
    // for its algorithm even though the HMAC matches the PEM text used as its secret.
    std::string hsWithPem =
        JwtIssuer::hmacToken({{"alg", "HS256"}, {"kid", "rsa"}}, claims(), issuer.publicPem("rsa"));
    std::string hsWithJwks = JwtIssuer::hmacToken({{"alg", "HS256"}, {"kid", "rsa"}}, claims(),
                                                  JwtIssuer::jwk("rsa", issuer.key("rsa")).dump());
    // An EC key's token that claims to be RS256.
    std::string ecAsRsa;
    {
        std::string input = b64j(json{{"alg", "RS256"}, {"kid", "ec"}}) + "." + b64j(claims());
        // Signed by the RSA key although the kid names the EC key. The expected reason is the
        // mismatch between algorithm and key, not a bad signature.
        ecAsRsa = input + "." + b64(issuer.signature("rsa", input));
    }
    std::string critical;
    {
        // Known kid, accepted algorithm and a true signature, so the crit member alone causes the
        // refusal. "crit" lists header members that a recipient must understand or else reject the
        // token.
        std::string input =
            b64j(json{{"alg", "RS256"}, {"kid", "rsa"}, {"crit", {"exp"}}}) + "." + b64j(claims());
        critical = input + "." + b64(issuer.signature("rsa", input));
    }

    struct Row {
        std::string label;
        std::string authorization;
        Expect want;
    };
    const auto kEmployee = Caller::Kind::kEmployee;
    const auto kClerk = Caller::Kind::kClerk;
    // The time rows fix a leeway of about a minute: exp 59 s ago and nbf 59 s ahead pass, 61 s
    // either way fails. The clerk rows still carry employee E100, yet the caller's employee is
    // empty, so the clerk role goes before the employee claim. The issuer must match exactly, down
    // to a final slash.
    std::vector<Row> rows = {
        {"good RS256 employee", "Bearer " + good, {kEmployee, "", "ana.perez", "E100"}},
        {"scheme in lower case", "bearer " + good, {kEmployee, "", "ana.perez", "E100"}},
        {"good ES256 clerk",
         "Bearer " + issuer.token("ec", claims({{"roles", {"hr", "clerk"}}})),
         {kClerk, "", "ana.perez", ""}},
        {"good EdDSA employee",
         "Bearer " + issuer.token("ed", claims({{"employee", "E7"}})),
         {kEmployee, "", "ana.perez", "E7"}},
        {"roles as a string",
         "Bearer " + issuer.token("ed", claims({{"roles", "clerk"}})),
         {kClerk, "", "ana.perez", ""}},
        {"audience in an array",
         "Bearer " + issuer.token("rsa", claims({{"aud", {"x", "kolva"}}})),
         {kEmployee, "", "ana.perez", "E100"}},
        {"expired within the leeway",
         "Bearer " + issuer.token("rsa", claims({{"exp", at(-59s)}})),
         {kEmployee, "", "ana.perez", "E100"}},
        {"nbf within the leeway",
         "Bearer " + issuer.token("rsa", claims({{"nbf", at(59s)}})),
         {kEmployee, "", "ana.perez", "E100"}},

        {"none", "", {{}, "missing credentials"}},
        {"Basic",
         "Basic YWxhZGRpbjpvcGVuc2VzYW1l",
         {{}, "unsupported authorization scheme (Bearer is accepted)"}},
        {"Bearer without a token", "Bearer ", {{}, "malformed token"}},
        {"one part", "Bearer abc", {{}, "malformed token"}},
        {"two parts", "Bearer " + good.substr(0, dot2), {{}, "malformed token"}},
        {"four parts", "Bearer " + good + ".x", {{}, "malformed token"}},
        {"header not JSON",
         "Bearer " + b64(std::string("{alg")) + good.substr(dot),
         {{}, "malformed token"}},
        {"padded base64", "Bearer " + good + "=", {{}, "malformed token"}},
        {"bad RS256 signature",
         "Bearer " + stranger.token("rsa", claims()),
         {{}, "bad token signature"}},
        {"bad ES256 signature",
         "Bearer " + stranger.token("ec", claims()),
         {{}, "bad token signature"}},
        {"bad EdDSA signature",
         "Bearer " + stranger.token("ed", claims()),
         {{}, "bad token signature"}},
        {"ES256 signature of the wrong size",
         "Bearer " +
             [&] {
                 std::string ec = issuer.token("ec", claims());
                 // Keeps the real header and payload. An ES256 signature in a token is two 32-byte
                 // numbers, 64 bytes in all, so 63 must be refused by size without upsetting the
                 // verifier.
                 return ec.substr(0, ec.rfind('.') + 1) + b64(std::string(63, 'x'));
             }(),
         {{}, "bad token signature"}},
        {"alg none", "Bearer " + noneToken, {{}, "token algorithm not accepted"}},
        {"HS256 with the public key as PEM",
         "Bearer " + hsWithPem,
         {{}, "token algorithm not accepted"}},
        {"HS256 with the JWK as secret",
         "Bearer " + hsWithJwks,
         {{}, "token algorithm not accepted"}},
        {"RS256 on an EC key", "Bearer " + ecAsRsa, {{}, "token algorithm does not match its key"}},
        {"crit header", "Bearer " + critical, {{}, "token header not accepted"}},
        {"unknown kid",
         "Bearer " +
             [&] {
                 std::string input =
                     b64j(json{{"alg", "RS256"}, {"kid", "old"}}) + "." + b64j(claims());
                 // The signature is made by a key the service has, so the kid alone decides: a
                 // name outside the key set is refused without trying the other keys.
                 return input + "." + b64(issuer.signature("rsa", input));
             }(),
         {{}, "unknown token key"}},
        {"no kid",
         "Bearer " +
             [&] {
                 // As with the unknown kid, the signing key is in the set, but a token that does
                 // not name it is still refused.
                 std::string input = b64j(json{{"alg", "RS256"}}) + "." + b64j(claims());
                 return input + "." + b64(issuer.signature("rsa", input));
             }(),
         {{}, "token names no key"}},
        {"tampered payload", "Bearer " + tampered, {{}, "bad token signature"}},
        {"expired",
         "Bearer " + issuer.token("rsa", claims({{"exp", at(-61s)}})),
         {{}, "token expired"}},
        {"no exp",
         "Bearer " + issuer.token("rsa", claims({{"exp", nullptr}})),
         {{}, "token has no expiry"}},
        {"exp as text",
         "Bearer " + issuer.token("rsa", claims({{"exp", "2099-01-01"}})),
         {{}, "malformed token"}},
        {"nbf ahead",
         "Bearer " + issuer.token("rsa", claims({{"nbf", at(61s)}})),
         {{}, "token not yet valid"}},
        {"iat ahead",
         "Bearer " + issuer.token("rsa", claims({{"iat", at(120s)}})),
         {{}, "token issued in the future"}},
        {"wrong issuer",
         "Bearer " + issuer.token("rsa", claims({{"iss", "https://portal.example/"}})),
         {{}, "token issuer not accepted"}},
        {"no issuer",
         "Bearer " + issuer.token("rsa", claims({{"iss", nullptr}})),
         {{}, "token issuer not accepted"}},
        {"wrong audience",
         "Bearer " + issuer.token("rsa", claims({{"aud", "kolva2"}})),
         {{}, "token audience not accepted"}},
        {"audience array without ours",
         "Bearer " + issuer.token("rsa", claims({{"aud", {"a", "b"}}})),
         {{}, "token audience not accepted"}},
        {"no subject",
         "Bearer " + issuer.token("rsa", claims({{"sub", nullptr}})),
         {{}, "token has no subject"}},
        {"neither employee nor clerk",
         "Bearer " + issuer.token("rsa", claims({{"employee", nullptr}, {"roles", {"hr"}}})),
         {{}, "token grants no access"}},
    };
    for (const auto& row : rows) {
        check(auth, row.label, row.authorization, "", "", row.want);
        // A 401's reason is shown to the caller: it never repeats the credential.
        AuthOutcome got = auth.authenticate(row.authorization, "", "", kNow);
        // Short headers are left out: substr(7, 8) throws on an empty one, and on "Bearer " it
        // yields an empty text, which is found in every reason.
        if (auto* f = std::get_if<AuthFailure>(&got); f && row.authorization.size() > 12) {
            // "Bearer " has seven characters, so this looks for the first eight characters of the
            // token in the reason.
            EXPECT_EQ(f->reason.find(row.authorization.substr(7, 8)), std::string::npos)
                << row.label;
        }
    }
}

TEST_F(AuthTest, ClaimNamesAreOptions) {
    options.employeeClaim = "https://portal.example/employee";
    options.rolesClaim = "groups";
    options.clerkRole = "nomina";
    Authenticator auth(options);
    // The claim is the number 4711 and the caller's employee the text "4711", so a numeric
    // employee claim is accepted and converted.
    check(auth, "employee claim of its own name",
          "Bearer " + issuer.token("ec", claims({{"employee", nullptr},
                                                 {"https://portal.example/employee", 4711}})),
          "", "", {Caller::Kind::kEmployee, "", "ana.perez", "4711"});
    check(auth, "the default employee claim is no longer read",
          "Bearer " + issuer.token("ec", claims()), "", "", {{}, "token grants no access"});
    // These claims still hold the default employee claim E100, which does not count under these
    // options; the configured role alone makes the caller a clerk.
    check(auth, "clerk role of its own name",
          "Bearer " + issuer.token("ec", claims({{"groups", {"nomina"}}})), "", "",
          {Caller::Kind::kClerk, "", "ana.perez", ""});
    check(auth, "roles under the default claim do not count",
          "Bearer " + issuer.token("ec", claims({{"employee", nullptr}, {"roles", {"clerk"}}})), "",
          "", {{}, "token grants no access"});
}

// Fixes the order of the credentials: authorization first, then the key, then the certificate
// name. The first one presented decides, and if it fails no later one is tried.
TEST_F(AuthTest, ApiKeysAndCertificates) {
    Authenticator auth(options);
    std::string good = "Bearer " + issuer.token("rsa", claims());
    std::string wrongKey = apiKey;
    // Picks a letter that differs from the last one in either case, so the wrong key can never
    // equal the right one by chance.
    wrongKey.back() = wrongKey.back() == 'A' ? 'B' : 'A';
    check(auth, "right key", "", apiKey, "", {Caller::Kind::kApiKey, "", "payroll"});
    check(auth, "wrong key", "", wrongKey, "", {{}, "invalid API key"});
    // With the shortened key below, this shows that the whole text is compared: neither extra
    // characters in front nor a missing last one is tolerated.
    check(auth, "key with a prefix", "", "x" + apiKey, "", {{}, "invalid API key"});
    check(auth, "key cut short", "", apiKey.substr(0, apiKey.size() - 1), "",
          {{}, "invalid API key"});
    check(auth, "certificate CN", "", "", "hr-portal.example",
          {Caller::Kind::kCertificate, "", "hr-portal.example"});
    check(auth, "a wrong key is not saved by a certificate", "", wrongKey, "hr-portal.example",
          {{}, "invalid API key"});
    check(auth, "a bad token is not saved by a good key", "Bearer x.y.z", apiKey, "",
          {{}, "malformed token"});
    check(auth, "a good token goes before a key", good, apiKey, "",
          {Caller::Kind::kEmployee, "", "ana.perez", "E100"});

    // With only a keys file set, the other two kinds are off. A good token is refused as a kind,
    // and a certificate name counts as if nothing had been presented.
    AuthOptions keysOnly;
    keysOnly.apiKeysFile = dir / "keys";
    Authenticator narrow(keysOnly);
    check(narrow, "tokens without JWT options", good, "", "",
          {{}, "bearer tokens are not accepted"});
    check(narrow, "a CN without --client-ca", "", "", "hr-portal.example",
          {{}, "missing credentials"});
    AuthOptions tokensOnly = options;
    tokensOnly.apiKeysFile.clear();
    check(Authenticator(tokensOnly), "keys without a keys file", "", apiKey, "",
          {{}, "API keys are not accepted"});

    AuthOptions open;
    // With noAuth and no credentials at all, the call still yields a caller, of a kind of its own
    // and named "anonymous".
    open.noAuth = true;
    check(Authenticator(open), "--no-auth", "", "", "", {Caller::Kind::kOpen, "", "anonymous"});
}

TEST_F(AuthTest, WhoSeesWhat) {
    // The fields are kind, name, employee and loan. An empty loan, as here, leaves an employee all
    // of their own loans, while the link below is held to P-7.
    Caller employee{Caller::Kind::kEmployee, "ana", "E100", ""};
    Caller link{Caller::Kind::kLink, "E100", "E100", "P-7"};
    Caller clerk{Caller::Kind::kClerk, "luis", "", ""};
    EXPECT_TRUE(employee.sees("E100", "P-7"));
    EXPECT_TRUE(employee.sees("E100", "P-8"));
    // "E100" is a prefix of "E1000" and "E10" a prefix of "E100", so these two lines fail if
    // employees are compared by prefix in either direction.
    EXPECT_FALSE(employee.sees("E1000", "P-7"));
    EXPECT_FALSE(employee.sees("E10", "P-7"));
    EXPECT_FALSE(employee.seesAll());
    EXPECT_FALSE(employee.makesLinks());
    EXPECT_TRUE(link.sees("E100", "P-7"));
    EXPECT_FALSE(link.sees("E100", "P-8"));
    // Loan numbers are compared exactly; the trailing blank makes this another loan.
    EXPECT_FALSE(link.sees("E100", "P-7 "));
    EXPECT_FALSE(link.sees("E101", "P-7"));
    EXPECT_FALSE(link.makesLinks());
    // A clerk has neither employee nor loan, and access comes from the kind alone.
    EXPECT_TRUE(clerk.sees("E101", "anything"));
    EXPECT_TRUE(clerk.makesLinks());
}

TEST_F(AuthTest, SelfServiceLinks) {
    Authenticator auth(options);
    // The slash, quotes and non-ASCII letter must come back unchanged from verifyLink, while the
    // token itself holds no character that needs escaping in a link.
    Link link = auth.makeLink("E100", "P/7 \"ñ\"", kNow);
    EXPECT_EQ(link.expires, kNow + 900s);
    EXPECT_EQ(link.token.find_first_of("+/=%"), std::string::npos) << link.token;

    // One second before the expiry the link still works, and at the expiry itself it no longer
    // does: it is valid while now is less than expires.
    auto good = auth.verifyLink(link.token, kNow + 899s);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->employee, "E100");
    EXPECT_EQ(good->loan, "P/7 \"ñ\"");
    EXPECT_EQ(good->expires, link.expires);
    Caller caller = linkCaller(*good);
    EXPECT_TRUE(caller.sees("E100", "P/7 \"ñ\""));
    EXPECT_FALSE(caller.sees("E100", "P/8"));  // on another loan
    EXPECT_EQ(caller.name, "E100");

    EXPECT_FALSE(auth.verifyLink(link.token, kNow + 900s)) << "expired at its expiry";
    EXPECT_FALSE(auth.verifyLink(link.token, kNow + 3600s)) << "expired";

    // Where one field ends and the next begins is part of what is signed.
    Link a = auth.makeLink("E1", "23", kNow);
    // Joined without a boundary, "E1" + "23" and "E12" + "3" are both "E123"; a token built that
    // way could be read as either employee.
    Link b = auth.makeLink("E12", "3", kNow);
    EXPECT_NE(a.token, b.token);
    EXPECT_EQ(auth.verifyLink(b.token, kNow)->employee, "E12");

    // Forged: the same link made with another key.
    TempDir other;
    // The other key has the same length and differs only in the case of its letter, so nothing but
    // the key's content separates the two authenticators.
    writeAll(other / "link.key", std::string(32, 'K'));
    AuthOptions otherOptions;
    otherOptions.linkKeyFile = other / "link.key";
    Authenticator forger(otherOptions);
    EXPECT_FALSE(auth.verifyLink(forger.makeLink("E100", "P/7 \"ñ\"", kNow).token, kNow));

    // Changed: each byte of the token flipped, the expiry pushed a year ahead, the loan swapped.
    std::string bytes = *base64urlDecode(link.token);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::string changed = bytes;
        // Flips the lowest bit of one byte and encodes the result again, so the text is
        // well-formed base64url and the refusal comes from the changed bytes.
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_FALSE(auth.verifyLink(base64urlEncode(changed), kNow)) << "byte " << i;
    }
    std::string later = bytes;
    later[5] = static_cast<char>(later[5] + 1);  // + 2^24 s, some half a year
    // Checked 1000 s after kNow, past the true expiry at 900 s, so the token could pass only if
    // the altered expiry were believed.
    EXPECT_FALSE(auth.verifyLink(base64urlEncode(later), kNow + 1000s));
    std::string other7 = *base64urlDecode(auth.makeLink("E100", "P-8", kNow).token);
    // Keeps the body of the first link and takes the last 32 bytes, the signature, from a link for
    // another loan. Both come from the right key, but the signature belongs to other content.
    std::string swapped = bytes.substr(0, bytes.size() - 32) + other7.substr(other7.size() - 32);
    EXPECT_FALSE(auth.verifyLink(base64urlEncode(swapped), kNow));

    for (std::string bad : {std::string(), std::string("abc"), link.token + "A", link.token + "=",
                            link.token.substr(1), std::string(5000, 'A')}) {
        EXPECT_FALSE(auth.verifyLink(bad, kNow)) << bad.substr(0, 40);
    }

    // Without a link key the object still serves other credentials: verifying fails quietly for
    // any token, while making a link is a caller's mistake and throws.
    AuthOptions noKey;
    noKey.apiKeysFile = dir / "keys";
    Authenticator withoutKey(noKey);
    EXPECT_FALSE(withoutKey.makesLinks());
    EXPECT_FALSE(withoutKey.verifyLink(link.token, kNow));
    EXPECT_THROW((void)withoutKey.makeLink("E100", "P-7", kNow), std::logic_error);

    options.linkTtl = 60s;
    // Needs a new Authenticator: auth was built while the lifetime was still the default of 900 s.
    EXPECT_EQ(Authenticator(options).makeLink("E100", "P-7", kNow).expires, kNow + 60s);
}

TEST_F(AuthTest, ConfigurationErrorsNameTheFileAndTheFault) {
    // Expects the constructor to throw AuthConfigError with every listed part in its message. An
    // exception of another type is not caught here and fails the test.
    auto fails = [&](const std::string& label, AuthOptions o, std::vector<std::string> parts) {
        SCOPED_TRACE(label);
        try {
            Authenticator auth(o);
            ADD_FAILURE() << "accepted";
        } catch (const AuthConfigError& e) {
            for (const auto& part : parts) {
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
            }
        }
    };
    auto jwks = [&](const json& keys) {
        // The counter outlives each call and gives every key set its own file, so options returned
        // earlier still point at their own content.
        static int n = 0;
        std::filesystem::path p = dir.path() / ("jwks" + std::to_string(++n) + ".json");
        // A JSON string is written as its bare text, which allows a file that is not valid JSON;
        // dump() would put quotes around it. Other values are dumped.
        writeAll(p, keys.is_string() ? keys.get<std::string>() : keys.dump());
        AuthOptions o = options;
        o.jwtKeysFile = p;
        return o;
    };
    json rsa = JwtIssuer::jwk("rsa", issuer.key("rsa"));
    json ec = JwtIssuer::jwk("ec", issuer.key("ec"));

    AuthOptions o = options;
    o.apiKeysFile = dir / "missing";
    fails("unreadable keys file", o, {"--api-keys", "missing", "cannot be read"});
    // A name with a hash of four hex digits instead of 64. The expected "badkeys:1" shows that the
    // message gives the line, counted from one.
    writeAll(dir / "badkeys", "payroll 00ff\n");
    o.apiKeysFile = dir / "badkeys";
    fails("malformed keys line", o, {"badkeys:1", "NAME SHA256HEX"});
    writeAll(dir / "short.key", std::string(31, 'k'));
    // Starts again from the good options so that the keys file fault of the case before cannot be
    // the one reported.
    o = options;
    o.linkKeyFile = dir / "short.key";
    fails("short link key", o, {"--link-key", "short.key", "31 bytes", "32"});
    o.linkKeyFile = dir / "missing.key";
    fails("unreadable link key", o, {"--link-key", "missing.key"});
    o = options;
    // The JWT options go together: with issuer and keys file set but no audience, construction
    // fails and names the missing option.
    o.jwtAudience.clear();
    fails("JWT options in part", o, {"--jwt-audience"});
    o = options;
    o.jwtKeysFile = dir / "nope.json";
    fails("unreadable JWKS", o, {"--jwt-keys", "nope.json", "cannot be read"});

    fails("JWKS not JSON", jwks(json("{\"keys\":[")), {"--jwt-keys", "not a JSON object"});
    fails("JWKS without keys", jwks(json::object({{"key", json::array()}})), {"\"keys\""});
    // The only key is marked for encryption and skipped, so the complaint is about an empty set
    // and not about its missing kid.
    fails("JWKS with no signing key", jwks({{"keys", {json{{"kty", "RSA"}, {"use", "enc"}}}}}),
          {"no signing key"});
    fails("symmetric key",
          jwks({{"keys", {json{{"kty", "oct"}, {"kid", "s"}, {"k", "c2VjcmV0"}}}}}),
          {"key \"s\"", "oct", "not accepted"});
    // Without a kid the message can only give the key's place in the array, counted from one.
    fails("key without kid", jwks({{"keys", {json{{"kty", "RSA"}}}}}), {"key 1", "kid"});
    json dup = {{"keys", {rsa, rsa}}};
    fails("duplicate kid", jwks(dup), {"key \"rsa\"", "second key"});
    json ecRs = ec;
    ecRs["alg"] = "RS256";
    fails("EC key marked RS256", jwks({{"keys", {ecRs}}}), {"key \"ec\"", "RS256", "ES256"});
    json offCurve = ec;
    // y becomes 1 in the full 32 bytes, so its length is right and the fault shows only when x and
    // y are checked as a point on the curve.
    offCurve["y"] = b64(std::string(31, '\0') + "\x01");
    fails("EC point off the curve", jwks({{"keys", {offCurve}}}), {"key \"ec\"", "EC public key"});
    json p384 = ec;
    p384["crv"] = "P-384";
    fails("EC key on P-384", jwks({{"keys", {p384}}}), {"key \"ec\"", "P-256"});
    json badN = rsa;
    badN["n"] = "not base64!";
    fails("RSA modulus not base64url", jwks({{"keys", {badN}}}), {"key \"rsa\"", "\"n\""});
    // Made afresh because the issuer's own RSA key is accepted. The key is well-formed, and its
    // size of 1024 bits alone is refused.
    testing::Pkey small(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
    fails("RSA key of 1024 bits", jwks({{"keys", {JwtIssuer::jwk("small", small.get())}}}),
          {"key \"small\"", "1024 bits"});

    // An encryption key beside the signing keys is left out, not an error.
    json enc = {{"kty", "RSA"}, {"kid", "enc"}, {"use", "enc"}, {"n", "AQAB"}, {"e", "AQAB"}};
    EXPECT_NO_THROW(Authenticator(jwks({{"keys", {rsa, enc}}})));
    // Three keys go in and two are kept: rsa and ec.
    EXPECT_EQ(JwtKeys::parse(json{{"keys", {rsa, enc, ec}}}.dump(), "t").size(), 2u);
}

TEST_F(AuthTest, KeyAddStoresOnlyTheHashInAPrivateFile) {
    std::filesystem::path keys = dir / "keys";
    struct stat st {};
    ASSERT_EQ(stat(keys.c_str(), &st), 0);
    // The mask drops the file type bits; 0600 lets only the owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = readAll(keys);
    EXPECT_EQ(text.find(apiKey), std::string::npos) << "the key itself is never stored";
    EXPECT_EQ(text.rfind("payroll ", 0), 0u) << text;
    // One line: the name and a blank, 64 hex digits of the SHA-256 hash, and a line end. The exact
    // size leaves no room for anything else.
    EXPECT_EQ(text.size(), std::string("payroll ").size() + 64 + 1) << text;

    std::string second = addApiKey("hr-portal", keys);
    EXPECT_NE(second, apiKey);
    EXPECT_GE(second.size(), 40u);
    // Built after the second key was added, so it reads both lines; the first key must still work
    // after the file was rewritten.
    Authenticator auth(options);
    check(auth, "first key", "", apiKey, "", {Caller::Kind::kApiKey, "", "payroll"});
    check(auth, "second key", "", second, "", {Caller::Kind::kApiKey, "", "hr-portal"});

    std::string before = readAll(keys);
    // A name already present, one with a blank, which would split the line in the wrong place, and
    // an empty one. Each is refused before the file changes, as the comparison below shows.
    EXPECT_THROW(addApiKey("payroll", keys), AuthConfigError);
    EXPECT_THROW(addApiKey("pay roll", keys), AuthConfigError);
    EXPECT_THROW(addApiKey("", keys), AuthConfigError);
    EXPECT_EQ(readAll(keys), before) << "a refused key leaves the file as it was";
    // Repeats the duplicate to read its message. A call that did not throw would pass here
    // unnoticed, but the EXPECT_THROW above covers that.
    try {
        addApiKey("payroll", keys);
    } catch (const AuthConfigError& e) {
        EXPECT_NE(std::string(e.what()).find("\"payroll\" already has a key"), std::string::npos)
            << e.what();
    }

    // A file that the service would refuse is not extended.
    writeAll(dir / "broken", "payroll\n");
    EXPECT_THROW(addApiKey("other", dir / "broken"), AuthConfigError);
    EXPECT_EQ(readAll(dir / "broken"), "payroll\n");
    // No temporary is left beside the file.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // A temporary would stand in the same directory under a name starting with ".keys";
        // finding one means that an add, refused or not, did not tidy up.
        EXPECT_NE(entry.path().filename().string().rfind(".keys", 0), 0u) << entry.path();
    }
}

TEST_F(AuthTest, KeysAddedAtTheSameTimeAreAllKept) {
    // Administrators (or a provisioning script) adding keys at once: none may be lost.
    std::filesystem::path keys = dir / "many";
    std::vector<std::thread> adders;
    // Sized before the threads start, so each one writes its own element and the vector never
    // moves under them.
    std::vector<std::string> made(16);
    for (std::size_t i = 0; i < made.size(); ++i) {
        // i is captured by value because the loop goes on changing it while the threads run; made
        // and keys are shared by reference and outlive the joins.
        adders.emplace_back([&, i] { made[i] = addApiKey("caller" + std::to_string(i), keys); });
    }
    // All threads must be done before made is read and before the Authenticator loads the file.
    for (auto& t : adders) t.join();
    AuthOptions o;
    o.apiKeysFile = keys;
    Authenticator auth(o);
    for (std::size_t i = 0; i < made.size(); ++i) {
        // An add that overwrote another's line would show here as "invalid API key" for the lost
        // one, and a mixed-up line as a wrong caller name.
        check(auth, "key " + std::to_string(i), "", made[i], "",
              {Caller::Kind::kApiKey, "", "caller" + std::to_string(i)});
    }
}

}  // namespace
}  // namespace kolva::server
