// Whole statement runs in gui mode: KOLVA with the desktop user interface and the desktop
// output-device dialog, on a real database, every path of the completion table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "cli/print_setup.h"
#include "desktop/device_dialog.h"
#include "desktop/loan_browser.h"
#include "desktop/statement_run.h"
#include "desktop/translations.h"
#include "host/globals.h"
#include "host/layouts.h"
#include "procedure/gui/modal.h"
#include "procedure/qt/preview_window.h"
#include "procedure/qt/progress_window.h"
#include "procedure/qt/qt_ui.h"
#include "procedure/run.h"
#include "procedure/text_file.h"
#include "support/small_fs.h"
#include "support/test_db.h"

namespace kolva::gui {
namespace {

using namespace kolva::procedure;

using kolva::test::EngineTest;
using kolva::test::insert;
using procedure::testing::StrayModalGuard;
using procedure::testing::whenModal;

// The desktop interface, recording what the procedure asked of the progress window.
class RecordingQtUi : public QtUserInterface {
  public:
    // The base call comes first because it brings up the window whose title is read next. The
    // title has to be captured here, since the window is gone by the time a run returns.
    void openProgress() override {
        QtUserInterface::openProgress();
        ++opened;
        titleWhenOpened = progressWindow()->windowTitle();
    }
    // Folding compares with the last entry only, so A, A, B, A is kept as A, B, A. A title that
    // returns later in the run still shows up a second time.
    void setProgressTitle(std::string_view title) override {
        QtUserInterface::setProgressTitle(title);
        if (titles.empty() || titles.back() != title) titles.emplace_back(title);
    }
    // Forwards first, then reads back what the window shows. The two vectors get one entry each
    // per call, so equal indexes belong to the same redraw and the vectors can be compared whole.
    void redrawProgress(std::uint8_t value) override {
        QtUserInterface::redrawProgress(value);
        redraws.push_back(value);
        shownAfterRedraw.push_back(progressWindow()->value());
        windowRedraws = progressWindow()->redrawCount();
    }

    // Nothing resets these records between runs, so a test that calls run() several times sees the
    // totals of its runs so far.
    int opened = 0;
    QString titleWhenOpened;
    std::vector<std::string> titles;  // consecutive repeats folded
    std::vector<int> redraws, shownAfterRedraw;
    // Overwritten with the window's own running count, not added to. After a run it holds the
    // count as of the last redraw.
    int windowRedraws = 0;
};

// Builds one small, consistent set of master data, loans and ledger rows, points the thread's host
// state at it, and runs the statement with the real desktop dialogs. Tests register their answers
// to the modal windows first and then call run(), because the run does not come back until those
// windows are answered.
class GuiRunTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // A skip in the base SetUp ends only that function, so this one must return by itself
        // before it touches the database.
        if (IsSkipped()) return;
        ASSERT_TRUE(dir_.isValid());
        // The codes tie the rows together: TIPO_NOM "Q" leads to the payroll type below, and
        // EMPLEADO "E1" is the owner of the loans and of the ledger row. Changing one means
        // changing its partners.
        KOLVA_ASSERT_OK(insert(db(), host::kEmp,
                               {{"EMPLEADO", "E1"},
                                {"APELLIDOS", "PEREZ"},
                                {"NOMBRES", "ANA"},
                                {"TIPO_NOM", "Q"},
                                {"CLASE_NOM", "01"}}));
        KOLVA_ASSERT_OK(insert(db(), host::kTnm, {{"TIPO_NOM", "Q"}, {"DIAS", "15"}}));
        // The loans below carry CLASE_PRE "SIN". Without this row a run would stop at the loan
        // class message.
        KOLVA_ASSERT_OK(insert(db(), host::kCmp, {{"CLASE_PRE", "SIN"}, {"DESCRIPCION", "Libre"}}));
        KOLVA_ASSERT_OK(
            insert(db(), host::kFpf, {{"FORMAPAGO", "Q"}, {"DESCRIPCION", "Quincenal"}}));
        // Three loans on file, so the schedule phase counts its steps against 3.
        for (const char* n : {"P1", "P2", "P3"}) {
            // The amounts fix how long the schedule is: 1000000 in instalments of 250000 makes 4,
            // the four rows behind the 25/50/75/100 expected of the printing phase. A change to
            // VALOR or CUOTA changes those redraws.
            KOLVA_ASSERT_OK(insert(db(), host::kMsp,
                                   {{"EMPLEADO", "E1"},
                                    {"N_PRESTAMO", n},
                                    {"DESCRIPCION", "Prestamo"},
                                    {"CLASE_PRE", "SIN"},
                                    {"F_INICIO", "2023-01-15"},
                                    {"VALOR", "1000000"},
                                    {"VLRSALDO", "1000000"},
                                    {"AMORTIZACION", "15"},
                                    {"MODALIDAD", "V"},
                                    {"DIASINTERES", "15"},
                                    {"CUOTA", "250000"},
                                    {"TIPOANO", "C"},
                                    {"FORMAPAGO", "Q"}}));
        }
        // Only P1 gets a ledger row; P2 and P3 have none.
        KOLVA_ASSERT_OK(insert(db(), host::kLib,
                               {{"EMPLEADO", "E1"},
                                {"N_PRESTAMO", "P1"},
                                {"FECHA", "2023-01-15"},
                                {"CONCEPTO", "K01"},
                                {"VALOR", "250000"},
                                {"VLRPAGADO", "250000"},
                                {"MARCA", "X"},
                                {"TIPOMOV", "C"}}));

