// Who sees what, end to end: a real `kolva serve` on loopback with bearer JWTs of an issuer made
// here, API keys and links, asked by curl.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "server/auth.h"
#include "server/jwt_issuer.h"

namespace {

namespace fs = std::filesystem;
using kolva::server::testing::b64;
using kolva::server::testing::b64j;
using kolva::server::testing::JwtIssuer;
using nlohmann::json;

// Runs the real program as a child process for each test, sends it requests with curl and checks
// status, headers and body for different callers. WhoSees prepares a temporary folder with a demo
// database and key files, then starts a ServeProcess, whose reader thread finds the port and
// gathers the log. Tokens come from claims() and the issuer, and ask() turns one request into a
// Reply. The key files must exist before the server starts, and the server must be gone before the
// folder is removed. kAsOf pins the date where an answer would otherwise depend on the day of the
// run.
const char* const kAsOf = "2025-06-30";

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int shell(const std::string& command) {
    // std::system returns a wait status, not the exit code: on Linux, exit code 3 comes back as
    // 768. A command ended by a signal gives -1, which no caller can take for success.
    int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// `kolva serve ARGS --listen 127.0.0.1:0`, its standard error kept; the port from its
// "listening on http://…" line.
class ServeProcess {
  public:
    // Returns once the port is known, the child's output has ended, or 30 seconds have passed. In
    // the last two cases the port can still be 0, which SetUp checks.
    explicit ServeProcess(std::vector<std::string> args) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // Descriptor 2 now holds the pipe's write end, so both original descriptors can be
            // closed below.
            dup2(fds[1], 2);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            close(fds[0]);
            close(fds[1]);
            std::vector<std::string> all = {KOLVA_BINARY,  "serve",           "--listen",
                                            "127.0.0.1:0", "--drain-seconds", "0"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            // The pointers lead into the strings of `all`, which must not be changed or destroyed
            // before execv.
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(KOLVA_BINARY, argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and buffered output
            // copied from the parent; the pipe then closes, so the constructor wakes without
            // waiting out its 30 seconds.
            _exit(127);
        }
        // While the parent held this write end, the reader would never see end of file and the
        // destructor's join would hang.
        close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] { read(); });
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(30), [this] { return port_ != 0 || ended_; });
    }
    // The order matters: the child's end closes the pipe, which ends the reader's loop, and only
    // after the join is the descriptor free to close.
    ~ServeProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    std::string log() {
        // Copies under the lock, since the reader may be appending at the same moment.
        std::lock_guard lock(mutex_);
        return log_;
    }

  private:
    void read() {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            std::lock_guard lock(mutex_);
            log_.append(buf, static_cast<std::size_t>(n));
            // Searches the whole log, not just the new bytes, because the line may arrive split
            // over several reads.
            auto at = log_.find("listening on http://");
            if (port_ == 0 && at != std::string::npos) {
                auto end = log_.find_first_of(" \n", at + 20);
                if (end != std::string::npos) {
                    std::string addr = log_.substr(at + 20, end - at - 20);
                    port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
                    cv_.notify_all();
                }
            }
        }
        std::lock_guard lock(mutex_);
        // Set also when the child dies before listening, so that the constructor's wait ends
        // early.
        ended_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string log_;
    int port_ = 0;
    bool ended_ = false;
};

struct Reply {
    int status = 0;
    std::string headers;
    std::string body;
};

