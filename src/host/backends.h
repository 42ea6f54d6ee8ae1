// Inside the host layer: the two backends behind openDatabase, what they do alike, and SQL texts
// they share.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/database.h"

namespace kolva::host::detail {

Result<std::unique_ptr<Database>> openSqlite(const std::string& path, bool create);
Result<std::unique_ptr<Database>> openPostgres(const std::string& url);

// "SELECT <layout columns> FROM T WHERE k1 = ? AND k2 = ?", with $1, $2… when `dollar` is set.
std::string keyedSelectSql(const RecordLayout& layout, bool dollar);
// "INSERT INTO T (<layout columns>) VALUES (?, …)", with $1, $2… when `dollar` is set.
std::string insertSql(const RecordLayout& layout, bool dollar);

// The record's field as an SQL parameter in text form; nullopt for NULL (a date of day 0).
std::optional<std::string> parameterText(const Record& record, const Field& field);

// `?` placeholders become $1, $2… in order, except inside the parts of a statement where the
// server reads no placeholder: literals ('…', E'…' with its backslash escapes), quoted
// identifiers, -- and (nested) /* */ comments and dollar-quoted texts ($$…$$, $tag$…$tag$).
std::string dollarPlaceholders(std::string_view sql);

// True when the statement text holds a NUL byte, which would cut it short on the way in.
bool hasNul(std::string_view sql);

// NotFound naming the table, and how to create it, for checkSchema.
Status missingTable(std::string_view file);
// For checkSchema: InvalidData naming table and column for the first field of `layout` that
// `columns` (the table's column names, in any case) lack; Ok when none is missing.
Status missingColumns(const RecordLayout& layout, std::span<const std::string> columns);

// The part of a backend that does not depend on the engine: keyed reads, schema creation and
// transactions, each through the engine's own statements below.
class SqlDatabase : public Database {
  public:
    // Reads by the layout's key fields through readByKey and fills every field of the record from
    // the row, naming the key in a bad-data message. InvalidData when the layout has no key (the
    // buffer is untouched); NotFound when no row matches (the buffer is left as the caller filled
    // it); readByKey's error otherwise.
    Status read(Record& record) final;
    // createTableSql of each table of the schema, in order, then createIndexSql of each index;
    // stops at the first failure.
    Status createSchema() final;
    // Kept rows (see KeptRows), while dataVersion() gives the text it gave when they were read.
    std::unique_ptr<Cursor> executeKept(std::string_view sql, Status& status) final;
    // Through scansTable, for each index of kSchemaIndexes.
    Result<std::vector<const SchemaIndex*>> missingIndexes() final;
    Status begin() final { return exec("BEGIN", "starting a transaction"); }
    Status commit() final { return exec("COMMIT", "committing"); }
    Status rollback() final { return exec("ROLLBACK", "rolling back"); }

  protected:
    // The row of `record`'s table whose key fields `keys` hold the record's values, as values of
    // the layout's fields in layout order. Ok with `found` false when no row matches. An error is
    // an SqlError whose message ends with `what`.
    virtual Status readByKey(const Record& record, std::span<const Field* const> keys,
                             const std::string& what, bool& found, std::vector<SqlValue>& row) = 0;
    // Runs `sql`, a statement that returns no rows. An error is an SqlError whose message ends
    // with `what`.
    virtual Status exec(const std::string& sql, const std::string& what) = 0;
    // True when the engine's plan for `sql` reads the whole of `table` (a scan, or a sort of all
    // its rows) where an index would find the rows of one loan.
    virtual Result<bool> scansTable(const std::string& sql, std::string_view table) = 0;
    // A text that changes whenever a change to the database is committed, by this connection or
    // another; nullopt when the engine cannot tell (nothing is kept then).
    virtual std::optional<std::string> dataVersion() = 0;

  private:
    struct KeptStatement;
    std::optional<std::string> keptVersion_;
    std::map<std::string, std::shared_ptr<KeptStatement>, std::less<>> kept_;
};

}  // namespace kolva::host::detail