        // The host state belongs to the thread and outlives a single test, so the parts the tests
        // rely on are set afresh here. The request starts at 7 and the response at 0, values that
        // differ from what a finished run leaves (0 and 1), so a test can tell whether the run
        // wrote them.
        host::ThreadHost& h = host::threadHost();
        h.db = &db();
        h.globalRequest = 7;
        h.globalResponse = 0;
        h.msp.clear();
        // The two key fields go in before the read, which then fetches loan P1 of E1 into the
        // thread's record. run() works on that record, while the browser tests pick their loan
        // through select().
        KOLVA_ASSERT_OK(h.msp.setText(host::msp::EMPLEADO, "E1"));
        KOLVA_ASSERT_OK(h.msp.setText(host::msp::N_PRESTAMO, "P1"));
        KOLVA_ASSERT_OK(db().read(h.msp));
        // These are the fixture's own globals, handed to run(). The browser tests work with the
        // process-wide ones from host::globals() instead.
        glo_.empresa = "Empresa de Prueba";
        glo_.usuario = "clerk";
        printer_ = report::PrinterSettings{};
    }

    void TearDown() override {
        // The thread's host state lives on after the fixture, so its pointer is cleared before the
        // base class takes the database down.
        host::threadHost().db = nullptr;
        EngineTest::TearDown();
    }

    // Runs the procedure directly, without the loan browser. The text file is new for each call,
    // whereas ui_, glo_ and printer_ are passed on as the previous call left them, which matters
    // to tests that run in a loop.
    RunOutcome run() {
        procedure::ModuleTextFile textFile;
        return procedure::runStatement(
            {.host = host::threadHost(),
             .globals = glo_,
             .ui = ui_,
             .printer = printer_,
             .textFile = textFile,
             .deviceDialog = qtDeviceDialog(),
             .clock = [] {
                 // A fixed day, 1 March 2024, keeps the run independent of the machine's clock.
                 return ClockReading{host::dayFromCivil({2024, 3, 1}), 1};
             }});
    }

    // Answers the device dialog with "Disco" into `file`.
    static void chooseDisco(const QString& file) {
        // The path is captured by value because the handler runs later, inside run(). By then this
        // function has returned, and a reference could point to a temporary such as the result of
        // dir_.filePath().
        whenModal<DeviceDialogWindow>([file](DeviceDialogWindow* d) {
            d->destination()->setCurrentText("Disco");
            d->fileName()->setText(file);
            d->buttons()->button(QDialogButtonBox::Ok)->click();
        });
    }

