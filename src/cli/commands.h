// The subcommands of the kolva program. Each returns the exit status; errors are reported on
// standard error as one line "kolva: error: …", data goes to standard output.
#pragma once

#include <string>

#include "cli/exit_status.h"
#include "cli/print_setup.h"

namespace kolva::cli {

struct CommonOptions {
    std::string db;                  // --db
    std::string onSqlError = "end";  // --on-sql-error end|continue
};

struct InitOptions {
    std::string db;
    bool demo = false;
};

struct ScheduleOptions {
    CommonOptions common;
    std::string employee, loan;
    std::string format = "table";  // json|csv|table
    bool explain = false;          // --explain: why each row has its amounts
};

struct PrintOptions {
    CommonOptions common;
    std::string employee, loan;
    OutputOptions output;
    std::string ui = "cli";  // cli|gui
    bool noPrint = false;
    std::string user;  // GLO:USUARIO; empty: $USER
    bool userGiven = false;
    std::string asOf;        // --as-of: the run's clock; empty: the machine's
    bool asOfGiven = false;  // --as-of was on the command line (an empty one is an error)
};

struct BatchOptions {
    CommonOptions common;
    std::string out;
    int jobs = 1;
    std::string shard;     // K/N
    int shardCount = 0;    // --shard-count N for a Kubernetes Indexed Job; 0: not given
    std::string employee;  // only this employee's loans
    std::string user;
    bool userGiven = false;
    std::string asOf;        // --as-of: the run's clock; empty: the machine's
    bool asOfGiven = false;  // --as-of was on the command line (an empty one is an error)
    bool resume = false;     // --resume: keep the statements that still match the manifest
};

ExitStatus runInit(const InitOptions& options);
ExitStatus runLoans(const std::string& db);
ExitStatus runSchedule(const ScheduleOptions& options);
ExitStatus runPrint(const PrintOptions& options);
ExitStatus runBatch(const BatchOptions& options);

// Writes "kolva: error: <text>" on standard error.
void reportError(std::string_view text);

// The exit status for an error status: a usage error is kUsage, anything else kFailure.
ExitStatus exitFor(const Status& status);

}  // namespace kolva::cli
