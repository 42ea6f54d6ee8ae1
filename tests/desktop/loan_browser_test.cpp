// The loan browser of `kolva gui`: the list read from the database, the filter, and a run of the
// selected loan with its record loaded and the desktop dialog installed.
#include "desktop/loan_browser.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "cli/demo.h"
#include "cli/session.h"
#include "desktop/desktop_database.h"
#include "desktop/schedule_view.h"
#include "desktop/statement_run.h"
#include "desktop/translations.h"
#include "host/globals.h"
#include "host/layouts.h"
#include "procedure/gui/modal.h"
#include "procedure/qt/qt_ui.h"
#include "support/test_db.h"

namespace kolva::gui {
namespace {

using namespace kolva::procedure;

using kolva::test::EngineTest;
using kolva::test::insert;
using procedure::testing::whenModal;

// Each test gets a fresh database of the engine under test with two employees and four loans, put
// in out of listing order and one of them owned by an employee who is not on file. A test builds a
// LoanBrowser over db() with a runner callback in place of the real statement, drives it through
// its widgets or actions, and reads the result from the table, the status text and what the runner
// captured. The row counts and texts expected below all rest on these six inserts.
class LoanBrowserTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the
        // inserts would go on without a usable engine.
        if (IsSkipped()) return;
        // E002 goes in before E001, so a list in insertion order fails the ordering check. The ñ
        // also serves the filter cases that type it with and without its mark.
        KOLVA_ASSERT_OK(
            insert(db(), host::kEmp,
                   {{"EMPLEADO", "E002"}, {"APELLIDOS", "Rojas Peña"}, {"NOMBRES", "Ana"}}));
        KOLVA_ASSERT_OK(insert(
            db(), host::kEmp, {{"EMPLEADO", "E001"}, {"APELLIDOS", "Gomez"}, {"NOMBRES", "Luis"}}));
        // The only loan with a CLASE_PRE. The run test reads it back as VIV to tell a fully loaded
        // record from one that holds just the key.
        KOLVA_ASSERT_OK(insert(db(), host::kMsp,
                               {{"EMPLEADO", "E002"},
                                {"N_PRESTAMO", "P-7"},
                                {"DESCRIPCION", "Vivienda"},
                                {"VALOR", "12500000"},
                                {"CLASE_PRE", "VIV"}}));
        // P-2 goes in before P-1 for the same employee, which puts the second sort key to the
        // test. Its half unit shows where rounding happens: the row keeps 800000.5 and the cell
        // shows 800,001.
        KOLVA_ASSERT_OK(insert(db(), host::kMsp,
                               {{"EMPLEADO", "E001"},
                                {"N_PRESTAMO", "P-2"},
                                {"DESCRIPCION", "Calamidad"},
                                {"VALOR", "800000.5"}}));
        KOLVA_ASSERT_OK(insert(db(), host::kMsp,
                               {{"EMPLEADO", "E001"},
                                {"N_PRESTAMO", "P-1"},
                                {"DESCRIPCION", "Libre inversion"},
                                {"VALOR", "3000000"}}));
        // No employee E404 exists. The loan must still be listed, with an empty name; a query that
        // joined only matching employees would give three rows instead of four.
        KOLVA_ASSERT_OK(insert(db(), host::kMsp,
                               {{"EMPLEADO", "E404"},
                                {"N_PRESTAMO", "X-1"},
                                {"DESCRIPCION", "Sin empleado"},
                                {"VALOR", "1"}}));
    }

    // The cells of the shown rows, one line per row, columns separated by "|".
    static std::vector<std::string> shown(const LoanBrowser& b) {
        std::vector<std::string> out;
        // Reads through the model the table itself uses, so filtered rows are absent and the order
        // is the one on screen.
        const QAbstractItemModel* m = b.table()->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            // The default role of data() is the display text. An empty cell still takes its place
            // between separators, which is why the nameless row reads "E404||X-1".
            for (int c = 0; c < m->columnCount(); ++c) cells << m->index(r, c).data().toString();
            out.push_back(cells.join('|').toStdString());
        }
        return out;
    }
};

