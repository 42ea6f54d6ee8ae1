/*
 * Adds the program's own lines to the terminal output of a run. The procedure calls the overrides
 * while it runs: pagesExported records which page images were written, preview records the page
 * count and warns of values that do not fit, and message and error add detail to the text they are
 * given. summarize, called at the end, relies on the counts those calls left behind. Several paths
 * may announce the page images, and a flag shared between them keeps it to one announcement per
 * export.
 */
#include "cli/terminal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "host/globals.h"
#include "host/layouts.h"
#include "host/text.h"
#include "procedure/master_data.h"
#include "procedure/routing.h"
#include "schedule/notes.h"

namespace kolva::cli {

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The text between the first pair of double quotes after `after`, if any.
std::string quotedAfter(std::string_view text, std::string_view after) {
    const std::size_t at = text.find(after);
    if (at == std::string_view::npos) return {};
    // The search starts past the marker, so quotes earlier in the message are ignored. For
    // example, cannot open SQLite database "a.db" gives a.db, and a missing opening or closing
    // quote gives an empty string.
    const std::size_t open = text.find('"', at + after.size());
    if (open == std::string_view::npos) return {};
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) return {};
    return std::string(text.substr(open + 1, close - open - 1));
}

// What a clerk calls the value a control shows.
std::string_view columnWords(std::string_view variable) {
    struct Name {
        std::string_view variable, words;
    };
    static constexpr Name kNames[] = {
        {"QLI:V_K", "the capital of a line"},
        {"QLI:V_I", "the interest of a line"},
        {"RPT:CUOTA", "the installment of a line"},
        {"QLI:SALDO", "the balance of a line"},
        {"QLI:V_S", "the insurance of a line"},
        {"RPT:V_KT", "the capital total"},
        {"RPT:V_IT", "the interest total"},
        {"RPT:V_ST", "the insurance total"},
        {"RPT:V_MT", "the total of other amounts"},
        {"RPT:VTOTAL", "the installments total"},
        {"RPT:VALOR", "the amount to pay (Valor a Pagar)"},
        {"RPT:VLR_EXC", "the exempt value"},
        {"MSP:VALOR", "the loan's value"},
    };
    // A variable not in the table still gets a readable warning, with the general words below.
    for (const Name& n : kNames) {
        if (n.variable == variable) return n.words;
    }
    return "a value";
}

std::string pageImageName(std::string_view base, int number) {
    return procedure::exportedPageName(base, number);
}

}  // namespace

// The failures are recognised by the wording of their messages, so a change to one of those texts
// must be made here too, or its hint silently disappears. The first match wins, and at most one
// hint is added.
std::string withHint(std::string_view message) {
    std::string out(message);
    if (contains(message, "cannot open SQLite database")) {
        const std::string file = quotedAfter(message, "cannot open SQLite database");
        std::error_code ec;
        // A file that exists but cannot be opened gets no hint, because kolva init would be the
        // wrong advice for it. The error_code form reports a failed check without throwing.
        if (!file.empty() && !std::filesystem::exists(file, ec)) {
            out += "; there is no such file: create it with `kolva init --db " + file +
                   "` (`--demo` adds a demo company)";
        }
    } else if (contains(message, "\" is not in the database") && contains(message, "loan \"")) {
        out += "; `kolva loans` (with the same --db) lists the loans";
    } else if (contains(message, "printer \"") && contains(message, "\" not found")) {
        out +=
            "; `lpstat -p` lists the printers (or write a PDF with --dest Disco --file "
            "NAME.pdf)";
    } else if (contains(message, "no printer is selected")) {
        out +=
            "; name one with --printer NAME, write a PDF with --dest Disco --file NAME.pdf, "
            "or leave printing out with --no-print";
    }
    return out;
}

bool englishLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset, and the first one with a value decides alone:
        // LC_ALL=es_ES with LANG=en_US gives Spanish.
        if (value == nullptr || *value == '\0') continue;
        return std::string_view(value).substr(0, 2) == "en";
    }
    return false;
}

// stream_ must stay declared before terminal_ in the class, because members are initialised in
// that order and isatty is asked about stream_. A negative isTerminal means the stream itself is
// asked; zero or more forces the answer.
HostTerminal::HostTerminal(procedure::TerminalOptions options, std::string employee,
                           std::string loan)
    : TerminalUserInterface(options),
      stream_(options.stream != nullptr ? options.stream : stderr),
      terminal_(options.isTerminal >= 0 ? options.isTerminal != 0
                                        : ::isatty(::fileno(stream_)) != 0),
      employee_(std::move(employee)),
      loan_(std::move(loan)) {}

