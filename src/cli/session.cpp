/*
 * Ties a database to the calling thread for the length of one command and fills the globals a run
 * reads. HostSession gets its database in one of two ways, through the api or from an owner that
 * hands it over, and each way first releases the database held before. loadHostGlobals then needs
 * an open database, but not a session.
 */
#include "cli/session.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "api/host_state.h"
#include "host/layouts.h"
#include "host/text.h"
#include "procedure/company.h"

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
    // The thread's pointer is cleared before adopted_ frees the database, or it would dangle. It
    // is left alone when the thread has already moved to another database.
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

Status loadHostGlobals(host::Database& db, host::ThreadHost& host, host::ProcessGlobals& glo,
                       std::string_view user) {
    Result<procedure::CompanyLines> company = procedure::loadCompany(db);
    if (!company.ok()) return company.status();
    // Checked before setGlobalText so that the message can name the option and variable the value
    // came from. The length is in characters, not bytes.
    if (host::utf8Length(user) > host::kUsuarioWidth) {
        return Status::InvalidData("the user \"" + std::string(user) + "\" (--user, or $USER) is " +
                                   std::to_string(host::utf8Length(user)) +
                                   " characters long; it may have at most " +
                                   std::to_string(host::kUsuarioWidth));
    }
    KOLVA_RETURN_IF_ERROR(
        host::setGlobalText(glo.usuario, "GLO:USUARIO", host::kUsuarioWidth, user));
    // Set only after the user name is accepted, so a refused one leaves the company and the MAM
    // buffer as they were.
    glo.empresa = std::move(company->empresa);
    host.mam = std::move(company->mam);
    return Status::Ok();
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
