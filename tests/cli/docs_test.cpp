// What the documents tell a user to type: the README's synopsis names every option of every
// command, and the example of docs/page-images.md runs as written and makes the files it reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

namespace fs = std::filesystem;
using kolva::test::CliTest;
using kolva::test::Outcome;
using kolva::test::readFile;
using kolva::test::shellQuote;

// The first fenced block after `heading` in `text`.
std::string blockAfter(const std::string& text, const std::string& heading) {
    const std::size_t at = text.find(heading);
    if (at == std::string::npos) return {};
    const std::size_t open = text.find("```\n", at);
    if (open == std::string::npos) return {};
    // The search starts past the four characters of the opening fence. With no closing fence
    // `close` is npos, so the length below becomes huge and substr takes everything to the end of
    // the text.
    const std::size_t close = text.find("\n```", open + 4);
    return text.substr(open + 4, close - open - 4);
}

// The synopsis lines of `command`: its own line and the indented ones after it.
std::string synopsisOf(const std::string& block, const std::string& command) {
    std::istringstream in(block);
    std::string out;
    bool in_command = false;
    for (std::string line; std::getline(in, line);) {
        // Each unindented "kolva " line decides anew whether the lines after it count. The second
        // word is compared whole, and indented lines leave the choice as it stands.
        if (line.rfind("kolva ", 0) == 0) {
            std::istringstream words(line);
            std::string kolva, name;
            words >> kolva >> name;
            in_command = name == command;
        } else if (line.empty() || line[0] != ' ') {
            in_command = false;
        }
        if (in_command) out += line + "\n";
    }
    return out;
}

TEST_F(CliTest, TheReadmeSynopsisNamesEveryOption) {
    const std::string block = blockAfter(readFile(KOLVA_SOURCE_DIR "/README.md"), "## The program");
    ASSERT_FALSE(block.empty());
    // The name must follow a space, a comma or the start, so hyphens inside a word do not begin a
    // match. From "-f,--file=TEXT" group 2 takes "--file" and stops at the equals sign.
    const std::regex option("(^|[ ,])(--[a-z][a-z-]*)");
    for (const char* sub : {"init", "loans", "schedule", "print", "batch"}) {
        SCOPED_TRACE(sub);
        const std::string synopsis = synopsisOf(block, sub);
        ASSERT_FALSE(synopsis.empty()) << block;
        const Outcome help = kolva({sub, "--help"});
        // The iterator points into `help.out` and at `option`, so both must be named objects that
        // outlive the loop.
        for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option);
             it != std::sregex_iterator(); ++it) {
            const std::string name = (*it)[2];
            if (name == "--help" || name == "--help-all") continue;
            EXPECT_NE(synopsis.find(name), std::string::npos) << name << " in\n" << synopsis;
        }
    }
}

TEST_F(CliTest, ThePageImagesExampleRunsAsWritten) {
    initDemo();
    // The example is run from `dir_`, so its relative names resolve there; after the rename `db_`
    // no longer names a file.
    fs::rename(db_, path("demo.sqlite"));
    fs::create_directory(dir_ / "out");
    const std::string block =
        blockAfter(readFile(KOLVA_SOURCE_DIR "/docs/page-images.md"), "## Reading the files");
    std::istringstream in(block);
    std::string first;
    // This takes only the command; the loop further down reads on from the second line of the same
    // stream.
    std::getline(in, first);
    ASSERT_EQ(first.rfind("kolva print ", 0), 0u) << "the example makes its files first:\n"
                                                  << block;
    // substr(5) drops "kolva" and keeps the space: "kolva print --db x" becomes the quoted path of
    // the built program followed by " print --db x". The arguments stay unquoted so that the shell
    // splits them as it would for a user.
    const std::string run = "cd " + shellQuote(dir_.string()) + " && " + shellQuote(KOLVA_BINARY) +
                            first.substr(5) + " 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << first;
    // Every file the readers are given exists.
    const std::regex named("([A-Za-z0-9_/.-]+\\.wmf)");
    int read = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, named)) continue;
        ++read;
        EXPECT_TRUE(fs::exists(dir_ / m[1].str())) << m[1] << " from: " << line;
    }
    // Without this count, an example that names no image would pass with nothing checked.
    EXPECT_GT(read, 0);
    // The converter is optional: where the shell does not find it, only this last check is left
    // out.
    if (std::system("command -v wmf2svg >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("cd " + shellQuote(dir_.string()) +
                               " && wmf2svg -o page.svg out/X001.wmf >/dev/null 2>&1")
                                  .c_str()),
                  0);
        EXPECT_NE(readFile(dir_ / "page.svg").find("Impresion de Libranzas"), std::string::npos);
    }
}

}  // namespace
