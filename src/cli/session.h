// What every command that works on a loan does before the procedure runs, as the host
// application does before it calls KOLVA: open the database, load the loan into the MSP buffer by
// its key, and fill GLO:EMPRESA, GLO:USUARIO and the MAM buffer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/database.h"
#include "host/globals.h"
#include "host/status.h"
#include "procedure/loan.h"

namespace kolva::cli {

// Opens the database of a --db value and checks that every table of the schema exists. A missing
// SQLite file, an unreachable server or a missing table is an error naming it; nothing is created.
Result<std::unique_ptr<host::Database>> openExisting(std::string_view url);

// The loan of a command, by its key (procedure/loan.h).
using procedure::loadLoan;

// The database of one command made the calling thread's, opened and closed as a library host's
// kolva_open and kolva_close do: while the session lives, threadHost().db is its open database.
// When it ends, whatever the way out, the database is closed, threadHost().db no longer points at
// it.
class HostSession {
  public:
    HostSession() = default;
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Opens the database of `url` (as openExisting does) and installs it, closing the one the
    // session had (a connection that was lost is opened again this way). On failure the error is
    // returned and the thread has no database.
    Status open(std::string_view url);

    // Installs `db`, an open database, as open() would; the session owns it.
    void adopt(std::unique_ptr<host::Database> db);

    // open(url), then the loan of `employee` / `loan` into threadHost().msp (loadLoan).
    Status openLoan(std::string_view url, std::string_view employee, std::string_view loan);

    // The open database; only after open() succeeded.
    host::Database& db() { return *db_; }
    host::ThreadHost& host() { return host::threadHost(); }

  private:
    void release();

    host::Database* db_ = nullptr;             // the thread's, while the session lives
    bool opened_ = false;                      // db_ was opened as kolva_open opens
    std::unique_ptr<host::Database> adopted_;  // or handed over by adopt()
};

// GLO:EMPRESA from the first row of CIA (empty when there is none), GLO:USUARIO from `user`, and
// the MAM buffer of `host` from the first row of MAM (cleared when there is none). A user name or
// company name too long for its global is InvalidData naming the global.
Status loadHostGlobals(host::Database& db, host::ThreadHost& host, host::ProcessGlobals& glo,
                       std::string_view user);

// The user to print: $USER, else $LOGNAME, else the login name of the process's account ("" when
// it has none).
std::string defaultUser();

}  // namespace kolva::cli
