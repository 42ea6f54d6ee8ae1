#include "desktop/desktop_database.h"

#include <utility>

#include "host/globals.h"

namespace kolva::gui {

DesktopDatabase::DesktopDatabase(std::string user) : user_(std::move(user)) {}

Result<host::Database*> DesktopDatabase::open(std::string_view url) {
    // The next database is opened beside the current one, which stays the thread's until the
    // next one has proved usable.
    Result<std::unique_ptr<host::Database>> next = cli::openExisting(url);
    if (!next.ok()) return next.status();
    host::ProcessGlobals globals = host::globals().snapshot();
    host::ThreadHost& host = host::threadHost();
    const host::Record mamBefore = host.mam;
    if (Status s = cli::loadHostGlobals(*next.value(), host, globals, user_); !s.ok()) {
        host.mam = mamBefore;
        return s;
    }
    if (!session_) session_ = std::make_unique<cli::HostSession>();
    session_->adopt(std::move(next.value()));
    host::globals().update([&](host::ProcessGlobals& g) {
        g.empresa = globals.empresa;
        g.usuario = globals.usuario;
    });
    return &session_->db();
}

}  // namespace kolva::gui
