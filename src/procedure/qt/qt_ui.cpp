#include "procedure/qt/qt_ui.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <array>
#include <limits>

#include "procedure/qt/preview_window.h"
#include "procedure/qt/progress_window.h"

namespace kolva::procedure {

namespace {

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The context lupdate gives the texts of this file (the class they belong to).
QString tr(const char* text) {
    return QCoreApplication::translate("kolva::procedure::QtUserInterface", text);
}

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, std::string_view text) {
    QMessageBox box(icon, title, fromUtf8(text), QMessageBox::Ok, parent);
    // Left to guess, Qt would take a text that begins like a tag for HTML.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

}  // namespace

QtUserInterface::QtUserInterface(QWidget* parent) : parent_(parent) {}

QtUserInterface::~QtUserInterface() = default;

void QtUserInterface::message(std::string_view text) {
    showBox(parent_, QMessageBox::Question, QString(), text);
}

StopChoice QtUserInterface::stop(std::string_view text) {
    QMessageBox box(QMessageBox::Critical, QString(), fromUtf8(text), QMessageBox::NoButton,
                    parent_);
    // The driver's message quotes the statement and its values: never read as HTML.
    box.setTextFormat(Qt::PlainText);
    QPushButton* end = box.addButton(tr("End the program"), QMessageBox::DestructiveRole);
    end->setObjectName("endProgram");
    QPushButton* goOn = box.addButton(tr("Go on"), QMessageBox::RejectRole);
    goOn->setObjectName("goOn");
    box.setDefaultButton(end);
    box.setEscapeButton(goOn);
    box.exec();
    return box.clickedButton() == end ? StopChoice::kEnd : StopChoice::kGoOn;
}

void QtUserInterface::setClipboard(std::string_view text) {
    QGuiApplication::clipboard()->setText(fromUtf8(text));
}

void QtUserInterface::warning(std::string_view text) {
    showBox(parent_, QMessageBox::Warning, tr("Warning"), text);
}

void QtUserInterface::error(std::string_view text) {
    showBox(parent_, QMessageBox::Critical, tr("The statement was not completed"), text);
}

void QtUserInterface::openProgress() {
    closeProgress();
    progress_ = std::make_unique<ProgressWindow>();
    progress_->open();
}

void QtUserInterface::setProgressTitle(std::string_view title) {
    if (progress_) progress_->setTitle(fromUtf8(title));
}

void QtUserInterface::setProgressUserString(std::string_view text) {
    if (progress_) progress_->setUserString(fromUtf8(text));
}

void QtUserInterface::redrawProgress(std::uint8_t thermometer) {
    if (progress_) progress_->redraw(thermometer);
}

void QtUserInterface::closeProgress() {
    if (progress_) {
        progress_->release();
        progress_.reset();
    }
}

namespace {

std::int64_t area(const QRect& a, const QRect& b) {
    const QRect i = a.intersected(b);
    return i.isEmpty() ? 0 : static_cast<std::int64_t>(i.width()) * i.height();
}

// How much a window at `w` covers: of the first rectangle, then of all the others together.
std::array<std::int64_t, 2> cover(const QRect& w, const std::vector<QRect>& keepClear) {
    std::array<std::int64_t, 2> c{0, 0};
    for (std::size_t i = 0; i < keepClear.size(); ++i) c[i == 0 ? 0 : 1] += area(w, keepClear[i]);
    return c;
}

// The frame of a shown window of the host: its frame geometry, or, before the platform gave it
// one, its geometry grown by `frame` (the frame margins of a window already shown).
QRect framed(const QWidget& w, const QMargins& frame) {
    if (w.isVisible() && w.frameGeometry() != w.geometry()) return w.frameGeometry();
    return w.geometry().marginsAdded(frame);
}

}  // namespace

QPoint spotClearOf(const QRect& screen, const QSize& size, const std::vector<QRect>& keepClear,
                   int margin) {
    const QRect room = screen.adjusted(margin, margin, -margin, -margin);
    const int left = room.left(), right = room.right() - size.width() + 1;
    const int top = room.top(), bottom = room.bottom() - size.height() + 1;
    const int midX = room.center().x() - size.width() / 2;
    const int midY = room.center().y() - size.height() / 2;
    std::vector<QPoint> spots{{left, bottom}, {right, bottom}, {left, top},    {right, top},
                              {left, midY},   {right, midY},   {midX, bottom}, {midX, top}};
    for (const QRect& r : keepClear) {
        const int beforeX = r.left() - margin - size.width(), afterX = r.right() + 1 + margin;
        const int aboveY = r.top() - margin - size.height(), belowY = r.bottom() + 1 + margin;
        spots.insert(spots.end(), {{beforeX, r.bottom() - size.height() + 1},
                                   {afterX, r.bottom() - size.height() + 1},
                                   {beforeX, r.top()},
                                   {afterX, r.top()},
                                   {r.left(), belowY},
                                   {r.left(), aboveY},
                                   {r.right() - size.width() + 1, belowY},
                                   {r.right() - size.width() + 1, aboveY}});
    }
    QPoint best = room.topLeft();
    std::array<std::int64_t, 2> bestCover{std::numeric_limits<std::int64_t>::max(), 0};
    for (const QPoint& p : spots) {
        const QRect w(p, size);
        if (!room.contains(w)) continue;
        const std::array<std::int64_t, 2> c = cover(w, keepClear);
        if (c < bestCover) {
            bestCover = c;
            best = p;
        }
    }
    return best;
}

bool QtUserInterface::preview(const report::Document& document) {
    PreviewWindow window(document, parent_);
    lastPreview_ = PreviewAnswer{true, false, static_cast<int>(document.pages.size())};
    // While the preview is up the progress window stays on the screen (it is released only with
    // the call): it goes where it covers neither the preview nor the host's list. The preview is
    // first moved to the side of the screen that leaves the progress window most room.
    auto place = [this, &window](bool movePreview) {
        if (!progress_ || !progress_->isVisible()) return;
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) return;
        const QRect room = screen->availableGeometry();
        const QRect progressFrame = progress_->frameGeometry();
        const QMargins frame(progress_->geometry().left() - progressFrame.left(),
                             progress_->geometry().top() - progressFrame.top(),
                             progressFrame.right() - progress_->geometry().right(),
                             progressFrame.bottom() - progress_->geometry().bottom());
        std::vector<QRect> others;
        if (keepInView_ && keepInView_->isVisible()) {
            others.emplace_back(keepInView_->mapToGlobal(QPoint(0, 0)), keepInView_->size());
        }
        const QRect previewFrame = framed(window, frame);
        std::vector<QRect> arrangements{previewFrame};
        if (movePreview) {
            // Beside the progress window's room: flush right or left as it is, or made shorter
            // (a strip below it) or narrower (a strip beside it) when the screen is too small.
            constexpr int kMargin = 8;
            const QSize progressSize = progressFrame.size();
            QRect right = previewFrame, left = previewFrame, shorter = previewFrame,
                  narrower = previewFrame;
            right.moveRight(room.right() - kMargin);
            left.moveLeft(room.left() + kMargin);
            shorter.setHeight(std::min(previewFrame.height(),
                                       room.height() - progressSize.height() - 3 * kMargin));
            shorter.moveTop(room.top() + kMargin);
            narrower.setWidth(
                std::min(previewFrame.width(), room.width() - progressSize.width() - 3 * kMargin));
            narrower.moveRight(room.right() - kMargin);
            arrangements = {previewFrame, right, left, shorter, narrower};
        }
        QRect chosenPreview = arrangements.front();
        QPoint chosenSpot;
        std::array<std::int64_t, 3> chosenCost{std::numeric_limits<std::int64_t>::max(), 0, 0};
        for (const QRect& p : arrangements) {
            if (p.width() < 200 || p.height() < 200) continue;
            std::vector<QRect> keepClear{p};
            keepClear.insert(keepClear.end(), others.begin(), others.end());
            const QPoint spot = spotClearOf(room, progressFrame.size(), keepClear);
            const std::array<std::int64_t, 2> c =
                cover(QRect(spot, progressFrame.size()), keepClear);
            // Least covered first; then the larger preview.
            const std::array<std::int64_t, 3> cost{
                c[0], c[1], -static_cast<std::int64_t>(p.width()) * p.height()};
            if (cost < chosenCost) {
                chosenCost = cost;
                chosenPreview = p;
                chosenSpot = spot;
            }
        }
        if (chosenPreview.size() != previewFrame.size()) {
            window.resize(chosenPreview.size().shrunkBy(frame));
        }
        if (chosenPreview != previewFrame) window.move(chosenPreview.topLeft());
        progress_->move(chosenSpot);
    };
    place(true);
    // Once shown, the preview has its real frame; the progress window is placed again by it.
    QTimer::singleShot(0, &window, [place] { place(false); });
    lastPreview_.print = window.exec() == QDialog::Accepted;
    return lastPreview_.print;
}

}  // namespace kolva::procedure
