// The desktop form of the procedure's user interface: Qt message boxes, the stop message with the
// clipboard, the progress window and the print preview. Every window is modal or synchronous and
// runs on the calling (GUI) thread; a QApplication must exist. Every box shows its text as plain
// text, exactly as given (never read as HTML).
#pragma once

#include <QPointer>
#include <memory>

#include "procedure/ui.h"

class QWidget;

namespace kolva::procedure {

class ProgressWindow;

class QtUserInterface : public UserInterface {
  public:
    // `parent` (may be null) is the window over which message boxes and the preview are placed.
    explicit QtUserInterface(QWidget* parent = nullptr);
    ~QtUserInterface() override;

    // A question box: empty title, the question-mark icon, one OK button that is the default.
    void message(std::string_view text) override;

    // A critical box with the text and two buttons, "End the program" (the default, as the
    // command line's default is to end) and "Go on"; closing the box with Escape goes on.
    StopChoice stop(std::string_view text) override;

    // Replaces the system clipboard's text.
    void setClipboard(std::string_view text) override;

    // A warning box and an error box, each with an empty title and one OK button.
    void warning(std::string_view text) override;
    void error(std::string_view text) override;

    // The progress window (progress_window.h). openProgress() creates and shows a new window;
    // the other calls do nothing while no window is open. closeProgress() takes it off the screen
    // and destroys it.
    void openProgress() override;
    void setProgressTitle(std::string_view title) override;
    void setProgressUserString(std::string_view text) override;
    void redrawProgress(std::uint8_t thermometer) override;
    void closeProgress() override;

    // The preview window (preview_window.h), modal; true when the user pressed Print, false when
    // the window was closed any other way.
    bool preview(const report::Document& document) override;

    // The open progress window, or null.
    ProgressWindow* progressWindow() const { return progress_.get(); }

  private:
    QPointer<QWidget> parent_;
    std::unique_ptr<ProgressWindow> progress_;
};

}  // namespace kolva::procedure
