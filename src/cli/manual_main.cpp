// kolva-manual: the manual page and the bash completion of kolva, made at build time from the
// program's own command-line definition, so that they list exactly its options and defaults.
//   kolva-manual man FILE              the man page (troff)
//   kolva-manual bash-completion FILE  the bash completion script
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "cli/cli_docs.h"
#include "cli/command_line.h"

#ifndef KOLVA_VERSION
#define KOLVA_VERSION ""
#endif

namespace {

kolva::cli::ManualPage kolvaPage() {
    kolva::cli::ManualPage page;
    page.program = "kolva";
    page.date = kolva::cli::buildDate();
    page.source = std::string("kolva ") + KOLVA_VERSION;
    page.summary = "statements of employee loans repaid by payroll deduction";
    page.more =
        "The statement of a loan holds its terms and the employee, one line per movement recorded "
        "in the ledger and per installment still to come, and the totals. print hands the loan to "
        "the module's procedure KOLVA, as a host application does; schedule shows the schedule "
        "without printing it.\n\n"
        "--db is an SQLite file (default kolva.sqlite, or $KOLVA_DB) or a postgresql:// URI. "
        "Messages of the procedure go to standard error as they stand, followed by a line naming "
        "the loan and the missing key; errors are one line, \"kolva: error: ...\".";
    page.exitStatus =
        "0\tthe run was complete\n"
        "1\tbad input or data: a missing database file or table, an unreachable server, a loan "
        "that is not in the database, a value too long for its field\n"
        "2\ta bad command line\n"
        "3\tthe procedure ended early (missing master data)\n"
        "4\tthe statement was built but printing or writing it failed\n"
        "128+N\tthe run was stopped by signal N (SIGTERM, SIGINT, SIGHUP)\n";
    page.files =
        "KOLVA_DB\tthe database when --db is not given\n"
        "COLUMNS\tthe width of --help when standard output is not a terminal\n"
        "LANG, LC_MESSAGES, LC_ALL\tan English locale makes the summary lines English\n";
    return page;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kolva-manual man|bash-completion FILE\n");
        return 2;
    }
    // The defaults the page shows are the program's, not those of the build's environment.
    ::unsetenv("KOLVA_DB");
    CLI::App app;
    kolva::cli::CommandLine line;
    kolva::cli::defineCommands(app, line);
    const std::string_view what = argv[1];
    std::string text;
    if (what == "man") {
        text = kolva::cli::manPage(app, kolvaPage());
    } else if (what == "bash-completion") {
        text = kolva::cli::bashCompletion(app, "kolva");
    } else {
        std::fprintf(stderr, "kolva-manual: \"%s\" is neither man nor bash-completion\n", argv[1]);
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "kolva-manual: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
