// The parts of the service that need no server: the request-target parser (a table of targets
// and what they give) and the OpenAPI description against the routes the server answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/server.h"
#include "server/target.h"

namespace kolva::server {
namespace {

// Feeds literal request targets to parseTarget and compares the decoded segments and query pairs,
// or the code and wording of the refusal, with tables of expected results. A round trip through
// percentEncode and percentDecode checks that decoding undoes encoding. The last test reduces the
// kOpenApi document and routeTable() to sets of method and path pairs and requires them to be
// equal, so a route added on one side alone fails. The tests share no state and can run in any
// order.
TEST(Target, SplitsAndDecodesOnce) {
    struct Case {
        const char* target;
        std::vector<std::string> segments;
        std::vector<std::pair<std::string, std::string>> query;
        const char* why;
    };
    // Splitting comes before decoding: "/a%2Fb/c" is cut at its one literal slash into "a%2Fb" and
    // "c", and only then does %2F become a slash. Decoding first would give three segments.
    const Case cases[] = {
        {"/v1/loans", {"v1", "loans"}, {}, "plain"},
        {"/", {""}, {}, "the root"},
        {"/v1/", {"v1", ""}, {}, "a trailing slash keeps an empty last segment"},
        {"/a%2Fb/c", {"a/b", "c"}, {}, "an escaped slash is part of the segment"},
        {"/a%252F", {"a%2F"}, {}, "decoded once, not twice"},
        {"/%C3%B1%22'", {"\xC3\xB1\"'"}, {}, "UTF-8 and quotes"},
        {"/a+b", {"a+b"}, {}, "a plus in the path stays a plus"},
        {"/x?a=1&b=two+words&c=%26",
         {"x"},
         {{"a", "1"}, {"b", "two words"}, {"c", "&"}},
         "query values decoded, plus is a space"},
        {"/x?flag&&=v", {"x"}, {{"flag", ""}, {"", "v"}}, "empty pairs skipped"},
        {"/x?", {"x"}, {}, "an empty query"},
        {"/../etc", {"..", "etc"}, {}, "dot segments are plain segments, matched by no route"},
    };
    for (const Case& c : cases) {
        Result<Target> t = parseTarget(c.target);
        // value() is read only after this check; a refused target ends the test here, so later
        // rows are not tried.
        ASSERT_TRUE(t.ok()) << c.why << ": " << t.status().toString();
        EXPECT_EQ(t.value().segments, c.segments) << c.why;
        EXPECT_EQ(t.value().query, c.query) << c.why;
    }
}

TEST(Target, RefusesWhatCannotBeRead) {
    struct Case {
        const char* target;
        const char* named;  // what the message must name
    };
    const Case cases[] = {
        {"", "does not start"},
        {"v1/loans", "does not start"},
        {"http://h/v1", "does not start"},
        {"/a%2", "hexadecimal"},
        {"/a%zz", "hexadecimal"},
        {"/a%00b", "NUL"},
        {"/x?limit=1&limit=2", "\"limit\" is given twice"},
        {"/x?cursor=%G0", "\"cursor\""},
        {"/a b", "space"},
        {"/a\tb", "control"},
        {"/a\x7f", "control"},
    };
    for (const Case& c : cases) {
        Result<Target> t = parseTarget(c.target);
        ASSERT_FALSE(t.ok()) << c.target;
        EXPECT_EQ(t.status().code(), StatusCode::kUsage) << c.target;
        EXPECT_NE(t.status().message().find(c.named), std::string::npos)
            << c.target << ": " << t.status().message();
    }
    // A raw NUL byte, which no escape gave.
    Result<Target> nul = parseTarget(std::string_view("/a\0b", 4));
    // The explicit length 4 keeps the NUL and the "b" in the view; from the bare literal the
    // target would be just "/a".
    ASSERT_FALSE(nul.ok());
    EXPECT_NE(nul.status().message().find("control"), std::string::npos);
    // A huge target makes a short message.
    Result<Target> t = parseTarget("/" + std::string(100000, 'a') + "%");
    ASSERT_FALSE(t.ok());
    // The target is 100,002 bytes long, so a message that quoted it whole would fail here.
    EXPECT_LT(t.status().message().size(), 300u);
}

TEST(Target, EncodeThenDecodeGivesTheText) {
    const std::string texts[] = {"A/1 \"q' \xC3\xB1", "%2F", "+ &=?#", "plain-._~"};
    for (const std::string& text : texts) {
        Result<std::string> back = percentDecode(percentEncode(text), false);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back.value(), text);
        // "%" is not in this list because the encoded text uses it for its own escapes.
        EXPECT_EQ(percentEncode(text).find_first_of("/?#&+ \"'"), std::string::npos);
    }
}

// The OpenAPI paths and methods are exactly the routes of the server's table.
TEST(OpenApi, DescribesEveryRouteAndNoOther) {
    const nlohmann::json doc = nlohmann::json::parse(kOpenApi);
    EXPECT_EQ(doc.at("openapi"), "3.1.0");
    std::set<std::pair<std::string, std::string>> described, served;
    for (const auto& [path, ops] : doc.at("paths").items()) {
        for (const auto& [method, op] : ops.items()) {
            // The document's keys are lower-case methods, so "get" becomes "GET" to match the
            // route table.
            std::string upper = method;
            std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
            described.emplace(upper, path);
            // Every path parameter of the pattern is declared.
            for (std::size_t open = path.find('{'); open != std::string::npos;
                 open = path.find('{', open + 1)) {
                // For "/a/{id}/b" the brace opens at 3 and closes at 6, so two characters from
                // position 4 give "id".
                const std::string name = path.substr(open + 1, path.find('}', open) - open - 1);
                bool declared = false;
                // An operation without "parameters" gives an empty array, so a missing declaration
                // is reported by the check below instead of thrown.
                for (const auto& p : op.value("parameters", nlohmann::json::array())) {
                    declared |= p.at("in") == "path" && p.at("name") == name;
                }
                EXPECT_TRUE(declared) << method << " " << path << " lacks {" << name << "}";
            }
        }
    }
    for (const RouteInfo& r : routeTable()) served.emplace(r.method, r.pattern);
    EXPECT_EQ(described, served);
}

}  // namespace
}  // namespace kolva::server