    // QTemporaryDir deletes the folder with its contents on destruction, so files the runs write
    // there need no clean-up.
    QTemporaryDir dir_;
    host::ProcessGlobals glo_;
    report::PrinterSettings printer_;
    RecordingQtUi ui_;
    // Declared last and therefore destroyed first, while ui_ and dir_ still exist.
    StrayModalGuard strayModals_;
};

TEST_P(GuiRunTest, CancelledDialogIsAnEarlyExit) {
    // Given a value so that the isBlank check below proves the run cleared it, and not that it was
    // blank from the start.
    glo_.proceso = "KOLVA";
    whenModal<DeviceDialogWindow>(
        [](DeviceDialogWindow* d) { d->buttons()->button(QDialogButtonBox::Cancel)->click(); });
    const RunOutcome outcome = run();
    EXPECT_EQ(outcome.result, RunResult::kEarlyExit);
    EXPECT_EQ(host::threadHost().globalResponse, 2);
    EXPECT_EQ(host::threadHost().globalRequest, 7) << "unchanged before the dialog is accepted";
    EXPECT_TRUE(host::isBlank(glo_.proceso));
    EXPECT_NE(glo_.fecha, 0) << "the date is stamped before the dialog";
    EXPECT_EQ(ui_.opened, 0) << "no progress window";
}

TEST_P(GuiRunTest, MissingMasterDataShowsItsQuestionBox) {
    struct Case {
        const char* why;
        const char* table;
        const char* message;
    };
    // The records go one after the other, in the reverse of the order in which they are read,
    // so each case's missing record is the first one the run misses.
    const Case cases[] = {
        {"no payroll type", "TNM", "Tipo de nomina no localizado"},
        {"no employee", "EMP", "Empleado no localizado"},
        {"no loan class", "CMP", "Clase de Prestamo no encontrado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The deletions add up: in the second pass both TNM and EMP are empty, yet the employee
        // message is expected, because the employee is read before the payroll type. Reordering
        // the cases would break this.
        KOLVA_ASSERT_OK(kolva::test::exec(db(), std::string("DELETE FROM ") + c.table));
        QString text, title;
        // Starting values that no expected box has. If the box never came up, the checks on text,
        // icon and button count would fail instead of passing on leftovers.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        whenModal<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            buttons = static_cast<int>(box->buttons().size());
            box->button(QMessageBox::Ok)->click();
        });
        // Reset in each pass, so a nonzero date afterwards could only come from this run. No
        // device dialog handler is registered either, since the run has to stop before that
        // dialog.
        glo_.fecha = 0;
        const RunOutcome outcome = run();
        EXPECT_EQ(outcome.result, RunResult::kEarlyExit);
        EXPECT_EQ(text.toStdString(), c.message);
        EXPECT_TRUE(title.isEmpty());
        EXPECT_EQ(icon, QMessageBox::Question);
        EXPECT_EQ(buttons, 1);
        EXPECT_EQ(host::threadHost().globalResponse, 2);
        // Still the 7 from SetUp after each pass, as none of these runs gets as far as changing
        // the request.
        EXPECT_EQ(host::threadHost().globalRequest, 7);
        EXPECT_EQ(glo_.fecha, 0) << "no dialog, no date";
        EXPECT_EQ(ui_.opened, 0);
    }
}

