// What the kolva program says on a terminal: explanations in the table's own words, messages that
// name the bad value and say what to do next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace {

using kolva::test::CliTest;
using kolva::test::Outcome;
namespace fs = std::filesystem;

// Runs the kolva program through the CliTest fixture and checks its exit status, its standard
// output and its error lines. Tests that need loans begin with initDemo(), may then change rows
// with sql(), and run the program after that, so the order decides what it reads. Explained
// schedules are cut into a numbered line and its notes by tableLine(), and hasNote() searches
// those notes. Behaviour that depends on a real terminal goes through onTerminal(), whose captured
// text widestLine() measures against the column count.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The table line of number `no` ("010") and the notes under it.
struct TableLine {
    std::string line;
    std::vector<std::string> notes;
};
// Scans down to the line that starts with the number and two spaces, then gathers the indented
// lines below it. A number that is not in the table gives an empty line and no notes, so hasNote()
// on the result is false.
TableLine tableLine(const std::string& table, const std::string& no) {
    TableLine out;
    bool in = false;
    for (const std::string& l : linesOf(table)) {
        if (l.rfind(no + "  ", 0) == 0) {
            out.line = l;
            in = true;
        } else if (in && l.rfind("       ", 0) == 0) {
            // Drops the seven-space indent, so "       seguro 0" is kept as "seguro 0".
            out.notes.push_back(l.substr(7));
        } else if (in) {
            // The first line that is neither the heading nor indented ends the block. Without the
            // break, the notes under 004 would be added to those of 003.
            break;
        }
    }
    return out;
}

