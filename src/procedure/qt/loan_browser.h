// The desktop face of the host application: a window listing the loans of the MSP file, from which
// the clerk runs the statement of the selected loan with the desktop user interface.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "host/database.h"
#include "host/status.h"
#include "procedure/context.h"
#include "procedure/ui.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

namespace kolva::procedure {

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
// returns how it ended (runStatement: KOLVA under a run context with that interface).
using StatementRunner = std::function<RunOutcome(UserInterface& ui)>;

// KOLVA with `ui` installed in the calling thread's run context; the outcome is lastRunOutcome().
RunOutcome runStatement(UserInterface& ui);

class LoanBrowser : public QMainWindow {
    Q_OBJECT

  public:
    // Lists the loans of `db` (borrowed; it must outlive the window). `run` runs one statement.
    LoanBrowser(host::Database& db, StatementRunner run, QWidget* parent = nullptr);

    // Reads the list again from the database; a failure is shown in the status bar and leaves the
    // list empty.
    void reload();

    // Selects the row of `employee` / `loan` among those shown; false when it is not shown.
    bool select(const QString& employee, const QString& loan);

    // Runs the statement of the selected loan: reads it by its key into threadHost().msp, installs
    // the desktop output-device dialog as the host's O_GETDEV, runs the statement with a
    // QtUserInterface, and shows the outcome in the status bar. A stop message answered with "end
    // the program" closes the window and emits endRequested().
    void runSelected();

    QLineEdit* filter() const { return filter_; }
    QTableView* table() const { return table_; }
    QPushButton* printButton() const { return print_; }
    // Rows shown after the filter.
    int shownRows() const;
    // The text now in the status bar.
    QString statusText() const;
    // The outcome of the last run (kNotRun before any).
    const RunOutcome& lastOutcome() const { return last_; }

  signals:
    // The user chose to end the program; the application is to quit with a failure status.
    void endRequested();

  private:
    void updateButtons();

    host::Database& db_;
    StatementRunner run_;
    QStandardItemModel* model_ = nullptr;
    QSortFilterProxyModel* proxy_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QTableView* table_ = nullptr;
    QPushButton* print_ = nullptr;
    QLabel* status_ = nullptr;
    RunOutcome last_;
};

}  // namespace kolva::procedure
