// The database the desktop window works on. The clerk may change company at any time (File > Open
// database…): the database chosen is opened and checked first, and only when it can be used does
// it replace the one open, which is then closed; a database that cannot be used leaves the one
// open as it was.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/session.h"
#include "host/database.h"
#include "host/status.h"

namespace kolva::gui {

class DesktopDatabase {
  public:
    // `user` is the user printed in the header (GLO:USUARIO), set at every open.
    explicit DesktopDatabase(std::string user);

    // Opens the database of `url` (an SQLite file or a postgresql:// URI) and checks that every
    // table of the schema exists; reads GLO:EMPRESA, GLO:USUARIO and the MAM buffer from it. On
    // success it becomes the calling thread's database (threadHost().db) and the one open before
    // is closed. On failure the error names why and the database open before stays open and the
    // thread's; the globals are unchanged.
    Result<host::Database*> open(std::string_view url);

    // The open database, null before a successful open.
    host::Database* db() { return session_ ? &session_->db() : nullptr; }

  private:
    std::string user_;
    std::unique_ptr<cli::HostSession> session_;
};

}  // namespace kolva::gui