// The procedure's text goes out first, unchanged. It is then compared with the three master-data
// messages, and the key at fault is read from the thread's MSP or EMP buffer, which must still
// hold the loan or employee of the failed lookup.
void HostTerminal::message(std::string_view text) {
    TerminalUserInterface::message(text);
    const host::ThreadHost& host = host::threadHost();
    const std::string which = "kolva: loan " + std::string(host::rtrim(loan_)) + " of employee " +
                              std::string(host::rtrim(employee_)) + ": ";
    std::string why;
    if (text == procedure::kClassNotFound) {
        why = "its loan class \"" + std::string(host::rtrim(host.msp.text(host::msp::CLASE_PRE))) +
              "\" (MSP.CLASE_PRE) is not among the loan classes (CMP)";
    } else if (text == procedure::kEmployeeNotFound) {
        why = "its employee \"" + std::string(host::rtrim(host.msp.text(host::msp::EMPLEADO))) +
              "\" is not among the employees (EMP)";
    } else if (text == procedure::kPayrollTypeNotFound) {
        why = "the payroll type \"" + std::string(host::rtrim(host.emp.text(host::emp::TIPO_NOM))) +
              "\" of the employee (EMP.TIPO_NOM) is not among the payroll types (TNM)";
    } else {
        // Other messages need no second line.
        return;
    }
    // A line of its own, clear of the progress bar.
    TerminalUserInterface::message(which + why);
}

void HostTerminal::error(std::string_view text) {
    // Said first, so that a failed print never hides the files that were written.
    if (exported_ > 0) tellExported();
    // The text is reduced to one line first, so that the hint lands at the end of that same line.
    TerminalUserInterface::error(withHint(procedure::oneLine(text)));
}

bool HostTerminal::preview(const report::Document& document) {
    // Kept for summarize, which has no document to count.
    pages_ = document.pageCount;
    for (const report::PictureOverflow& o : document.overflows) {
        warning(std::string(columnWords(o.variable)) + " " + schedule::amountText(o.amount) +
                " does not fit its column (" + o.variable + ", picture " + o.picture +
                "): the statement prints it as # characters");
    }
    // When the output is not a terminal the page images are not announced here; error() still
    // names them if printing fails.
    if (exported_ > 0 && terminal_) tellExported();
    return TerminalUserInterface::preview(document);
}

void HostTerminal::pagesExported(std::string_view base, int count) {
    exportedBase_.assign(base);
    // A new export clears the flag, so its images are announced even if those of an earlier one
    // already were.
    exported_ = count;
    exportTold_ = false;
}

// Called from error, preview and summarize; the first call after an export writes the line and the
// others do nothing. With base "out" and three pages it names the first and third image and the
// index out.wsy. The caller checks that exported_ is above zero, since the last name is built from
// it.
void HostTerminal::tellExported() {
    if (exportTold_) return;
    exportTold_ = true;
    const std::string first = pageImageName(exportedBase_, 1);
    const std::string last = pageImageName(exportedBase_, exported_);
    const std::string index = exportedBase_ + ".wsy";
    std::string line;
    if (englishLocale()) {
        line = exported_ == 1
                   ? "1 page image written: " + first
                   : std::to_string(exported_) + " page images written: " + first + " to " + last;
        line += ", index " + index;
    } else {
        line = exported_ == 1 ? "1 imagen de página escrita: " + first
                              : std::to_string(exported_) +
                                    " imágenes de página escritas: " + first + " a " + last;
        line += ", índice " + index;
    }
    TerminalUserInterface::message(line);
}

void HostTerminal::summarize(std::string_view dest, std::string_view file, std::string_view printer,
                             bool printed) {
    if (!terminal_) return;
    const bool english = englishLocale();
    const std::string pages = std::to_string(pages_);
    const bool one = pages_ == 1;
    std::string line;
    if (procedure::isDiscoDestination(dest)) {
        // On Disco a run that did not print wrote no file, so there is nothing to report.
        if (!printed) return;
        line = english
                   ? pages + (one ? " page written to " : " pages written to ") + std::string(file)
                   : pages + (one ? " página escrita en " : " páginas escritas en ") +
                         std::string(file);
    } else if (printed) {
        const std::string where = printer.empty() ? std::string(english ? "the default printer"
                                                                        : "la impresora "
                                                                          "predeterminada")
                                                  : std::string(printer);
        line = english ? pages + (one ? " page sent to " : " pages sent to ") + where
                       : pages + (one ? " página enviada a " : " páginas enviadas a ") + where;
    }
    // Reached even when nothing was printed, because the page images exist by then. In that case
    // line is still empty and the announcement, if not already made, is the only output.
    if (exported_ > 0) tellExported();
    if (line.empty()) return;
    std::fprintf(stream_, "%s\n", line.c_str());
    std::fflush(stream_);
}

}  // namespace kolva::cli
