// Stopping the kolva program by a signal: SIGTERM, SIGINT and SIGHUP end it with status
// 128 + the signal's number once every temporary file it listed (a PDF or page image being
// written, the report's page-image folders) has been removed; a final file is never left cut,
// because final files take their names only when complete (host/atomic_file.h).
#pragma once

namespace kolva::cli {

// Blocks the three signals in the calling thread and in every thread started after it, and
// starts the thread that waits for them. Call first in main(), before any other thread exists.
void handleStopSignals();

}  // namespace kolva::cli
