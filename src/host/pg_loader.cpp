// openPostgres for a program that loads the PostgreSQL backend only when a postgresql:// database
// is opened: the module libkolva-pg.so (and libpq with it) next to the program (the build tree), or
// in the private folder it is installed into (KOLVA_MODULES_FROM_BINDIR, relative to the
// program's folder: ../lib/x86_64-linux-gnu/kolva in the Debian package).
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
         {dir / "libkolva-pg.so",
          (dir / KOLVA_MODULES_FROM_BINDIR / "libkolva-pg.so").lexically_normal()}) {
        void* handle = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // Every place tried is named: the build tree's and the installed one.
            const char* why = ::dlerror();
            tried += (tried.empty() ? "" : "; ") + (why ? std::string(why) : p.string());
            continue;
        }
        void* entry = ::dlsym(handle, "kolva_postgres_opener");
        if (entry == nullptr) {
            tried += (tried.empty() ? "" : "; ") + p.string() + " has no PostgreSQL backend";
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
