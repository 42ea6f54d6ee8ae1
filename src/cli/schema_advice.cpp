/*
 * Prints advice on standard error about the indexes the open database lacks, staying silent for a
 * small ledger if asked. It returns nothing, so a failed query here does not stop the caller.
 */
#include "cli/schema_advice.h"

#include <cstdio>
#include <string>

#include "host/layouts.h"

namespace kolva::cli {

void warnMissingIndexes(host::Database& db, bool onlyWhenLarge) {
    if (onlyWhenLarge) {
        Result<std::int64_t> rows = db.count(host::kLib);
        if (!rows.ok() || rows.value() < kLargeLedgerRows) return;
    }
    Result<std::vector<const host::SchemaIndex*>> missing = db.missingIndexes();
    if (!missing.ok()) return;
    for (const host::SchemaIndex* index : missing.value()) {
        // The table and column names are views with no promised terminating zero, so each is
        // printed with its length as the precision.
        std::fprintf(stderr,
                     "kolva: warning: the database has no index on %.*s (%.*s): every statement "
                     "reads and sorts the whole table; `kolva init` on this database creates it "
                     "(%s)\n",
                     static_cast<int>(index->table.size()), index->table.data(),
                     static_cast<int>(index->columns.size()), index->columns.data(),
                     host::createIndexSql(*index).c_str());
    }
}

}  // namespace kolva::cli
