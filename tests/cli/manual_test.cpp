// The manual page and the bash completion made at build time from kolva's own command-line
// definition: they name every option the program's help names, man renders the page cleanly,
// bash completes with them, and `cmake --install` puts both where man and bash look.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using kolva::test::CliTest;
using kolva::test::Outcome;
using kolva::test::readFile;
using kolva::test::shellQuote;

// An option counts only at the start or after a space or comma, so a "--" inside a word is passed
// over. Group 2 leaves that separator out of the name, and the set folds repeated mentions into
// one. The two help options are dropped, so the page need not name them.
std::set<std::string> optionNames(const std::string& help) {
    std::set<std::string> names;
    const std::regex option("(^|[ ,])(--[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
         it != std::sregex_iterator(); ++it) {
        names.insert((*it)[2]);
    }
    names.erase("--help");
    names.erase("--help-all");
    return names;
}

// Runs `command` in the shell; its standard output and error.
std::string shell(const fs::path& dir, const std::string& command) {
    // Each call overwrites the same file. The exit status is dropped, so callers judge by the
    // output, and the redirection covers only the last command if several are joined.
    const fs::path out = dir / "shell.out";
    std::system((command + " >" + shellQuote(out.string()) + " 2>&1").c_str());
    return readFile(out);
}

// What bash completes for the words of `line` (the last one being completed).
std::string complete(const fs::path& dir, const std::string& line) {
    // The script does by hand what bash does on Tab: it fills COMP_WORDS and COMP_CWORD, calls the
    // completion function and prints COMPREPLY, one entry per line. The line goes in unquoted so
    // that bash splits it: "kolva print --dest M" makes four words, and COMP_CWORD is 3.
    const fs::path script = dir / "complete.sh";
    kolva::test::writeFile(script, "source " + shellQuote(KOLVA_COMPLETION) + "\nCOMP_WORDS=(" +
                                       line +
                                       ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                       "_kolva\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
    const fs::path out = dir / "complete.out";
    std::system(("bash " + shellQuote(script.string()) + " >" + shellQuote(out.string()) + " 2>&1")
                    .c_str());
    return readFile(out);
}

TEST_F(CliTest, TheManualPageNamesEveryOptionOfTheHelp) {
    const std::string page = readFile(KOLVA_MAN_PAGE);
    ASSERT_FALSE(page.empty()) << KOLVA_MAN_PAGE;
    for (const char* sub : {"init", "loans", "schedule", "print", "batch"}) {
        SCOPED_TRACE(sub);
        const Outcome help = kolva({sub, "--help"});
        ASSERT_EQ(help.status, 0);
        const std::set<std::string> names = optionNames(help.out);
        // Without this, a help text that yields no names would skip the loop below and pass.
        EXPECT_GT(names.size(), 0u);
        EXPECT_NE(page.find(std::string(".SH \"kolva ") + sub + "\""), std::string::npos);
        for (const std::string& name : names) {
            // The page writes each hyphen as "\-", so "--dest" is looked up as "\-\-dest". The
            // closing \fR makes the whole name match, not just the start of a longer one.
            std::string roff;
            for (char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(page.find("\\fB" + roff + "\\fR"), std::string::npos) << name;
        }
    }
    EXPECT_NE(page.find("Impresora|Disco|MetaFile|Archivo"), std::string::npos);
    EXPECT_NE(page.find(".SH EXIT STATUS"), std::string::npos);
    if (std::system("command -v groff >/dev/null 2>&1") == 0) {
        // With -z groff prints no page and -ww turns on all its warnings, so whatever comes out is
        // a complaint.
        const Outcome rendered =
            kolva({}, "groff -man -Tutf8 -ww -z " + shellQuote(KOLVA_MAN_PAGE) + " 2>&1; true ");
        EXPECT_EQ(rendered.out + rendered.err.substr(0, 0), "") << "groff warns";
    }
}

TEST_F(CliTest, BashCompletesCommandsOptionsAndTheirValues) {
    if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
    struct Case {
        std::string line;
        std::string expected;  // one of the completions, on a line of its own
    } cases[] = {
        {"kolva sch", "schedule"},
        {"kolva print --de", "--dest"},
        {"kolva print --dest M", "MetaFile"},
        {"kolva schedule --format ''", "json"},
        {"kolva batch --sh", "--shard-count"},
        {"kolva print --on-sql-error c", "continue"},
    };
    for (const Case& c : cases) {
        const std::string got = complete(dir_, c.line);
        // The newlines on both sides demand a whole line, and the one put before the output lets
        // the first completion match too.
        EXPECT_NE(("\n" + got).find("\n" + c.expected + "\n"), std::string::npos)
            << c.line << " gave:\n"
            << got;
    }
    // With an empty COMPREPLY printf still prints one newline; an error message from the script
    // would also break this match.
    EXPECT_EQ(complete(dir_, "kolva print --dest X"), "\n") << "no destination starts with X";
}

TEST_F(CliTest, InstallPutsTheManualAndTheCompletionWhereManAndBashLook) {
    const fs::path prefix = dir_ / "prefix";
    // The exit status is not looked at; the comparisons below tell whether the install worked.
    shell(dir_, "cmake --install " + shellQuote(KOLVA_BUILD_DIR) + " --prefix " +
                    shellQuote(prefix.string()));
    EXPECT_EQ(readFile(prefix / "share/man/man1/kolva.1"), readFile(KOLVA_MAN_PAGE));
    EXPECT_EQ(readFile(prefix / "share/bash-completion/completions/kolva"),
              readFile(KOLVA_COMPLETION));
}

}  // namespace
