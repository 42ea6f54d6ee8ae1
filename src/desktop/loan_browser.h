// The desktop face of the host application: a window listing the loans of the MSP file beside the
// selected loan's schedule, from which the clerk runs the statement of the selected loan with the
// desktop user interface.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "host/database.h"
#include "host/status.h"
#include "procedure/run.h"
#include "procedure/ui.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

namespace kolva::gui {

class ScheduleView;

// One line of the loan list.
struct LoanRow {
    std::string employee;  // MSP:EMPLEADO
    std::string name;      // EMP:APELLIDOS and EMP:NOMBRES; empty when the employee is not on file
    std::string loan;      // MSP:N_PRESTAMO
    std::string description;
    double value = 0;  // MSP:VALOR
};

// Every loan of MSP ordered by employee and loan number, with the employee's name. A failed
// statement or a row that does not fit the record is returned as its error (nothing partial).
Result<std::vector<LoanRow>> listLoans(host::Database& db);

// Runs the statement of the loan now in threadHost().msp with `ui` as the user interface and
// `dialog` as its output-device dialog, and returns how it ended.
using StatementRunner = std::function<procedure::RunOutcome(procedure::UserInterface& ui,
                                                            const procedure::DeviceDialog& dialog)>;

// (The program's runner is runStatement, desktop/statement_run.h.)

// Opens the database named by a URL or path for the window and makes it the host's; the database
// stays open until the next one is opened or the program ends. An error says why it cannot be used.
using DatabaseOpener = std::function<Result<host::Database*>(const QString& url)>;

class LoanBrowser : public QMainWindow {
    Q_OBJECT

  public:
    // Lists the loans of `db` (borrowed; it must outlive the window, or be replaced first), or
    // shows that no database is open when it is null. `run` runs one statement.
    LoanBrowser(host::Database* db, StatementRunner run, QWidget* parent = nullptr);

    // Shows the loans of `db`; null shows that no database is open and why (`problem`), with a
    // button to choose one.
    void setDatabase(host::Database* db, const QString& problem = {});
    // Names the database open in the window's title (as host::displayUrl shows it: no password).
    void setDatabaseName(const QString& url);
    // How the window opens another database (File > Open database…); without one the action is
    // disabled.
    void setOpener(DatabaseOpener open);
    // Opens `url` through the opener and shows its loans, the selected loan's schedule and chart,
    // and its name in the title; a failure is shown in the window and keeps the database that was
    // open.
    bool openDatabase(const QString& url);
    // Asks for an SQLite file and opens it.
    void chooseDatabase();

    // Reads the list again from the database; a failure is shown in the status bar and leaves the
    // list empty.
    void reload();

    // Selects the row of `employee` / `loan` among those shown; false when it is not shown.
    bool select(const QString& employee, const QString& loan);

    // Runs the statement of the selected loan: reads it by its key into threadHost().msp, runs
    // the statement with the desktop output-device dialog as the host's O_GETDEV and a
    // QtUserInterface, and shows in the status bar how it ended: the file written or the printer
    // and the pages, a preview closed without printing, or why nothing was printed. A stop message
    // answered with "end the program" closes the window and emits endRequested().
    void runSelected();

    // Asks for the user printed in the statement's header (GLO:USUARIO).
    void chooseUser();

    QLineEdit* filter() const { return filter_; }
    QTableView* table() const { return table_; }
    QPushButton* printButton() const { return print_; }
    ScheduleView* scheduleView() const { return schedule_; }
    // The line shown when no database is open, and its button.
    QLabel* databaseProblem() const { return dbProblem_; }
    QPushButton* chooseDatabaseButton() const { return chooseDb_; }
    // Menu actions by object name: openDatabase, reload, print, user, quit, about.
    QAction* action(const char* name) const;
    // Rows shown after the filter.
    int shownRows() const;
    // The text now in the status bar's message, and its loan count and user.
    QString statusText() const;
    QString countText() const;
    QString userText() const;
    // The outcome of the last run (kNotRun before any).
    const procedure::RunOutcome& lastOutcome() const { return last_; }

  signals:
    // The user chose to end the program; the application is to quit with a failure status.
    void endRequested();

  private:
    void updateButtons();
    void updateCount();
    void updateUser();
    void showSchedule();

    host::Database* db_ = nullptr;
    StatementRunner run_;
    DatabaseOpener open_;
    QStandardItemModel* model_ = nullptr;
    QSortFilterProxyModel* proxy_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QTableView* table_ = nullptr;
    QPushButton* print_ = nullptr;
    QPushButton* reload_ = nullptr;
    QLabel* dbProblem_ = nullptr;
    QPushButton* chooseDb_ = nullptr;
    QWidget* dbPanel_ = nullptr;
    ScheduleView* schedule_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* user_ = nullptr;
    int loans_ = 0;
    QString dbName_;
    procedure::RunOutcome last_;
};

}  // namespace kolva::gui