// Looks for a substring, so a note may carry more text before or after the wanted words.
bool hasNote(const TableLine& t, const std::string& text) {
    for (const std::string& n : t.notes) {
        if (n.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST_F(CliTest, ExplanationsSpeakAsTheTablePrints) {
    initDemo();
    const Outcome housing = kolva(
        {"schedule", "--db", db_, "--employee", "52345678", "--loan", "V-22-014", "--explain"});
    ASSERT_EQ(housing.status, 0) << housing.err;
    const TableLine third = tableLine(housing.out, "003");
    ASSERT_FALSE(third.notes.empty()) << housing.out;
    struct Case {
        std::string note, why;
    } cases[] = {
        {"No. 003: saldo inicial 58,776,753", "the line number as printed, the amount grouped"},
        {"descuento de nomina del periodo 1 de 08/2022: capital 1,200,000, interes 585,000",
         "the period as its number and month, not as a date"},
        {"interes 585,000: el descontado por nomina", "the interest the payroll deducted"},
        {"capital 1,200,000: el descontado por nomina", "the capital the payroll deducted"},
        {"seguro: vida 1 por mil de 60,000,000", "the insurance computed"},
    };
    for (const Case& c : cases) EXPECT_TRUE(hasNote(third, c.note)) << c.why << "\n" << housing.out;
    // The instalment less the interest is the capital: 1,200,000 - 591,376 = 608,624.
    EXPECT_TRUE(hasNote(tableLine(housing.out, "001"),
                        "capital: cuota 1,200,000 - interes 591,376 = 608,624"))
        << housing.out;

    // Recorded movements: blank balance and interest as on the PDF, the movement explained.
    const Outcome free = kolva(
        {"schedule", "--db", db_, "--employee", "43555666", "--loan", "E-23-003", "--explain"});
    ASSERT_EQ(free.status, 0) << free.err;
    const TableLine recorded = tableLine(free.out, "014");
    // The pattern allows nothing but spaces between the second amount and the "!", so a 0 printed
    // for the balance or the interest would break the match.
    EXPECT_TRUE(std::regex_search(
        recorded.line, std::regex("^014  10\\.02\\.2024 +1,000,000 +1,000,000 +!  ABON$")))
        << "no 0 where the statement prints blank: \"" << recorded.line << "\"";
    EXPECT_TRUE(hasNote(recorded,
                        "No. 014: movimiento del libro del 10.02.2024, concepto ABON, "
                        "tipo C: 1,000,000 al capital; abono pendiente 1,000,000; "
                        "pagado (1,000,000)"))
        << free.out;
}

TEST_F(CliTest, ExplanationsSayWhyThereIsNoInterestOrInsurance) {
    initDemo();
    // A payroll deduction recorded with interest on a calamity loan, whose class takes none.
    sql("INSERT INTO PCD VALUES ('Q15', 'ADM', '10203040', 'C-25-010', '2025', '03', '01', 0, "
        "100000, 5000)");
    const Outcome r = kolva(
        {"schedule", "--db", db_, "--employee", "10203040", "--loan", "C-25-010", "--explain"});
    ASSERT_EQ(r.status, 0) << r.err;
    const TableLine first = tableLine(r.out, "001");
    EXPECT_TRUE(hasNote(first, "interes 0: la clase de prestamo no cobra intereses")) << r.out;
    EXPECT_TRUE(hasNote(first, "seguro 0: la clase de prestamo no lleva seguro")) << r.out;
    const TableLine deducted = tableLine(r.out, "003");
    EXPECT_TRUE(hasNote(deducted,
                        "interes 5,000 (ese interes no entra: la clase de prestamo no "
                        "cobra intereses)"))
        << r.out;
    // The date is followed by 100,000 twice, so the recorded 5,000 neither stands between the two
    // amounts nor is added to either.
    EXPECT_TRUE(
        std::regex_search(deducted.line, std::regex("^003  15\\.03\\.2025 +100,000 +100,000 ")))
        << "no interest in the line: " << deducted.line;
}

// Runs `command` (a shell command line) on a pseudo-terminal of `columns` columns, as a user at a
// terminal does: standard output and standard error both reach the terminal. Returns what it
// showed, or nullopt when `script` (util-linux) is missing.
std::optional<std::string> onTerminal(const std::string& dir, const std::string& command,
                                      int columns) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) return std::nullopt;
    const std::string log = dir + "/.tty";
    // The size is set inside the pseudo-terminal and before the command starts, so the program
    // finds the wanted width when it asks for it.
    const std::string inner = "stty cols " + std::to_string(columns) + " rows 24; " + command;
    // The inner command is quoted once more as a whole, because it passes through two shells. The
    // typescript file is /dev/null, since the standard output of script already carries what the
    // terminal showed and goes to the log.
    const std::string cmd = "cd " + kolva::test::shellQuote(dir) + " && script -qec " +
                            kolva::test::shellQuote(inner) + " /dev/null >" +
                            kolva::test::shellQuote(log) + " 2>&1 </dev/null";
    // A result of -1 means that no shell could be started. A command that merely fails still
    // returns its text, so callers judge by what was shown and not by an exit status.
    if (std::system(cmd.c_str()) == -1) return std::nullopt;
    return kolva::test::readFile(log);
}

// The widest stretch between carriage returns and line ends: what one line of the terminal held.
std::size_t widestLine(const std::string& shown) {
    std::size_t widest = 0, run = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // An escape sequence is skipped up to and including its first letter, so "\033[2K" adds
        // nothing to the width.
        const char c = shown[i];
        // A carriage return starts the count again, so a bar redrawn in place counts as its widest
        // drawing and not as the sum of them.
        if (c == '\r' || c == '\n') {
            run = 0;
        } else if (c == '\033') {
            while (i < shown.size() && !std::isalpha(static_cast<unsigned char>(shown[i]))) ++i;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            // UTF-8 continuation bytes are not counted: "página" is seven bytes but six columns.
            widest = std::max(widest, ++run);
        }
    }
    return widest;
}

