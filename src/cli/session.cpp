#include "cli/session.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "api/host_state.h"
#include "host/layouts.h"
#include "host/text.h"

namespace kolva::cli {

Result<std::unique_ptr<host::Database>> openExisting(std::string_view url) {
    Result<std::unique_ptr<host::Database>> db = host::openDatabase(url, false);
    if (!db.ok()) return db.status();
    if (Status s = db.value()->checkSchema(); !s.ok()) return s;
    return db;
}

HostSession::~HostSession() { release(); }

void HostSession::release() {
    if (opened_) api::closeThreadDatabase();
    host::ThreadHost& host = host::threadHost();
    if (adopted_ && host.db == adopted_.get()) host.db = nullptr;
    adopted_.reset();
    opened_ = false;
    db_ = nullptr;
}

Status HostSession::open(std::string_view url) {
    release();
    KOLVA_RETURN_IF_ERROR(api::openThreadDatabase(url));
    db_ = host::threadHost().db;
    opened_ = true;
    return Status::Ok();
}

void HostSession::adopt(std::unique_ptr<host::Database> db) {
    release();
    adopted_ = std::move(db);
    db_ = adopted_.get();
    host::threadHost().db = db_;
}

Status HostSession::openLoan(std::string_view url, std::string_view employee,
                             std::string_view loan) {
    KOLVA_RETURN_IF_ERROR(open(url));
    return loadLoan(host::threadHost(), employee, loan);
}

namespace {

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
    if (host::utf8Length(user) > host::kUsuarioWidth) {
        return Status::InvalidData("the user \"" + std::string(user) + "\" (--user, or $USER) is " +
                                   std::to_string(host::utf8Length(user)) +
                                   " characters long; it may have at most " +
                                   std::to_string(host::kUsuarioWidth));
    }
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

}  // namespace kolva::cli
