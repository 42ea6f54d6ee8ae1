// openPostgres for a program that loads the PostgreSQL backend only when a postgresql:// database
// is opened: the module libkolva-pg.so (and libpq with it) next to the program, or in
// ../lib/kolva from it.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "host/backends.h"

namespace kolva::host::detail {
namespace {

using Opener = Result<std::unique_ptr<Database>> (*)(const std::string&);

struct Loaded {
    Opener open = nullptr;
    std::string error;
};

Loaded load() {
    Loaded loaded;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path dir = self.parent_path();
    std::string tried;
    for (const std::filesystem::path& p :
         {dir / "libkolva-pg.so", dir / ".." / "lib" / "kolva" / "libkolva-pg.so"}) {
        void* handle = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            if (tried.empty()) tried = why ? why : p.string();
            continue;
        }
        void* entry = ::dlsym(handle, "kolva_postgres_opener");
        if (entry == nullptr) {
            tried = p.string() + " has no PostgreSQL backend";
            ::dlclose(handle);
            continue;
        }
        auto opener = reinterpret_cast<void* (*)()>(entry);
        loaded.open = reinterpret_cast<Opener>(opener());
        return loaded;
    }
    loaded.error = "PostgreSQL support cannot be loaded: " + tried;
    return loaded;
}

}  // namespace

Result<std::unique_ptr<Database>> openPostgres(const std::string& url) {
    static const Loaded loaded = load();  // once per process, never unloaded
    if (loaded.open == nullptr) return Status::Unavailable(loaded.error);
    return loaded.open(url);
}

}  // namespace kolva::host::detail