class WhoSees : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the real name over the X characters, so it needs a string it can change.
        std::string templ = (fs::temp_directory_path() / "kolva-whosees-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(templ.data()));
        dir = templ;
        db = (dir / "demo.sqlite").string();
        ASSERT_EQ(shell(std::string(KOLVA_BINARY) + " init --demo --db " + db + " >/dev/null"), 0);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the server starts.
        std::ofstream(dir / "jwks.json") << issuer.jwks().dump();
        std::ofstream(dir / "link.key") << std::string(40, 'L');
        apiKey = kolva::server::addApiKey("nomina", dir / "keys");
        server = std::make_unique<ServeProcess>(std::vector<std::string>{
            "--db", db, "--jwt-issuer", "https://portal.example", "--jwt-audience", "kolva",
            "--jwt-keys", (dir / "jwks.json").string(), "--api-keys", (dir / "keys").string(),
            "--link-key", (dir / "link.key").string()});
        ASSERT_NE(server->port(), 0) << server->log();
    }
    void TearDown() override {
        server.reset();
        fs::remove_all(dir);
    }

    // Default claims for a token valid from five seconds ago until 300 seconds ahead. Entries of
    // `extra` are assigned last and so replace defaults: {"aud", "other"} takes the place of
    // "kolva".
    json claims(json extra) const {
        const auto now = std::chrono::system_clock::now();
        auto at = [&](std::chrono::seconds d) {
            return std::chrono::duration_cast<std::chrono::seconds>((now + d).time_since_epoch())
                .count();
        };
        json c = {{"iss", "https://portal.example"},
                  {"aud", "kolva"},
                  {"exp", at(std::chrono::seconds(300))},
                  {"iat", at(std::chrono::seconds(-5))}};
        for (auto& [k, v] : extra.items()) c[k] = v;
        return c;
    }
    std::string bearer(const std::string& kid, json extra) const {
        return "Authorization: Bearer " + issuer.token(kid, claims(std::move(extra)));
    }

    // The header and path go between single quotes in a shell command, so neither may contain one.
    // Each call reuses the same two files, so calls must not overlap. An empty header sends no
    // credentials.
    Reply ask(const std::string& header, const std::string& path, const char* method = "GET") {
        const fs::path body = dir / "body", head = dir / "head";
        std::string cmd = "curl -s -X " + std::string(method) + " -D '" + head.string() + "' -o '" +
                          body.string() + "' -w '%{http_code}' ";
        if (!header.empty()) cmd += "-H '" + header + "' ";
        cmd += "'http://127.0.0.1:" + std::to_string(server->port()) + path + "'";
        Reply r;
        FILE* p = popen(cmd.c_str(), "r");
        char code[8] = {};
        if (p != nullptr) {
            // The body goes to a file, so standard output holds only the three-digit code; if
            // nothing can be read, the status becomes 0.
            if (fgets(code, sizeof code, p) == nullptr) code[0] = '\0';
            pclose(p);
        }
        r.status = std::atoi(code);
        r.headers = readAll(head);
        r.body = readAll(body);
        return r;
    }

    // `what` may carry a query: "10203040", "L-23-001" and "links" give
    // "/v1/employees/10203040/loans/L-23-001/links".
    static std::string loan(const std::string& e, const std::string& n, const std::string& what) {
        return "/v1/employees/" + e + "/loans/" + n + "/" + what;
    }

    fs::path dir;
    std::string db;
    // Its keys fill jwks.json and also sign the tokens, which is how the server can verify them.
    JwtIssuer issuer;
    std::string apiKey;
    std::unique_ptr<ServeProcess> server;
};

