// `kolva print --ui gui` run in-process: the output-device dialog opens on the command line's
// output options, and the clerk's answer decides the outcome and the exit status.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFontComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <functional>

#include "cli/commands.h"
#include "cli/demo.h"
#include "desktop/device_dialog.h"
#include "host/globals.h"
#include "procedure/gui/modal.h"
#include "procedure/qt/preview_window.h"
#include "procedure/routing.h"
#include "procedure/run.h"
#include "support/test_db.h"

namespace kolva::cli {
namespace {

using gui::DeviceDialogWindow;
using procedure::PreviewWindow;
using procedure::testing::StrayModalGuard;
using procedure::testing::whenModal;

// What the dialog showed when it opened.
struct Shown {
    // The values are copied while the dialog is open, because the checks run after runPrint has
    // returned and the dialog is closed.
    QString destination, file, printer;
    int copies = 0;
    bool landscape = false, useFont = false, bold = false, italic = false;
    int fontSize = 0;
    std::int32_t fontColor = 0;
};

// The values are matched to the fields of Shown by position. Swapping two neighbours of the same
// type, such as bold and italic, would still compile and would mix up the checks.
Shown read(const DeviceDialogWindow& d) {
    return {d.destination()->currentText(), d.fileName()->text(),
            d.printer()->currentText(),     d.copies()->value(),
            d.landscape()->isChecked(),     d.useFont()->isChecked(),
            d.bold()->isChecked(),          d.italic()->isChecked(),
            d.fontSize()->value(),          d.fontColor()};
}

QString pdfText(const QString& pdf) {
    QProcess text;
    // The final "-" sends the text to standard output, and -layout keeps words of one printed line
    // together. A program that cannot start or takes over 20 seconds gives an empty string.
    text.start("pdftotext", {"-layout", pdf, "-"});
    if (!text.waitForFinished(20000)) return {};
    return QString::fromUtf8(text.readAllStandardOutput());
}

bool havePdftotext() {
    QProcess probe;
    probe.start("pdftotext", {"-v"});
    // A missing program makes waitForFinished return false. The exit code is not looked at, so any
    // normal end counts as installed.
    return probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit;
}

// Each test starts with the demo company in a fresh database, cleared process globals and options
// naming one loan with the gui interface. It then sets its own output options, registers handlers
// for the dialogs to come and calls runPrint, which blocks until those handlers have closed them.
// Printer settings and globals belong to the process, so they are reset or restored around each
// test.
class PrintGuiTest : public kolva::test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Without this the demo company would be added even when the base SetUp has skipped the
        // engine.
        if (IsSkipped()) return;
        ASSERT_TRUE(dir_.isValid());
        KOLVA_ASSERT_OK(addDemoCompany(db()));
        // The dialog's texts are checked in English, the face's language under an English locale.
        qputenv("LANGUAGE", "en");
        // Each run starts from a process that has not printed yet.
        host::globals().update([](host::ProcessGlobals& g) { g = {}; });
        // A copy of the process-wide printer settings; TearDown writes it back so that a printer
        // set by one test does not reach the next.
        printerBefore_ = programPrinterSettings();
        options_.common.db = url();
        options_.employee = "52345678";
        options_.loan = "V-22-014";
        options_.ui = "gui";
        options_.user = "clerk";
        options_.userGiven = true;
    }
    void TearDown() override {
        programPrinterSettings() = printerBefore_;
        EngineTest::TearDown();
    }

    QString path(const char* name) const { return dir_.filePath(name); }

    // The directory and the PDFs in it go away with the fixture, so each test starts with an empty
    // one.
    QTemporaryDir dir_;
    PrintOptions options_;
    report::PrinterSettings printerBefore_;
    StrayModalGuard strayModals_;
};

