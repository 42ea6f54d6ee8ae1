// The modules of the program and of the library: parts loaded only when they are needed (the
// PostgreSQL backend with libpq, the Qt face with Qt), so that a run that needs neither maps
// neither.
//
// A module is looked up from the folder of the object that loads it (the kolva program or
// libkolva.so.1): in kolva/ beside it (installed beside the library: ${libdir}/kolva), in
// ../lib/kolva from it (beside a program in ${prefix}/bin; in a build tree, src/lib/kolva from
// both src/cli and src/api), at the installed module folder's path from the programs' folder
// (KOLVA_MODULES_FROM_BINDIR: ../lib/x86_64-linux-gnu/kolva with a multiarch libdir, so that a
// moved installed tree still finds them), and in the folder the build installs modules to
// (KOLVA_INSTALL_MODULE_DIR, ${CMAKE_INSTALL_FULL_LIBDIR}/kolva). Not in the folder itself, where
// an older build tree kept a module of another kind.
#pragma once

#include <string_view>

#include "host/status.h"

namespace kolva::host {

// Opens module `file` (e.g. "libkolva-pg.so") from the first of those places that holds it and
// returns the address of its function `entry`. The module stays loaded until the process ends.
// Unavailable naming every place tried and why it failed (no such file, a library it needs
// missing, no `entry` in it).
Result<void*> loadModuleEntry(std::string_view file, const char* entry);

}  // namespace kolva::host
