/*
 * Fills the company lines with two single-row queries that share one helper. An empty table counts
 * as success with a cleared record, while any other database error ends the load at once.
 */
#include "procedure/company.h"

#include <memory>
#include <string_view>

#include "host/layouts.h"

namespace kolva::procedure {

namespace {

// Fetches the first row of `sql` into `record`; no row leaves it cleared.
Status firstRow(host::Database& db, std::string_view sql, host::Record& record) {
    Status sent;
    // `sent` is tested before the cursor is touched, because the outcome of the query is reported
    // there.
    std::unique_ptr<host::Cursor> cursor = db.execute(sql, sent);
    if (!sent.ok()) return sent;
    record.clear();
    Status s = cursor->fetch(record);
    if (s.isNotFound()) {
        // Cleared again so that the result does not depend on what a fetch without a row leaves
        // behind.
        record.clear();
        return Status::Ok();
    }
    return s;
}

}  // namespace

Result<CompanyLines> loadCompany(host::Database& db) {
    CompanyLines lines;
    host::Record cia(host::kCia);
    KOLVA_RETURN_IF_ERROR(firstRow(db, "SELECT NOMBRE FROM CIA LIMIT 1", cia));
    KOLVA_RETURN_IF_ERROR(host::setGlobalText(lines.empresa, "GLO:EMPRESA", host::kEmpresaWidth,
                                              cia.text(host::cia::NOMBRE)));
    KOLVA_RETURN_IF_ERROR(firstRow(db, "SELECT DESCRIPCION FROM MAM LIMIT 1", lines.mam));
    return lines;
}

}  // namespace kolva::procedure
