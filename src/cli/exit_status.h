// The exit statuses of the kolva program.
#pragma once

namespace kolva::cli {

enum class ExitStatus : int {
    kOk = 0,           // complete run (GlobalResponse 1)
    kFailure = 1,      // bad input, an unusable database, bad data, an end chosen at a stop message
    kUsage = 2,        // a bad command line
    kEarlyExit = 3,    // the procedure ended early (GlobalResponse 2): master data missing, dialog
                       // not accepted
    kPrintFailed = 4,  // the statement was built but printing it failed
};
// Stopped by SIGTERM, SIGINT or SIGHUP: 128 + the signal's number (stop_signals.h).

inline int code(ExitStatus status) { return static_cast<int>(status); }

}  // namespace kolva::cli