TEST_P(LoanBrowserTest, ListsEveryLoanWithTheEmployeeName) {
    Result<std::vector<LoanRow>> rows = listLoans(db());
    ASSERT_TRUE(rows.ok()) << rows.status().toString();
    // This stops the test on a wrong size because the lines below index up to row 3.
    ASSERT_EQ(rows->size(), 4u);
    EXPECT_EQ(rows.value()[0].loan, "P-1") << "ordered by employee, then loan";
    EXPECT_EQ(rows.value()[0].name, "Gomez Luis");
    EXPECT_EQ(rows.value()[2].name, "Rojas Peña Ana");
    EXPECT_EQ(rows.value()[3].name, "") << "an employee not on file has no name";
    EXPECT_DOUBLE_EQ(rows.value()[1].value, 800000.5);

    // The runner is a stub: listing alone must not need it, and nothing here looks at its outcome.
    LoanBrowser b(&db(), [](UserInterface&, const DeviceDialog&) { return RunOutcome{}; });
    // The halfway value 800000.5 has to become 800,001; rounding halves to the even neighbour
    // would give 800,000 and fail.
    EXPECT_EQ(shown(b), (std::vector<std::string>{
                            "E001|Gomez Luis|P-1|Libre inversion|3,000,000",
                            "E001|Gomez Luis|P-2|Calamidad|800,001",
                            "E002|Rojas Peña Ana|P-7|Vivienda|12,500,000",
                            "E404||X-1|Sin empleado|1",
                        }))
        << "whole units, as the statement prints them";
    EXPECT_TRUE(b.printButton()->isEnabled()) << "the first row is selected";
    EXPECT_EQ(b.countText(), "Loans: 4");
}

