// The print preview: first page first, navigation, zoom, and the answer it gives.
#include "procedure/qt/preview_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QTest>

#include "modal.h"
#include "procedure/qt/qt_ui.h"
#include "report/qt/paint.h"

namespace kolva::procedure {
namespace {

using testing::whenModal;

// A document of `n` pages, each with its number as a title and a rule under it.
report::Document pages(int n) {
    // Nothing is drawn or written to disk here: the document is plain data, and `n` of zero gives
    // an empty one.
    report::Document doc;
    for (int i = 1; i <= n; ++i) {
        report::Page page;
        report::PlacedText title;
        title.text = "Impresion de Libranzas - pagina " + std::to_string(i);
        title.font.pointSize = 14;
        title.anchorX = 4250;
        // The title sits lower on each page (1300, 1600 and 1900 for three pages), so page images
        // differ by position as well as by the digit, and a preview that shows the wrong page
        // fails the image comparison.
        title.baselineY = 1000 + 300 * i;
        title.align = report::Align::kCenter;
        page.texts.push_back(title);
        page.lines.push_back({354, 1700, 8135, 1700, 10});
        doc.pages.push_back(page);
        // One name per page keeps pageFiles as long as pages.
        doc.pageFiles.push_back("/tmp/page" + std::to_string(i) + ".wmf");
    }
    return doc;
}

// The image the preview must show for page `index` at its current zoom.
QImage expectedImage(const PreviewWindow& w, const report::Document& doc, std::size_t index) {
    const PageView* v = w.pageView();
    // `index` counts from 0 while currentPage() counts from 1. The resolution is screen dpi times
    // zoom times device pixel ratio: 96 dpi at zoom 1.25 on a display of ratio 2 asks for 240.
    // Without the ratio the image would have the wrong size on a scaled display.
    return report::renderPageImage(doc, index,
                                   v->logicalDpiX() * w.zoom() * v->devicePixelRatioF());
}

TEST(PreviewWindow, StartsAtTheFirstPageAndNavigates) {
    const report::Document doc = pages(3);
    PreviewWindow w(doc);
    w.show();
    // Lets the show and layout events arrive first, since the zoom and so the image depend on the
    // window's real size.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.pageCount(), 3);
    EXPECT_EQ(w.currentPage(), 1);
    EXPECT_EQ(w.findChild<QLabel*>("pageLabel")->text(), "1 / 3");
    EXPECT_EQ(w.pageView()->image(), expectedImage(w, doc, 0));
    EXPECT_FALSE(w.action("previousPage")->isEnabled());
    EXPECT_FALSE(w.action("firstPage")->isEnabled());

    struct Step {
        const char* why;
        const char* action;
        int page;
    };
    // The steps share one window, so each starts where the one before ended: 1, 2, 3, 3, 2, 1, 3.
    // Their order matters, and the last must end on page 3 for the checks after the loop. The
    // third step relies on trigger() doing nothing for a disabled action.
    const Step steps[] = {
        {"next from the first", "nextPage", 2},
        {"next again", "nextPage", 3},
        {"next at the end stays (the action is off)", "nextPage", 3},
        {"previous", "previousPage", 2},
        {"first", "firstPage", 1},
        {"last", "lastPage", 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        w.action(s.action)->trigger();
        EXPECT_EQ(w.currentPage(), s.page);
        EXPECT_EQ(w.findChild<QLabel*>("pageLabel")->text(), QString("%1 / 3").arg(s.page));
        EXPECT_EQ(w.pageView()->image(),
                  expectedImage(w, doc, static_cast<std::size_t>(s.page - 1)));
    }
    EXPECT_FALSE(w.action("nextPage")->isEnabled());
    EXPECT_FALSE(w.action("lastPage")->isEnabled());
    // The window shows page 3 here and is compared with the image of page 1.
    EXPECT_NE(w.pageView()->image(),
              report::renderPageImage(doc, 0, w.pageView()->logicalDpiX() * w.zoom()))
        << "pages differ, so the comparisons above can fail";

    // The keyboard reaches the same actions.
    QTest::keyClick(&w, Qt::Key_PageUp);
    EXPECT_EQ(w.currentPage(), 2);
    QTest::keyClick(&w, Qt::Key_PageDown);
    EXPECT_EQ(w.currentPage(), 3);
    // Ctrl+P ends the dialog as accepted, which is how a caller learns that printing was asked
    // for.
    QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(w.result(), QDialog::Accepted);
}

TEST(PreviewWindow, ZoomChangesTheRenderedSize) {
    const report::Document doc = pages(1);
    PreviewWindow w(doc);
    w.show();
    QCoreApplication::processEvents();

    // Page width: the paper fills the visible width less the scroll bar's room.
    const int fitted = w.pageView()->image().width();
    EXPECT_GT(fitted, 0.6 * w.width());
    // The margin is counted twice, once for each side of the paper, so paper and margins together
    // must fit the scroll area without scrolling sideways.
    EXPECT_LE(fitted + 2 * PageView::kMargin, w.findChild<QWidget*>("pageScroll")->width());

    const double z = w.zoom();
    w.action("zoomIn")->trigger();
    EXPECT_NEAR(w.zoom(), z * 1.25, 1e-9);
    EXPECT_GT(w.pageView()->image().width(), fitted);
    EXPECT_EQ(w.pageView()->image(), expectedImage(w, doc, 0));
    // One zoomIn came before, so two steps out are taken to land below the fitted width.
    w.action("zoomOut")->trigger();
    w.action("zoomOut")->trigger();
    EXPECT_LT(w.pageView()->image().width(), fitted);

    w.action("fitPage")->trigger();
    const QSize room = w.findChild<QWidget*>("pageScroll")->size();
    EXPECT_LE(w.pageView()->height(), room.height());
    w.action("fitWidth")->trigger();
    // Exact equality shows that the window opens in the same state that fitWidth gives, and that
    // the zoom steps in between leave no trace in it.
    EXPECT_EQ(w.pageView()->image().width(), fitted);

    // Zoom has bounds: many steps neither collapse the page nor blow it up without end.
    for (int i = 0; i < 40; ++i) w.setZoom(w.zoom() / 1.25);
    EXPECT_GT(w.pageView()->image().width(), 0);
    // Forty steps of 1.25 are a factor of about 7500, far more than the range between the bounds
    // needs, so the loop below the first one starts at the lower bound and runs into the upper.
    for (int i = 0; i < 40; ++i) w.setZoom(w.zoom() * 1.25);
    EXPECT_LE(w.zoom(), 8.0);
}

TEST(PreviewWindow, LandscapeShowsTheLongSideAcross) {
    // A landscape document as the report makes it: its paper measures are the turned page.
    report::Document doc = pages(1);
    // The flag and the measures are set together. A window that turned the sheet once more because
    // of the flag would show it taller than wide and fail the check.
    doc.landscape = true;
    doc.paperWidth = 11000;
    doc.paperHeight = 8500;
    PreviewWindow w(doc);
    EXPECT_GT(w.pageView()->paperPixels().width(), w.pageView()->paperPixels().height());
    // With no page to show the sheet is drawn from the paper measures alone.
    doc.pages.clear();
    doc.pageFiles.clear();
    // Pages and file names were cleared together to keep the two lists equal in length.
    PreviewWindow empty(doc);
    EXPECT_GT(empty.pageView()->width(), empty.pageView()->height());
}

// Runs the real modal preview once per way out and compares its answer with the expected one.
TEST(QtPreview, PrintAnswersYesAndEveryOtherWayOutAnswersNo) {
    const report::Document doc = pages(2);
    struct Case {
        const char* why;
        std::function<void(PreviewWindow*)> leave;
        bool printed;
    };
    const Case cases[] = {
        {"the Print button", [](PreviewWindow* w) { w->action("print")->trigger(); }, true},
        {"Ctrl+P", [](PreviewWindow* w) { QTest::keyClick(w, Qt::Key_P, Qt::ControlModifier); },
         true},
        {"the Close button", [](PreviewWindow* w) { w->action("close")->trigger(); }, false},
        {"Escape", [](PreviewWindow* w) { QTest::keyClick(w, Qt::Key_Escape); }, false},
        {"the window's close box", [](PreviewWindow* w) { w->close(); }, false},
        {"after paging, Print still prints",
         [](PreviewWindow* w) {
             w->action("nextPage")->trigger();
             w->action("print")->trigger();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        QtUserInterface ui;
        // Zero is no page number, so the later check for page 1 also proves that the callback ran.
        int startPage = 0;
        // The callback is scheduled before preview() is called, because that call blocks in the
        // window's own event loop. It may hold references to the locals, as it runs while they are
        // still alive.
        whenModal<PreviewWindow>([&](PreviewWindow* w) {
            startPage = w->currentPage();
            c.leave(w);
        });
        EXPECT_EQ(ui.preview(doc), c.printed);
        EXPECT_EQ(startPage, 1);
    }
}

TEST(QtPreview, ADocumentWithoutPagesCannotBePrinted) {
    const report::Document doc;
    PreviewWindow w(doc);
    // With no pages both numbers read zero, and Print is off, so the dialog offers no way to
    // accept an empty document.
    EXPECT_EQ(w.pageText(), "0 / 0");
    EXPECT_FALSE(w.action("print")->isEnabled());
    EXPECT_FALSE(w.action("nextPage")->isEnabled());
}

}  // namespace
}  // namespace kolva::procedure