TEST_P(GuiRunTest, FailedLedgerQueryShowsTheStopMessage) {
    // Dropped once for both cases. The master data stays intact, so the run gets through the
    // device dialog and fails only when it queries the ledger.
    KOLVA_ASSERT_OK(kolva::test::exec(db(), "DROP TABLE LIB"));
    struct Case {
        const char* why;
        const char* button;
        RunResult result;
    };
    const Case cases[] = {
        {"ending the program ends the run", "endProgram", RunResult::kEndRequested},
        {"going on finishes the statement and keeps the query", "goOn", RunResult::kCompleted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The clipboard is shared by the whole application, so each pass plants a known text.
        // Finding it unchanged proves that ending the run copied nothing.
        QGuiApplication::clipboard()->setText("before");
        chooseDisco(dir_.filePath("stop.pdf"));
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        const char* button = c.button;
        whenModal<QMessageBox>([&text, &icon, button](QMessageBox* box) {
            text = box->text();
            icon = box->icon();
            // The button is looked up by its object name, not its label, so the wording on the
            // button can change without touching this test.
            box->findChild<QPushButton*>(button)->click();
        });
        // Only a run that goes on reaches the preview. In the other case a handler registered here
        // would wait for a window that never opens.
        if (c.result == RunResult::kCompleted)
            whenModal<PreviewWindow>([](PreviewWindow* w) { w->reject(); });
        const RunOutcome outcome = run();
        EXPECT_EQ(outcome.result, c.result) << outcome.status.toString();
        EXPECT_EQ(icon, QMessageBox::Critical);
        EXPECT_TRUE(text.contains(" LIB  "))
            << "description, \" LIB  \", driver message: " << text.toStdString();
        const QString clipboard = QGuiApplication::clipboard()->text();
        if (c.result == RunResult::kCompleted) {
            // The literals E1 and P1 are the keys SetUp loaded into the thread's record, so the
            // copied query is the one for the selected loan.
            EXPECT_EQ(clipboard.toStdString(),
                      "Select * from LIB  WHERE  LIB.EMPLEADO = 'E1' AND  LIB.N_PRESTAMO = 'P1' "
                      "ORDER BY LIB.FECHA");
            EXPECT_EQ(host::threadHost().globalResponse, 1);
        } else {
            EXPECT_EQ(clipboard, "before") << "ending puts nothing on the clipboard";
        }
        EXPECT_EQ(ui_.progressWindow(), nullptr);
    }
}

TEST_P(GuiRunTest, PrintFromThePreviewWritesTheDiscoFile) {
    const QString pdf = dir_.filePath("estado.pdf");
    chooseDisco(pdf);
    // These are filled in from inside the preview handler, because the progress window no longer
    // exists once run() has returned.
    bool progressShownDuringPreview = false;
    int previewStart = 0, previewPages = 0;
    whenModal<PreviewWindow>([&](PreviewWindow* w) {
        progressShownDuringPreview =
            ui_.progressWindow() != nullptr && ui_.progressWindow()->isVisible();
        previewStart = w->currentPage();
        previewPages = w->pageCount();
        EXPECT_FALSE(QFile::exists(pdf)) << "nothing is printed before the user asks";
        w->action("print")->trigger();
    });
    const RunOutcome outcome = run();
    // An ASSERT, because the checks on the progress record and the file mean nothing if the run
    // did not complete.
    ASSERT_EQ(outcome.result, RunResult::kCompleted) << outcome.status.toString();
    EXPECT_EQ(host::threadHost().globalResponse, 1);
    EXPECT_EQ(host::threadHost().globalRequest, 0);
    EXPECT_TRUE(progressShownDuringPreview);
    EXPECT_EQ(previewStart, 1);
    EXPECT_GE(previewPages, 1);
    EXPECT_EQ(ui_.progressWindow(), nullptr) << "the release takes the window off the screen";

    // The progress window through the run: opened once with its resource title; 33/66/100 in
    // the schedule phase (three loans on file, then 100 stays however many steps follow); in the
    // printing phase the four schedule rows give 25/50/75/100. Each redraw is a change, shown at
    // once.
    EXPECT_EQ(ui_.opened, 1);
    EXPECT_EQ(ui_.titleWhenOpened, "Progress...");
    // Percentages are cut, not rounded: 2 of 3 is 66.67 and shows as 66. The drop from 100 to 25
    // marks the change of phase, where counting begins again.
    EXPECT_EQ(ui_.redraws, (std::vector<int>{33, 66, 100, 25, 50, 75, 100}));
    EXPECT_EQ(ui_.shownAfterRedraw, ui_.redraws);
    for (std::size_t i = 1; i < ui_.redraws.size(); ++i)
        EXPECT_NE(ui_.redraws[i], ui_.redraws[i - 1]) << "a redraw without a change, at " << i;
    // Ties the calls to the window's own count: seven values asked for, seven redraws made, none
    // skipped and none extra.
    EXPECT_EQ(ui_.windowRedraws, static_cast<int>(ui_.redraws.size()));
    // "Generando Reporte" stands first and last because only neighbouring repeats are folded.
    EXPECT_EQ(ui_.titles, (std::vector<std::string>{"Generando Reporte", "Buscando Libranza",
                                                    "Generando Compromisos", "Generando Reporte"}));

    // The file is the statement.
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << pdf.toStdString();
    EXPECT_TRUE(file.read(5).startsWith("%PDF-"));
    QProcess text;
    // The "-" sends the extracted text to standard output, where the test reads it. pdftotext must
    // be installed: if it cannot start, the wait returns false and the test fails.
    text.start("pdftotext", {"-layout", pdf, "-"});
    ASSERT_TRUE(text.waitForFinished(20000));
    const QString content = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(content.contains("Impresion de Libranzas")) << content.toStdString();
    EXPECT_TRUE(content.contains("PEREZ")) << content.toStdString();
}

TEST_P(GuiRunTest, ClosingThePreviewPrintsNothing) {
    const QString pdf = dir_.filePath("nada.pdf");
    chooseDisco(pdf);
    whenModal<PreviewWindow>([](PreviewWindow* w) { w->reject(); });
    const RunOutcome outcome = run();
    EXPECT_EQ(outcome.result, RunResult::kCompleted) << outcome.status.toString();
    EXPECT_EQ(host::threadHost().globalResponse, 1) << "declining to print is no failure";
    EXPECT_EQ(host::threadHost().globalRequest, 0);
    EXPECT_FALSE(QFile::exists(pdf));
    // Looks at the whole folder as well as the expected name, so output left under another name is
    // also caught.
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files).isEmpty());
}

