// kolva batch: the statements of many loans, one PDF each, built by workers that each hold their
// own database connection and host state. The pieces that decide which loans a run takes and what
// their files are called are here with the worker, so that they can be tested on their own.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/status.h"

namespace kolva::cli {

// The file name of a loan's statement. The readable name is EMPLEADO_N_PRESTAMO.pdf (trailing
// spaces dropped). When that name would not stand for the key alone — a character other than a
// letter, digit, "-", "." or "_" had to be replaced by "_", the name would start with ".", or the
// employee code holds a "_" (so the first "_" would not part the two) — the name gets "~" and
// the first 8 hex digits of keyDigest: EMPLEADO_N_PRESTAMO~1a2b3c4d.pdf. A readable name never
// holds "~", so the two kinds never meet, and two loans share a name only when their digests
// agree (which runBatch refuses, naming both).
std::string statementFileName(std::string_view employee, std::string_view loan);

// SHA-256 of the loan's key as it stands in MSP without trailing spaces: employee, a NUL byte,
// loan. The same key gives the same digest on every machine, in every run.
std::array<std::uint8_t, 32> keyDigest(std::string_view employee, std::string_view loan);

// The 1-based share of n that a loan belongs to: its keyDigest's first 8 bytes (big-endian)
// modulo n, plus 1. It depends on the loan's key alone, never on which other loans exist.
int shareOf(std::string_view employee, std::string_view loan, int n);

// A worker whose connection to a server is lost makes a new one after a pause that doubles each
// time, this many times, before it gives up and hands its loan back.
inline constexpr int kReconnectAttempts = 4;
inline constexpr std::chrono::milliseconds kFirstReconnectPause{200};
// A loan whose run lost the connection is printed again on the new one, this many times; after
// that it counts as failed.
inline constexpr int kLoanRetries = 3;

// The loans no worker has taken yet, and those handed back by a worker that lost its connection
// for good, with the number of runs of each that lost it. Thread-safe.
class BatchQueue {
  public:
    explicit BatchQueue(std::size_t size) : size_(size) {}

    // The next loan to print (a handed-back one first) and its lost runs; false when none is left.
    bool take(std::size_t& index, int& lost);
    void giveBack(std::size_t index, int lost);
    bool empty();

  private:
    std::mutex mutex_;
    std::size_t size_, next_ = 0;
    std::vector<std::pair<std::size_t, int>> returned_;
};

// What became of one loan.
enum class LoanResult {
    kWritten,      // its PDF is written (or kept by --resume)
    kWarned,       // its PDF is written, but the run warned (a read whose outcome the statement
                   // does not examine failed, a projection stopped): the warning is the message
    kFailed,       // not built: bad data, a lookup that failed, no connection
    kEarly,        // the procedure ended early (missing master data)
    kPrintFailed,  // built, but its file could not be written
};
// The manifest's name of an outcome: "written", "written_with_warning", "failed", "ended_early",
// "not_written".
std::string_view outcomeName(LoanResult result);

}  // namespace kolva::cli
