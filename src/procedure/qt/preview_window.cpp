/*
 * Shows the pages of a report document one at a time in a scrollable dialog with zoom.
 * PreviewWindow holds the page and the zoom, and each change of either ends in refresh(), which
 * passes them to PageView and updates labels and buttons. PageView renders the page to an image
 * and paints it as a sheet on a grey ground. Pages count from 0 in current_ but from 1 in
 * goToPage() and the label. The two fit modes work out the zoom again when the window is resized
 * or shown, until setZoom() fixes it.
 */
#include "procedure/qt/preview_window.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

#include "report/qt/paint.h"

namespace kolva::procedure {

namespace {
constexpr double kMinZoom = 0.1;
constexpr double kMaxZoom = 8.0;
// The steps multiply, so zooming in and out again returns to the same value, 100 to 125 to 100 per
// cent, unless a limit cut one of them.
constexpr double kZoomStep = 1.25;
}  // namespace

PageView::PageView(const report::Document& document, QWidget* parent)
    : QWidget(parent), doc_(document) {
    setObjectName("pageView");
    // paintEvent() covers the whole widget itself, so a background fill before it would be wasted.
    setAutoFillBackground(false);
}

// Size of the sheet at zoom 1. The measures are thousandths of an inch: a width of 8500 at 96 dpi
// gives 816 pixels.
QSizeF PageView::paperPixels() const {
    // The document's paper measures are already those of the pages as they lie.
    return QSizeF(doc_.paperWidth * logicalDpiX() / 1000.0,
                  doc_.paperHeight * logicalDpiY() / 1000.0);
}

// Renders only when the page or the zoom differs from the last call, so a repeated refresh is
// cheap. An index past the last page, as in an empty document, drops the image and leaves a blank
// sheet of the paper's size.
void PageView::showPage(std::size_t index, double zoom) {
    if (index >= doc_.pages.size()) {
        image_ = QImage();
    } else if (image_.isNull() || index != index_ || zoom != zoom_) {
        const double ratio = devicePixelRatioF();
        // The image is made in device pixels: 96 dpi at zoom 1.5 on a screen of ratio 2 is
        // rendered at 288 dpi. Setting the ratio on the image makes it draw at its logical size,
        // sharp and not twice as large.
        image_ = report::renderPageImage(doc_, index, logicalDpiX() * zoom * ratio);
        image_.setDevicePixelRatio(ratio);
    }
    index_ = index;
    zoom_ = zoom;
    // The size is taken from the image when there is one, so that the sheet matches it without
    // scaling.
    const QSizeF paper = image_.isNull() ? paperPixels() * zoom : image_.deviceIndependentSize();
    // The fixed size is what the scroll area goes by for its scroll bars. It may equal the old one
    // when only the page changed, so the repaint is asked for separately.
    setFixedSize(paper.toSize() + QSize(2 * kMargin, 2 * kMargin));
    update();
}

void PageView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x80, 0x80, 0x80));
    const QRect paper(QPoint(kMargin, kMargin), size() - QSize(2 * kMargin, 2 * kMargin));
    // The shadow is drawn before the sheet, which then covers all but a strip of 3 pixels at the
    // right and bottom.
    painter.fillRect(paper.translated(3, 3), QColor(0x50, 0x50, 0x50));
    painter.fillRect(paper, Qt::white);
    if (!image_.isNull()) painter.drawImage(paper.topLeft(), image_);
    painter.setPen(Qt::black);
    // drawRect() with a one-pixel pen reaches one pixel beyond the width and height, so the
    // rectangle is made smaller to keep the border on the sheet.
    painter.drawRect(paper.adjusted(0, 0, -1, -1));
}

PreviewWindow::PreviewWindow(const report::Document& document, QWidget* parent)
    : QDialog(parent), doc_(document) {
    setObjectName("previewWindow");
    setWindowTitle(tr("Print Preview"));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);

    toolbar_ = new QToolBar(this);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The object name given here is the key by which action() finds the button later, so it must
    // match the names used in refresh().
    auto add = [this](const char* name, const QString& text, const QKeySequence& key, auto slot) {
        QAction* a = toolbar_->addAction(text);
        a->setObjectName(name);
        a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add("print", tr("Print"), QKeySequence(Qt::CTRL | Qt::Key_P), [this] { print(); });
    toolbar_->addSeparator();
    add("firstPage", tr("First"), QKeySequence(Qt::CTRL | Qt::Key_Home), [this] { goToPage(1); });
    add("previousPage", tr("Previous"), QKeySequence(Qt::Key_PageUp),
        [this] { goToPage(currentPage() - 1); });
    pageLabel_ = new QLabel(this);
    pageLabel_->setObjectName("pageLabel");
    pageLabel_->setMinimumWidth(70);
    pageLabel_->setAlignment(Qt::AlignCenter);
    toolbar_->addWidget(pageLabel_);
    add("nextPage", tr("Next"), QKeySequence(Qt::Key_PageDown),
        [this] { goToPage(currentPage() + 1); });
    add("lastPage", tr("Last"), QKeySequence(Qt::CTRL | Qt::Key_End),
        [this] { goToPage(pageCount()); });
    toolbar_->addSeparator();
    add("zoomOut", tr("Zoom out"), QKeySequence(Qt::CTRL | Qt::Key_Minus),
        [this] { setZoom(zoom_ / kZoomStep); });
    zoomLabel_ = new QLabel(this);
    zoomLabel_->setObjectName("zoomLabel");
    zoomLabel_->setMinimumWidth(50);
    zoomLabel_->setAlignment(Qt::AlignCenter);
    toolbar_->addWidget(zoomLabel_);
    add("zoomIn", tr("Zoom in"), QKeySequence(Qt::CTRL | Qt::Key_Plus),
        [this] { setZoom(zoom_ * kZoomStep); });
    add("fitWidth", tr("Page width"), QKeySequence(Qt::CTRL | Qt::Key_W), [this] { fitWidth(); });
    add("fitPage", tr("Whole page"), QKeySequence(Qt::CTRL | Qt::Key_0), [this] { fitPage(); });
    toolbar_->addSeparator();
    add("close", tr("Close"), QKeySequence(), [this] { reject(); });

    view_ = new PageView(doc_, this);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("pageScroll");
    scroll_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    scroll_->setBackgroundRole(QPalette::Dark);
    scroll_->setWidget(view_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar_);
    layout->addWidget(scroll_, 1);

    const bool pages = pageCount() > 0;
    // Print is set only here, since the number of pages does not change with navigation; refresh()
    // sets the other four again for the current page.
    for (const char* name : {"firstPage", "previousPage", "nextPage", "lastPage", "print"})
        action(name)->setEnabled(pages);
    // Large enough for a page at its width, but never more than most of the screen.
    // Centred on the screen rather than over the parent: centred over a smaller window, a tall
    // dialog would put its title bar above the top of the screen.
    QSize size(900, 960);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        // Each side is limited on its own: 90 per cent of 1920 x 1040 is 1728 x 936, which makes
        // the window 900 x 936.
        size = size.boundedTo(room.size() * 0.9);
        QRect placed(QPoint(0, 0), size);
        placed.moveCenter(room.center());
        move(placed.topLeft());
    }
    resize(size);
    // A first value only, as the scroll area is not laid out yet; showEvent() computes it again.
    zoom_ = fitWidthZoom();
    refresh();
}

