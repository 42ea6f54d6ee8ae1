#include "cli/gui_command.h"

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/gui/device_dialog.h"
#include "cli/gui/loan_browser.h"
#include "cli/gui/translations.h"
#include "cli/session.h"
#include "host/globals.h"
#include "procedure/qt/progress_window.h"
#include "procedure/qt/qt_ui.h"
#include "procedure/run.h"

namespace kolva::cli {

namespace {

ExitStatus fail(const Status& status) {
    reportError(status.toString());
    return ExitStatus::kFailure;
}

// The output-device dialog alone, on the answer of an earlier run.
ExitStatus showDialog() {
    host::ProcessGlobals globals = host::globals().snapshot();
    report::PrinterSettings printer;
    gui::qtDeviceDialog()(globals, printer);
    return ExitStatus::kOk;
}

// The progress window part way through the schedule phase of a run, driven as a run drives it:
// opened, then redrawn synchronously, with no event loop. It then holds still, still without an
// event loop, until the process is ended, so that a picture shows what the synchronous redraws
// alone put on the screen.
[[noreturn]] void showProgress() {
    procedure::QtUserInterface ui;
    ui.openProgress();
    ui.setProgressTitle("Generando Reporte");
    ui.setProgressUserString("");
    for (int value : {33, 66}) {
        ui.setProgressTitle("Generando Compromisos");
        ui.redrawProgress(static_cast<std::uint8_t>(value));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The statement of one loan to the printer destination, with its preview.
ExitStatus showPreview(HostSession& session, std::string employee, std::string loan) {
    if (employee.empty() || loan.empty()) {
        Result<std::vector<gui::LoanRow>> loans = gui::listLoans(session.db());
        if (!loans.ok()) return fail(loans.status());
        if (loans->empty()) return fail(Status::NotFound("MSP holds no loan"));
        employee = loans->front().employee;
        loan = loans->front().loan;
    }
    host::ThreadHost& host = session.host();
    if (Status s = loadLoan(host, employee, loan); !s.ok()) return fail(s);
    const procedure::DeviceDialog dialog = [](host::ProcessGlobals& glo, report::PrinterSettings&) {
        glo.proceso = gui::kProcesoAccepted;
        glo.destino = "Impresora";
        glo.ncopias = 1;
        glo.slcfont = 0;
        glo.landscape = 0;
    };
    procedure::QtUserInterface ui;
    const procedure::RunOutcome outcome = gui::runStatement(ui, dialog);
    return outcome.result == procedure::RunResult::kCompleted ? ExitStatus::kOk
                                                              : ExitStatus::kFailure;
}

}  // namespace

ExitStatus runGui(const std::string& url, const std::string& open, const std::string& employee,
                  const std::string& loan) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM")) {
        return fail(Status::Unavailable(
            "kolva gui needs a display (DISPLAY is not set); QT_QPA_PLATFORM=offscreen runs it "
            "without one"));
    }
    std::unique_ptr<QCoreApplication> app;
    if (Status s = ensureQtApplication(app, true); !s.ok()) return fail(s);
    QApplication::setApplicationName("kolva");
    gui::installTranslations(gui::faceLanguage());

    if (open == "dialog") return showDialog();
    if (open == "progress") showProgress();

    // Declared after the application, so that the session ends (and the host forgets the
    // database and the dialog) before the last Qt object goes. A database that cannot be opened
    // still opens the window, which says why and offers to choose another.
    auto session = std::make_unique<HostSession>();
    const std::string user = defaultUser();
    auto openSession = [&user](const std::string& name,
                               std::unique_ptr<HostSession>& into) -> Status {
        auto next = std::make_unique<HostSession>();
        KOLVA_RETURN_IF_ERROR(next->open(name));
        host::ProcessGlobals glo = host::globals().snapshot();
        KOLVA_RETURN_IF_ERROR(loadHostGlobals(next->db(), next->host(), glo, user));
        host::globals().update([&](host::ProcessGlobals& g) {
            g.empresa = glo.empresa;
            g.usuario = glo.usuario;
        });
        into = std::move(next);
        return Status::Ok();
    };
    std::unique_ptr<HostSession> opened;
    const Status first = openSession(url, opened);
    if (first.ok()) session = std::move(opened);

    if (open == "preview") {
        if (!first.ok()) return fail(first);
        return showPreview(*session, employee, loan);
    }

    gui::LoanBrowser browser(first.ok() ? &session->db() : nullptr, gui::runStatement);
    browser.setOpener([&](const QString& name) -> Result<host::Database*> {
        std::unique_ptr<HostSession> next;
        KOLVA_RETURN_IF_ERROR(openSession(name.toStdString(), next));
        session = std::move(next);
        return &session->db();
    });
    if (!first.ok()) browser.setDatabase(nullptr, QString::fromStdString(first.toString()));
    if (!employee.empty())
        browser.select(QString::fromStdString(employee), QString::fromStdString(loan));
    QObject::connect(&browser, &gui::LoanBrowser::endRequested, &browser,
                     [] { QCoreApplication::exit(code(ExitStatus::kFailure)); });
    browser.show();
    return QApplication::exec() == code(ExitStatus::kOk) ? ExitStatus::kOk : ExitStatus::kFailure;
}

void addGuiCommand(CLI::App& app, std::function<ExitStatus()>& run) {
    struct Options {
        std::string db = host::defaultDatabaseUrl();
        std::string open, employee, loan;
    };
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
    // Windows shown alone, for the pictures of the documentation (scripts/screenshots.sh).
    gui->add_option("--open", options->open, "show one window alone")
        ->check(CLI::IsMember({"dialog", "progress", "preview"}))
        ->group("");
    gui->add_option("--employee", options->employee, "employee of the loan for --open preview")
        ->group("");
    gui->add_option("--loan", options->loan, "loan number for --open preview")->group("");
    gui->callback([options, &run] {
        run = [options] {
            return runGui(options->db, options->open, options->employee, options->loan);
        };
    });
}

}  // namespace kolva::cli
