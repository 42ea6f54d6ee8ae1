/*
 * Checks the terminal interface through the exact bytes it writes. The drawing and message tests
 * point the options at an in-memory stream, force the terminal flag on or off, drive the interface
 * and read the text back. The preview answer and the one-line error helper are checked by their
 * return values alone. Each interface is built from options that are already filled in, so a
 * changed option gets a new interface.
 */
#include "procedure/terminal_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace kolva::procedure {
namespace {

// Captures what the interface writes to its stream.
class Capture {
  public:
    // The stream keeps the addresses of data_ and size_ and updates both, so a Capture must stay
    // where it was built until it is closed.
    Capture() { stream_ = open_memstream(&data_, &size_); }
    ~Capture() {
        // Closing comes first: fclose may still write to the buffer, which is the caller's to free
        // only afterwards.
        std::fclose(stream_);
        std::free(data_);
    }
    std::FILE* stream() { return stream_; }
    std::string text() {
        // data_ and size_ are current only after a flush. The stream stays open, so text() can be
        // called again after more output.
        std::fflush(stream_);
        return std::string(data_, size_);
    }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_ = nullptr;
};

TEST(TerminalUserInterface, MessagesStandAsTheyAreAndTheStopMessageAnswersFromTheOptions) {
    Capture out;
    TerminalOptions options;
    options.stream = out.stream();
    options.isTerminal = 0;
    options.onSqlError = StopChoice::kGoOn;
    TerminalUserInterface ui(options);
    ui.message("Empleado no localizado");
    EXPECT_EQ(ui.stop("Error SQL LIB  no such table: LIB"), StopChoice::kGoOn);
    ui.setClipboard("Select * from LIB");
    ui.warning("stopped after 100000 passes");
    ui.error("MSP.F_INICIO: bad date");
    EXPECT_EQ(out.text(),
              "Empleado no localizado\n"
              "Error SQL LIB  no such table: LIB\n"
              "Select * from LIB\n"
              "kolva: warning: stopped after 100000 passes\n"
              "kolva: error: MSP.F_INICIO: bad date\n");

    options.onSqlError = StopChoice::kEnd;
    TerminalUserInterface ending(options);
    EXPECT_EQ(ending.stop("x"), StopChoice::kEnd);
}

TEST(TerminalUserInterface, ProgressIsDrawnOnlyOnATerminal) {
    Capture plain;
    TerminalOptions options;
    options.stream = plain.stream();
    options.isTerminal = 0;
    {
        TerminalUserInterface ui(options);
        ui.openProgress();
        ui.setProgressTitle("Generando Compromisos");
        ui.redrawProgress(50);
        ui.closeProgress();
    }
    EXPECT_EQ(plain.text(), "");

    Capture tty;
    options.stream = tty.stream();
    options.isTerminal = 1;
    {
        TerminalUserInterface ui(options);
        ui.openProgress();
        ui.setProgressTitle("Generando Compromisos");
        ui.redrawProgress(50);
        ui.message("Tipo de nomina no localizado");
        ui.closeProgress();
    }
    const std::string text = tty.text();
    EXPECT_NE(text.find("Generando Compromisos"), std::string::npos) << text;
    EXPECT_NE(text.find(" 50%"), std::string::npos) << text;
    // The message gets a clean line of its own, not the end of the bar's line.
    EXPECT_NE(text.find("\r\033[KTipo de nomina no localizado\n"), std::string::npos) << text;
    // The sequence is four bytes: carriage return, escape, bracket and K.
    EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K") << "the bar is cleared at the end";
}

TEST(TerminalUserInterface, TheProgressBarFitsTheTerminal) {
    struct Case {
        int columns;
        bool bar;  // room for the bar, or the title and percentage only
    } cases[] = {{200, true}, {80, true}, {60, true}, {40, true}, {24, true}, {12, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        Capture tty;
        TerminalOptions options;
        options.stream = tty.stream();
        options.isTerminal = 1;
        options.columns = c.columns;
        {
            TerminalUserInterface ui(options);
            ui.openProgress();
            ui.setProgressTitle("Generando Compromisos");
            ui.redrawProgress(100);
        }
        const std::string text = tty.text();
        std::size_t widest = 0;
        // Each redraw starts with the four-byte clear sequence; what follows, up to the next
        // carriage return or the end, is one drawn line. Its length is counted in bytes.
        for (std::size_t at = 0; (at = text.find("\r\033[K", at)) != std::string::npos;) {
            at += 4;
            const std::size_t end = text.find('\r', at);
            widest = std::max(widest, (end == std::string::npos ? text.size() : end) - at);
        }
        EXPECT_LE(widest, static_cast<std::size_t>(c.columns - 1)) << text;
        // The lower bound keeps an empty drawing from passing. With 12 columns both bounds meet at
        // 11; with 24 the widest line must have 20 to 23 bytes.
        EXPECT_GE(widest, static_cast<std::size_t>(std::min(c.columns - 1, 20))) << text;
        EXPECT_EQ(text.find(" [") != std::string::npos, c.bar) << text;
        EXPECT_NE(text.find("100%"), std::string::npos) << text;
    }
}

TEST(TerminalUserInterface, PreviewAnswersFromNoPrint) {
    TerminalOptions options;
    options.isTerminal = 0;
    // print keeps its default here, which has to answer true.
    EXPECT_TRUE(TerminalUserInterface(options).preview({}));
    options.print = false;
    EXPECT_FALSE(TerminalUserInterface(options).preview({}));
}

}  // namespace
}  // namespace kolva::procedure

namespace kolva::procedure {
namespace {

TEST(TerminalUserInterface, ErrorsStayOnOneLine) {
    // A line break with the tab after it becomes one "; ", while the break at the end leaves
    // nothing behind.
    EXPECT_EQ(oneLine("connection refused\n\tIs the server running?\n"),
              "connection refused; Is the server running?");
    EXPECT_EQ(oneLine("plain"), "plain");
    EXPECT_EQ(oneLine(""), "");
}

}  // namespace
}  // namespace kolva::procedure
