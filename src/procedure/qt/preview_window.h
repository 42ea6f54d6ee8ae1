// The print preview: the pages of a printed statement, one at a time from the first, with page
// navigation, zoom and a Print button. The pages are drawn by the report's one paint routine, so
// the preview shows exactly what the printer receives.
#pragma once

#include <QDialog>
#include <QImage>

#include "report/page.h"

class QAction;
class QLabel;
class QScrollArea;
class QToolBar;

namespace kolva::procedure {

// Draws one page of a document at a zoom factor (1.0: the paper's real size at the screen's
// resolution) on a grey desk, with a frame around the paper.
class PageView : public QWidget {
    Q_OBJECT

  public:
    PageView(const report::Document& document, QWidget* parent = nullptr);

    // Shows page `index` (0-based) at `zoom`; renders it again only when either changes.
    void showPage(std::size_t index, double zoom);

    // The rendered page image (null before the first showPage or for a document without pages).
    const QImage& image() const { return image_; }
    // Paper size in pixels at zoom 1.0, as the pages lie (landscape pages are wider than high).
    QSizeF paperPixels() const;

    static constexpr int kMargin = 12;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const report::Document& doc_;
    QImage image_;
    std::size_t index_ = 0;
    double zoom_ = 0;
};

class PreviewWindow : public QDialog {
    Q_OBJECT

  public:
    // Opens on page 1 at page width. `document` must outlive the window.
    explicit PreviewWindow(const report::Document& document, QWidget* parent = nullptr);

    int pageCount() const;
    // The page shown, counted from 1 (0 for a document without pages).
    int currentPage() const { return pageCount() == 0 ? 0 : current_ + 1; }
    double zoom() const { return zoom_; }
    // The "n / N" text of the toolbar.
    QString pageText() const;
    PageView* pageView() const { return view_; }

    // Goes to page `page` (from 1), clamped to the document.
    void goToPage(int page);
    void setZoom(double zoom);
    void fitWidth();
    void fitPage();

    // Toolbar actions, also reachable by object name: firstPage, previousPage, nextPage, lastPage,
    // zoomIn, zoomOut, fitWidth, fitPage, print, close.
    QAction* action(const char* name) const;

  public slots:
    // Closes the window answering that the pages are to be printed.
    void print() { accept(); }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    enum class ZoomMode { kFixed, kFitWidth, kFitPage };

    void refresh();
    double fitWidthZoom() const;
    double fitPageZoom() const;

    const report::Document& doc_;
    QToolBar* toolbar_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QLabel* zoomLabel_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    PageView* view_ = nullptr;
    int current_ = 0;
    double zoom_ = 1.0;
    ZoomMode mode_ = ZoomMode::kFitWidth;
};

}  // namespace kolva::procedure
