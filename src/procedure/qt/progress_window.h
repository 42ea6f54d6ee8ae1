// The progress window of a statement run: a small passive dialog with a progress bar, two centred
// texts and a Cancel button that does nothing. It has no event loop of its own: the procedure
// updates it synchronously from inside the work, and the bar is repainted only when the procedure
// redraws it. Each redraw and each new title is handed to the display at once with one pass over
// the event queue that leaves user input out (on X11 nothing drawn reaches the screen otherwise),
// so the work never reads or acts on a click or a key.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kolva::procedure {

class ProgressWindow : public QDialog {
    Q_OBJECT

  public:
    // The window as the module's resource defines it: 142 x 59 dialog units, title "Progress...",
    // bar (range 0 to 100) at 15,15,111,12, the user string at 0,3,141,10, the percentage text at
    // 0,30,141,10 and the Cancel button at 45,42,50,15. Not shown until open().
    explicit ProgressWindow(QWidget* parent = nullptr);

    // Shows the window centred on the screen and waits (up to a second, taking no user input) until
    // the platform has put it on the screen: a window that is only ever repainted from inside the
    // work would otherwise never appear.
    void open() override;

    // Sets the bar to `value` (0..100), repaints the window at once and hands the result to the
    // display.
    void redraw(int value);

    // Sets the window's title and hands it to the display at once; the same title again costs
    // nothing.
    void setTitle(const QString& title);

    // Takes the window off the screen; nothing else closes it.
    void release();

    int value() const;
    QString userString() const;
    QString percentText() const;
    // How many times redraw() repainted the window since it was created.
    int redrawCount() const { return redraws_; }

    // Converts dialog units to pixels with the window font's average character width (x / 4) and
    // height (y / 8).
    QRect dialogRect(int x, int y, int w, int h) const;

    QProgressBar* thermometer() const { return thermometer_; }
    QLabel* userStringLabel() const { return userString_; }
    QLabel* percentLabel() const { return pctText_; }
    QPushButton* cancelButton() const { return cancel_; }

    void setUserString(const QString& text);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  public slots:
    // The window is passive: Escape and the window's close box do not end the work.
    void reject() override {}

  private:
    // Hands what was drawn to the display: one pass over the event queue without user input.
    void flush();

    QProgressBar* thermometer_ = nullptr;
    QLabel* userString_ = nullptr;
    QLabel* pctText_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool releasing_ = false;
    int redraws_ = 0;
};

}  // namespace kolva::procedure