TEST_P(GuiRunTest, TheLoanBrowserRunsTheStatementAndSaysWhatCameOfIt) {
    // The browser uses the process's globals and printer settings, as `kolva gui` does.
    host::globals().update([](host::ProcessGlobals& g) { g.proceso.clear(); });
    LoanBrowser browser(&db(), runStatement);
    browser.show();
    // The thread's record still holds P1 from SetUp. Choosing P2 here lets the last part of the
    // test show that the browser's selection decides which loan is printed.
    ASSERT_TRUE(browser.select("E1", "P2"));

    whenModal<DeviceDialogWindow>([](DeviceDialogWindow* d) { d->reject(); });
    // The click returns only after the run is over, since the modal windows are answered inside
    // it. That is why the handler is registered before it and the outcome can be read right after
    // it.
    QTest::mouseClick(browser.printButton(), Qt::LeftButton);
    EXPECT_EQ(browser.lastOutcome().result, RunResult::kEarlyExit);
    EXPECT_EQ(browser.statusText(), "Statement of E1 / P2 not completed.");
    EXPECT_EQ(host::threadHost().globalResponse, 2);

    // Disco writes nothing until Print is pressed: a closed preview is not a success to report.
    const QString unprinted = dir_.filePath("p2-closed.pdf");
    chooseDisco(unprinted);
    whenModal<PreviewWindow>([](PreviewWindow* w) { w->reject(); });
    QTest::mouseClick(browser.printButton(), Qt::LeftButton);
    EXPECT_EQ(browser.lastOutcome().result, RunResult::kCompleted);
    EXPECT_EQ(browser.statusText().toStdString(),
              "Statement of E1 / P2: preview closed without printing.");
    EXPECT_FALSE(QFile::exists(unprinted));

    const QString pdf = dir_.filePath("p2.pdf");
    chooseDisco(pdf);
    int pages = 0;
    whenModal<PreviewWindow>([&pages](PreviewWindow* w) {
        pages = w->pageCount();
        w->action("print")->trigger();
    });
    QTest::mouseClick(browser.printButton(), Qt::LeftButton);
    EXPECT_EQ(browser.lastOutcome().result, RunResult::kCompleted)
        << browser.lastOutcome().status.toString();
    ASSERT_GE(pages, 1);
    // The page count taken in the preview must match the one reported, including the singular: 1
    // gives "1 page", 2 gives "2 pages".
    EXPECT_EQ(browser.statusText().toStdString(),
              "Statement of E1 / P2 written to " + pdf.toStdString() + ": " +
                  (pages == 1 ? std::string("1 page") : std::to_string(pages) + " pages") + ".")
        << "names the file and the pages";
    EXPECT_EQ(host::threadHost().globalResponse, 1);
    // Trailing blanks are trimmed first, so padding in the record field does not affect the
    // comparison.
    EXPECT_EQ(host::rtrim(host::threadHost().msp.text(host::msp::N_PRESTAMO)), "P2");
    EXPECT_TRUE(QFile::exists(pdf));
    EXPECT_TRUE(browser.isVisible());
}

