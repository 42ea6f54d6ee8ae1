// kolva-desktop-manual: the manual page of kolva-desktop, made at build time from the program's own
// command-line definition (kolva's commands and the desktop's gui command), so that it lists
// exactly its options and defaults.
//   kolva-desktop-manual FILE
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cli/cli_docs.h"
#include "cli/command_line.h"
#include "desktop/gui_command.h"

#ifndef KOLVA_VERSION
// Fallback when the build defines no version: the page's source then reads "kolva " with nothing
// after it.
#define KOLVA_VERSION ""
#endif

namespace {

// Holds the hand-written part of the page. The options and defaults come from the command
// definitions in main, but the prose, exit statuses and environment variables here follow a change
// in the program only when edited.
kolva::cli::ManualPage desktopPage() {
    kolva::cli::ManualPage page;
    page.program = "kolva-desktop";
    page.date = kolva::cli::buildDate();
    // The std::string is needed because + cannot join two string literals.
    page.source = std::string("kolva ") + KOLVA_VERSION;
    page.summary = "the desktop face of kolva: loan statements in windows";
    page.more =
        "kolva-desktop is kolva with windows: kolva hands it the commands that show them, kolva "
        "gui and kolva print --ui gui, on the same command line, and it runs every other command "
        "of kolva as kolva does.\n\n"
        "gui opens the loan list beside the selected loan's schedule, its totals, the balance "
        "the loan's record holds beside the one the payment plan projects, and a chart of the "
        "balance. The find field searches employee, name, loan number and description, with or "
        "without accents. File > Open database changes company. Print statement opens the "
        "output-device dialog (destination Impresora, Disco, MetaFile or Archivo, printer, file, "
        "copies, font, orientation), which refuses a folder that does not exist; then the "
        "progress window and the preview, whose Print prints or writes the statement. A run that "
        "fails says why (a missing folder, no right to write, a full disk, a printer that cannot "
        "print) with the system's own text as the detail.\n\n"
        "The windows are in Spanish, and in English under an English locale. The messages of the "
        "statement's procedure (\"Clase de Prestamo no encontrado\", ...) stand as they are in "
        "both.";
    // Each entry is a label, a tab, its text and a closing newline. Adjacent literals join with
    // nothing between them, so an entry without its \n would run into the next one.
    page.exitStatus =
        "0\tthe window was closed, or the command's run was complete\n"
        "1\tno display, a database that cannot be used, or the clerk ended the program at a "
        "stop message\n"
        "2\ta bad command line\n"
        "3\tthe procedure ended early (missing master data, the output-device dialog "
        "cancelled)\n"
        "4\tthe statement was built but printing or writing it failed\n"
        "128+N\tthe run was stopped by signal N (SIGTERM, SIGINT, SIGHUP)\n";
    page.files =
        "DISPLAY, WAYLAND_DISPLAY\tthe display the windows open on\n"
        "QT_QPA_PLATFORM\toffscreen runs the windows without a display\n"
        "KOLVA_DB\tthe database when --db is not given\n"
        "LANGUAGE, LC_ALL, LC_MESSAGES, LANG\tthe first one set decides the language of the "
        "windows: English for an English locale, else Spanish\n";
    return page;
}

}  // namespace

int main(int argc, char** argv) {
    // argc counts the program name, so 2 means exactly one FILE.
    if (argc != 2) {
        std::fprintf(stderr, "usage: kolva-desktop-manual FILE\n");
        return 2;
    }
    // The defaults the page shows are the program's, not those of the build's environment.
    ::unsetenv("KOLVA_DB");
    CLI::App app;
    // Both definition calls work on this one object, the second through line.run, so it has to
    // stay alive until manPage has read app.
    kolva::cli::CommandLine line;
    kolva::cli::defineCommands(app, line, false);
    kolva::cli::addGuiCommand(app, line.run);
    app.name("kolva-desktop");
    // Binary mode keeps the newlines as written on every platform, and trunc discards an earlier
    // page.
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << kolva::cli::manPage(app, desktopPage());
    // Closing flushes the buffer, so a full disk may show only here. The test below therefore
    // comes after it and also covers a failed open: with a missing folder the stream is already in
    // error, the insertion writes nothing, and the result is 1.
    out.close();
    if (!out) {
        std::fprintf(stderr, "kolva-desktop-manual: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