int PreviewWindow::pageCount() const { return static_cast<int>(doc_.pages.size()); }

QString PreviewWindow::pageText() const {
    return QString("%1 / %2").arg(currentPage()).arg(pageCount());
}

// The search covers the toolbar's direct children, which the actions are because the toolbar
// created them. An unknown name gives null, and the callers here use the result unchecked.
QAction* PreviewWindow::action(const char* name) const {
    return toolbar_->findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
}

void PreviewWindow::goToPage(int page) {
    if (pageCount() == 0) return;
    // Out-of-range pages go to the nearest end, so Previous on page 1 stays there. The return
    // above is needed because clamp requires a lower bound not above the upper one, which 1 and 0
    // would break.
    current_ = std::clamp(page, 1, pageCount()) - 1;
    refresh();
    scroll_->verticalScrollBar()->setValue(0);
}

void PreviewWindow::setZoom(double zoom) {
    // Leaving the fit mode keeps a later resize from overwriting the zoom the user chose.
    mode_ = ZoomMode::kFixed;
    zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
    refresh();
}

void PreviewWindow::fitWidth() {
    mode_ = ZoomMode::kFitWidth;
    zoom_ = fitWidthZoom();
    refresh();
}

void PreviewWindow::fitPage() {
    mode_ = ZoomMode::kFitPage;
    zoom_ = fitPageZoom();
    refresh();
}

double PreviewWindow::fitWidthZoom() const {
    // Leave room for a vertical scroll bar, which a page at its width nearly always needs.
    const double room = scroll_->contentsRect().width() - 2 * PageView::kMargin -
                        scroll_->verticalScrollBar()->sizeHint().width();
    // The paper is measured at zoom 1, so the result does not depend on the current zoom: 800
    // pixels of room for a sheet of 816 give about 0.98.
    return std::clamp(room / view_->paperPixels().width(), kMinZoom, kMaxZoom);
}

double PreviewWindow::fitPageZoom() const {
    // contentsRect() includes the space of the scroll bars, so their coming and going does not
    // change the result and the zoom cannot swing back and forth.
    const QSize room =
        scroll_->contentsRect().size() - QSize(2 * PageView::kMargin, 2 * PageView::kMargin);
    const QSizeF paper = view_->paperPixels();
    // The tighter direction decides: a sheet of 816 x 1056 in a room of 816 x 528 gives min(1,
    // 0.5) = 0.5.
    return std::clamp(std::min(room.width() / paper.width(), room.height() / paper.height()),
                      kMinZoom, kMaxZoom);
}

void PreviewWindow::refresh() {
    view_->showPage(static_cast<std::size_t>(current_), zoom_);
    pageLabel_->setText(pageText());
    zoomLabel_->setText(QString("%1 %").arg(qRound(zoom_ * 100)));
    const bool pages = pageCount() > 0;
    action("firstPage")->setEnabled(pages && current_ > 0);
    action("previousPage")->setEnabled(pages && current_ > 0);
    action("nextPage")->setEnabled(pages && current_ + 1 < pageCount());
    action("lastPage")->setEnabled(pages && current_ + 1 < pageCount());
    // Comparing doubles exactly works here because clamp returns the limit itself once it is
    // reached.
    action("zoomIn")->setEnabled(zoom_ < kMaxZoom);
    action("zoomOut")->setEnabled(zoom_ > kMinZoom);
}

// Only the fit modes follow the window's size; a fixed zoom is left alone. The base class runs
// first, and without a view there is nothing to fit.
void PreviewWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (view_ == nullptr) return;
    if (mode_ == ZoomMode::kFitWidth) {
        zoom_ = fitWidthZoom();
        refresh();
    } else if (mode_ == ZoomMode::kFitPage) {
        zoom_ = fitPageZoom();
        refresh();
    }
}

void PreviewWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The viewport has its real size only once the window is laid out.
    if (mode_ == ZoomMode::kFitWidth) fitWidth();
    if (mode_ == ZoomMode::kFitPage) fitPage();
}

}  // namespace kolva::procedure
