// How the program's allocator treats memory that is freed and soon wanted again.
#pragma once

namespace kolva::cli {

// Keeps freed memory in the process instead of handing it back to the system after every
// statement: a batch builds thousands of statements of about the same size, and memory given
// back is faulted in again by the next one (with several workers, each return also interrupts
// the other cores to flush their address translations). Fixes glibc's trim and mmap thresholds
// once, at start-up, before any thread; peak memory stays what the largest statement needs.
void keepFreedMemory();

}  // namespace kolva::cli
