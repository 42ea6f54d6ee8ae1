/*
 * Starts the desktop face from the command line. The subcommand's callback only stores a closure
 * over the parsed options, and the caller runs that closure after parsing. The run then makes the
 * QApplication, installs the translations, opens the database, builds the loan window and enters
 * the event loop; windows cannot exist before the application, and their texts are translated as
 * they are built. The database object lives on the stack of the run and is lent to the window by
 * pointer.
 */
#include "desktop/gui_command.h"

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/session.h"
#include "desktop/desktop_database.h"
#include "desktop/device_dialog.h"
#include "desktop/loan_browser.h"
#include "desktop/run_messages.h"
#include "desktop/statement_run.h"
#include "desktop/translations.h"
#include "host/globals.h"
#include "procedure/qt/application.h"

namespace kolva::cli {

namespace {

ExitStatus fail(const Status& status) {
    reportError(status.toString());
    return ExitStatus::kFailure;
}

// Stays null until startDesktopApplication installs quietHandler, which therefore tests it before
// forwarding.
QtMessageHandler previousHandler = nullptr;

// Qt's notes about the session (no runtime directory, a platform plugin without a window system)
// say nothing about the statement and would spoil the one-line errors of the program.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    // Matched by a fragment of the text, so other warnings, and critical and fatal messages, still
    // reach the previous handler.
    if (type == QtWarningMsg &&
        (message.contains("XDG_RUNTIME_DIR") || message.contains("propagateSizeHints"))) {
        return;
    }
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

Status startDesktopApplication(std::string_view what) {
    // An application that already exists is accepted whatever the environment says; the display
    // matters only when one has to be made.
    if (!QCoreApplication::instance() && !procedure::hasDisplay() &&
        !std::getenv("QT_QPA_PLATFORM")) {
        return Status::Unavailable(std::string(what) +
                                   " needs a display (DISPLAY is not set); use --ui cli, or set "
                                   "QT_QPA_PLATFORM=offscreen to run without one");
    }
    if (!QCoreApplication::instance()) {
        // The static makes the installation happen once per process. A second one would store
        // quietHandler as its own predecessor, and forwarding a message would then recurse without
        // end.
        static const bool quiet = (previousHandler = qInstallMessageHandler(quietHandler), true);
        (void)quiet;
    }
    KOLVA_RETURN_IF_ERROR(procedure::ensureQtApplication());
    return Status::Ok();
}

ExitStatus runGui(const std::string& url, const std::string& employee, const std::string& loan) {
    if (Status s = startDesktopApplication("kolva gui"); !s.ok()) return fail(s);
    QApplication::setApplicationName("kolva");
    gui::installTranslations(gui::faceLanguage());

    // A database that cannot be opened still opens the window, which says why and offers to
    // choose another.
    gui::DesktopDatabase database(defaultUser());
    const Result<host::Database*> first = database.open(url);
    gui::LoanBrowser browser(database.db(), gui::runStatement);
    // The reference stays valid because `database` is declared before `browser` and so is
    // destroyed after it.
    browser.setOpener(
        [&database](const QString& name) { return database.open(name.toStdString()); });
    if (first.ok()) {
        browser.setDatabaseName(QString::fromStdString(url));
    } else {
        browser.setDatabase(nullptr,
                            gui::databaseWords(QString::fromStdString(url),
                                               QString::fromStdString(first.status().toString()))
                                .text);
    }
    // The window's constructor has already listed the loans. A loan that is not found leaves the
    // selection as it was.
    if (!employee.empty())
        browser.select(QString::fromStdString(employee), QString::fromStdString(loan));
    QObject::connect(&browser, &gui::LoanBrowser::endRequested, &browser,
                     [] { QCoreApplication::exit(code(ExitStatus::kFailure)); });
    browser.show();
    const int status = QApplication::exec();
    return status == code(ExitStatus::kOk) ? ExitStatus::kOk : ExitStatus::kFailure;
}

void addGuiCommand(CLI::App& app, std::function<ExitStatus()>& run) {
    struct Options {
        std::string db = host::defaultDatabaseUrl();
        std::string employee, loan;
    };
    // Shared ownership keeps the options alive after this function returns: the parser writes into
    // them later, and the stored closure reads them later still. `run` is captured by reference
    // and must itself outlive the parsing.
    auto options = std::make_shared<Options>();
    CLI::App* gui = app.add_subcommand(
        "gui",
        "the desktop face: pick a loan and see its schedule, choose the output, watch the "
        "progress, page through the preview and print (needs a display; in Spanish, in English "
        "under an English locale)");
    gui->add_option("--db", options->db,
                    "database: an SQLite file (sqlite:PATH or a path) or a postgresql:// URI; "
                    "$KOLVA_DB when set")
        ->default_str(host::displayUrl(options->db));
    CLI::Option* employee =
        gui->add_option("--employee", options->employee,
                        "employee code (MSP.EMPLEADO) of the loan selected at start");
    gui->add_option("--loan", options->loan, "loan number (MSP.N_PRESTAMO) selected at start")
        ->needs(employee);
    gui->callback([options, &run] {
        run = [options] { return runGui(options->db, options->employee, options->loan); };
    });
}

}  // namespace kolva::cli