TEST_F(CliTest, DestinationsAreThoseOfTheRoutingInItsCase) {
    initDemo();
    fs::create_directory(dir_ / "out");
    // The destination is the one argument that varies, so a different exit status can come from
    // nothing else.
    auto run = [&](const std::string& dest) {
        return kolva({"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014",
                      "--dest", dest, "--file", "out/S", "--no-print"});
    };
    struct Case {
        const char* dest;
        int status;
        const char* why;
    } cases[] = {
        {"Disco", 0, "the PDF destination, exactly as the routing compares it"},
        {"metafile", 0, "MetaFile matches in any case"},
        {"ARCHIVO", 0, "Archivo matches in any case"},
        {"impresora", 0, "the printer"},
        {"disco", 2, "the routing would send a lower-case disco to the printer"},
        {"PDF", 2, "no destination"},
        {"Pantalla", 2, "no destination"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest);
        const Outcome r = run(c.dest);
        EXPECT_EQ(r.status, c.status) << c.why << "\n" << r.err;
        if (c.status == 0) continue;
        // A refusal is a single error line that quotes the value as typed and offers the four
        // accepted names.
        ASSERT_EQ(r.errLines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find(std::string("--dest \"") + c.dest + "\" is not a destination"),
                  std::string::npos)
            << r.err;
        for (const char* choice : {"Impresora", "Disco", "MetaFile", "Archivo"}) {
            EXPECT_NE(r.err.find(choice), std::string::npos) << choice << " in " << r.err;
        }
    }
    // The base name out/S gets a three-digit page number, so the first page is out/S001.wmf.
    EXPECT_TRUE(fs::exists(dir_ / "out/S001.wmf")) << "metafile wrote its page images";
}

TEST_F(CliTest, AnUnknownCommandIsNamedWithTheCommands) {
    // There is no initDemo() here: an unknown command has to be refused without any database.
    const Outcome r = kolva({"frobnicate"});
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    // rfind with position 0 tests for a prefix, so the message must begin this way and list the
    // commands in this order.
    EXPECT_EQ(r.err.rfind("kolva: error: \"frobnicate\" is not a command of kolva; the commands: "
                          "init, loans, schedule, print, batch, serve, gui",
                          0),
              0u)
        << r.err;
}

