/*
 * Shows the loans of a database in a searchable list beside the schedule of the one selected, and
 * runs the statement for it. Rows travel from the database through listLoans into the item model,
 * then through a filtering and sorting proxy to the table; a change of database, filter or
 * selection refreshes the buttons, the count and the schedule from that state. The database
 * pointer may be null, in which case a panel explains why and the list stays empty. A run loads
 * the chosen loan into the thread's host first, hands over to the injected runner, and then turns
 * its result into one status line.
 */
#include "desktop/loan_browser.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include "desktop/device_dialog.h"
#include "desktop/run_messages.h"
#include "desktop/schedule_model.h"
#include "desktop/schedule_view.h"
#include "host/globals.h"
#include "host/layouts.h"
#include "procedure/loan.h"
#include "procedure/qt/qt_ui.h"
#include "procedure/routing.h"
#include "procedure/run.h"
#include "procedure/text_file.h"
#include "report/picture.h"

namespace kolva::gui {

using procedure::RunOutcome;
using procedure::RunResult;

namespace {

// The order has to match the header labels in the constructor and the items that reload() builds
// for a row. kColumns is the number of columns, not a column.
enum Column { kEmployee, kName, kLoan, kDescription, kValue, kColumns };

// The trimming matters beyond display: cells hold the trimmed text, and select(), showSchedule()
// and runSelected() use those cells as the loan's keys.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
}

// Whole units with grouped thousands, as the statement prints its amounts.
QString wholeUnits(double value) {
    // Parsed on the first call and kept for the later ones, since this runs once per loan listed.
    static const report::NumericPicture picture = report::parsePicture("n-18").value().numeric;
    return QString::fromStdString(report::formatNumber(value, picture)).trimmed();
}

// A text as the search compares it: without its accents and marks (á is a, ñ is n, ü is u) and
// case-folded, so that "martínez" finds MARTINEZ and "jose" finds JOSÉ, as Spanish is typed.
QString searchForm(const QString& text) {
    // Form D splits an accented letter into its base letter and a combining mark, which the loop
    // then drops: "Peña" becomes P, e, n, a tilde mark and a, and comes out as "pena".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (!c.isMark()) out.append(c);
    }
    return out.toCaseFolded();
}

// Shows the rows whose employee code, employee name, loan number or description contain the
// filter text, ignoring case and accents.
class LoanFilter : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // The text is brought to its search form once here rather than for each row. Runs of blanks
    // collapse too, so "  ana   ruiz " searches for "ana ruiz"; blanks alone give an empty filter,
    // which shows all rows.
    void setText(const QString& text) {
        text_ = searchForm(text.simplified());
        invalidateFilter();
    }

  protected:
    // `row` counts in the source model, so the cells are read from there and not from the proxy.
    // The description is searched although its column is hidden in the table, so a row can match
    // on text that shows only in its tooltip or in the schedule's title.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (text_.isEmpty()) return true;
        for (int column : {kEmployee, kName, kLoan, kDescription}) {
            const QString cell = sourceModel()->index(row, column, parent).data().toString();
            if (searchForm(cell).contains(text_)) return true;
        }
        return false;
    }

  private:
    QString text_;
};

}  // namespace

