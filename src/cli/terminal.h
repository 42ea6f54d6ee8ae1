// What the kolva program adds on the terminal to what the procedure says: it is the host, so it
// names the loan, the option and the file where the procedure's own texts cannot, and says what to
// do next. The procedure's texts themselves are written as they stand.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "procedure/terminal_ui.h"
#include "report/page.h"

namespace kolva::cli {

// `message` (one line, without "kolva: error: ") with a hint of what to do next appended after
// "; " when it is one of the common failures: a database file that does not exist (create it with
// kolva init), a loan that is not in the database (kolva loans lists them), no printer or an
// unknown one (name one, list them, or write a PDF). Any other message is returned as it is.
std::string withHint(std::string_view message);

// The language of the program's own summary lines: English when the locale of messages
// ($LC_ALL, else $LC_MESSAGES, else $LANG) is an English one, Spanish otherwise.
bool englishLocale();

// The terminal user interface of `print` and `schedule`:
//  - after a message of the procedure for missing master data (as it stands), a second line
//    "kolva: loan L of employee E: …" naming the missing key and where it comes from;
//  - errors with withHint();
//  - at the preview, one warning per value that printed as "#" characters, naming the column
//    and the amount;
//  - the page images a "MetaFile" run wrote, said before printing is tried (on a terminal, or
//    when printing then fails), so that a failed print never hides them.
class HostTerminal final : public procedure::TerminalUserInterface {
  public:
    HostTerminal(procedure::TerminalOptions options, std::string employee, std::string loan);

    void message(std::string_view text) override;
    void error(std::string_view text) override;
    bool preview(const report::Document& document) override;
    void pagesExported(std::string_view base, int count) override;

    // After a complete `print` run, on a terminal only: one line saying what was written or
    // printed ("3 páginas escritas en demo.pdf", "3 pages written to demo.pdf"), after the line
    // of the page images of a "MetaFile" run. `dest`, `file` and `printer` are the options
    // of the run; nothing is said for a run whose pages went nowhere (--no-print on Disco).
    void summarize(std::string_view dest, std::string_view file, std::string_view printer,
                   bool printed);

  private:
    void tellExported();

    std::FILE* stream_;
    bool terminal_;
    std::string employee_, loan_;
    int pages_ = 0;
    std::string exportedBase_;
    int exported_ = 0;
    bool exportTold_ = false;
};

}  // namespace kolva::cli