// What the clerk reads after a failed run: the box and the status line say in the face's words
// why the file could not be written (the system's own text kept as the box's detail), in one
// language.
TEST_P(GuiRunTest, AFileThatCannotBeWrittenIsSaidInTheClerksWords) {
    kolva::test::SmallFileSystem fs(256 * 1024);
    // Mounting a file system is not possible on every machine, so the test is skipped with the
    // reason instead of failing.
    if (!fs.mounted()) GTEST_SKIP() << fs.why();
    const QString folder = QString::fromStdString(fs / "estados");
    const QString pdf = folder + "/p2.pdf";
    struct Case {
        const char* why;
        // The first step runs before the browser is opened, the second inside the preview just
        // before Print is triggered. A fault made at print time thus comes after the device dialog
        // has already accepted the path.
        std::function<void()> before, atPrint;
        const char* said;
        bool spanish = false;
    };
    const Case cases[] = {
        {"the folder gone after the dialog", [] {}, [&] { QDir(folder).removeRecursively(); },
         "does not exist"},
        {"the disk full", [&] { fs.fill(0); }, [] {}, "is full"},
        {"the disk made read-only after the dialog", [] {}, [&] { fs.setReadOnly(true); },
         "may not write"},
        {"in Spanish", [] {}, [&] { QDir(folder).removeRecursively(); }, "no existe", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Undoes what the previous case did. Write access must come back first, because removing
        // the filler file and creating the folder both write to this file system.
        ASSERT_TRUE(fs.setReadOnly(false));
        QFile::remove(QString::fromStdString(fs / "filler"));
        QDir().mkpath(folder);
        c.before();
        // Installed before the browser is built, so that its texts are made in the language of the
        // case.
        installTranslations(c.spanish ? "es" : "en");
        host::globals().update([](host::ProcessGlobals& g) { g.proceso.clear(); });
        LoanBrowser browser(&db(), runStatement);
        ASSERT_TRUE(browser.select("E1", "P2"));
        chooseDisco(pdf);
        // Holding c by reference is fine here: the handler runs within runSelected(), in the same
        // pass of the loop.
        whenModal<PreviewWindow>([&c](PreviewWindow* w) {
            c.atPrint();
            w->action("print")->trigger();
        });
        QString text, detail, title;
        whenModal<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            detail = box->detailedText();
            title = box->windowTitle();
            box->accept();
        });
        browser.runSelected();
        EXPECT_EQ(browser.lastOutcome().result, RunResult::kPrintFailed)
            << browser.lastOutcome().status.toString();
        EXPECT_TRUE(text.contains(c.said)) << text.toStdString();
        EXPECT_TRUE(text.contains(folder)) << text.toStdString();
        EXPECT_FALSE(detail.isEmpty()) << "the system's text is kept";
        // The box must explain the failure in its own words and keep the system's text apart as
        // detail. The status line has no place for detail, so that text must not appear there at
        // all.
        EXPECT_NE(detail, text);
        EXPECT_TRUE(browser.statusText().contains(c.said)) << browser.statusText().toStdString();
        EXPECT_FALSE(browser.statusText().contains(detail)) << browser.statusText().toStdString();
        if (c.spanish) {
            EXPECT_EQ(title.toStdString(), "El estado de cuenta no se completó");
            EXPECT_TRUE(browser.statusText().startsWith("Estado de cuenta"))
                << browser.statusText().toStdString();
        } else {
            EXPECT_EQ(title.toStdString(), "The statement was not completed");
        }
        EXPECT_FALSE(QFile::exists(pdf));
    }
    // The translations apply to the whole application, and other tests compare English texts, so
    // the Spanish of the last case must not stay installed.
    installTranslations("en");
    ASSERT_TRUE(fs.setReadOnly(false));
}

