// The progress window: its resource geometry, its passivity, and synchronous redraws.
#include "procedure/qt/progress_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "procedure/qt/qt_ui.h"

namespace kolva::procedure {
namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
  public:
    // The counter watches the widget without owning it. Qt drops the filter by itself when either
    // of the two is destroyed.
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count;
        // Returning false passes the event on, so the widget still paints and counting changes
        // nothing on screen.
        return false;
    }
};

TEST(ProgressWindow, HasTheResourceLayoutInDialogUnits) {
    ProgressWindow w;
    const QFontMetrics fm(w.font());
    // A horizontal dialog unit is a quarter of the average character width, a vertical one an
    // eighth of the font height. A font of 7 by 16 pixels gives 1.75 and 2, so the window of 142
    // by 59 units becomes 249 by 118 pixels.
    const double ux = fm.averageCharWidth() / 4.0, uy = fm.height() / 8.0;
    auto px = [&](int x, int y, int wd, int h) {
        // Position and size are rounded one by one. Code that rounded the right and bottom edges
        // instead could be a pixel off from these rectangles.
        return QRect(qRound(x * ux), qRound(y * uy), qRound(wd * ux), qRound(h * uy));
    };
    EXPECT_EQ(w.windowTitle(), "Progress...");
    EXPECT_EQ(w.size(), px(0, 0, 142, 59).size());
    EXPECT_EQ(w.thermometer()->geometry(), px(15, 15, 111, 12));
    EXPECT_EQ(w.thermometer()->minimum(), 0);
    EXPECT_EQ(w.thermometer()->maximum(), 100);
    EXPECT_EQ(w.thermometer()->value(), 0);
    EXPECT_EQ(w.userStringLabel()->geometry(), px(0, 3, 141, 10));
    EXPECT_EQ(w.percentLabel()->geometry(), px(0, 30, 141, 10));
    EXPECT_EQ(w.cancelButton()->geometry(), px(45, 42, 50, 15));
    EXPECT_EQ(w.cancelButton()->text(), "Cancel");
    EXPECT_TRUE(w.userStringLabel()->text().isEmpty());
    EXPECT_TRUE(w.percentLabel()->text().isEmpty());
    EXPECT_TRUE(w.userStringLabel()->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(w.percentLabel()->alignment() & Qt::AlignHCenter);
    // A sanity check that the units are not degenerate (a font with metrics).
    EXPECT_GT(w.width(), 142);
    EXPECT_GT(w.height(), 59);
}

TEST(ProgressWindow, OpensCentredOnTheScreenAndStaysOpenAgainstTheUser) {
    ProgressWindow w;
    w.open();
    ASSERT_TRUE(w.isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A few pixels are allowed, because the centre of a rectangle with an even side falls between
    // two pixels and is rounded.
    EXPECT_LE((w.frameGeometry().center() - screen.center()).manhattanLength(), 2);

    QTest::mouseClick(w.cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(w.isVisible()) << "Cancel has no effect";
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_TRUE(w.isVisible()) << "Escape does not close it";
    // QWidget::close() returns false when the widget refuses the close event.
    EXPECT_FALSE(w.close()) << "the close box does not close it";
    EXPECT_TRUE(w.isVisible());

    // After Cancel, Escape and close() have been refused, release() is the call that takes the
    // window down.
    w.release();
    EXPECT_FALSE(w.isVisible());
}

TEST(ProgressWindow, RedrawPaintsAtOnceAndNothingElseDoes) {
    QtUserInterface ui;
    ui.openProgress();
    ProgressWindow* w = ui.progressWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Progress...");
    // Delivers the paints that opening the window caused before the counter is attached, so that
    // it starts from zero.
    QCoreApplication::processEvents();
    PaintCounter bar(w->thermometer());

    // Titles and the user string change without a repaint from the procedure's side.
    ui.setProgressTitle("Generando Reporte");
    ui.setProgressUserString("");
    EXPECT_EQ(w->windowTitle(), "Generando Reporte");
    // No events have been processed since the counter was attached, so a paint counted here could
    // only come from the setters painting directly.
    EXPECT_EQ(bar.count, 0);

    // A redraw paints synchronously, with no event loop running.
    ui.redrawProgress(33);
    EXPECT_EQ(w->value(), 33);
    // How many paint events one redraw causes is left open. The later checks compare with this
    // snapshot, not with a fixed number.
    const int afterFirst = bar.count;
    EXPECT_GT(afterFirst, 0);
    EXPECT_EQ(w->redrawCount(), 1);
    ui.setProgressTitle("Buscando Libranza");
    // A title change between two redraws must leave the bar unpainted too, not just one made
    // before the first.
    EXPECT_EQ(bar.count, afterFirst);
    ui.redrawProgress(66);
    EXPECT_EQ(w->value(), 66);
    EXPECT_GT(bar.count, afterFirst);
    EXPECT_EQ(w->redrawCount(), 2);

    ui.closeProgress();
    // Once the interface has given up its window, `w` is not used again.
    EXPECT_EQ(ui.progressWindow(), nullptr);
    // With no window, the calls are harmless.
    ui.redrawProgress(100);
    ui.setProgressTitle("x");
}

TEST(ProgressWindow, ARenderedWindowShowsTheBarValue) {
    ProgressWindow w;
    w.open();
    w.redraw(0);
    // The two grabs are taken from the same widget at the same size, so a difference can come only
    // from the value drawn.
    const QImage empty = w.thermometer()->grab().toImage();
    w.redraw(100);
    const QImage full = w.thermometer()->grab().toImage();
    EXPECT_NE(empty, full);
    w.release();
}

}  // namespace
}  // namespace kolva::procedure
