// openPostgres for a program or library that loads the PostgreSQL backend only when a
// postgresql:// database is opened: the module libkolva-pg.so, and libpq with it, looked up as
// host/module_loader.h says.
#include <mutex>

#include "host/backends.h"
#include "host/module_loader.h"

namespace kolva::host::detail {
namespace {

using Opener = Result<std::unique_ptr<Database>> (*)(const std::string&);

struct Loaded {
    Opener open = nullptr;
    std::string error;
};

Loaded load() {
    Loaded loaded;
    Result<void*> entry = loadModuleEntry("libkolva-pg.so", "kolva_postgres_opener");
    if (!entry.ok()) {
        loaded.error = "PostgreSQL support cannot be loaded: " + entry.status().message();
        return loaded;
    }
    auto opener = reinterpret_cast<void* (*)()>(entry.value());
    loaded.open = reinterpret_cast<Opener>(opener());
    return loaded;
}

}  // namespace

Result<std::unique_ptr<Database>> openPostgres(const std::string& url) {
    static const Loaded loaded = load();  // once per process, never unloaded
    if (loaded.open == nullptr) return Status::Unavailable(loaded.error);
    return loaded.open(url);
}

}  // namespace kolva::host::detail
