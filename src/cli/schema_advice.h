// Advice on a company database that lacks what the statement's reads need.
#pragma once

#include "host/database.h"

namespace kolva::cli {

// Below this many ledger rows a missing index costs little, and `print` says nothing of it.
inline constexpr std::int64_t kLargeLedgerRows = 10000;

// Writes one warning line to standard error per index of the schema that `db` lacks, naming it,
// its columns and the statement that creates it. With `onlyWhenLarge`, only when the ledger has
// at least kLargeLedgerRows rows. A database whose plan cannot be read gets no warning: the run
// itself reports what is wrong with it.
void warnMissingIndexes(host::Database& db, bool onlyWhenLarge);

}  // namespace kolva::cli
