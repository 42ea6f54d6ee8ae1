// The shared library libkolva.so: the procedure library linked whole (see CMakeLists.txt), so that
// its C entry point KOLVA (kolva.h) is exported. This file only gives the target a source.
#include "procedure/kolva.h"