// A MetaFile run writes its page images before the preview: the box and the status line say which
// files were written, then that printing failed and why.
TEST_P(GuiRunTest, MetaFileSaysWhichFilesItWroteThenWhetherPrintingWorked) {
    // A reference to the program's own settings, which the browser's runs use. The copy taken next
    // is put back right after the run, ahead of the checks that follow it.
    report::PrinterSettings& printer = cli::programPrinterSettings();
    const report::PrinterSettings before = printer;
    printer = report::PrinterSettings{};
    // A queue name that is not expected to exist makes printing fail while the page files can
    // still be written, so both halves of the message are exercised.
    printer.printerName = "kolva-no-such-queue";
    host::globals().update([](host::ProcessGlobals& g) { g.proceso.clear(); });
    LoanBrowser browser(&db(), runStatement);
    ASSERT_TRUE(browser.select("E1", "P2"));
    const QString base = dir_.filePath("pag");
    whenModal<DeviceDialogWindow>([base](DeviceDialogWindow* d) {
        d->destination()->setCurrentText("MetaFile");
        d->fileName()->setText(base);
        d->printer()->setCurrentIndex(-1);  // no printer chosen: the one selected stays
        d->buttons()->button(QDialogButtonBox::Ok)->click();
    });
    whenModal<PreviewWindow>([](PreviewWindow* w) { w->action("print")->trigger(); });
    QString text;
    whenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        box->accept();
    });
    browser.runSelected();
    printer = before;
    EXPECT_EQ(browser.lastOutcome().result, RunResult::kPrintFailed)
        << browser.lastOutcome().status.toString();
    // The file names grow from the base typed into the dialog: "pag" gives pag001.wmf for the
    // first page and pag.wsy beside it.
    ASSERT_TRUE(QFile::exists(base + "001.wmf"));
    ASSERT_TRUE(QFile::exists(base + ".wsy"));
    // The box and the status line are held to the same content and the same order.
    for (const QString& said : {text, browser.statusText()}) {
        SCOPED_TRACE(said.toStdString());
        // indexOf gives -1 for a text that is absent. With wrote at least 0 and failed greater
        // than wrote, the last check also proves that the printer's name is there.
        const qsizetype wrote = said.indexOf(base + "001.wmf");
        const qsizetype failed = said.indexOf("kolva-no-such-queue");
        EXPECT_GE(wrote, 0);
        EXPECT_TRUE(said.contains(base + ".wsy"));
        EXPECT_TRUE(said.contains("written"));
        EXPECT_TRUE(said.contains("was not found"));
        EXPECT_GT(failed, wrote) << "the files first, then the printing";
    }
}

