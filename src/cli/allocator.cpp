#include "cli/allocator.h"

#include <malloc.h>

namespace kolva::cli {

void keepFreedMemory() {
    // Blocks of up to 32 MiB come from the heap, not from a mapping of their own that free()
    // would unmap; the top of the heap is given back only once 64 MiB lie unused there. Setting
    // either turns off glibc's sliding thresholds, which start at 128 KiB.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace kolva::cli
