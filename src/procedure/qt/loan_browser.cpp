/*
 * Shows the loans of MSP in a table that can be filtered and sorted, and runs the statement of the
 * selected one. reload() fills the model from listLoans(), and the table sees it through a
 * LoanFilter, so the row numbers in select() and runSelected() are those of the proxy, not of the
 * model. runSelected() reads the chosen loan into threadHost().msp before it calls the runner,
 * which takes the loan from there. The outcome decides the text of the status bar, and a request
 * to end the program also closes the window.
 */
#include "procedure/qt/loan_browser.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include "host/globals.h"
#include "host/layouts.h"
#include "procedure/kolva.h"
#include "procedure/qt/device_dialog.h"
#include "procedure/qt/qt_ui.h"

namespace kolva::procedure {

namespace {

// The order is shared by the header labels in the constructor and the items built in reload(); a
// new column must be added in all three places, before kColumns, which is the count.
enum Column { kEmployee, kName, kLoan, kDescription, kValue, kColumns };

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
}

// Shows the rows whose employee code, employee name or loan number contain the filter text,
// ignoring case.
class LoanFilter : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // Surrounding blanks are dropped, so a filter of blanks only shows every row.
    // invalidateFilter() makes the proxy ask filterAcceptsRow() again.
    void setText(const QString& text) {
        text_ = text.trimmed();
        invalidateFilter();
    }

  protected:
    // `row` is a row of the source model, so the cells are read there and not through the proxy.
    // The text may stand anywhere in a cell: "12" finds loan 3124.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (text_.isEmpty()) return true;
        for (int column : {kEmployee, kName, kLoan}) {
            const QString cell = sourceModel()->index(row, column, parent).data().toString();
            if (cell.contains(text_, Qt::CaseInsensitive)) return true;
        }
        return false;
    }

  private:
    QString text_;
};

}  // namespace

RunOutcome runStatement(UserInterface& ui) {
    RunContext context;
    context.ui = &ui;
    // Declared after `context`, so it is destroyed first and the run context never points to an
    // object that is gone.
    const ScopedRunContext scope(context);
    KOLVA();
    return lastRunOutcome();
}

// Works in two passes: the cursor is read to its end first, then the names are looked up in EMP.
// The ORDER BY puts the loans of one employee next to each other, which the second pass relies on.
Result<std::vector<LoanRow>> listLoans(host::Database& db) {
    Status sent;
    std::unique_ptr<host::Cursor> cursor =
        db.execute("SELECT * FROM MSP ORDER BY EMPLEADO, N_PRESTAMO", sent);
    if (!sent.ok()) return sent;
    std::vector<LoanRow> rows;
    host::Record msp(host::kMsp);
    for (;;) {
        const Status fetched = cursor->fetch(msp);
        // Not found is the normal end of the rows. Any other failure returns its status and drops
        // the rows read so far.
        if (fetched.isNotFound()) break;
        if (!fetched.ok()) return fetched;
        LoanRow row;
        row.employee = std::string(host::rtrim(msp.text(host::msp::EMPLEADO)));
        row.loan = std::string(host::rtrim(msp.text(host::msp::N_PRESTAMO)));
        row.description = std::string(host::rtrim(msp.text(host::msp::DESCRIPCION)));
        row.value = msp.real(host::msp::VALOR);
        rows.push_back(std::move(row));
    }
    // The names, one keyed read per employee; an employee not on file keeps an empty name (the
    // statement run reports it).
    host::Record emp(host::kEmp);
    // Rows for employees A, A, B cost two reads of EMP. Both strings start empty, so leading rows
    // with a blank employee get an empty name without a read.
    std::string lastEmployee, lastName;
    for (LoanRow& row : rows) {
        if (row.employee != lastEmployee) {
            lastEmployee = row.employee;
            lastName.clear();
            emp.clear();
            // Any failure here, of the key or of the read, leaves the name empty and the list goes
            // on.
            if (emp.setText(host::emp::EMPLEADO, row.employee).ok() && db.read(emp).ok()) {
                lastName = std::string(host::rtrim(emp.text(host::emp::APELLIDOS)));
                const std::string_view first = host::rtrim(emp.text(host::emp::NOMBRES));
                // The blank goes in only when there is something before it: "A" and "B" give "A
                // B", while an empty APELLIDOS gives just "B".
                if (!first.empty()) lastName += (lastName.empty() ? "" : " ") + std::string(first);
            }
        }
        row.name = lastName;
    }
    return rows;
}