// Works in two passes: the cursor is read to its end first, then the names are filled in. The
// ordering by employee puts the loans of one employee next to each other, which the second pass
// relies on to read each name once.
Result<std::vector<LoanRow>> listLoans(host::Database& db) {
    Status sent;
    std::unique_ptr<host::Cursor> cursor =
        db.execute("SELECT * FROM MSP ORDER BY EMPLEADO, N_PRESTAMO", sent);
    if (!sent.ok()) return sent;
    std::vector<LoanRow> rows;
    host::Record msp(host::kMsp);
    for (;;) {
        const Status fetched = cursor->fetch(msp);
        // Not-found is the normal end of the rows. Another failure drops the rows read so far and
        // returns the error, so the caller does not get a partial list.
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
    // Both start empty, so a row with a blank employee code matches at once and gets an empty name
    // without a read. For loans of employees 10, 10 and 20 there are two reads: the second row
    // reuses the name of the first.
    std::string lastEmployee, lastName;
    for (LoanRow& row : rows) {
        if (row.employee != lastEmployee) {
            lastEmployee = row.employee;
            lastName.clear();
            emp.clear();
            // A code that does not fit the field, or a read that fails for whatever reason, leaves
            // the name empty and the listing goes on.
            if (emp.setText(host::emp::EMPLEADO, row.employee).ok() && db.read(emp).ok()) {
                lastName = std::string(host::rtrim(emp.text(host::emp::APELLIDOS)));
                const std::string_view first = host::rtrim(emp.text(host::emp::NOMBRES));
                // The blank goes in only between two parts: PEREZ and ANA give "PEREZ ANA", while
                // ANA without a surname stays "ANA".
                if (!first.empty()) lastName += (lastName.empty() ? "" : " ") + std::string(first);
            }
        }
        row.name = lastName;
    }
    return rows;
}

// Builds the widgets, then the menu, then the connections, and only at the end sets the opener and
// the database. Those last calls look up menu actions by name and fill the labels, the table and
// the schedule, so all of these must exist by then.
LoanBrowser::LoanBrowser(host::Database* db, StatementRunner run, QWidget* parent)
    : QMainWindow(parent), run_(std::move(run)) {
    setObjectName("loanBrowser");
    setDatabaseName(QString());

    model_ = new QStandardItemModel(0, kColumns, this);
    model_->setHorizontalHeaderLabels(
        {tr("Employee"), tr("Name"), tr("Loan"), tr("Description"), tr("Value")});
    // Kept under its own type here because the connection to the find field needs setText(); the
    // member holds it as a plain proxy.
    auto* filter = new LoanFilter(this);
    filter->setSourceModel(model_);
    filter->setSortRole(Qt::UserRole);  // values sort as numbers
    proxy_ = filter;

    filter_ = new QLineEdit(this);
    filter_->setObjectName("filter");
    // Short enough for the field on a small screen; the tooltip says the rest.
    filter_->setPlaceholderText(tr("Employee, name, loan or description"));
    filter_->setToolTip(
        tr("Finds the loans whose employee, name, loan number or description "
           "hold the text, with or without accents; Enter prints the loan "
           "selected."));
    filter_->setClearButtonEnabled(true);

    table_ = new QTableView(this);
    table_->setObjectName("loans");
    // The table sees the proxy, so the row numbers of its selection are proxy rows and must be
    // read through proxy_, not through model_.
    table_->setModel(proxy_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSortingEnabled(true);
    table_->sortByColumn(kEmployee, Qt::AscendingOrder);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    // The loan's description shows in the schedule's title and the row's tooltip; the room goes
    // to the schedule.
    table_->setColumnHidden(kDescription, true);
    print_ = new QPushButton(tr("&Print statement..."), this);
    print_->setObjectName("print");
    print_->setDefault(true);
    reload_ = new QPushButton(tr("&Reload"), this);
    reload_->setObjectName("reload");

    dbPanel_ = new QWidget(this);
    dbProblem_ = new QLabel(dbPanel_);
    dbProblem_->setObjectName("databaseProblem");
    // Plain text keeps Qt from reading a path or an error message that contains "<" as markup.
    dbProblem_->setTextFormat(Qt::PlainText);
    dbProblem_->setWordWrap(true);
    dbProblem_->setStyleSheet("color: #b00000");
    chooseDb_ = new QPushButton(tr("&Choose a database..."), dbPanel_);
    chooseDb_->setObjectName("chooseDatabase");
    auto* dbLayout = new QHBoxLayout(dbPanel_);
    dbLayout->setContentsMargins(0, 0, 0, 0);
    dbLayout->addWidget(dbProblem_, 1);
    dbLayout->addWidget(chooseDb_);

    auto* findLabel = new QLabel(tr("&Find:"), this);
    findLabel->setBuddy(filter_);
    auto* top = new QHBoxLayout;
    top->addWidget(findLabel);
    top->addWidget(filter_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(reload_);
    bottom->addWidget(print_);

    auto* list = new QWidget(this);
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addLayout(top);
    listLayout->addWidget(table_, 1);
    listLayout->addLayout(bottom);

    schedule_ = new ScheduleView(this);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName("split");
    split->addWidget(list);
    split->addWidget(schedule_);
    // The list keeps room for a short name beside the employee, the loan and the value; on a
    // small screen (1024 pixels) the schedule keeps its amounts, its other columns a scroll away.
    list->setMinimumWidth(330);
    // These factors share out the width gained or lost when the window is resized later; the
    // starting widths come from setSizes() at the end of the constructor.
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    split->setChildrenCollapsible(false);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(dbPanel_);
    layout->addWidget(split, 1);
    setCentralWidget(central);

    // The menu: the same commands as the buttons, with their shortcuts.
    auto add = [this](QMenu* menu, const char* name, const QString& text, const QKeySequence& key,
                      auto slot) {
        QAction* a = menu->addAction(text);
        // The object name is the key by which action() finds the menu entry again, so renaming one
        // here means renaming it at its uses.
        a->setObjectName(name);
        a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QMenu* file = menuBar()->addMenu(tr("&File"));
    add(file, "openDatabase", tr("&Open database..."), QKeySequence::Open,
        [this] { chooseDatabase(); });
    add(file, "reload", tr("&Reload"), QKeySequence::Refresh, [this] { reload(); });
    add(file, "print", tr("&Print statement..."), QKeySequence::Print, [this] { runSelected(); });
    add(file, "user", tr("&User..."), QKeySequence(), [this] { chooseUser(); });
    file->addSeparator();
    add(file, "quit", tr("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    add(help, "about", tr("&About kolva"), QKeySequence(), [this] {
        QMessageBox::about(this, tr("About kolva"),
                           tr("kolva prints the statement of an employee loan repaid by payroll "
                              "deduction (Impresion de Libranzas)."));
    });

    status_ = new QLabel(this);
    status_->setObjectName("status");
    status_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(status_, 1);
    count_ = new QLabel(this);
    count_->setObjectName("count");
    statusBar()->addPermanentWidget(count_);
    user_ = new QLabel(this);
    user_->setObjectName("user");
    statusBar()->addPermanentWidget(user_);

    // When the filter hides the selected row the selection is lost, and the first row still shown
    // takes its place. The refreshes are called here as well because a filter that keeps the
    // selected row changes the count without a selection signal.
    connect(filter_, &QLineEdit::textChanged, this, [this, filter](const QString& text) {
        filter->setText(text);
        if (!table_->selectionModel()->hasSelection() && proxy_->rowCount() > 0)
            table_->selectRow(0);
        updateButtons();
        updateCount();
        showSchedule();
    });
    // Enter in the find field prints the loan selected, as the default button does.
    connect(filter_, &QLineEdit::returnPressed, this, [this] { runSelected(); });
    // The selection model was created by setModel() above. Giving the table another model would
    // replace it, and this connection would no longer hear the selection.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        updateButtons();
        showSchedule();
    });
    // Covers Enter on a row and the platform's activating click.
    connect(table_, &QTableView::activated, this, [this] { runSelected(); });
    connect(print_, &QPushButton::clicked, this, [this] { runSelected(); });
    connect(reload_, &QPushButton::clicked, this, [this] { reload(); });
    connect(chooseDb_, &QPushButton::clicked, this, [this] { chooseDatabase(); });

    // Most of the screen: the list and a schedule of eleven columns side by side.
    QSize size(1400, 900);
    // The wanted size gives way to 98% of the usable screen in each direction: an available area
    // of 1024 by 768 yields 1004 by 753.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.98);
    resize(size);
    // At the full width of 1400 the list gets 504 pixels and the schedule 896.
    split->setSizes({size.width() * 9 / 25, size.width() * 16 / 25});
    // Without an opener the commands that choose a database are off; the owner turns them on by
    // calling setOpener() afterwards.
    setOpener(nullptr);
    setDatabase(db);
    updateUser();
}

// Changes only the name shown, not the database in use. The URL goes through host::displayUrl
// before it reaches the title or the status line, and an empty one leaves just the product's name
// in the title.
void LoanBrowser::setDatabaseName(const QString& url) {
    dbName_ =
        url.isEmpty() ? QString() : QString::fromStdString(host::displayUrl(url.toStdString()));
    // A file is named as the clerk chose it.
    if (dbName_.startsWith("sqlite:")) dbName_.remove(0, 7);
    // The product's name, the same in both languages of the face.
    const QString product = QStringLiteral("kolva - Impresión de Libranzas");
    setWindowTitle(dbName_.isEmpty() ? product : product + " - " + dbName_);
}

// `name` has to be one of those given to the menu entries in the constructor: findChild returns
// null for an unknown one, and the callers use the result directly.
QAction* LoanBrowser::action(const char* name) const { return findChild<QAction*>(name); }

// Passing an empty function is allowed and withdraws the feature: the menu entry is disabled and
// the button in the problem panel is hidden.
void LoanBrowser::setOpener(DatabaseOpener open) {
    open_ = std::move(open);
    action("openDatabase")->setEnabled(static_cast<bool>(open_));
    chooseDb_->setVisible(static_cast<bool>(open_));
}

// Only the pointer is kept, so the database has to live as long as the window uses it. Null is a
// valid state that shows the panel with `problem`. The reload comes last because it reads db_, and
// with null it empties the list.
void LoanBrowser::setDatabase(host::Database* db, const QString& problem) {
    db_ = db;
    dbPanel_->setVisible(db_ == nullptr);
    dbProblem_->setText(problem.isEmpty() ? tr("No database is open.")
                                          : tr("No database is open: %1").arg(problem));
    reload_->setEnabled(db_ != nullptr);
    action("reload")->setEnabled(db_ != nullptr);
    reload();
}

// A failed opening returns before db_ is touched, so the list on screen stays. The panel's text is
// rewritten only when no database is open, since otherwise the panel is hidden; the status line
// tells the failure in both cases.
bool LoanBrowser::openDatabase(const QString& url) {
    if (!open_) return false;
    Result<host::Database*> opened = open_(url);
    if (!opened.ok()) {
        const ClerkMessage said =
            databaseWords(url, QString::fromStdString(opened.status().toString()));
        if (db_ == nullptr) {
            dbProblem_->setText(tr("No database is open: %1").arg(said.text));
            dbProblem_->setToolTip(said.detail);
        }
        status_->setText(
            said.detail.isEmpty()
                ? tr("Cannot open %1: %2")
                      .arg(QString::fromStdString(host::displayUrl(url.toStdString())), said.text)
                : said.text);
        status_->setToolTip(said.detail);
        return false;
    }
    // The name is set before the status text, which quotes dbName_.
    setDatabase(opened.value());
    setDatabaseName(url);
    status_->setText(tr("Database %1 open.").arg(dbName_));
    return true;
}

// Leaving the chooser without a file changes nothing. The chosen path goes to openDatabase() as it
// is, which also reports a failure.
void LoanBrowser::chooseDatabase() {
    if (!open_) return;
    QFileDialog chooser(this, tr("Open database"), QString(),
                        tr("SQLite databases (*.sqlite *.db);;All files (*)"));
    chooser.setObjectName("databaseChooser");
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.resize(880, 540);
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
    openDatabase(chooser.selectedFiles().first());
}

// Empties the list before reading, so without a database, or when the listing fails, the window
// shows no loans rather than old ones. The earlier selection is not kept: after a successful
// reload the first row shown is selected. Each way out refreshes the buttons, the count and the
// schedule, because the selection signal alone does not cover them.
void LoanBrowser::reload() {
    model_->removeRows(0, model_->rowCount());
    loans_ = 0;
    if (db_ == nullptr) {
        updateButtons();
        updateCount();
        showSchedule();
        return;
    }
    Result<std::vector<LoanRow>> rows = listLoans(*db_);
    if (!rows.ok()) {
        status_->setText(
            tr("Cannot list the loans: %1").arg(QString::fromStdString(rows.status().toString())));
        updateButtons();
        updateCount();
        showSchedule();
        return;
    }
    for (const LoanRow& r : rows.value()) {
        QList<QStandardItem*> items{new QStandardItem(q(r.employee)), new QStandardItem(q(r.name)),
                                    new QStandardItem(q(r.loan)),
                                    new QStandardItem(q(r.description)),
                                    new QStandardItem(wholeUnits(r.value))};
        for (QStandardItem* item : items) {
            // The proxy sorts on this role, so each cell needs it and not just its display text.
            item->setData(item->text(), Qt::UserRole);
            item->setToolTip(q(r.description));
        }
        // Replaces the text just stored with the number itself: compared as text, 1000 would come
        // before 999.
        items[kValue]->setData(r.value, Qt::UserRole);
        items[kValue]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The model takes ownership of the items; removeRows() deletes them at the next reload.
        model_->appendRow(items);
    }
    // Counts all loans read, whether or not the filter shows them; updateCount() compares it with
    // the proxy's rows.
    loans_ = static_cast<int>(rows.value().size());
    table_->resizeColumnsToContents();
    // Long names give way (elided) before the loan number and the value do.
    table_->setColumnWidth(kName, std::min(table_->columnWidth(kName), 200));
    table_->horizontalHeader()->setSectionResizeMode(kName, QHeaderView::Stretch);
    if (proxy_->rowCount() > 0) table_->selectRow(0);
    updateButtons();
    updateCount();
    showSchedule();
}

// Looks only among the rows the filter lets through, so a hidden loan counts as not found. Unlike
// the search, the comparison is exact in case and accents. On false the selection stays as it was.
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
QString LoanBrowser::countText() const { return count_->text(); }
QString LoanBrowser::userText() const { return user_->text(); }

// The button and the menu entry are set together from the same condition, so that both ways to
// print agree.
void LoanBrowser::updateButtons() {
    const bool selected = db_ != nullptr && table_->selectionModel()->hasSelection();
    print_->setEnabled(selected);
    action("print")->setEnabled(selected);
}

void LoanBrowser::updateCount() {
    if (db_ == nullptr) {
        count_->clear();
        return;
    }
    const int shown = proxy_->rowCount();
    // With 40 loans of which the filter shows 3 this reads "Loans: 3 of 40"; when all are shown,
    // just "Loans: 40".
    count_->setText(shown == loans_ ? tr("Loans: %1").arg(loans_)
                                    : tr("Loans: %1 of %2").arg(shown).arg(loans_));
}

void LoanBrowser::updateUser() {
    const std::string user = host::globals().snapshot().usuario;
    user_->setText(tr("User: %1").arg(host::isBlank(user) ? tr("(none)") : q(user)));
}

// Builds the schedule anew from the database at each call instead of caching it, with the loan's
// keys taken from the selected row. With nothing selected the view is cleared, so it does not go
// on showing a loan that has left the list.
void LoanBrowser::showSchedule() {
    const QModelIndexList selected = table_->selectionModel()->selectedRows();
    if (db_ == nullptr || selected.isEmpty()) {
        schedule_->clear();
        return;
    }
    const int row = selected.first().row();
    const QString employee = proxy_->index(row, kEmployee).data().toString();
    const QString loan = proxy_->index(row, kLoan).data().toString();
    LoanSchedule schedule = buildLoanSchedule(*db_, employee.toStdString(), loan.toStdString());
    // Falls back on the description from the list, so that the title can still name the loan when
    // the schedule brings none.
    if (schedule.description.empty())
        schedule.description = proxy_->index(row, kDescription).data().toString().toStdString();
    schedule_->setSchedule(std::move(schedule));
}

// Asks until the name is accepted or the clerk cancels, which leaves the global as it was. The
// loop reads the global only on entry, so a refused name comes back in the field to be shortened
// rather than typed again.
void LoanBrowser::chooseUser() {
    for (QString text = q(host::globals().snapshot().usuario);;) {
        bool ok = false;
        text = QInputDialog::getText(this, tr("User"),
                                     tr("User printed in the header of the statement:"),
                                     QLineEdit::Normal, text, &ok);
        if (!ok) return;
        text = text.trimmed();
        const std::string user = text.toStdString();
        if (host::globals()
                .update([&](host::ProcessGlobals& glo) {
                    return host::setGlobalText(glo.usuario, "GLO:USUARIO", host::kUsuarioWidth,
                                               user);
                })
                .ok()) {
            break;
        }
        // Counts code points rather than the UTF-16 units of QString::size(), so a character
        // outside the basic plane counts as one and not two.
        QMessageBox::warning(this, tr("User"),
                             tr("The user name has %1 characters; the header holds at most %2.")
                                 .arg(text.toUcs4().size())
                                 .arg(host::kUsuarioWidth));
    }
    updateUser();
}

namespace {

QString pagesText(int pages) {
    // A free function has no tr() of its own; going through LoanBrowser keeps these texts in that
    // class's translation context.
    return pages == 1 ? LoanBrowser::tr("1 page") : LoanBrowser::tr("%1 pages").arg(pages);
}

}  // namespace

// Does nothing without a database or a selected row, because Enter in the find field and a double
// click arrive here without passing through the disabled button. The keys are copied out of the
// row before the run starts.
void LoanBrowser::runSelected() {
    const QModelIndexList selected = table_->selectionModel()->selectedRows();
    if (db_ == nullptr || selected.isEmpty()) return;
    const int row = selected.first().row();
    const QString employee = proxy_->index(row, kEmployee).data().toString();
    const QString loan = proxy_->index(row, kLoan).data().toString();
    const QString which = employee + " / " + loan;

    host::ThreadHost& host = host::threadHost();
    host.db = db_;
    // Loads the loan into the thread's host before any dialog opens. The list may be older than
    // the database, so a loan deleted meanwhile gets its own message that suggests a reload, and
    // other errors are shown as they came.
    Status keyed = procedure::loadLoan(host, employee.toStdString(), loan.toStdString());
    if (!keyed.ok()) {
        const QString why =
            keyed.isNotFound()
                ? tr("The loan %1 is no longer in the database; reload the list.").arg(which)
                : QString::fromStdString(keyed.toString());
        QMessageBox::critical(this, tr("Not printed"), why);
        status_->setText(tr("Not printed: %1").arg(why));
        return;
    }

    DesktopUserInterface ui(this);
    ui.keepInView(table_);
    print_->setEnabled(false);
    // The device dialog goes through ui.noted() so that the choices made in it can be asked of
    // `ui` after the run.
    last_ = run_(ui, ui.noted(qtDeviceDialog(this)));
    // Derives the state from the selection again instead of simply enabling the button.
    updateButtons();

    // The failure as the clerk was told it (the box's own words), else as it came.
    const QString why = ui.lastError().text.isEmpty()
                            ? QString::fromStdString(last_.status.toString())
                            : ui.lastError().text;
    const procedure::PreviewAnswer& preview = ui.lastPreview();
    // What the clerk chose in the dialog of this run (the process's globals when it did not
    // run).
    const host::ProcessGlobals glo = ui.answered() ? ui.answer() : host::globals().snapshot();
    const QString file = q(host::rtrim(glo.tmpfile));
    const QString printer = q(host::rtrim(glo.genprint));
    // A MetaFile run writes its page images before the preview: said first, whatever came after.
    const QStringList images = procedure::isMetaFileDestination(glo.destino)
                                   ? writtenPageImages(file, ui.runStart())
                                   : QStringList();
    // Stays empty unless the destination is MetaFile and page images were found; the cases below
    // use that emptiness as their test.
    const QString written =
        images.isEmpty() ? QString()
                         : tr("Statement of %1: page images %2 to %3 and their index %4 written.")
                               .arg(which, images.front(), images.back(), file + ".wsy");
    switch (last_.result) {
        case RunResult::kCompleted: {
            QString text;
            const QString printed =
                tr("Sent to the printer %1: %2.")
                    .arg(printer.isEmpty() ? tr("(default)") : printer, pagesText(preview.pages));
            // The order of the tests matters. Written images come first, then a run without a
            // preview, then a preview closed without printing. Only after these is preview.print
            // known to be true, and the destination then decides whether the pages went to a file
            // or to a printer.
            if (!written.isEmpty()) {
                text = written + " " +
                       (preview.print ? printed : tr("Preview closed without printing."));
            } else if (!preview.shown) {
                text = tr("Statement of %1 complete.").arg(which);
            } else if (!preview.print) {
                text = tr("Statement of %1: preview closed without printing.").arg(which);
            } else if (procedure::isDiscoDestination(glo.destino)) {
                text = tr("Statement of %1 written to %2: %3.")
                           .arg(which, file, pagesText(preview.pages));
            } else {
                text = tr("Statement of %1 sent to the printer %2: %3.")
                           .arg(which, printer.isEmpty() ? tr("(default)") : printer,
                                pagesText(preview.pages));
            }
            status_->setText(text);
            break;
        }
        case RunResult::kEarlyExit:
            status_->setText(tr("Statement of %1 not completed.").arg(which));
            break;
        case RunResult::kEndRequested:
            status_->setText(tr("Ended at the user's request."));
            // The window closes itself first; the signal then lets whoever owns the event loop end
            // it with its own exit status.
            close();
            emit endRequested();
            break;
        case RunResult::kFailed:
            status_->setText(tr("Statement of %1 failed: %2").arg(which, why));
            break;
        // The statement itself was built here, so page images already on disk are named before the
        // reason why nothing was printed.
        case RunResult::kPrintFailed:
            status_->setText(written.isEmpty()
                                 ? tr("Statement of %1 built but not printed: %2").arg(which, why)
                                 : written + " " + tr("Not printed: %1").arg(why));
            break;
        case RunResult::kNotRun:
            status_->setText(tr("Statement of %1 not run.").arg(which));
            break;
    }
    // Reads the globals once more, so the label shows the user name they hold after the run.
    updateUser();
}

}  // namespace kolva::gui