TEST_F(WhoSees, EachCallerSeesWhatItMay) {
    const std::string employee = bearer("rsa", {{"sub", "ana.perez"}, {"employee", "10203040"}});
    const std::string clerk = bearer("ec", {{"sub", "luis.gomez"}, {"roles", {"clerk"}}});
    const std::string key = "X-API-Key: " + apiKey;
    const std::string own = loan("10203040", "L-23-001", "schedule?as_of=" + std::string(kAsOf));
    const std::string others = loan("52345678", "V-22-014", "schedule?as_of=" + std::string(kAsOf));
    const std::string none = loan("52345678", "NO-SUCH", "schedule?as_of=" + std::string(kAsOf));
    const std::string othersPdf = loan("52345678", "V-22-014", "statement.pdf");
    const std::string nonePdf = loan("52345678", "NO-SUCH", "statement.pdf");

    struct Row {
        const char* label;
        // A reference to one of the header strings above, which must outlive the rows.
        const std::string& header;
        std::string path;
        const char* method;
        int status;
    };
    // An employee asking for a link gets 403 on its own loan but 404 on another's, so the status
    // does not reveal that the other loan exists.
    const Row rows[] = {
        {"employee, own loan", employee, own, "GET", 200},
        {"employee, own statement", employee, loan("10203040", "C-25-010", "statement.pdf"), "GET",
         200},
        {"employee, another's loan", employee, others, "GET", 404},
        {"employee, another's statement", employee, othersPdf, "GET", 404},
        {"employee, a link for itself", employee, loan("10203040", "L-23-001", "links"), "POST",
         403},
        {"employee, a link for another", employee, loan("52345678", "V-22-014", "links"), "POST",
         404},
        {"clerk, another's loan", clerk, others, "GET", 200},
        {"clerk, a link", clerk, loan("52345678", "V-22-014", "links"), "POST", 201},
        {"clerk, no such loan", clerk, none, "GET", 404},
        {"key, another's loan", key, others, "GET", 200},
        {"key, a statement", key, othersPdf, "GET", 200},
    };
    for (const Row& row : rows) {
        Reply r = ask(row.header, row.path, row.method);
        EXPECT_EQ(r.status, row.status) << row.label << ": " << r.body.substr(0, 300);
    }

    // Another's loan answers exactly as a loan that does not exist.
    Reply hidden = ask(employee, others), missing = ask(clerk, none);
    EXPECT_EQ(hidden.status, 404);
    // The two requests name different loans, so equal bodies also mean that the answer does not
    // repeat the number asked for.
    EXPECT_EQ(hidden.body, missing.body);
    EXPECT_EQ(ask(employee, othersPdf).body, ask(clerk, nonePdf).body);
    EXPECT_EQ(ask(employee, loan("10203040", "NO-SUCH", "schedule")).body, hidden.body);

    // The list: an employee's own loans only, whatever it asks for.
    json mine = json::parse(ask(employee, "/v1/loans?limit=100").body);
    // Depends on the demo data: the rows above open L-23-001 and C-25-010 for this employee, and
    // there must be no third loan.
    ASSERT_EQ(mine["loans"].size(), 2u) << mine.dump();
    for (const auto& l : mine["loans"]) EXPECT_EQ(l["employee"], "10203040");
    // Asking for another employee's loans gives an empty list, not an error.
    EXPECT_TRUE(json::parse(ask(employee, "/v1/loans?employee=52345678").body)["loans"].empty());
    json all = json::parse(ask(clerk, "/v1/loans?limit=100").body);
    std::set<std::string> employees;
    for (const auto& l : all["loans"]) employees.insert(l["employee"].get<std::string>());
    EXPECT_GT(employees.size(), 2u) << all.dump();

    // A link shows its own loan and nothing else.
    json made = json::parse(ask(clerk, loan("10203040", "L-23-001", "links"), "POST").body);
    // ask() puts the address and port in front, so this must be a path starting with "/";
    // "/statement.pdf" is appended to it below.
    const std::string url = made["url"].get<std::string>();
    Reply page = ask("", url);
    EXPECT_EQ(page.status, 200) << page.body;
    // The page (tests/browser checks what it shows) is of that loan alone.
    EXPECT_NE(page.body.find("<span id=\"employee\">10203040</span>"), std::string::npos);
    EXPECT_NE(page.body.find("L-23-001"), std::string::npos);
    EXPECT_EQ(page.body.find("52345678"), std::string::npos);
    EXPECT_EQ(ask("", url + "/statement.pdf").status, 200);
}

