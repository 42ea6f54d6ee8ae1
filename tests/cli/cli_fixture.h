// The kolva program run as a user runs it, in a folder of its own: the fixture of the tests of the
// real binary.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/database.h"
#include "support/files.h"
#include "support/test_db.h"

namespace kolva::test {

namespace fs = std::filesystem;

// What one run of the program did.
struct Outcome {
    int status = -1;
    std::string out, err;
    std::vector<std::string> errLines() const {
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// A fresh folder per test, the demo database in it once initDemo() ran.
class CliTest : public testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kolva-cli-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        db_ = (dir_ / "demo.sqlite").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // `env` is put before the program, e.g. "env -u DISPLAY".
    Outcome kolva(const std::vector<std::string>& args, const std::string& env = {}) const {
        std::string cmd =
            "cd " + shellQuote(dir_.string()) + " && " + env + " " + shellQuote(KOLVA_BINARY);
        for (const std::string& a : args) cmd += " " + shellQuote(a);
        const fs::path out = dir_ / ".out", err = dir_ / ".err";
        cmd += " >" + shellQuote(out.string()) + " 2>" + shellQuote(err.string()) + " </dev/null";
        Outcome r;
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = readFile(out);
        r.err = readFile(err);
        fs::remove(out);
        fs::remove(err);
        return r;
    }

    void initDemo() {
        const Outcome r = kolva({"init", "--demo", "--db", db_});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Runs SQL on the demo database as another program would.
    void sql(const std::string& statement) {
        auto db = kolva::host::openDatabase(db_);
        ASSERT_TRUE(db.ok()) << db.status().toString();
        KOLVA_ASSERT_OK(kolva::test::exec(*db.value(), statement));
    }

    std::vector<std::pair<std::string, std::string>> demoLoans() const {
        const Outcome r = kolva({"loans", "--db", db_});
        std::vector<std::pair<std::string, std::string>> loans;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            const auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
            loans.emplace_back(line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1));
        }
        return loans;
    }

    std::string path(std::string_view name) const { return (dir_ / name).string(); }

    fs::path dir_;
    std::string db_;
};

}  // namespace kolva::test
