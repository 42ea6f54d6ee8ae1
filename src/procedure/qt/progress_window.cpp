#include "procedure/qt/progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QWindow>

namespace kolva::procedure {

namespace {
constexpr int kWidthDlu = 142;
constexpr int kHeightDlu = 59;
}  // namespace

ProgressWindow::ProgressWindow(QWidget* parent) : QDialog(parent) {
    setObjectName("progressWindow");
    setWindowTitle("Progress...");
    setModal(false);
    // A small dialog with a title and no resize grip or help button.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);

    thermometer_ = new QProgressBar(this);
    thermometer_->setObjectName("thermometer");
    thermometer_->setRange(0, 100);
    thermometer_->setValue(0);
    thermometer_->setTextVisible(false);
    thermometer_->setGeometry(dialogRect(15, 15, 111, 12));

    userString_ = new QLabel(this);
    userString_->setObjectName("userString");
    userString_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    userString_->setGeometry(dialogRect(0, 3, 141, 10));

    pctText_ = new QLabel(this);
    pctText_->setObjectName("pctText");
    pctText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    pctText_->setGeometry(dialogRect(0, 30, 141, 10));

    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName("cancel");
    cancel_->setAutoDefault(false);
    cancel_->setGeometry(dialogRect(45, 42, 50, 15));

    setFixedSize(dialogRect(0, 0, kWidthDlu, kHeightDlu).size());
}

QRect ProgressWindow::dialogRect(int x, int y, int w, int h) const {
    const QFontMetrics fm(font());
    const double ux = fm.averageCharWidth() / 4.0;
    const double uy = fm.height() / 8.0;
    return QRect(qRound(x * ux), qRound(y * uy), qRound(w * ux), qRound(h * uy));
}

void ProgressWindow::open() {
    // Centred twice: by the client area before showing, so that it appears about right, and by the
    // frame once the platform has given the window one.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPoint centre = screen != nullptr ? screen->availableGeometry().center() : QPoint();
    QRect client(QPoint(0, 0), size());
    client.moveCenter(centre);
    move(client.topLeft());
    show();
    // The window can be painted only once it is on the screen; under a window manager that takes
    // a little while after show(), and nothing painted before is ever seen. So wait for it here
    // (bounded, without user input), as the work that follows gives the platform no other chance.
    QElapsedTimer waited;
    waited.start();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    while (windowHandle() != nullptr && !windowHandle()->isExposed() && waited.elapsed() < 1000) {
        QThread::msleep(5);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    if (screen != nullptr) {
        QRect frame = frameGeometry();
        frame.moveCenter(centre);
        move(frame.topLeft());
    }
    flush();
}

void ProgressWindow::setTitle(const QString& title) {
    if (title == windowTitle()) return;
    setWindowTitle(title);
    flush();
}

void ProgressWindow::redraw(int value) {
    thermometer_->setValue(value);
    repaint();
    ++redraws_;
    flush();
}

void ProgressWindow::flush() {
    // A repaint or a new title is only drawn into Qt's buffers; on X11 it reaches the screen when
    // the connection to the display is flushed, which happens when events are processed. One pass
    // over the queue, leaving out user input, so that the window stays passive: a click on Cancel
    // is never delivered to it during the work.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ProgressWindow::release() {
    releasing_ = true;
    hide();
    releasing_ = false;
}

int ProgressWindow::value() const { return thermometer_->value(); }
QString ProgressWindow::userString() const { return userString_->text(); }
QString ProgressWindow::percentText() const { return pctText_->text(); }

void ProgressWindow::setUserString(const QString& text) { userString_->setText(text); }

void ProgressWindow::closeEvent(QCloseEvent* event) {
    if (releasing_) {
        event->accept();
    } else {
        event->ignore();
    }
}

void ProgressWindow::keyPressEvent(QKeyEvent* event) {
    // No key acts on the window (QDialog would take Escape and Enter as answers).
    event->accept();
}

}  // namespace kolva::procedure
