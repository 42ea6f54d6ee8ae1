#include "cli/session.h"

#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>

#include "host/layouts.h"

namespace kolva::cli {

Result<std::unique_ptr<host::Database>> openExisting(std::string_view url) {
    Result<std::unique_ptr<host::Database>> db = host::openDatabase(url, false);
    if (!db.ok()) return db.status();
    if (Status s = db.value()->checkSchema(); !s.ok()) return s;
    return db;
}

Status loadLoan(host::ThreadHost& host, std::string_view employee, std::string_view loan) {
    host.msp.clear();
    KOLVA_RETURN_IF_ERROR(host.msp.setText(host::msp::EMPLEADO, employee));
    KOLVA_RETURN_IF_ERROR(host.msp.setText(host::msp::N_PRESTAMO, loan));
    Status s = host.db->read(host.msp);
    if (s.isNotFound()) {
        return Status::NotFound("loan \"" + std::string(loan) + "\" of employee \"" +
                                std::string(employee) + "\" is not in MSP");
    }
    return s;
}

HostSession::~HostSession() {
    host::ThreadHost& host = host::threadHost();
    if (db_ && host.db == db_.get()) host.db = nullptr;
    host.deviceDialog = nullptr;
}

Status HostSession::open(std::string_view url) {
    Result<std::unique_ptr<host::Database>> db = openExisting(url);
    if (!db.ok()) return db.status();
    db_ = std::move(db.value());
    host::threadHost().db = db_.get();
    return Status::Ok();
}

Status HostSession::openLoan(std::string_view url, std::string_view employee,
                             std::string_view loan) {
    KOLVA_RETURN_IF_ERROR(open(url));
    return loadLoan(host::threadHost(), employee, loan);
}

namespace {

QtMessageHandler previousHandler = nullptr;

// Qt's notes about the session (no runtime directory, a platform plugin without a window system)
// say nothing about the statement and would spoil the one-line errors of the program.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    if (type == QtWarningMsg &&
        (message.contains("XDG_RUNTIME_DIR") || message.contains("propagateSizeHints"))) {
        return;
    }
    if (previousHandler) previousHandler(type, context, message);
}

// Fetches the first row of `sql` into `record`; no row leaves it cleared.
Status firstRow(host::Database& db, std::string_view sql, host::Record& record) {
    Status sent;
    std::unique_ptr<host::Cursor> cursor = db.execute(sql, sent);
    if (!sent.ok()) return sent;
    record.clear();
    Status s = cursor->fetch(record);
    if (s.isNotFound()) {
        record.clear();
        return Status::Ok();
    }
    return s;
}

}  // namespace

Status loadHostGlobals(host::Database& db, host::ThreadHost& host, host::ProcessGlobals& glo,
                       std::string_view user) {
    host::Record cia(host::kCia);
    KOLVA_RETURN_IF_ERROR(firstRow(db, "SELECT NOMBRE FROM CIA LIMIT 1", cia));
    KOLVA_RETURN_IF_ERROR(host::setGlobalText(glo.empresa, "GLO:EMPRESA", host::kEmpresaWidth,
                                              cia.text(host::cia::NOMBRE)));
    KOLVA_RETURN_IF_ERROR(
        host::setGlobalText(glo.usuario, "GLO:USUARIO", host::kUsuarioWidth, user));
    return firstRow(db, "SELECT DESCRIPCION FROM MAM LIMIT 1", host.mam);
}

std::string defaultUser() {
    // $USER is not always set (a service, a minimal session); the login name of the account is.
    for (const char* name : {"USER", "LOGNAME"}) {
        const char* user = std::getenv(name);
        if (user != nullptr && *user != '\0') return user;
    }
    const struct passwd* account = ::getpwuid(::geteuid());
    return account != nullptr && account->pw_name != nullptr ? account->pw_name : "";
}

Status ensureQtApplication(std::unique_ptr<QCoreApplication>& owner, bool widgets) {
    if (QCoreApplication::instance()) {
        if (widgets && !qobject_cast<QApplication*>(QCoreApplication::instance())) {
            return Status::Unavailable("the desktop interface needs a QApplication");
        }
        return Status::Ok();
    }
    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (!std::getenv("QT_QPA_PLATFORM") && !display) {
        if (widgets) {
            return Status::Unavailable(
                "--ui gui needs a display (DISPLAY is not set); use --ui cli, or set "
                "QT_QPA_PLATFORM=offscreen");
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    previousHandler = qInstallMessageHandler(quietHandler);
    // Qt keeps argc and argv for the application's lifetime.
    static int argc = 1;
    static char name[] = "kolva";
    static char* argv[] = {name, nullptr};
    if (widgets) {
        owner = std::make_unique<QApplication>(argc, argv);
    } else {
        owner = std::make_unique<QGuiApplication>(argc, argv);
    }
    return Status::Ok();
}

}  // namespace kolva::cli