TEST_F(WhoSees, TheCallersNameIsTheRunsUser) {
    // The statement a token's caller gets is the program's, with the token's subject as the user.
    const std::string employee = bearer("ed", {{"sub", "ana.perez"}, {"employee", "10203040"}});
    // The fixed date and time make this PDF comparable byte for byte with the ones printed below.
    Reply pdf = ask(employee, loan("10203040", "L-23-001",
                                   "statement.pdf?as_of=" + std::string(kAsOf) + "T10:00"));
    ASSERT_EQ(pdf.status, 200) << pdf.body;
    const fs::path want = dir / "want.pdf";
    ASSERT_EQ(shell(std::string(KOLVA_BINARY) + " print --db " + db +
                    " --employee 10203040 --loan L-23-001 --dest Disco --file " + want.string() +
                    " --as-of " + kAsOf + "T10:00 --user ana.perez >/dev/null"),
              0);
    // Compared inside EXPECT_TRUE so that a failure prints the message and not two whole PDFs.
    EXPECT_TRUE(pdf.body == readAll(want)) << "the PDF differs from kolva print --user ana.perez";
    // The user is on the statement: another user's is another PDF.
    const fs::path other = dir / "other.pdf";
    ASSERT_EQ(shell(std::string(KOLVA_BINARY) + " print --db " + db +
                    " --employee 10203040 --loan L-23-001 --dest Disco --file " + other.string() +
                    " --as-of " + kAsOf + "T10:00 --user luis.gomez >/dev/null"),
              0);
    EXPECT_FALSE(pdf.body == readAll(other));
}

TEST_F(WhoSees, RefusedTokensAre401WithoutTheToken) {
    const json good = claims({{"sub", "ana.perez"}, {"employee", "10203040"}});
    json expired = good;
    // "iat" is five seconds before now, so this expiry lies 125 seconds in the past, beyond a
    // small clock tolerance.
    expired["exp"] = good["iat"].get<long long>() - 120;
    json tampered = good;
    tampered["employee"] = "52345678";
    std::string real = issuer.token("rsa", good);
    // Keeps the header and the signature of the real token and swaps only the payload between the
    // first and last dots, so the signature no longer fits.
    std::string forged =
        real.substr(0, real.find('.') + 1) + b64j(tampered) + real.substr(real.rfind('.'));
    // Apart from the expired, wrong-audience and malformed entries, the registered claims are
    // good, so those tokens must be refused for their algorithm or signature.
    const std::vector<std::pair<const char*, std::string>> tokens = {
        {"alg none", b64j(json{{"alg", "none"}, {"kid", "rsa"}}) + "." + b64j(good) + "."},
        {"HS256 with the public key",
         JwtIssuer::hmacToken({{"alg", "HS256"}, {"kid", "rsa"}}, good, issuer.publicPem("rsa"))},
        {"expired", issuer.token("rsa", expired)},
        {"wrong audience", issuer.token("ec", claims({{"sub", "a"}, {"aud", "other"}}))},
        {"tampered payload", forged},
        {"not a token", "abc"},
    };
    const std::string path = loan("10203040", "L-23-001", "schedule");
    for (const auto& [label, token] : tokens) {
        Reply r = ask("Authorization: Bearer " + token, path);
        EXPECT_EQ(r.status, 401) << label << ": " << r.body;
        EXPECT_NE(r.headers.find("WWW-Authenticate: Bearer"), std::string::npos) << label;
        EXPECT_NE(r.headers.find("application/problem+json"), std::string::npos) << label;
        // "abc" has to be skipped: 3 - 10 wraps around as an unsigned number, and substr would
        // throw. For longer tokens the last ten characters are enough to recognise the token.
        if (token.size() > 10) {
            EXPECT_EQ(r.body.find(token.substr(token.size() - 10)), std::string::npos) << label;
        }
    }
    Reply none = ask("", path);
    EXPECT_EQ(none.status, 401);
    EXPECT_NE(none.headers.find("WWW-Authenticate: Bearer"), std::string::npos);
    // Log lines reach log() through the pipe and the reader thread, so the last ones need a moment
    // to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string log = server->log();
    for (const auto& [label, token] : tokens) {
        if (token.size() > 10) {
            EXPECT_EQ(log.find(token.substr(token.size() - 10)), std::string::npos)
                << label << " is in the log";
        }
    }
    // No request in this test sends the API key, so this covers what the server writes after
    // loading the key file.
    EXPECT_EQ(log.find(apiKey), std::string::npos);
}

}  // namespace