TEST_P(LoanBrowserTest, FiltersByEmployeeNameLoanOrDescriptionAsSpanishIsTyped) {
    // One browser serves all the cases. Each setText replaces the whole filter, so a case does not
    // depend on the one before it, and the last one proves that clearing the text brings back all
    // four loans.
    LoanBrowser b(&db(), [](UserInterface&, const DeviceDialog&) { return RunOutcome{}; });
    struct Case {
        const char* why;
        const char* text;
        int rows;
    };
    // The counts follow from the fixture: Luis Gomez owns two loans, so both "E001" and "gómez"
    // find 2, while Ana Rojas Peña owns one. Accents are folded on both sides, in the typed text
    // and in the stored text.
    const Case cases[] = {
        {"an employee code", "E001", 2},
        {"part of a loan number", "P-7", 1},
        {"case is ignored", "x-1", 1},
        {"an employee's name", "rojas", 1},
        {"the description", "vivienda", 1},
        {"an accent typed that the name lacks (\"martínez\" finds MARTINEZ)", "gómez", 2},
        {"an accent the name has, not typed (\"jose\" finds JOSÉ)", "ROJAS PENA", 1},
        {"an accent typed and stored, in any case", "PEÑA ana", 1},
        {"a description typed with its accent", "inversión", 1},
        {"nothing alike", "zzz", 0},
        {"surrounding spaces are ignored", "  E002 ", 1},
        {"empty shows all", "", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The checks follow at once with no turn of the event loop, so the filter has to act
        // inside setText; a delayed filter would need a wait here.
        b.filter()->setText(c.text);
        EXPECT_EQ(b.shownRows(), c.rows);
        // With no row left there is nothing to print. The case after "zzz" expects the button
        // enabled again, so the selection must come back when rows do.
        EXPECT_EQ(b.printButton()->isEnabled(), c.rows > 0);
        // The total appears only when something is hidden: "Loans: 4" for all rows, "Loans: 1 of
        // 4" or "Loans: 0 of 4" otherwise.
        EXPECT_EQ(b.countText().toStdString(),
                  c.rows == 4 ? "Loans: 4" : "Loans: " + std::to_string(c.rows) + " of 4")
            << "the status bar counts what the filter shows";
    }
}

TEST_P(LoanBrowserTest, EnterInFindPrintsTheLoanFound) {
    std::string loan;
    // The lambda writes to a local by reference, so that local is declared before the browser and
    // outlives it.
    LoanBrowser b(&db(), [&](UserInterface&, const DeviceDialog&) {
        // The runner takes no loan argument. It finds the loan in the thread's MSP record, which
        // the browser must therefore fill before calling it.
        loan = host::rtrim(host::threadHost().msp.text(host::msp::N_PRESTAMO));
        return RunOutcome{RunResult::kEarlyExit, {}};
    });
    b.show();
    // Unfiltered, the first row is E001 / P-1. Getting P-7 from Enter shows that the selection
    // followed the filter and did not stay on the old row.
    QTest::keyClicks(b.filter(), "P-7");
    QTest::keyClick(b.filter(), Qt::Key_Return);
    EXPECT_EQ(loan, "P-7");
    EXPECT_EQ(b.statusText().toStdString(), "Statement of E002 / P-7 not completed.");
}

TEST_P(LoanBrowserTest, TheMenuHoldsTheCommandsAndCtrlQQuits) {
    LoanBrowser b(&db(), [](UserInterface&, const DeviceDialog&) { return RunOutcome{}; });
    ASSERT_NE(b.menuBar(), nullptr);
    // These strings are the lookup keys that action() takes; other tests trigger "user" and
    // "openDatabase" by the same names.
    for (const char* name : {"openDatabase", "reload", "print", "user", "quit", "about"})
        EXPECT_NE(b.action(name), nullptr) << name;
    EXPECT_EQ(b.action("quit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(b.action("print")->shortcut(), QKeySequence(QKeySequence::Print));
    b.show();
    // A window shortcut fires only in an active window, so the window has to be exposed and
    // activated before the key is sent.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
    b.activateWindow();
    QTest::keyClick(&b, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(b.isVisible()) << "Ctrl+Q closes the window";
}

TEST_P(LoanBrowserTest, WithoutADatabaseTheWindowSaysSoAndOffersToChooseOne) {
    std::vector<QString> asked;
    LoanBrowser b(nullptr, [](UserInterface&, const DeviceDialog&) { return RunOutcome{}; });
    // The second argument is the reason shown to the clerk; the checks below look for its path in
    // the problem label.
    b.setDatabase(nullptr, "no database file at /nowhere/kolva.sqlite");
    // The opener turns the chosen name into a database. This one records each name, refuses a
    // single path and answers every other one with the fixture's database, so both outcomes can be
    // tried without real files.
    b.setOpener([&](const QString& url) -> Result<host::Database*> {
        asked.push_back(url);
        if (url == "/nowhere/either.sqlite") return Status::NotFound("no file /nowhere/either");
        return &db();
    });
    // A child widget counts as visible only when its window is shown, so the isVisible checks need
    // this first.
    b.show();
    EXPECT_TRUE(b.databaseProblem()->isVisible());
    EXPECT_TRUE(b.databaseProblem()->text().contains("/nowhere/kolva.sqlite"))
        << b.databaseProblem()->text().toStdString();
    EXPECT_TRUE(b.chooseDatabaseButton()->isVisible());
    EXPECT_FALSE(b.printButton()->isEnabled());
    EXPECT_EQ(b.shownRows(), 0);

    // A failed choice keeps saying why; a good one lists its loans.
    EXPECT_FALSE(b.openDatabase("/nowhere/either.sqlite"));
    EXPECT_TRUE(b.databaseProblem()->isVisible());
    EXPECT_TRUE(b.databaseProblem()->text().contains("/nowhere/either"))
        << b.databaseProblem()->text().toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString chosen = dir.filePath("elegida.sqlite");
    // Opening for writing creates an empty file, and the temporary closes it at the end of the
    // statement. Its content does not matter, since the opener above never reads it.
    QFile(chosen).open(QIODevice::WriteOnly);
    // This is registered before the click because the click does not return until the modal dialog
    // has closed.
    whenModal<QFileDialog>([&chosen](QFileDialog* f) {
        // "fileNameEdit" is the object name of the line edit inside Qt's own file dialog. A native
        // dialog has no such child, and findChild would return null.
        f->findChild<QLineEdit*>("fileNameEdit")->setText(chosen);
        // QFileDialog makes accept() protected while QDialog has it public. The call through the
        // base class is virtual and still reaches the file dialog's version.
        static_cast<QDialog*>(f)->accept();
    });
    b.chooseDatabaseButton()->click();
    // Two names are expected: the refused path and the file picked in the dialog. The assertion
    // also keeps back() from being called on an empty vector.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked.back(), chosen);
    EXPECT_FALSE(b.databaseProblem()->isVisible());
    EXPECT_EQ(b.shownRows(), 4);
    EXPECT_TRUE(b.printButton()->isEnabled());
}

// File > Open database… with a database open: the clerk changes company. The window then shows
// the other database's loans, the selected loan's schedule and chart, and its name; one that
// cannot be used leaves the window and the thread on the database that was open.
TEST_P(LoanBrowserTest, OpeningAnotherDatabaseClosesTheOpenOneAndShowsTheNewOne) {
    // The company name tells the two databases apart in the process globals: "Primera S.A." here
    // against the demo company's name in the other.
    KOLVA_ASSERT_OK(insert(db(), host::kCia, {{"NOMBRE", "Primera S.A."}}));
    // The second database uses the same engine as the first. Its owner is declared ahead of the
    // browser, so it is destroyed after it.
    Result<std::unique_ptr<kolva::test::TestDatabase>> other =
        kolva::test::TestDatabase::create(GetParam());
    ASSERT_TRUE(other.ok()) << other.status().toString();
    host::Database& second = other.value()->db();
    KOLVA_ASSERT_OK(cli::addDemoCompany(second));
    // The expected rows are read from the second database itself, so changes to the demo company's
    // loans do not break the checks below.
    Result<std::vector<LoanRow>> secondLoans = listLoans(second);
    ASSERT_TRUE(secondLoans.ok());

    // This object stands between the window and the host: the opener forwards to it, and db()
    // gives the database open at the moment. The browser holds a pointer from it and the opener a
    // reference to it, so it must be declared first.
    DesktopDatabase database("clerk");
    Result<host::Database*> first = database.open(url());
    ASSERT_TRUE(first.ok()) << first.status().toString();
    LoanBrowser b(database.db(), runStatement);
    b.setOpener([&database](const QString& name) { return database.open(name.toStdString()); });
    b.setDatabaseName(QString::fromStdString(url()));
    ASSERT_EQ(b.shownRows(), 4);
    EXPECT_EQ(host::rtrim(host::globals().snapshot().empresa), "Primera S.A.");
    // The title is kept to show that it changes with the second database and comes back unchanged
    // with the first.
    const QString firstTitle = b.windowTitle();
    EXPECT_TRUE(firstTitle.contains("Impresión de Libranzas")) << firstTitle.toStdString();

    const QString secondUrl = QString::fromStdString(other.value()->url());
    ASSERT_TRUE(b.openDatabase(secondUrl)) << b.statusText().toStdString();
    EXPECT_EQ(b.shownRows(), static_cast<int>(secondLoans->size()));
    // Checks the first cell as well as the count, since two databases could happen to hold the
    // same number of loans.
    EXPECT_EQ(b.table()->model()->index(0, 0).data().toString().toStdString(),
              secondLoans->front().employee);
    EXPECT_EQ(host::threadHost().db, database.db()) << "the new database is the thread's";
    EXPECT_EQ(host::rtrim(host::globals().snapshot().empresa), "Industrias Quelvoro S.A.S.");
    EXPECT_NE(b.windowTitle(), firstTitle);
    EXPECT_FALSE(b.windowTitle().contains("password")) << b.windowTitle().toStdString();
    // The schedule and the chart are the selected loan's of the new database.
    const LoanSchedule& shown = b.scheduleView()->schedule();
    EXPECT_EQ(shown.employee, secondLoans->front().employee);
    EXPECT_EQ(shown.loan, secondLoans->front().loan);
    EXPECT_TRUE(shown.built()) << shown.problem;
    EXPECT_TRUE(b.scheduleView()->title()->text().contains(QString::fromStdString(shown.loan)));
    // A line needs at least two points; a chart with one would draw nothing.
    EXPECT_GT(b.scheduleView()->balanceSeries()->count(), 1);

    // A database that cannot be used is refused; the one open stays, in the window and the thread.
    host::Database* before = database.db();
    EXPECT_FALSE(b.openDatabase("/nowhere/kolva.sqlite"));
    EXPECT_TRUE(b.statusText().contains("/nowhere/kolva.sqlite")) << b.statusText().toStdString();
    EXPECT_EQ(database.db(), before);
    EXPECT_EQ(host::threadHost().db, before);
    EXPECT_EQ(b.shownRows(), static_cast<int>(secondLoans->size()));
    EXPECT_EQ(host::rtrim(host::globals().snapshot().empresa), "Industrias Quelvoro S.A.S.");

    // And back again, through the menu, for a file.
    if (GetParam() == kolva::test::Engine::kSqlite) {
        QString file = QString::fromStdString(url());
        // The dialog wants a bare path, so the seven characters of "sqlite:" are cut:
        // "sqlite:/tmp/a.sqlite" becomes "/tmp/a.sqlite".
        if (file.startsWith("sqlite:")) file.remove(0, 7);
        whenModal<QFileDialog>([file](QFileDialog* f) {
            f->findChild<QLineEdit*>("fileNameEdit")->setText(file);
            static_cast<QDialog*>(f)->accept();
        });
        b.action("openDatabase")->trigger();
        EXPECT_EQ(b.shownRows(), 4) << b.statusText().toStdString();
        EXPECT_EQ(host::rtrim(host::globals().snapshot().empresa), "Primera S.A.");
        // The first title came from url() and this one from a plain path, so both spellings of the
        // same database must give the same title.
        EXPECT_EQ(b.windowTitle(), firstTitle);
    }
}

// A database that cannot be opened is said in the clerk's words, the host's own text kept as the
// tooltip: no such file, a file that is no kolva database, a file that is no database at all.
TEST(LoanBrowserDatabase, AFileThatCannotBeOpenedIsSaidInTheClerksWords) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // SQLite accepts a file of zero bytes as an empty database. The refusal in this case therefore
    // has to come from the missing tables and not from the open itself.
    QFile(dir.filePath("empty.sqlite")).open(QIODevice::WriteOnly);
    {
        // The inner block closes the file, so its bytes are on disk before the database layer
        // reads them. They lack the header of an SQLite file, which makes it fail as no database.
        QFile text(dir.filePath("notes.sqlite"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write(QByteArray(4096, 'x'));
    }
    struct Case {
        const char* why;
        QString file;
        const char* said;
    };
    const Case cases[] = {
        {"no such file", dir.filePath("missing.sqlite"), "There is no database file"},
        {"an SQLite file without the tables", dir.filePath("empty.sqlite"),
         "is not a kolva database"},
        {"a file that is no database", dir.filePath("notes.sqlite"), "is not an SQLite database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case has its own database object and browser, so a message left by one case cannot
        // satisfy the next.
        DesktopDatabase database("clerk");
        LoanBrowser b(nullptr, runStatement);
        b.setOpener([&database](const QString& name) { return database.open(name.toStdString()); });
        EXPECT_FALSE(b.openDatabase(c.file));
        // The same phrase must appear in the status bar and in the problem label, and the status
        // bar must also name the file so the clerk sees which choice failed.
        EXPECT_TRUE(b.statusText().contains(c.said)) << b.statusText().toStdString();
        EXPECT_TRUE(b.statusText().contains(c.file)) << b.statusText().toStdString();
        EXPECT_TRUE(b.databaseProblem()->text().contains(c.said))
            << b.databaseProblem()->text().toStdString();
        EXPECT_FALSE(b.databaseProblem()->toolTip().isEmpty()) << "the host's own text";
    }
    // SQLite's default open creates a file that is missing, so a refused name could still leave an
    // empty database behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("missing.sqlite"))) << "nothing is created";
}

TEST_P(LoanBrowserTest, TheFaceSetsTheUserOfTheHeader) {
    // The user name is state of the whole process. It is cleared here to get "(none)" and again at
    // the end so that later tests do not inherit mgarcia.
    host::globals().update([](host::ProcessGlobals& g) { g.usuario.clear(); });
    LoanBrowser b(&db(), [](UserInterface&, const DeviceDialog&) { return RunOutcome{}; });
    EXPECT_EQ(b.userText().toStdString(), "User: (none)");
    // The three handlers are registered in the order the dialogs appear, the prompt, the refusal
    // and the prompt again, and before the action is triggered, since trigger() returns only after
    // the last dialog closes.
    whenModal<QInputDialog>([](QInputDialog* d) {
        // A name of 31 characters is refused, and the refusal has to state that length.
        d->setTextValue(QString(31, 'u'));
        d->accept();
    });
    QString refusal;
    whenModal<QMessageBox>([&refusal](QMessageBox* box) {
        refusal = box->text();
        box->accept();
    });
    whenModal<QInputDialog>([](QInputDialog* d) {
        EXPECT_EQ(d->textValue(), QString(31, 'u')) << "the name comes back to be shortened";
        // The blanks around the name must be dropped: "  mgarcia " is stored as "mgarcia".
        d->setTextValue("  mgarcia ");
        d->accept();
    });
    b.action("user")->trigger();
    EXPECT_TRUE(refusal.contains("31 characters")) << refusal.toStdString();
    EXPECT_EQ(host::globals().snapshot().usuario, "mgarcia");
    EXPECT_EQ(b.userText().toStdString(), "User: mgarcia");
    host::globals().update([](host::ProcessGlobals& g) { g.usuario.clear(); });
}

TEST(DefaultUser, IsTheAccountsLoginNameWhenUserIsUnset) {
    // Both variables are saved because the test changes the environment of the whole process. They
    // are put back before the first assertion, so a failure cannot leave them unset, and a null
    // value marks one that was not set to begin with.
    const QByteArray user = qgetenv("USER"), logname = qgetenv("LOGNAME");
    qunsetenv("USER");
    qunsetenv("LOGNAME");
    const std::string found = cli::defaultUser();
    if (!user.isNull()) qputenv("USER", user);
    if (!logname.isNull()) qputenv("LOGNAME", logname);
    // The expected name belongs to the effective user id, which can differ from the real one under
    // a set-user-id program.
    const struct passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(found, account->pw_name);
    EXPECT_FALSE(found.empty());
}

TEST_P(LoanBrowserTest, RunsTheSelectedLoanWithItsRecordLoaded) {
    std::string employee, loan, description, clase;
    double value = 0;
    bool dialogInstalled = false, dbSet = false;
    LoanBrowser b(&db(), [&](UserInterface& ui, const DeviceDialog& dialog) {
        // The values are copied out while the runner is active, because the record belongs to the
        // thread and not to this test.
        const host::ThreadHost& h = host::threadHost();
        employee = h.msp.text(host::msp::EMPLEADO);
        loan = h.msp.text(host::msp::N_PRESTAMO);
        description = h.msp.text(host::msp::DESCRIPCION);
        clase = h.msp.text(host::msp::CLASE_PRE);
        value = h.msp.real(host::msp::VALOR);
        dialogInstalled = static_cast<bool>(dialog);
        dbSet = h.db == &db();
        // The runner is handed the interface by its base type; the cast shows that the window
        // supplies the Qt one.
        EXPECT_NE(dynamic_cast<QtUserInterface*>(&ui), nullptr);
        return RunOutcome{RunResult::kCompleted, {}};
    });
    // E002 / P-7 is the third row, so a browser that ignored the selection and ran the first row
    // would fail below.
    ASSERT_TRUE(b.select("E002", "P-7"));
    QTest::mouseClick(b.printButton(), Qt::LeftButton);
    EXPECT_EQ(employee, "E002");
    EXPECT_EQ(loan, "P-7");
    EXPECT_EQ(description, "Vivienda") << "the whole record is read, not only its key";
    EXPECT_EQ(clase, "VIV");
    EXPECT_DOUBLE_EQ(value, 12500000);
    EXPECT_TRUE(dialogInstalled);
    EXPECT_TRUE(dbSet);
    EXPECT_EQ(b.statusText(), "Statement of E002 / P-7 complete.");
}

TEST_P(LoanBrowserTest, ShowsHowTheRunEnded) {
    struct Case {
        const char* why;
        RunOutcome outcome;
        const char* status;
        // Tells whether the window stays open. The endRequested signal is expected once when it
        // closes and not at all otherwise.
        bool open;
    };
    // Failures add the message of their Status after a colon, while a requested end shows a fixed
    // sentence and drops the message "end".
    const Case cases[] = {
        {"a complete run", {RunResult::kCompleted, {}}, "Statement of E001 / P-2 complete.", true},
        {"an early exit (dialog cancelled, master data missing)",
         {RunResult::kEarlyExit, {}},
         "Statement of E001 / P-2 not completed.",
         true},
        {"a failure names it",
         {RunResult::kFailed, Status::InvalidData("MSP.VALOR: not finite")},
         "Statement of E001 / P-2 failed: MSP.VALOR: not finite",
         true},
        {"a print job that failed",
         {RunResult::kPrintFailed, Status::PrintFailed("printer \"x\" does not exist")},
         "Statement of E001 / P-2 built but not printed: printer \"x\" does not exist",
         true},
        {"ending the program closes the window",
         {RunResult::kEndRequested, Status::EndRequested("end")},
         "Ended at the user's request.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new browser for each case, as the last outcome closes its window. The runner returns
        // the case's outcome without printing anything.
        LoanBrowser b(&db(), [&](UserInterface&, const DeviceDialog&) { return c.outcome; });
        b.show();
        // The spy records only what is emitted after it is made, so it has to exist before the
        // run.
        QSignalSpy ended(&b, &LoanBrowser::endRequested);
        ASSERT_TRUE(b.select("E001", "P-2"));
        b.runSelected();
        EXPECT_EQ(b.statusText().toStdString(), c.status);
        EXPECT_EQ(b.isVisible(), c.open);
        EXPECT_EQ(ended.count(), c.open ? 0 : 1);
    }
}

TEST_P(LoanBrowserTest, ALoanGoneSinceTheListingIsNotRun) {
    bool ran = false;
    LoanBrowser b(&db(), [&](UserInterface&, const DeviceDialog&) {
        ran = true;
        return RunOutcome{};
    });
    ASSERT_TRUE(b.select("E001", "P-1"));
    // The row goes after the selection, so the list still shows P-1. Running must read the record
    // again instead of relying on the listing.
    KOLVA_ASSERT_OK(kolva::test::exec(db(), "DELETE FROM MSP WHERE N_PRESTAMO = 'P-1'"));
    QString shownText;
    // The message box is modal and blocks runSelected() until this handler accepts it.
    whenModal<QMessageBox>([&](QMessageBox* box) {
        shownText = box->text();
        box->accept();
    });
    b.runSelected();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(shownText.contains("E001 / P-1")) << shownText.toStdString();
    EXPECT_FALSE(shownText.contains("MSP")) << "the clerk's words, not the table's name";
    EXPECT_TRUE(b.statusText().startsWith("Not printed")) << b.statusText().toStdString();
}

// On a screen of 1024 by 700 the window fits (the Spanish texts of the demo company's longest
// loan): the list's key columns and the schedule's amounts up to the paid mark in view, the other
// columns a scroll away, the schedule's title whole.
TEST(LoanBrowserOnASmallScreen, FitsWithTheColumnsThatMatterInView) {
    Result<std::unique_ptr<kolva::test::TestDatabase>> database =
        kolva::test::TestDatabase::create(kolva::test::Engine::kSqlite);
    ASSERT_TRUE(database.ok()) << database.status().toString();
    KOLVA_ASSERT_OK(cli::addDemoCompany(database.value()->db()));
    // Translations hold for the whole application, so they are installed before the window is
    // built, and English is put back once the inner block has destroyed it.
    installTranslations("es");
    {
        LoanBrowser b(&database.value()->db(), runStatement);
        ASSERT_TRUE(b.select("52345678", "V-22-014"));
        // What a 1024x700 screen leaves for a window with its frame.
        const QSize screen(1004, 686);
        // A window cannot be made smaller than its layout's minimum. If the hint were larger than
        // the screen, the resize below would not bring the window down to size.
        EXPECT_LE(b.minimumSizeHint().width(), screen.width());
        EXPECT_LE(b.minimumSizeHint().height(), screen.height());
        b.resize(screen);
        b.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
        // Lets pending layout work finish, since the column positions and label sizes read below
        // are settled by events.
        QApplication::processEvents();
        EXPECT_LE(b.width(), screen.width());
        EXPECT_LE(b.height(), screen.height());

        // The position is relative to the viewport, so position plus width is the column's right
        // edge: a column at 300 that is 80 wide ends at 380 and needs a viewport of at least 380.
        auto rightEdge = [](const QTableView* t, int column) {
            return t->columnViewportPosition(column) + t->columnWidth(column);
        };
        const QTableView* list = b.table();
        for (int column : {0, 2, 4}) {  // employee, loan, value
            SCOPED_TRACE(column);
            EXPECT_LE(rightEdge(list, column), list->viewport()->width());
        }
        QTableView* schedule = b.scheduleView()->table();
        EXPECT_LE(rightEdge(schedule, ScheduleView::kPaid), schedule->viewport()->width())
            << "the amounts and the paid mark in view";
        // With a line's explanation open, the lines around it stay in view.
        schedule->selectRow(3);
        QApplication::processEvents();
        ASSERT_TRUE(b.scheduleView()->explanation()->isVisible());
        // Integer division counts whole rows only: with rows of 30 pixels, a viewport of 305 gives
        // 10 and passes, while 299 gives 9 and fails.
        EXPECT_GE(schedule->viewport()->height() / schedule->verticalHeader()->defaultSectionSize(),
                  10);
        // Either the last column fits or the scroll bar has somewhere to go; a maximum of 0 means
        // it cannot scroll.
        EXPECT_TRUE(rightEdge(schedule, ScheduleView::kSource) <= schedule->viewport()->width() ||
                    schedule->horizontalScrollBar()->maximum() > 0)
            << "the other columns a scroll away";

        const QLabel* title = b.scheduleView()->title();
        // Measures the height the wrapped title needs at the label's present width, with 10000 as
        // a height it will not reach. A label lower than that would cut off lines.
        const QRect needed = title->fontMetrics().boundingRect(
            QRect(0, 0, title->contentsRect().width(), 10000), Qt::TextWordWrap, title->text());
        EXPECT_LE(needed.height(), title->contentsRect().height()) << title->text().toStdString();
        EXPECT_LE(title->geometry().right(), b.scheduleView()->width());
        for (const QLabel* label : {b.scheduleView()->recordedBalance(),
                                    b.scheduleView()->balanceToday(), b.scheduleView()->totals()}) {
            SCOPED_TRACE(label->objectName().toStdString());
            // The labels sit inside nested widgets, so their right edge is mapped to window
            // coordinates before it is compared with the window's width.
            EXPECT_LE(label->mapTo(&b, QPoint(label->width(), 0)).x(), b.width());
        }
    }
    installTranslations("en");
}

// Runs each TEST_P of the fixture once per engine. The plain TEST cases above are outside this and
// run once.
INSTANTIATE_TEST_SUITE_P(Engines, LoanBrowserTest, ::testing::ValuesIn(kolva::test::engines()),
                         kolva::test::engineName);

}  // namespace
}  // namespace kolva::gui
