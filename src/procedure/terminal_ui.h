// The command-line form of the procedure's user interface. Everything goes to one error stream
// (standard error by default), never to standard output, which stays free for data:
//  - messages, warnings and errors: the text as it stands, one line each;
//  - the stop message of a failed statement: its text, then the configured choice; going on also
//    writes the statement that the clipboard would receive;
//  - the progress window: a one-line bar labelled with the window's title, redrawn in place and
//    never wider than the terminal, only when the stream is a terminal; nothing otherwise;
//  - the preview: not shown; it answers whether to print from the configured choice.
#pragma once

#include <cstdio>
#include <string>

#include "procedure/ui.h"

namespace kolva::procedure {

struct TerminalOptions {
    StopChoice onSqlError = StopChoice::kEnd;  // --on-sql-error end|continue
    bool print = true;                         // false: --no-print
    // The stream and whether it is a terminal; by default stderr and isatty(2).
    std::FILE* stream = nullptr;
    int isTerminal = -1;  // -1: ask the system
    // The terminal's width for the progress bar; 0: ask the system (then $COLUMNS, then 80).
    int columns = 0;
    // Warnings and errors are written as "<program>: warning: …" and "<program>: error: …".
    std::string program = "kolva";
};

// `text` on one line: each line break, with the indentation after it, becomes "; ", and a
// trailing line break is dropped (database drivers end and indent their messages).
std::string oneLine(std::string_view text);

class TerminalUserInterface : public UserInterface {
  public:
    explicit TerminalUserInterface(TerminalOptions options = {});
    ~TerminalUserInterface() override;

    void message(std::string_view text) override;
    StopChoice stop(std::string_view text) override;
    void setClipboard(std::string_view text) override;
    void warning(std::string_view text) override;
    void error(std::string_view text) override;

    void openProgress() override;
    void setProgressTitle(std::string_view title) override;
    void setProgressUserString(std::string_view text) override;
    void redrawProgress(std::uint8_t thermometer) override;
    void closeProgress() override;

    bool preview(const report::Document& document) override;
    bool showsPages() const override { return false; }

  private:
    void line(std::string_view prefix, std::string_view text);
    void drawBar();
    void clearBar();

    TerminalOptions options_;
    bool terminal_ = false;
    bool progressOpen_ = false;
    bool barShown_ = false;
    std::string title_;
    std::uint8_t value_ = 0;
};

}  // namespace kolva::procedure
