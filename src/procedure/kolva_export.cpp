// The shared library's only public symbol is KOLVA (kolva.h); this file keeps the static
// library's definition of it in the link.
#include "procedure/kolva.h"

namespace {
[[maybe_unused]] void (*const kKeep)() = &KOLVA;
}
