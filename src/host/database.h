// The host database as the module uses it: keyed reads, SQL pass-through with row-by-row fetch,
// record counts, and the schema. Two backends: SQLite (embedded default) and PostgreSQL (libpq).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/record.h"
#include "host/status.h"

namespace kolva::host {

// An index that the statement's reads need once a company has many loans: without it each loan's
// read scans and sorts the whole table. createSchema creates them; missingIndexes asks the
// engine's own query plan whether `read` (the shape of the statement's read) would scan `table`.
struct SchemaIndex {
    std::string_view name;
    std::string_view table;
    std::string_view columns;
    std::string_view read;
};

inline constexpr SchemaIndex kSchemaIndexes[] = {
    {"LIB_PRESTAMO_FECHA", "LIB", "EMPLEADO, N_PRESTAMO, FECHA",
     "Select * from LIB  WHERE  LIB.EMPLEADO = 'E' AND  LIB.N_PRESTAMO = 'N' ORDER BY LIB.FECHA"},
    {"DCPT_CNSMSPS", "DCPT", "CNSMSPS",
     " SELECT VALOR, FCH_TRAMITE FROM DCPT  WHERE CNSMSPS = 'N' AND VALOR > 0 ORDER BY "
     "FCH_TRAMITE DESC "},
};

// "CREATE INDEX IF NOT EXISTS name ON table (columns)".
std::string createIndexSql(const SchemaIndex& index);

// The rows of one statement sent through the pass-through.
class Cursor {
  public:
    virtual ~Cursor() = default;
    // Fills `record` from the next row (see fillFromRow). Ok: a row was fetched. NotFound: no
    // further row. InvalidData: the row does not fit the record (the record is left cleared; the
    // next fetch goes on with the following row). SqlError: the engine failed while producing the
    // row (the record is left cleared; every later fetch reports NotFound).
    // Columns are matched to the record's fields by name, case-insensitively (PostgreSQL folds
    // unquoted names to lower case); the scratch file WDUM takes the first column whatever its
    // name. A cursor fetches into records of any layout.
    virtual Status fetch(Record& record) = 0;
};

// One connection. A Database and its cursors are used by one thread at a time (each thread of the
// host opens its own); cursors may outlive further statements on the same connection.
class Database {
  public:
    virtual ~Database() = default;

    // Keyed read. The caller has cleared `record` and filled its key fields (layout key fields);
    // the read looks the record up by those fields, with a prepared, parameterised statement.
    // Ok: the record is filled. NotFound: no such record; the buffer is left as the caller filled
    // it. Other errors (missing table, bad data) name the table, column and key.
    virtual Status read(Record& record) = 0;

    // SQL pass-through: sends `sql` as it stands, prepared for this call only (its text may hold
    // values written in as literals). On failure the status is an SqlError whose
    // message is the platform's error description and whose driverMessage() is the engine's own
    // message. A failed statement still returns a cursor whose first fetch reports NotFound, so
    // callers that go on after the stop message read no rows.
    virtual std::unique_ptr<Cursor> execute(std::string_view sql, Status& status) = 0;

    // As execute(), for a statement whose rows change only when the database does and that many
    // runs of one connection send alike (the payroll periods of a payroll type): the rows are
    // kept, and given again without asking the engine while the database has not changed since
    // they were read (neither this connection nor another has committed a change). The cursor
    // gives the same rows and statuses as execute()'s would; a failed statement is not kept.
    // The default asks the engine every time.
    virtual std::unique_ptr<Cursor> executeKept(std::string_view sql, Status& status) {
        return execute(sql, status);
    }

    // A statement with `?` placeholders, each bound to the matching entry of `params` as a text
    // value (never spliced into the SQL text); otherwise as execute(). The backends of this layer
    // implement it; the default reports an SqlError saying the database cannot bind parameters.
    // `sql` is one of the program's own texts, never one built from outside input: the backends
    // keep its prepared statement for the connection (a bounded number of texts, the least
    // recently used given up) and reuse it, with the same rows and errors as a fresh one.
    virtual std::unique_ptr<Cursor> query(std::string_view sql, std::span<const std::string> params,
                                          Status& status);

    // Number of records of a file (SELECT COUNT(*)).
    virtual Result<std::int64_t> count(const RecordLayout& layout) = 0;

    // Creates the tables of the schema and their indexes (kSchemaIndexes) that do not exist
    // (CREATE TABLE / CREATE INDEX IF NOT EXISTS).
    virtual Status createSchema() = 0;

    // The indexes of kSchemaIndexes whose read the engine would answer by scanning the table
    // (asked of its query plan), in kSchemaIndexes order. None for a backend without plans.
    virtual Result<std::vector<const SchemaIndex*>> missingIndexes() {
        return std::vector<const SchemaIndex*>{};
    }

    // Inserts a record as a row of its table (used by `kolva init --demo` and test fixtures).
    virtual Status insert(const Record& record) = 0;

    // Runs several statements in one transaction (fixtures, demo data). Nothing is committed on
    // failure.
    virtual Status begin() = 0;
    virtual Status commit() = 0;
    virtual Status rollback() = 0;

    // A read transaction around a run of reads, so that they take the database's locks once and
    // see one state of it. beginRead() starts one and returns true, or returns false when it
    // does not (a transaction is already open, or the backend has none: the default); endRead()
    // ends one that beginRead() started. Use ReadTransaction.
    virtual bool beginRead() { return false; }
    virtual void endRead() {}

    // Checks that every table of the schema exists; the error names the first missing table.
    virtual Status checkSchema() = 0;

    // "SQLite" or "PostgreSQL".
    virtual std::string_view engine() const = 0;

    // True once the connection to a server is known to be gone (the server ended it, or it
    // broke): every later statement fails, and only a new connection goes on. Never true for
    // an embedded engine.
    virtual bool connectionLost() const { return false; }
};

// A read transaction for the lifetime of the object, where the database has one (see beginRead).
class ReadTransaction {
  public:
    explicit ReadTransaction(Database& db) : db_(db), open_(db.beginRead()) {}
    ~ReadTransaction() {
        if (open_) db_.endRead();
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

  private:
    Database& db_;
    bool open_;
};

// Opens the database named by a --db value:
//   "postgresql://…" or "postgres://…"  a PostgreSQL server (libpq URI);
//   "sqlite:PATH" or a plain PATH        an SQLite file.
// A missing SQLite file is an error (Unavailable, naming the path) unless `create` is true; only
// `kolva init` creates one. An unreachable server is Unavailable with libpq's message.
Result<std::unique_ptr<Database>> openDatabase(std::string_view url, bool create = false);

// A --db value as it may be shown: every password in it, in any spelling the URI parser takes
// (user:password@, ?password=, percent escapes in the name or value, a keyword=value word),
// replaced by "***".
std::string displayUrl(std::string_view url);

// `text` (a message about the database of `url`) with `url` shown as displayUrl and every piece
// of its passwords that the engine's messages may quote replaced by "***".
std::string withoutSecrets(std::string_view text, std::string_view url);

// The default --db value: $KOLVA_DB when set, else "kolva.sqlite".
std::string defaultDatabaseUrl();

// SQL text of the CREATE TABLE statement of a layout, for the given engine.
std::string createTableSql(const RecordLayout& layout, std::string_view engine);

}  // namespace kolva::host
