/*
 * Writes messages as lines to one stdio stream and keeps a progress bar on the line below them.
 * All message text goes through line(), which erases the bar, writes, and redraws the bar while
 * progress is open. The constructor settles once whether the stream counts as a terminal. If it
 * does not, drawBar() returns early and barShown_ stays false, so clearBar() writes nothing either
 * and no control sequences reach the stream.
 */
#include "procedure/terminal_ui.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace kolva::procedure {

namespace {

// The width of the terminal behind `stream`: the system's answer, else $COLUMNS, else 80.
int terminalColumns(std::FILE* stream) {
    struct winsize size = {};
    // The call can succeed and still report a width of 0, hence the second test before falling
    // back.
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        // Text that is not a number gives 0 here and falls through to 80.
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

}  // namespace

std::string oneLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            // Swallows the whole run of breaks and indentation, so "a\r\n  b" becomes "a; b" with
            // a single separator.
            while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t' ||
                                           text[i + 1] == '\n' || text[i + 1] == '\r')) {
                ++i;
            }
            out += "; ";
        } else {
            out += text[i];
        }
    }
    return out;
}

TerminalUserInterface::TerminalUserInterface(TerminalOptions options) : options_(options) {
    if (!options_.stream) options_.stream = stderr;
    terminal_ = options_.isTerminal >= 0 ? options_.isTerminal != 0
                                         : ::isatty(::fileno(options_.stream)) != 0;
}

TerminalUserInterface::~TerminalUserInterface() { clearBar(); }

void TerminalUserInterface::line(std::string_view prefix, std::string_view text) {
    // A message must not land in the middle of the bar's line.
    clearBar();
    // The views need not end in a null character, so their lengths are passed as precisions.
    std::fprintf(options_.stream, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(options_.stream);
    if (progressOpen_) drawBar();
}

void TerminalUserInterface::message(std::string_view text) { line({}, text); }

// Does not wait for an answer: the choice was fixed in the options.
StopChoice TerminalUserInterface::stop(std::string_view text) {
    line({}, text);
    return options_.onSqlError;
}

void TerminalUserInterface::setClipboard(std::string_view text) { line({}, text); }

void TerminalUserInterface::warning(std::string_view text) {
    line(options_.program + ": warning: ", oneLine(text));
}

void TerminalUserInterface::error(std::string_view text) {
    line(options_.program + ": error: ", oneLine(text));
}

void TerminalUserInterface::openProgress() {
    progressOpen_ = true;
    title_ = "Progress...";
    value_ = 0;
    drawBar();
}

void TerminalUserInterface::setProgressTitle(std::string_view title) {
    // An unchanged title costs no redraw.
    if (title_ == title) return;
    title_.assign(title);
    if (progressOpen_) drawBar();
}

void TerminalUserInterface::setProgressUserString(std::string_view) {}

void TerminalUserInterface::redrawProgress(std::uint8_t thermometer) {
    value_ = thermometer;
    if (progressOpen_) drawBar();
}

void TerminalUserInterface::closeProgress() {
    clearBar();
    progressOpen_ = false;
}

bool TerminalUserInterface::preview(const report::Document&) { return options_.print; }

void TerminalUserInterface::drawBar() {
    if (!terminal_) return;
    // "TITLE [####....] 100%" within the terminal's width, one column kept free so that the
    // cursor never wraps: the title takes up to 22 columns (less on a narrow terminal), the bar
    // up to 30 and at least 4; a terminal too narrow for that shows the title and the percentage.
    const int columns = options_.columns > 0 ? options_.columns : terminalColumns(options_.stream);
    const int usable = columns - 1;
    const int titleWidth = std::clamp(usable / 3, 1, 22);
    // The 8 covers " [", "] " and a four-character percentage. With 80 columns, usable is 79, the
    // title gets 22 and the bar 30. With 17, usable is 16, the title would get 5 and the bar 3, so
    // the short form is used.
    const int barWidth = std::min(30, usable - titleWidth - 8);
    if (barWidth < 4) {
        std::fprintf(options_.stream, "\r\033[K%-*.*s %3u%%", std::max(1, usable - 5),
                     std::max(1, usable - 5), title_.c_str(), static_cast<unsigned>(value_));
    } else {
        // Division rounds down: at width 30, 50 fills 15 cells and 99 fills 29, so the bar is full
        // only at 100.
        const int filled = value_ * barWidth / 100;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(barWidth - filled), '.');
        // Returning to column one and erasing first removes leftovers of a longer earlier bar.
        std::fprintf(options_.stream, "\r\033[K%-*.*s [%s] %3u%%", titleWidth, titleWidth,
                     title_.c_str(), bar.c_str(), static_cast<unsigned>(value_));
    }
    std::fflush(options_.stream);
    barShown_ = true;
}

void TerminalUserInterface::clearBar() {
    if (!barShown_) return;
    std::fprintf(options_.stream, "\r\033[K");
    std::fflush(options_.stream);
    barShown_ = false;
}

}  // namespace kolva::procedure
