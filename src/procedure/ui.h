// The user interface of the procedure: messages, the stop message, the clipboard, the progress
// window and the preview. A terminal form (terminal_ui.h) and a Qt form (qt_ui.h) implement it, so
// the whole procedure runs headless in tests with a scripted implementation.
#pragma once

#include <cstdint>
#include <string_view>

#include "report/page.h"

namespace kolva::procedure {

enum class StopChoice : std::uint8_t { kEnd, kGoOn };

class UserInterface {
  public:
    virtual ~UserInterface() = default;

    // A modal message box: empty title, question icon, one OK button that is the default.
    // Returns when the user closes it.
    virtual void message(std::string_view text) = 0;

    // The stop message: the user ends the program or goes on.
    virtual StopChoice stop(std::string_view text) = 0;

    // Puts text on the clipboard.
    virtual void setClipboard(std::string_view text) = 0;

    // A warning that does not stop the run (a projection stopped by a safety limit).
    virtual void warning(std::string_view text) = 0;

    // A failure that ends the run (bad data, a print job that failed), one line.
    virtual void error(std::string_view text) = 0;

    // The progress window. open() shows it with its resource title "Progress..."; the procedure
    // then sets the title and the user string. redraw() shows a new bar value (0..100); it is
    // called only when the value changes. close() takes the window off the screen (the release).
    virtual void openProgress() = 0;
    virtual void setProgressTitle(std::string_view title) = 0;
    virtual void setProgressUserString(std::string_view text) = 0;
    virtual void redrawProgress(std::uint8_t thermometer) = 0;
    virtual void closeProgress() = 0;

    // Shows the pages from the first, one at a time; true when the user asks for them to be
    // printed.
    virtual bool preview(const report::Document& document) = 0;

    // The "MetaFile" export wrote `count` page images base001.wmf … and their index base.wsy
    // (told before the preview, so before anything is printed). Nothing to do by default.
    virtual void pagesExported(std::string_view base, int count) {
        (void)base;
        (void)count;
    }

    // Whether preview() looks at the pages (their display lists or their page images); when it
    // does not, the report lets each page go once it is written and makes no page image unless
    // the destination exports them.
    virtual bool showsPages() const { return true; }
};

}  // namespace kolva::procedure