TEST_P(PrintGuiTest, CancelEndsEarlyWithStatus3) {
    const QString pdf = path("cancelled.pdf");
    options_.output.dest = "Disco";
    options_.output.file = pdf.toStdString();
    options_.output.copies = 2;
    options_.output.landscape = true;
    // The option packs family, size, colour and styles into one string. The dialog must show them
    // taken apart: size 9, red, bold and italic.
    options_.output.font = "Liberation Mono,9,#FF0000,bold+italic";
    Shown shown;
    // The handler is registered first because runPrint does not return while the dialog is open.
    // It reads the dialog before pressing Cancel.
    whenModal<DeviceDialogWindow>([&](DeviceDialogWindow* d) {
        shown = read(*d);
        d->buttons()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_EQ(runPrint(options_), ExitStatus::kEarlyExit);

    // The dialog opened on the command line's choices, for the clerk to confirm or change.
    EXPECT_EQ(shown.destination, "Disco");
    EXPECT_EQ(shown.file, pdf);
    EXPECT_EQ(shown.copies, 2);
    EXPECT_TRUE(shown.landscape);
    EXPECT_TRUE(shown.useFont);
    EXPECT_EQ(shown.fontSize, 9);
    EXPECT_TRUE(shown.bold);
    EXPECT_TRUE(shown.italic);
    EXPECT_EQ(shown.fontColor, 0x0000FF) << "red, kept as 0x00BBGGRR";

    EXPECT_TRUE(host::isBlank(host::globals().snapshot().proceso));
    EXPECT_TRUE(host::globals().snapshot().destino.empty())
        << "a cancelled dialog leaves no choice behind";
    EXPECT_EQ(host::threadHost().globalResponse, 2);
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_EQ(host::threadHost().db, nullptr) << "the command's database is gone with it";
}

TEST_P(PrintGuiTest, OkKeepsTheCommandLineChoices) {
    if (!havePdftotext()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const QString pdf = path("estado.pdf");
    options_.output.dest = "Disco";
    options_.output.file = pdf.toStdString();
    options_.output.copies = 2;
    // Two dialogs follow each other in a full run: the device dialog, then the preview. Both need
    // a handler in place, or runPrint would wait on the one left open.
    whenModal<DeviceDialogWindow>(
        [](DeviceDialogWindow* d) { d->buttons()->button(QDialogButtonBox::Ok)->click(); });
    whenModal<PreviewWindow>([](PreviewWindow* w) { w->action("print")->trigger(); });
    ASSERT_EQ(runPrint(options_), ExitStatus::kOk);
    EXPECT_EQ(host::globals().snapshot().ncopias, 2);
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains("RODRIGUEZ PEREZ JUAN CARLOS")) << text.toStdString();
    // Two pages, printed twice.
    EXPECT_EQ(text.count(QRegularExpression("Pagina +1\\b")), 2) << text.toStdString();
    // The word boundary keeps "Pagina 2" from also counting "Pagina 20". A count of 2 means that
    // both copies are in the one PDF.
    EXPECT_EQ(text.count(QRegularExpression("Pagina +2\\b")), 2) << text.toStdString();
}

TEST_P(PrintGuiTest, TheClerkChoosesDiscoAndAFile) {
    if (!havePdftotext()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    struct Case {
        const char* why;
        std::string dest;  // --dest; the file is never given on the command line
    };
    const Case cases[] = {
        {"the printer of the defaults changed for a file", "Impresora"},
        {"Disco without --file is no usage error here: the dialog asks for the file", "Disco"},
    };
    // The counter gives each case its own file, chosen1.pdf and chosen2.pdf, so the second cannot
    // pass on the first one's output.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The first case leaves its destination and file in the globals. Without this reset the
        // second would not start as a process that has yet to choose.
        host::globals().update([](host::ProcessGlobals& g) { g = {}; });
        const QString pdf = path(("chosen" + std::to_string(++n) + ".pdf").c_str());
        options_.output.dest = c.dest;
        QString refused;
        whenModal<DeviceDialogWindow>([&](DeviceDialogWindow* d) {
            d->destination()->setCurrentText("Disco");
            // The first OK is pressed with no file name and must leave the dialog open with a
            // message. Only the second, after the name is filled in, may close it.
            d->buttons()->button(QDialogButtonBox::Ok)->click();
            // Still open: a file destination needs its file.
            refused = d->problem()->isVisible() ? d->problem()->text() : QString();
            d->fileName()->setText(pdf);
            d->buttons()->button(QDialogButtonBox::Ok)->click();
        });
        whenModal<PreviewWindow>([](PreviewWindow* w) { w->action("print")->trigger(); });
        ASSERT_EQ(runPrint(options_), ExitStatus::kOk);
        EXPECT_TRUE(refused.contains("needs a file name")) << refused.toStdString();
        EXPECT_EQ(host::rtrim(host::globals().snapshot().destino), "Disco");
        EXPECT_EQ(host::rtrim(host::globals().snapshot().tmpfile), pdf.toStdString());
        const QString text = pdfText(pdf);
        EXPECT_TRUE(text.contains("Impresion de Libranzas")) << text.toStdString();
        EXPECT_TRUE(text.contains("Credito de vivienda")) << text.toStdString();
        EXPECT_TRUE(text.contains("clerk")) << "GLO:USUARIO in the header";
    }
}

TEST_P(PrintGuiTest, ClosingThePreviewPrintsNothing) {
    const QString pdf = path("closed.pdf");
    options_.output.dest = "Disco";
    options_.output.file = pdf.toStdString();
    whenModal<DeviceDialogWindow>(
        [](DeviceDialogWindow* d) { d->buttons()->button(QDialogButtonBox::Ok)->click(); });
    // Leaves the preview without triggering its print action, which is the step that writes the
    // file in the tests above.
    whenModal<PreviewWindow>([](PreviewWindow* w) { w->reject(); });
    EXPECT_EQ(runPrint(options_), ExitStatus::kOk) << "declining to print is a complete run";
    // Looks at the whole directory and not just closed.pdf, so a file left under another name is
    // noticed too.
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files).isEmpty());
}

TEST_P(PrintGuiTest, ThePrinterOptionIsSelectedInTheDialog) {
    const char* queue = std::getenv("KOLVA_TEST_CUPS_PDF_QUEUE");
    // Both the queue's name and the server's address are needed; with either one missing the test
    // is skipped and not failed.
    if (!queue || !std::getenv("CUPS_SERVER")) {
        GTEST_SKIP() << "no CUPS queue (run under scripts/with-services.sh)";
    }
    options_.output.printer = queue;
    // A different printer is set beforehand. The dialog must show the one from the command line,
    // and after the cancel this earlier one must still be selected.
    programPrinterSettings().printerName = "selected-before";
    QString shown;
    whenModal<DeviceDialogWindow>([&](DeviceDialogWindow* d) {
        shown = d->printer()->currentText();
        d->reject();
    });
    EXPECT_EQ(runPrint(options_), ExitStatus::kEarlyExit);
    EXPECT_EQ(shown.toStdString(), queue);
    EXPECT_EQ(programPrinterSettings().printerName, "selected-before")
        << "a cancelled dialog selects no printer";
}

// Repeats each test of the fixture for every engine in the list, with the engine's name in the
// test's name.
INSTANTIATE_TEST_SUITE_P(Engines, PrintGuiTest, ::testing::ValuesIn(kolva::test::engines()),
                         kolva::test::engineName);

}  // namespace
}  // namespace kolva::cli