LoanBrowser::LoanBrowser(host::Database& db, StatementRunner run, QWidget* parent)
    : QMainWindow(parent), db_(db), run_(std::move(run)) {
    setObjectName("loanBrowser");
    setWindowTitle("kolva - Impresion de Libranzas");

    model_ = new QStandardItemModel(0, kColumns, this);
    model_->setHorizontalHeaderLabels({"Employee", "Name", "Loan", "Description", "Value"});
    auto* filter = new LoanFilter(this);
    filter->setSourceModel(model_);
    filter->setSortRole(Qt::UserRole);  // values sort as numbers
    // The same object is kept under two types: the member knows it as a plain proxy, and the
    // filter box's handler captures the LoanFilter pointer because setText() belongs to that
    // class.
    proxy_ = filter;

    filter_ = new QLineEdit(this);
    filter_->setObjectName("filter");
    filter_->setPlaceholderText("Filter by employee or loan number");
    filter_->setClearButtonEnabled(true);

    table_ = new QTableView(this);
    table_->setObjectName("loans");
    table_->setModel(proxy_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSortingEnabled(true);
    table_->sortByColumn(kEmployee, Qt::AscendingOrder);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(kDescription, QHeaderView::Stretch);

    print_ = new QPushButton("&Print statement...", this);
    print_->setObjectName("print");
    print_->setDefault(true);
    auto* refresh = new QPushButton("&Reload", this);
    refresh->setObjectName("reload");

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("&Find:", this));
    top->addWidget(filter_, 1);
    // The label has to be the first item of the row for this to find it. As its buddy, the filter
    // box gets the focus on the label's shortcut.
    static_cast<QLabel*>(top->itemAt(0)->widget())->setBuddy(filter_);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(refresh);
    bottom->addWidget(print_);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->addLayout(top);
    layout->addWidget(table_, 1);
    layout->addLayout(bottom);
    setCentralWidget(central);

    status_ = new QLabel(this);
    status_->setObjectName("status");
    statusBar()->addWidget(status_, 1);

    connect(filter_, &QLineEdit::textChanged, this, [this, filter](const QString& text) {
        filter->setText(text);
        // Filtering out the selected row removes the selection. The first row still shown is then
        // selected so that Print stays available; with no row left the button is disabled.
        if (!table_->selectionModel()->hasSelection() && proxy_->rowCount() > 0)
            table_->selectRow(0);
        updateButtons();
    });
    // The selection model is the one created by setModel() above. Setting another model on the
    // table would replace it, and this connection would no longer follow the table.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateButtons(); });
    connect(table_, &QTableView::activated, this, [this] { runSelected(); });
    connect(print_, &QPushButton::clicked, this, [this] { runSelected(); });
    connect(refresh, &QPushButton::clicked, this, [this] { reload(); });

    resize(860, 520);
    // Must come last, as reload() uses the table, the status label and the Print button.
    reload();
}

