// Message boxes, the stop message and the clipboard of the desktop user interface.
#include "procedure/qt/qt_ui.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "modal.h"

namespace kolva::procedure {
namespace {

using testing::whenModal;

// A copy of what the box showed, since the checks run after the box has closed. The initial values
// differ from the ones expected later, so a field that was not filled fails its check.
struct BoxSeen {
    bool seen = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title, text;
    int buttons = 0;
    bool okIsDefault = false;
    Qt::TextFormat format = Qt::AutoText;
};

// Records what the box shows, then closes it with Enter, which must press its default button.
void seeAndPressEnter(BoxSeen& seen) {
    // This only schedules the look at the box. The caller opens the box afterwards and must keep
    // `seen` alive until then, as it is held by reference.
    whenModal<QMessageBox>([&seen](QMessageBox* box) {
        seen.seen = true;
        seen.icon = box->icon();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.buttons = static_cast<int>(box->buttons().size());
        seen.okIsDefault = box->defaultButton() == box->button(QMessageBox::Ok);
        seen.format = box->textFormat();
        // The key comes last because it closes the box; everything must have been read by then.
        QTest::keyClick(box, Qt::Key_Return);
    });
}

TEST(QtMessages, EachKindShowsItsIconTitleTextAndOneDefaultOk) {
    struct Case {
        const char* why;
        // A pointer to a member of the interface lets one table cover three methods; the call
        // still reaches the override in QtUserInterface.
        void (UserInterface::*show)(std::string_view);
        QMessageBox::Icon icon;
        std::string text;
        const char* title;  // the procedure's messages have none; our own boxes say which
    };
    const Case cases[] = {
        {"missing master data is a question box", &UserInterface::message, QMessageBox::Question,
         "Clase de Prestamo no encontrado", ""},
        {"the text stands as given, accents included", &UserInterface::message,
         QMessageBox::Question, "Tipo de nómina no localizado", ""},
        {"a text that looks like markup is shown as it stands, not as HTML",
         &UserInterface::message, QMessageBox::Question, "<b>Empleado</b> no localizado &lt;E1&gt;",
         ""},
        {"a projection stopped by a limit warns", &UserInterface::warning, QMessageBox::Warning,
         "La proyeccion se detuvo en 100000 pasadas", "Warning"},
        {"a failed run shows an error that says the statement was not completed",
         &UserInterface::error, QMessageBox::Critical, "printer \"nope\" does not exist",
         "The statement was not completed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        QtUserInterface ui;
        BoxSeen seen;
        // This has to come before the box is shown, because the call that shows it returns only
        // after the box is closed.
        seeAndPressEnter(seen);
        (ui.*c.show)(c.text);
        // Stops here if no box came up, as the remaining fields would then be just their initial
        // values.
        ASSERT_TRUE(seen.seen);
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.title.toStdString(), c.title);
        EXPECT_EQ(seen.text.toStdString(), c.text);
        EXPECT_EQ(seen.buttons, 1);
        EXPECT_TRUE(seen.okIsDefault);
        // text() gives back the string as it was set whatever the format is, so the comparison of
        // the text alone would also pass for a box that renders HTML. The format is what proves
        // plain display.
        EXPECT_EQ(seen.format, Qt::PlainText);
        // A box left open would be picked up by the next case's whenModal.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST(QtMessages, MessageReturnsOnlyWhenTheBoxIsClosed) {
    QtUserInterface ui;
    bool closedByTest = false;
    whenModal<QMessageBox>([&closedByTest](QMessageBox* box) {
        // qWait runs events while it waits, so message() has the chance to return too early if it
        // does not really block.
        QTest::qWait(50);  // the call must still be waiting here
        closedByTest = true;
        box->button(QMessageBox::Ok)->click();
    });
    ui.message("Empleado no localizado");
    // The flag is set inside the callback, so it is false if message() came back before the box
    // had been handled.
    EXPECT_TRUE(closedByTest);
}

TEST(QtStopMessage, OffersEndAndGoOnAndReturnsTheChoice) {
    // The driver's message quotes the statement, which can hold anything; it is shown as it stands.
    const std::string text = "Error de SQL LIB  near \"<b>\": syntax error";
    struct Case {
        const char* why;
        // The buttons are found by object name, which keeps the cases independent of the captions.
        std::function<void(QMessageBox*)> press;
        StopChoice expected;
    };
    // Enter and Escape must give opposite answers: the default button ends the program, while
    // dismissing the box goes on. A change of the default or the escape button shows up in the
    // last two cases.
    const Case cases[] = {
        {"the end button ends",
         [](QMessageBox* b) { b->findChild<QPushButton*>("endProgram")->click(); },
         StopChoice::kEnd},
        {"the go-on button goes on",
         [](QMessageBox* b) { b->findChild<QPushButton*>("goOn")->click(); }, StopChoice::kGoOn},
        {"Enter presses the default, which ends",
         [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }, StopChoice::kEnd},
        {"Escape dismisses the box and goes on",
         [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, StopChoice::kGoOn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        QtUserInterface ui;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString shown, title;
        int buttons = 0;
        Qt::TextFormat format = Qt::AutoText;
        whenModal<QMessageBox>([&](QMessageBox* box) {
            icon = box->icon();
            shown = box->text();
            title = box->windowTitle();
            buttons = static_cast<int>(box->buttons().size());
            format = box->textFormat();
            c.press(box);
        });
        // stop() blocks until `press` has closed the box, so the captured values are complete when
        // the checks below read them.
        EXPECT_EQ(ui.stop(text), c.expected);
        EXPECT_EQ(icon, QMessageBox::Critical);
        EXPECT_EQ(shown.toStdString(), text);
        EXPECT_TRUE(title.isEmpty());
        EXPECT_EQ(buttons, 2);
        EXPECT_EQ(format, Qt::PlainText);
    }
}

TEST(QtClipboard, SetClipboardReplacesTheText) {
    QtUserInterface ui;
    // Known text is put in first, so the check proves a replacement and not an addition.
    QGuiApplication::clipboard()->setText("old");
    ui.setClipboard("Select * from LIB  WHERE  LIB.EMPLEADO = 'E001'");
    // The doubled spaces and the quotes must survive, as the statement is meant to be pasted
    // unchanged.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "Select * from LIB  WHERE  LIB.EMPLEADO = 'E001'");
    ui.setClipboard("segunda");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "segunda");
}

// Asks for a place for a 250 by 120 box on the screen and checks that it stays on the screen and
// avoids the given rectangles where that is possible.
TEST(SpotClearOf, FindsARoomThatCoversNothingElseTheLeastCovered) {
    const QRect screen(0, 0, 1280, 1024);
    const QSize size(250, 120);
    struct Case {
        const char* why;
        std::vector<QRect> keepClear;
        bool clear;  // a spot that covers none of them exists
    };
    // The outcomes follow from the gaps. The 900 wide preview at x 190 leaves 190 on either side,
    // too narrow for 250. At height 800 there are 174 rows below it, enough for 120; at height 920
    // only 54. In the fourth case the box fits under the list, where 224 rows are free to the left
    // of the preview.
    const Case cases[] = {
        {"nothing to avoid", {}, true},
        {"a preview in the middle, room below it", {QRect(190, 50, 900, 800)}, true},
        {"a preview in the middle, no room around it", {QRect(190, 50, 900, 920)}, false},
        {"a preview on the right and a list on the left",
         {QRect(370, 20, 900, 980), QRect(10, 100, 350, 700)},
         true},
        {"a preview over the whole screen", {QRect(0, 0, 1280, 1024)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // spotClearOf gives the top left corner, so the size is added to get the area the box
        // would cover.
        const QRect spot(spotClearOf(screen, size, c.keepClear), size);
        // Staying on the screen is required even when no clear spot exists.
        EXPECT_TRUE(screen.contains(spot));
        bool covers = false;
        for (const QRect& r : c.keepClear) covers = covers || spot.intersects(r);
        EXPECT_EQ(!covers, c.clear);
    }
    // With no clear spot, the first rectangle is covered least: here it leaves a strip at the
    // bottom that the second one fills, and the spot goes there.
    const QRect preview(0, 0, 1280, 880), list(0, 880, 1280, 144);
    // The strip under the preview is 144 high and holds the 120 high box, so the preview can stay
    // fully uncovered at the cost of the list. The order of the rectangles is therefore their
    // priority, and swapping them would change the result.
    const QRect spot(spotClearOf(screen, size, {preview, list}), size);
    EXPECT_FALSE(spot.intersects(preview));
}

}  // namespace
}  // namespace kolva::procedure
