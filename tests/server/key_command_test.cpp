// `kolva serve key add` and `kolva-server key add` as an administrator runs them.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/auth.h"

namespace {

namespace fs = std::filesystem;

// Runs the two command-line programs through the shell and checks their exit status, both output
// streams and the key file they write. Each test gets its own temporary directory, where the
// output of a run is captured, read back and deleted. The steps of the test build on one key file:
// two adds fill it, an in-process Authenticator must accept both printed keys, and a refused add
// must leave it as it was.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string sha256Hex(const std::string& text) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_sha256(), nullptr);
    std::string out;
    // Two hex digits and the terminating NUL; %02x keeps a leading zero, so byte 7 is written 07.
    char buf[3];
    for (unsigned char c : d) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

struct Outcome {
    // Stays -1 when the command did not exit by itself, for example when a signal killed it.
    int status = -1;
    std::string out, err;
};

class KeyCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the template has to be a writable string and is
        // read back afterwards.
        std::string templ = (fs::temp_directory_path() / "kolva-keycmd-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(templ.data()));
        dir = templ;
        // Only a path: the first add has to create the file.
        keys = dir / "api-keys";
    }
    void TearDown() override { fs::remove_all(dir); }

    Outcome run(const std::string& command) {
        std::string line = command + " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
        int raw = std::system(line.c_str());
        Outcome r;
        // std::system returns a wait status, not the exit code, which has to be unpacked.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = readAll(dir / "out");
        r.err = readAll(dir / "err");
        fs::remove(dir / "out");
        fs::remove(dir / "err");
        return r;
    }

    fs::path dir, keys;
};

TEST_F(KeyCommand, PrintsTheKeyOnceAndStoresItsHash) {
    Outcome first =
        run(std::string(KOLVA_SERVER_BINARY) + " key add payroll --keys " + keys.string());
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_FALSE(first.out.empty());
    // The first newline is also the last character, so nothing but the key is printed.
    EXPECT_EQ(first.out.find('\n'), first.out.size() - 1) << "one line: the key";
    const std::string key = first.out.substr(0, first.out.size() - 1);
    EXPECT_GE(key.size(), 40u);
    EXPECT_NE(first.err.find("payroll"), std::string::npos) << first.err;
    EXPECT_EQ(first.err.find(key), std::string::npos) << "the key only on standard output";

    // The whole file is compared: one line of name, space and hash, with the key itself nowhere in
    // it.
    EXPECT_EQ(readAll(keys), "payroll " + sha256Hex(key) + "\n");
    struct stat st {};
    ASSERT_EQ(stat(keys.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The same through `kolva serve`, which hands over to kolva-server.
    Outcome second =
        run(std::string(KOLVA_BINARY) + " serve key add hr-portal --keys " + keys.string());
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string key2 = second.out.substr(0, second.out.find('\n'));
    EXPECT_NE(key2, key);

    kolva::server::AuthOptions options;
    options.apiKeysFile = keys;
    kolva::server::Authenticator auth(options);
    auto now = std::chrono::system_clock::now();
    for (auto [k, name] : {std::pair{key, "payroll"}, std::pair{key2, "hr-portal"}}) {
        auto got = auth.authenticate("", k, "", now);
        ASSERT_TRUE(std::holds_alternative<kolva::server::Caller>(got)) << name;
        EXPECT_EQ(std::get<kolva::server::Caller>(got).name, name);
    }

    const std::string before = readAll(keys);
    Outcome dup =
        run(std::string(KOLVA_SERVER_BINARY) + " key add payroll --keys " + keys.string());
    // A refused add exits with 1, a wrong command line, as below, with 2.
    EXPECT_EQ(dup.status, 1);
    EXPECT_TRUE(dup.out.empty()) << dup.out;
    EXPECT_NE(dup.err.find("kolva: error: "), std::string::npos) << dup.err;
    EXPECT_NE(dup.err.find("\"payroll\" already has a key"), std::string::npos) << dup.err;
    EXPECT_EQ(readAll(keys), before);

    Outcome usage = run(std::string(KOLVA_SERVER_BINARY) + " key add payroll");
    EXPECT_EQ(usage.status, 2) << usage.err;
    EXPECT_NE(usage.err.find("--keys"), std::string::npos) << usage.err;
}

}  // namespace
