// The manual page of kolva-desktop, made at build time from the program's own command-line
// definition: it names every option the program's help names, the desktop's gui command among
// them, man renders it cleanly, and `cmake --install` puts it where man looks.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Standard output and error of `program` with `arguments`; empty when it could not run.
std::string run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(60000)) return {};
    return p.readAll().toStdString();
}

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

TEST(DesktopManual, NamesEveryOptionOfTheHelpWithTheGuiCommand) {
    const std::string page = readFile(KOLVA_DESKTOP_MAN_PAGE);
    ASSERT_FALSE(page.empty()) << KOLVA_DESKTOP_MAN_PAGE;
    EXPECT_EQ(page.find(".TH KOLVA-DESKTOP 1 "), 0u) << page.substr(0, 200);
    for (const char* sub : {"gui", "print", "schedule"}) {
        SCOPED_TRACE(sub);
        const std::string help = run(KOLVA_DESKTOP_BINARY, {sub, "--help"});
        const std::set<std::string> names = optionNames(help);
        ASSERT_GT(names.size(), 0u) << help;
        EXPECT_NE(page.find(std::string(R"(.SH "kolva\-desktop )") + sub + "\""),
                  std::string::npos);
        for (const std::string& name : names) {
            std::string roff;
            for (char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(page.find("\\fB" + roff + "\\fR"), std::string::npos) << name;
        }
    }
    EXPECT_EQ(page.find("\\-\\-open"), std::string::npos) << "no hidden option for pictures";
    EXPECT_NE(page.find(".SH EXIT STATUS"), std::string::npos);
    if (QProcess::execute("sh", {"-c", "command -v groff >/dev/null"}) == 0) {
        EXPECT_EQ(run("groff", {"-man", "-Tutf8", "-ww", "-z", KOLVA_DESKTOP_MAN_PAGE}), "")
            << "groff warns";
    }
}

TEST(DesktopManual, InstallPutsItWhereManLooks) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    run("cmake", {"--install", KOLVA_BUILD_DIR, "--prefix", prefix.path()});
    EXPECT_EQ(readFile((prefix.path() + "/share/man/man1/kolva-desktop.1").toStdString()),
              readFile(KOLVA_DESKTOP_MAN_PAGE));
    EXPECT_FALSE(readFile((prefix.path() + "/bin/kolva-desktop").toStdString()).empty());
}

}  // namespace