TEST_P(GuiRunTest, AfterPrintingOnAPrinterTheStatusNamesThePrinterAndThePages) {
    if (qEnvironmentVariableIsEmpty("CUPS_SERVER"))
        GTEST_SKIP() << "CUPS_SERVER not set: no private CUPS daemon";
    // The daemon's own virtual printer: other tests add queues of their own (some refusing
    // jobs) to the same daemon while this one runs.
    const QString queue = qEnvironmentVariable("KOLVA_TEST_CUPS_PDF_QUEUE");
    // Needs a real queue that accepts jobs, as a completed run is expected here. Without one the
    // test is skipped.
    if (queue.isEmpty()) GTEST_SKIP() << "the CUPS daemon offers no virtual printer";
    host::globals().update([](host::ProcessGlobals& g) { g.proceso.clear(); });
    LoanBrowser browser(&db(), runStatement);
    browser.show();
    ASSERT_TRUE(browser.select("E1", "P3"));
    whenModal<DeviceDialogWindow>([queue](DeviceDialogWindow* d) {
        d->destination()->setCurrentText("Impresora");
        d->printer()->setCurrentText(queue);
        d->buttons()->button(QDialogButtonBox::Ok)->click();
    });
    int pages = 0;
    whenModal<PreviewWindow>([&pages](PreviewWindow* w) {
        pages = w->pageCount();
        w->action("print")->trigger();
    });
    QTest::mouseClick(browser.printButton(), Qt::LeftButton);
    ASSERT_EQ(browser.lastOutcome().result, RunResult::kCompleted)
        << browser.lastOutcome().status.toString();
    EXPECT_EQ(browser.statusText().toStdString(),
              "Statement of E1 / P3 sent to the printer " + queue.toStdString() + ": " +
                  (pages == 1 ? std::string("1 page") : std::to_string(pages) + " pages") + ".");
}

TEST_P(GuiRunTest, DuringThePreviewTheProgressWindowCoversNeitherThePreviewNorTheList) {
    host::globals().update([](host::ProcessGlobals& g) { g.proceso.clear(); });
    LoanBrowser browser(&db(), runStatement);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Two thirds of the screen, moved in by a sixth, leaves equal margins around the browser. On a
    // 1200 by 900 area it is 800 by 600 at offset 200, 150, so there is free space beside the list
    // for the progress window.
    browser.resize(screen.width() * 2 / 3, screen.height() * 2 / 3);
    browser.move(screen.topLeft() + QPoint(screen.width() / 6, screen.height() / 6));
    browser.show();
    // Positions are compared later, so the browser has to be really on the screen before the run
    // starts.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
    ASSERT_TRUE(browser.select("E1", "P1"));
    chooseDisco(dir_.filePath("placed.pdf"));
    QRect progress, preview, list;
    bool shown = false;
    whenModal<PreviewWindow>([&](PreviewWindow* w) {
        QTest::qWait(50);  // the placement made once the preview is on the screen
        procedure::ProgressWindow* p = nullptr;
        const auto windows = QApplication::topLevelWidgets();
        // The browser's run does not use the fixture's ui_, so the progress window is searched for
        // among the application's top-level windows.
        for (QWidget* t : windows)
            if (auto* pw = qobject_cast<procedure::ProgressWindow*>(t)) p = pw;
        shown = p != nullptr && p->isVisible();
        // frameGeometry includes the title bar and borders, so an overlap of the frames alone
        // counts as covering too.
        if (p != nullptr) progress = p->frameGeometry();
        preview = w->frameGeometry();
        // A child widget's own position is relative to its parent. Mapping its corner to global
        // coordinates makes it comparable with the window frames.
        list = QRect(browser.table()->mapToGlobal(QPoint(0, 0)), browser.table()->size());
        w->reject();
    });
    QTest::mouseClick(browser.printButton(), Qt::LeftButton);
    // Must stop the test here: without a window, progress stays a null rectangle, which intersects
    // nothing, and the two overlap checks below would pass without having tested anything.
    ASSERT_TRUE(shown) << "the progress window stays on the screen during the preview";
    EXPECT_FALSE(progress.intersects(preview))
        << "progress " << progress.x() << "," << progress.y() << " " << progress.width() << "x"
        << progress.height() << "; preview " << preview.x() << "," << preview.y() << " "
        << preview.width() << "x" << preview.height();
    EXPECT_FALSE(progress.intersects(list))
        << "progress " << progress.x() << "," << progress.y() << "; list " << list.x() << ","
        << list.y() << " " << list.width() << "x" << list.height();
    EXPECT_TRUE(screen.contains(progress));
}

// Runs each test above once per database engine that engines() returns, with engineName supplying
// the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Engines, GuiRunTest, ::testing::ValuesIn(kolva::test::engines()),
                         kolva::test::engineName);

}  // namespace
}  // namespace kolva::gui