void LoanBrowser::reload() {
    // Rows are removed before the query, so a failed one leaves an empty list. removeRows() keeps
    // the header labels, which clear() would take away.
    model_->removeRows(0, model_->rowCount());
    Result<std::vector<LoanRow>> rows = listLoans(db_);
    if (!rows.ok()) {
        status_->setText("Cannot list the loans: " +
                         QString::fromStdString(rows.status().toString()));
        updateButtons();
        return;
    }
    // A fixed locale gives the same look on every machine: 1234567.5 is shown as 1,234,567.50.
    const QLocale locale(QLocale::English);
    for (const LoanRow& r : rows.value()) {
        QList<QStandardItem*> items{new QStandardItem(q(r.employee)), new QStandardItem(q(r.name)),
                                    new QStandardItem(q(r.loan)),
                                    new QStandardItem(q(r.description)),
                                    new QStandardItem(locale.toString(r.value, 'f', 2))};
        // The proxy sorts on this role, so each cell needs it. The value column then gets the
        // number instead of its text, because as text "1,000.00" would sort before "9.00".
        for (QStandardItem* item : items) item->setData(item->text(), Qt::UserRole);
        items[kValue]->setData(r.value, Qt::UserRole);
        items[kValue]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        model_->appendRow(items);
    }
    table_->resizeColumnsToContents();
    table_->horizontalHeader()->setSectionResizeMode(kDescription, QHeaderView::Stretch);
    if (proxy_->rowCount() > 0) table_->selectRow(0);
    // Counts the loans read, not those the filter lets through.
    status_->setText(QString("%1 loans").arg(rows.value().size()));
    updateButtons();
}

// Both texts must equal the cells exactly, case included. When no shown row matches, the selection
// stays as it was.
bool LoanBrowser::select(const QString& employee, const QString& loan) {
    for (int row = 0; row < proxy_->rowCount(); ++row) {
        if (proxy_->index(row, kEmployee).data().toString() == employee &&
            proxy_->index(row, kLoan).data().toString() == loan) {
            table_->selectRow(row);
            return true;
        }
    }
    return false;
}

int LoanBrowser::shownRows() const { return proxy_->rowCount(); }

QString LoanBrowser::statusText() const { return status_->text(); }

void LoanBrowser::updateButtons() { print_->setEnabled(table_->selectionModel()->hasSelection()); }

void LoanBrowser::runSelected() {
    const QModelIndexList selected = table_->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    // The table allows one selected row at most, so the first index is the whole selection. The
    // key is then read from the proxy, where this row number belongs.
    const int row = selected.first().row();
    const QString employee = proxy_->index(row, kEmployee).data().toString();
    const QString loan = proxy_->index(row, kLoan).data().toString();
    const QString which = employee + " / " + loan;

    host::ThreadHost& host = host::threadHost();
    host.db = &db_;
    // Clearing first keeps fields of the loan printed before out of the record. Each later step
    // runs only if the one before it succeeded, so `keyed` ends up with the first error.
    host.msp.clear();
    Status keyed = host.msp.setText(host::msp::EMPLEADO, employee.toStdString());
    if (keyed.ok()) keyed = host.msp.setText(host::msp::N_PRESTAMO, loan.toStdString());
    // The list may be older than the database, so the loan is read again by its key. One deleted
    // in the meantime is reported and the runner is not called.
    if (keyed.ok()) keyed = db_.read(host.msp);
    if (!keyed.ok()) {
        const QString why = keyed.isNotFound()
                                ? QString("The loan %1 is no longer in MSP.").arg(which)
                                : QString::fromStdString(keyed.toString());
        QMessageBox::critical(this, QString(), why);
        status_->setText("Not printed: " + why);
        return;
    }
    host.deviceDialog = qtDeviceDialog(this);

    QtUserInterface ui(this);
    // Print stays off while the statement runs; updateButtons() then sets it again from the
    // selection.
    print_->setEnabled(false);
    last_ = run_(ui);
    updateButtons();

    const QString why = QString::fromStdString(last_.status.toString());
    switch (last_.result) {
        case RunResult::kCompleted:
            status_->setText("Statement of " + which + " complete.");
            break;
        case RunResult::kEarlyExit:
            status_->setText("Statement of " + which + " not completed.");
            break;
        case RunResult::kEndRequested:
            status_->setText("Ended at the user's request.");
            // The window is closed before the signal goes out, so a receiver of endRequested()
            // finds it already closed unless the close was refused.
            close();
            emit endRequested();
            break;
        case RunResult::kFailed:
            status_->setText("Statement of " + which + " failed: " + why);
            break;
        case RunResult::kPrintFailed:
            status_->setText("Statement of " + which + " built but not printed: " + why);
            break;
        case RunResult::kNotRun:
            status_->setText("Statement of " + which + " not run.");
            break;
    }
}

}  // namespace kolva::procedure