TEST_F(CliTest, ErrorsNameTheOptionAndSayWhatToDoNext) {
    initDemo();
    struct Case {
        const char* why;
        std::vector<std::string> args;
        std::vector<std::string> said;  // what the one line must hold
        // The cases expect 1 for data or values the run cannot use and 4 for a printer that is not
        // found.
        int status;
    };
    const std::string missing = path("missing.sqlite");
    // The 61-character file name and the 31-character user name are one over their limits of 60
    // and 30, so a limit that is off by one would show up here.
    const std::vector<Case> cases = {
        {"a database file that does not exist",
         {"loans", "--db", missing},
         {"create it with `kolva init --db " + missing + "`"},
         1},
        {"a loan that is not in the database",
         {"schedule", "--db", db_, "--employee", "52345678", "--loan", "NO-SUCH"},
         {"loan \"NO-SUCH\" of employee \"52345678\" is not in the database",
          "`kolva loans` (with the same --db) lists the loans"},
         1},
        {"a file name longer than the print setup holds",
         {"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014", "--dest", "Disco",
          "--file", std::string(61, 'f')},
         {"--file \"" + std::string(61, 'f') + "\" is 61 characters long; it may have at most 60"},
         1},
        {"an employee code longer than its field",
         {"print", "--db", db_, "--employee", std::string(40, '9'), "--loan", "V-22-014"},
         {"--employee \"" + std::string(40, '9') + "\" is 40 bytes long"},
         1},
        {"a user name longer than the header holds",
         {"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014", "--dest", "Disco",
          "--file", "x.pdf", "--user", std::string(31, 'u')},
         {"(--user, or $USER) is 31 characters long; it may have at most 30"},
         1},
        {"no printer",
         {"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014", "--printer",
          "kolva-no-such-printer"},
         {"printer \"kolva-no-such-printer\" not found", "`lpstat -p` lists the printers"},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Outcome r = kolva(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        ASSERT_EQ(r.errLines().size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("kolva: error: ", 0), 0u) << r.err;
        for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << s;
        // These internal names must stay out of ordinary errors. The procedure messages and the
        // width warnings tested further down do name columns.
        for (const char* internal : {"MSP", "TAV:", "GLO:"}) {
            EXPECT_EQ(r.err.find(internal), std::string::npos) << internal << " in " << r.err;
        }
    }
}

TEST_F(CliTest, AProcedureMessageIsFollowedByTheLoanAndTheMissingKey) {
    initDemo();
    // The loan keeps its class CAL while the class row goes. The next statement gives another
    // employee a payroll type that is in no table, so the two broken keys belong to different
    // loans.
    sql("DELETE FROM CMP WHERE CLASE_PRE = 'CAL'");
    sql("UPDATE EMP SET TIPO_NOM = 'Q99' WHERE EMPLEADO = '10203040'");
    struct Case {
        std::vector<std::string> args;
        std::string message, second;
    } cases[] = {
        {{"print", "--db", db_, "--employee", "79111222", "--loan", "C-24-007", "--dest", "Disco",
          "--file", "x.pdf"},
         "Clase de Prestamo no encontrado",
         "kolva: loan C-24-007 of employee 79111222: its loan class \"CAL\" (MSP.CLASE_PRE) is "
         "not among the loan classes (CMP)"},
        {{"schedule", "--db", db_, "--employee", "10203040", "--loan", "L-23-001"},
         "Tipo de nomina no localizado",
         "kolva: loan L-23-001 of employee 10203040: the payroll type \"Q99\" of the employee "
         "(EMP.TIPO_NOM) is not among the payroll types (TNM)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome r = kolva(c.args);
        EXPECT_EQ(r.status, 3) << r.err;
        // The whole list is compared, so an extra line fails as well. The procedure's own text
        // comes first and without the "kolva:" prefix.
        EXPECT_EQ(r.errLines(), (std::vector<std::string>{c.message, c.second}))
            << "the procedure's text as it stands, then ours";
        EXPECT_EQ(r.out, "");
    }
    // The print case stops before it writes, so no partial PDF is left behind.
    EXPECT_FALSE(fs::exists(path("x.pdf")));
}

TEST_F(CliTest, MetaFileSaysWhichFilesItWroteBeforeThePrintFailure) {
    initDemo();
    fs::create_directory(dir_ / "out");
    // LC_ALL and LC_MESSAGES are emptied because they take precedence over LANG, which would
    // otherwise not decide the language of the messages.
    const Outcome r =
        kolva({"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014", "--dest",
               "MetaFile", "--file", "out/X", "--printer", "kolva-no-such-printer"},
              "env LC_ALL= LC_MESSAGES= LANG=es_CO.UTF-8");
    EXPECT_EQ(r.status, 4) << r.err;
    const std::vector<std::string> lines = r.errLines();
    ASSERT_EQ(lines.size(), 2u) << r.err;
    // The files already written are reported first and the printer error second, so the user knows
    // the images exist despite status 4.
    EXPECT_EQ(lines[0],
              "2 imágenes de página escritas: out/X001.wmf a out/X002.wmf, índice "
              "out/X.wsy");
    EXPECT_EQ(lines[1].rfind("kolva: error: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("kolva-no-such-printer"), std::string::npos) << lines[1];
    EXPECT_TRUE(fs::exists(dir_ / "out/X002.wmf"));

    // Page images that cannot be written and a print job that fails: both are said.
    const Outcome both =
        kolva({"print", "--db", db_, "--employee", "52345678", "--loan", "V-22-014", "--dest",
               "MetaFile", "--file", "nowhere/X", "--printer", "kolva-no-such-printer"});
    EXPECT_EQ(both.status, 4) << both.err;
    // With no folder "nowhere", no image is written, so there is no summary line. Both failures
    // share one error line, and the status remains that of the printer.
    ASSERT_EQ(both.errLines().size(), 1u) << both.err;
    EXPECT_NE(both.err.find("nowhere/X001.wmf"), std::string::npos) << both.err;
    EXPECT_NE(both.err.find("kolva-no-such-printer"), std::string::npos) << both.err;
}

TEST_F(CliTest, AnAmountBeyondItsPictureIsAWarningAndPrintsAsTheLayoutSays) {
    initDemo();
    sql("UPDATE MSP SET VALOR = 1200000000, VLRSALDO = 1200000000, CUOTA = 50000000 "
        "WHERE N_PRESTAMO = 'L-23-001'");
    const Outcome r = kolva({"print", "--db", db_, "--employee", "10203040", "--loan", "L-23-001",
                             "--dest", "Disco", "--file", "big.pdf"});
    // Amounts that are too wide give warnings and do not fail the run.
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* said :
         {"kolva: warning: the loan's value 1,200,000,000 does not fit its column (MSP:VALOR",
          "kolva: warning: the balance of a line 1,200,000,000 does not fit its column "
          "(QLI:SALDO",
          "kolva: warning: the capital total 1,199,384,000 does not fit its column (RPT:V_KT"}) {
        EXPECT_NE(r.err.find(said), std::string::npos) << said << "\n" << r.err;
    }
    ASSERT_TRUE(fs::exists(path("big.pdf")));
    // The look at the page text needs pdftotext. Without it, the test ends with the PDF's
    // existence.
    if (std::system("command -v pdftotext >/dev/null 2>&1") == 0) {
        ASSERT_EQ(std::system(("pdftotext -layout " + kolva::test::shellQuote(path("big.pdf")) +
                               " " + kolva::test::shellQuote(path("big.txt")))
                                  .c_str()),
                  0);
        // An amount that does not fit is shown as a run of # signs and not as a shortened number
        // that could be misread.
        EXPECT_NE(kolva::test::readFile(path("big.txt")).find("###########"), std::string::npos)
            << "the page still prints as the layout says";
    }
}

TEST_F(CliTest, HelpIsWrappedToTheTerminal) {
    for (int columns : {60, 200}) {
        for (const char* sub : {"print", "batch", "schedule"}) {
            SCOPED_TRACE(std::string(sub) + " at " + std::to_string(columns));
            // The output is captured here and no terminal can be asked for its width, so COLUMNS
            // supplies it.
            const Outcome r = kolva({sub, "--help"}, "env COLUMNS=" + std::to_string(columns));
            EXPECT_EQ(r.status, 0);
            // The comparison is strict: at 60 columns a line may hold 59 characters, which leaves
            // the last column free.
            EXPECT_LT(widestLine(r.out), static_cast<std::size_t>(columns)) << r.out;
            EXPECT_NE(r.out.find("--db"), std::string::npos);
        }
    }
    // The same check with the width taken from a pseudo-terminal. It is passed over when script is
    // not installed.
    if (const auto shown = onTerminal(
            dir_.string(), kolva::test::shellQuote(KOLVA_BINARY) + " print --help", 60)) {
        EXPECT_LT(widestLine(*shown), 60u) << *shown;
        EXPECT_NE(shown->find("--as-of"), std::string::npos) << *shown;
    }
}

TEST_F(CliTest, OnATerminalARunEndsWithASummaryAndTheBarFits) {
    initDemo();
    const std::string print = kolva::test::shellQuote(KOLVA_BINARY) + " print --db " +
                              kolva::test::shellQuote(db_) +
                              " --employee 52345678 --loan V-22-014 --dest Disco --file demo.pdf";
    const auto spanish = onTerminal(dir_.string(), "env LC_ALL= LANG=es_CO.UTF-8 " + print, 60);
    if (!spanish) GTEST_SKIP() << "script (util-linux) is not installed";
    EXPECT_NE(spanish->find("2 páginas escritas en demo.pdf"), std::string::npos) << *spanish;
    EXPECT_NE(spanish->find("Generando Reporte"), std::string::npos) << "the bar was shown";
    EXPECT_LT(widestLine(*spanish), 60u) << *spanish;
    const auto english = onTerminal(dir_.string(), "env LC_ALL= LANG=en_US.UTF-8 " + print, 200);
    // The first run has shown that script is there, so a missing result is now a failure and no
    // reason to skip.
    ASSERT_TRUE(english);
    EXPECT_NE(english->find("2 pages written to demo.pdf"), std::string::npos) << *english;

    // Not on a terminal: nothing but the file.
    const Outcome quiet = kolva({"print", "--db", db_, "--employee", "52345678", "--loan",
                                 "V-22-014", "--dest", "Disco", "--file", "demo.pdf"});
    EXPECT_EQ(quiet.status, 0);
    // With standard error captured, neither the bar nor the summary may appear, so scripts that
    // call the program get clean output.
    EXPECT_EQ(quiet.err, "");
}

}  // namespace
