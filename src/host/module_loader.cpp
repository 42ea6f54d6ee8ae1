/*
 * Finds a module file in a fixed order of folders, loads it and returns the address of one entry
 * point. The first place that yields both file and entry wins; the reasons for the others are
 * gathered into one error.
 */
#include "host/module_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kolva::host {

namespace {

// The folder of the object (program or shared library) this code is part of.
std::filesystem::path ownFolder() {
    // The address of a function in this code tells which object holds it, which may be a shared
    // library and not the program.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&loadModuleEntry), &info) != 0 && info.dli_fname &&
        *info.dli_fname) {
        std::error_code ec;
        // Resolves symbolic links, so that the folder is that of the real file.
        std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
        if (!ec) return self.parent_path();
    }
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

}  // namespace

Result<void*> loadModuleEntry(std::string_view file, const char* entry) {
    const std::filesystem::path dir = ownFolder();
    std::vector<std::filesystem::path> places = {dir / "kolva" / file,
                                                 dir / ".." / "lib" / "kolva" / file};
#ifdef KOLVA_MODULES_FROM_BINDIR
    places.push_back(dir / KOLVA_MODULES_FROM_BINDIR / file);
#endif
#ifdef KOLVA_INSTALL_MODULE_DIR
    places.push_back(std::filesystem::path(KOLVA_INSTALL_MODULE_DIR) / file);
#endif
    std::string tried;
    for (const std::filesystem::path& place : places) {
        const std::filesystem::path p = place.lexically_normal();
        // RTLD_NOW makes unresolved symbols fail here, while other places can still be tried.
        void* handle = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            tried += (tried.empty() ? "" : "; ") + (why ? std::string(why) : p.string());
            continue;
        }
        // The handle stays open on success, since closing it could unload the code the returned
        // address points into.
        if (void* found = ::dlsym(handle, entry)) return found;
        tried += (tried.empty() ? "" : "; ") + p.string() + " has no " + entry;
        ::dlclose(handle);
    }
    return Status::Unavailable(std::string(file) + " cannot be loaded: " + tried);
}

}  // namespace kolva::host
