// The desktop form of the procedure's user interface: Qt message boxes, the stop message with the
// clipboard, the progress window and the print preview. Every window is modal or synchronous and
// runs on the calling (GUI) thread; a QApplication must exist. Every box shows its text as plain
// text, exactly as given (never read as HTML).
#pragma once

#include <QPointer>
#include <QRect>
#include <memory>
#include <vector>

#include "procedure/ui.h"

class QWidget;

namespace kolva::procedure {

class ProgressWindow;

// Where the progress window goes while the preview is shown: a spot of `screen` for a window of
// `size` that overlaps none of `keepClear` (the preview first, then what the host wants kept in
// view), tried along the screen's edges and corners; when every spot overlaps, the one that
// covers least of the first rectangle, then of the others. `margin` pixels are kept from the
// screen's edges and from the rectangles.
QPoint spotClearOf(const QRect& screen, const QSize& size, const std::vector<QRect>& keepClear,
                   int margin = 8);

// What the preview of the last run showed and answered.
struct PreviewAnswer {
    bool shown = false;  // the preview was shown
    bool print = false;  // the user asked for the pages to be printed
    int pages = 0;       // pages of the statement
};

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

    // A warning box and an error box, each with one OK button and a title that says which.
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
    // the window was closed any other way. While it is shown, the progress window is moved to a
    // spot that covers neither the preview nor the widget given to keepInView() (spotClearOf),
    // making room beside the preview when the screen has it.
    bool preview(const report::Document& document) override;

    // A widget of the host (the list the clerk works in) that the progress window is not to cover
    // while the preview is shown; null for none.
    void keepInView(QWidget* widget) { keepInView_ = widget; }

    // What the last preview showed and answered.
    const PreviewAnswer& lastPreview() const { return lastPreview_; }

    // The open progress window, or null.
    ProgressWindow* progressWindow() const { return progress_.get(); }

  private:
    QPointer<QWidget> parent_;
    QPointer<QWidget> keepInView_;
    std::unique_ptr<ProgressWindow> progress_;
    PreviewAnswer lastPreview_;
};

}  // namespace kolva::procedure
