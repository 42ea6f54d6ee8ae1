// The SQLite backend: one connection per Database, statements prepared once per layout for keyed
// reads and inserts, and once per text for the statements sent with parameters.
#include <sqlite3.h>

#include <climits>
#include <map>
#include <utility>

#include "host/backends.h"
#include "host/layouts.h"
#include "host/row_fill.h"
#include "host/statement_cache.h"
#include "host/unique_handle.h"

namespace kolva::host::detail {

namespace {

constexpr std::string_view kDescription = "SQL error";

using Statement = UniqueHandle<sqlite3_stmt, sqlite3_finalize>;
// close_v2: statements still held by cursors keep the connection alive until they finish.
using Connection = UniqueHandle<sqlite3, sqlite3_close_v2>;

// Resets a cached statement however the operation that used it ends.
struct ResetOnExit {
    sqlite3_stmt* stmt;
    ~ResetOnExit() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

SqlValue columnValue(sqlite3_stmt* stmt, int i) {
    SqlValue v;
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL:
            break;
        case SQLITE_INTEGER:
            v.kind = SqlValue::Kind::kInteger;
            v.integer = sqlite3_column_int64(stmt, i);
            break;
        case SQLITE_FLOAT:
            v.kind = SqlValue::Kind::kReal;
            v.real = sqlite3_column_double(stmt, i);
            break;
        default: {  // text, or a blob read as its bytes
            v.kind = SqlValue::Kind::kText;
            const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt, i));
            v.text.assign(text ? text : "",
                          static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            break;
        }
    }
    return v;
}

std::vector<SqlValue> rowValues(sqlite3_stmt* stmt) {
    const int n = sqlite3_column_count(stmt);
    std::vector<SqlValue> values;
    values.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) values.push_back(columnValue(stmt, i));
    return values;
}

std::vector<std::string> columnNames(sqlite3_stmt* stmt) {
    const int n = sqlite3_column_count(stmt);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        names.emplace_back(name ? name : "");
    }
    return names;
}

// A statement that the connection keeps for its text and hands to one cursor at a time; the
// cursor resets it (and clears its values) when it is done with it. SQLite prepares it again by
// itself when the schema has changed since.
struct ReusedStatement {
    Statement stmt;
    bool busy = false;  // a cursor is reading its rows
};

// Makes a reused statement free again: reset, values cleared.
void release(ReusedStatement& reused) {
    sqlite3_reset(reused.stmt.get());
    sqlite3_clear_bindings(reused.stmt.get());
    reused.busy = false;
}

class SqliteCursor final : public Cursor {
  public:
    SqliteCursor() = default;
    SqliteCursor(Statement stmt, sqlite3* db, bool hasRow)
        : stmt_(std::move(stmt)),
          raw_(stmt_.get()),
          db_(db),
          pending_(hasRow),
          done_(!hasRow),
          columns_(columnNames(raw_)) {
        if (done_) giveBack();
    }
    // Borrows a kept statement (marked busy) and gives it back when done.
    SqliteCursor(std::shared_ptr<ReusedStatement> reused, sqlite3* db, bool hasRow)
        : reused_(std::move(reused)),
          raw_(reused_->stmt.get()),
          db_(db),
          pending_(hasRow),
          done_(!hasRow),
          columns_(columnNames(raw_)) {
        if (done_) giveBack();
    }
    SqliteCursor(const SqliteCursor&) = delete;
    SqliteCursor& operator=(const SqliteCursor&) = delete;
    ~SqliteCursor() override { giveBack(); }

    Status fetch(Record& record) override {
        if (done_ || raw_ == nullptr) {
            record.clear();
            return Status::NotFound("no further row");
        }
        if (!pending_) {
            const int rc = sqlite3_step(raw_);
            if (rc == SQLITE_DONE) {
                done_ = true;
                giveBack();
                record.clear();
                return Status::NotFound("no further row");
            }
            if (rc != SQLITE_ROW) {
                done_ = true;
                Status failed = Status::SqlError(std::string{kDescription}, sqlite3_errmsg(db_));
                giveBack();
                record.clear();
                return failed;
            }
        }
        pending_ = false;
        return fill_.fill(record, columns_, rowValues(raw_));
    }

  private:
    // Once the rows are read the statement is of no further use to this cursor: a kept one is
    // free for the next sender of its text.
    void giveBack() {
        if (reused_) release(*reused_);
        reused_.reset();
        stmt_ = Statement{};
        raw_ = nullptr;
    }

    Statement stmt_;                           // a statement of this cursor's own, or
    std::shared_ptr<ReusedStatement> reused_;  // one the connection keeps
    sqlite3_stmt* raw_ = nullptr;              // whichever it is, while the rows are read
    sqlite3* db_ = nullptr;
    bool pending_ = false;  // a row stepped to by execute() and not yet fetched
    bool done_ = true;
    std::vector<std::string> columns_;
    CursorFill fill_;
};

class SqliteDatabase final : public SqlDatabase {
  public:
    explicit SqliteDatabase(sqlite3* db) : conn_(db) {}

    // A pass-through text may hold values written into it as literals (a loan's key): it is
    // prepared for this call only. Texts sent with parameters are the system's own and few: each
    // is prepared once and reused.
    std::unique_ptr<Cursor> execute(std::string_view sql, Status& status) override {
        return run(sql, {}, status, false);
    }

    std::unique_ptr<Cursor> query(std::string_view sql, std::span<const std::string> params,
                                  Status& status) override {
        return run(sql, params, status, true);
    }

    Result<std::int64_t> count(const RecordLayout& layout) override {
        const std::string what = "counting " + std::string{layout.file};
        std::shared_ptr<ReusedStatement> stmt;
        KOLVA_RETURN_IF_ERROR(
            borrow("SELECT COUNT(*) FROM " + std::string{layout.file}, stmt, what));
        ReleaseOnExit done{*stmt};
        if (sqlite3_step(stmt->stmt.get()) != SQLITE_ROW) return error(what);
        return std::int64_t{sqlite3_column_int64(stmt->stmt.get(), 0)};
    }

    Status insert(const Record& record) override {
        const RecordLayout& layout = record.layout();
        const std::string what =
            "inserting into " + std::string{layout.file} + " (" + describeKey(record) + ")";
        sqlite3_stmt* stmt = nullptr;
        KOLVA_RETURN_IF_ERROR(cached(inserts_, layout, insertSql(layout, false), stmt, what));
        ResetOnExit reset{stmt};
        int i = 0;
        for (const Field& f : layout.fields) KOLVA_RETURN_IF_ERROR(bindField(stmt, ++i, record, f));
        if (sqlite3_step(stmt) != SQLITE_DONE) return error(what);
        return Status::Ok();
    }

    Status checkSchema() override {
        Statement stmt;
        KOLVA_RETURN_IF_ERROR(
            prepare("SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ? "
                    "COLLATE NOCASE",
                    stmt, "checking the schema"));
        for (const RecordLayout* layout : kSchemaTables) {
            sqlite3_reset(stmt.get());
            if (sqlite3_bind_text(stmt.get(), 1, layout->file.data(),
                                  static_cast<int>(layout->file.size()),
                                  SQLITE_TRANSIENT) != SQLITE_OK) {
                return error("checking the schema");
            }
            const int rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_DONE) return missingTable(layout->file);
            if (rc != SQLITE_ROW) return error("checking the schema");
        }
        // Every column the statement reads, before anything is read: a missing one would leave
        // its field at zero.
        Statement columns;
        KOLVA_RETURN_IF_ERROR(
            prepare("SELECT name FROM pragma_table_info(?)", columns, "checking the columns"));
        for (const RecordLayout* layout : kSchemaTables) {
            sqlite3_reset(columns.get());
            if (sqlite3_bind_text(columns.get(), 1, layout->file.data(),
                                  static_cast<int>(layout->file.size()),
                                  SQLITE_TRANSIENT) != SQLITE_OK) {
                return error("checking the columns");
            }
            std::vector<std::string> names;
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(columns.get())) == SQLITE_ROW) {
                const unsigned char* name = sqlite3_column_text(columns.get(), 0);
                if (name) names.emplace_back(reinterpret_cast<const char*>(name));
            }
            if (rc != SQLITE_DONE) return error("checking the columns");
            KOLVA_RETURN_IF_ERROR(missingColumns(*layout, names));
        }
        return Status::Ok();
    }

    std::string_view engine() const override { return "SQLite"; }

    // A deferred transaction: the first read takes the shared lock, and keeps it to the end.
    // Each statement of a run is in one of these, so their texts are kept prepared too.
    bool beginRead() override {
        if (sqlite3_get_autocommit(conn_.get()) == 0) return false;  // one is open already
        return runKept("BEGIN", "starting a read transaction").ok();
    }
    void endRead() override {
        if (sqlite3_get_autocommit(conn_.get()) != 0) return;
        if (!runKept("COMMIT", "ending a read transaction").ok()) {
            (void)runKept("ROLLBACK", "ending a read transaction");
        }
    }

    // Opening checks that the file really is a database: SQLite reads it lazily.
    Status probe() { return exec("SELECT COUNT(*) FROM sqlite_master", "opening"); }

  protected:
    Status readByKey(const Record& record, std::span<const Field* const> keys,
                     const std::string& what, bool& found, std::vector<SqlValue>& row) override {
        sqlite3_stmt* stmt = nullptr;
        KOLVA_RETURN_IF_ERROR(
            cached(reads_, record.layout(), keyedSelectSql(record.layout(), false), stmt, what));
        ResetOnExit reset{stmt};
        for (std::size_t i = 0; i < keys.size(); ++i) {
            KOLVA_RETURN_IF_ERROR(bindField(stmt, static_cast<int>(i + 1), record, *keys[i]));
        }
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return error(what);
        found = rc == SQLITE_ROW;
        if (found) row = rowValues(stmt);
        return Status::Ok();
    }

    Status exec(const std::string& sql, const std::string& what) override {
        char* message = nullptr;
        if (sqlite3_exec(conn_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string driver = message ? message : sqlite3_errmsg(conn_.get());
            sqlite3_free(message);
            return Status::SqlError(std::string{kDescription} + " " + what, std::move(driver));
        }
        return Status::Ok();
    }

    // PRAGMA data_version moves when another connection commits; this connection's own changes
    // are counted by sqlite3_total_changes64.
    std::optional<std::string> dataVersion() override {
        std::shared_ptr<ReusedStatement> stmt;
        if (!borrow("PRAGMA data_version", stmt, "reading the data version").ok()) {
            return std::nullopt;
        }
        ReleaseOnExit done{*stmt};
        if (sqlite3_step(stmt->stmt.get()) != SQLITE_ROW) return std::nullopt;
        return std::to_string(sqlite3_column_int64(stmt->stmt.get(), 0)) + "/" +
               std::to_string(sqlite3_total_changes64(conn_.get()));
    }

    // SQLite's plan says "SCAN LIB" ("SCAN TABLE LIB" before 3.36) for a read of every row;
    // a lookup through an index is "SEARCH LIB USING INDEX …".
    Result<bool> scansTable(const std::string& sql, std::string_view table) override {
        const std::string what = "reading the query plan of " + std::string{table};
        Statement stmt;
        KOLVA_RETURN_IF_ERROR(prepare("EXPLAIN QUERY PLAN " + sql, stmt, what));
        const std::string scan = "SCAN " + std::string{table};
        const std::string scanTable = "SCAN TABLE " + std::string{table};
        int rc = 0;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt.get(), 3);
            const std::string_view detail =
                text ? std::string_view{reinterpret_cast<const char*>(text)} : std::string_view{};
            for (const std::string& s : {scan, scanTable}) {
                if (detail.size() >= s.size() && detail.substr(0, s.size()) == s &&
                    (detail.size() == s.size() || detail[s.size()] == ' ')) {
                    return true;
                }
            }
        }
        if (rc != SQLITE_DONE) return error(what);
        return false;
    }

  private:
    struct ReleaseOnExit {
        ReusedStatement& stmt;
        ~ReleaseOnExit() { release(stmt); }
    };

    Status error(const std::string& what) const {
        return Status::SqlError(std::string{kDescription} + " " + what,
                                sqlite3_errmsg(conn_.get()));
    }

    Status prepare(const std::string& sql, Statement& out, const std::string& what) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(conn_.get(), sql.c_str(), static_cast<int>(sql.size()), &stmt,
                               nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return error(what);
        }
        out = Statement{stmt};
        return Status::Ok();
    }

    // One statement of the system's own (`sql` holds exactly one), prepared to be reused.
    Status preparePersistent(std::string_view sql, Statement& out, const char** tail) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(conn_.get(), sql.data(), static_cast<int>(sql.size()),
                               SQLITE_PREPARE_PERSISTENT, &stmt, tail) != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return Status::SqlError(std::string{kDescription}, sqlite3_errmsg(conn_.get()));
        }
        out = Statement{stmt};
        return Status::Ok();
    }

    // An internal text that returns no rows, through its kept statement; as exec().
    Status runKept(const std::string& sql, const std::string& what) {
        std::shared_ptr<ReusedStatement> stmt;
        KOLVA_RETURN_IF_ERROR(borrow(sql, stmt, what));
        ReleaseOnExit done{*stmt};
        const int rc = sqlite3_step(stmt->stmt.get());
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) return error(what);
        return Status::Ok();
    }

    // The kept statement of an internal text, marked busy (a fresh one when the kept one is
    // busy). An error is an SqlError whose message ends with `what`.
    Status borrow(const std::string& sql, std::shared_ptr<ReusedStatement>& out,
                  const std::string& what) {
        if (std::shared_ptr<ReusedStatement>* kept = reused_.find(sql); kept && !(*kept)->busy) {
            out = *kept;
        } else {
            Statement stmt;
            if (!preparePersistent(sql, stmt, nullptr).ok()) return error(what);
            out = std::make_shared<ReusedStatement>(ReusedStatement{std::move(stmt)});
            if (!kept) reused_.add(sql, out, [](auto&) {});
        }
        out->busy = true;
        return Status::Ok();
    }

    Status cached(std::map<const RecordLayout*, Statement>& cache, const RecordLayout& layout,
                  const std::string& sql, sqlite3_stmt*& out, const std::string& what) {
        auto it = cache.find(&layout);
        if (it == cache.end()) {
            Statement stmt;
            KOLVA_RETURN_IF_ERROR(prepare(sql, stmt, what));
            it = cache.emplace(&layout, std::move(stmt)).first;
        }
        out = it->second.get();
        return Status::Ok();
    }

    Status bindField(sqlite3_stmt* stmt, int index, const Record& record, const Field& f) {
        int rc = SQLITE_OK;
        switch (f.type) {
            case FieldType::kReal:
                rc = sqlite3_bind_double(stmt, index, record.real(f));
                break;
            case FieldType::kLong:
                rc = sqlite3_bind_int(stmt, index, record.longValue(f));
                break;
            default: {
                const std::optional<std::string> text = parameterText(record, f);
                rc = text ? sqlite3_bind_text(stmt, index, text->data(),
                                              static_cast<int>(text->size()), SQLITE_TRANSIENT)
                          : sqlite3_bind_null(stmt, index);
            }
        }
        if (rc != SQLITE_OK)
            return error("binding " + std::string{record.layout().file} + "." +
                         std::string{f.name});
        return Status::Ok();
    }

    // `bind`: a text of the system's own with parameters (query), whose statement is kept and
    // reused; otherwise a pass-through text (execute), prepared for this call.
    std::unique_ptr<Cursor> run(std::string_view sql, std::span<const std::string> params,
                                Status& status, bool bind) {
        status = Status::Ok();
        if (hasNul(sql)) {
            status = Status::SqlError(std::string{kDescription},
                                      "the statement text holds a NUL character");
            return std::make_unique<SqliteCursor>();
        }
        std::shared_ptr<ReusedStatement> reused;
        std::shared_ptr<ReusedStatement>* kept = bind ? reused_.find(sql) : nullptr;
        if (kept && !(*kept)->busy) {
            reused = *kept;
            reused->busy = true;
            return bindAndStep(Statement{}, std::move(reused), params, status, bind);
        }
        // Not kept yet, or kept and still being read by an earlier cursor of the same text:
        // prepared here (and kept when it is not).
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int prepared =
            bind ? sqlite3_prepare_v3(conn_.get(), sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, &tail)
                 : sqlite3_prepare_v2(conn_.get(), sql.data(), static_cast<int>(sql.size()), &raw,
                                      &tail);
        if (prepared != SQLITE_OK) {
            sqlite3_finalize(raw);
            status = Status::SqlError(std::string{kDescription}, sqlite3_errmsg(conn_.get()));
            return std::make_unique<SqliteCursor>();
        }
        Statement stmt{raw};
        if (!stmt) return std::make_unique<SqliteCursor>();  // only spaces or comments

        // One statement per call, as the server engine allows: a second one is refused rather
        // than silently dropped.
        const std::size_t used = static_cast<std::size_t>(tail - sql.data());
        if (used < sql.size()) {
            sqlite3_stmt* next = nullptr;
            const std::string_view rest = sql.substr(used);
            const int rc = sqlite3_prepare_v2(conn_.get(), rest.data(),
                                              static_cast<int>(rest.size()), &next, nullptr);
            const bool more = rc != SQLITE_OK || next != nullptr;
            sqlite3_finalize(next);
            if (more) {
                status = Status::SqlError(std::string{kDescription},
                                          "only one statement can be sent at a time");
                return std::make_unique<SqliteCursor>();
            }
        }
        if (bind && !kept) {
            reused = std::make_shared<ReusedStatement>(ReusedStatement{std::move(stmt), true});
            reused_.add(sql, reused, [](auto&) {});
        }
        return bindAndStep(std::move(stmt), std::move(reused), params, status, bind);
    }

    // Binds `params` to the statement (`own`, or `reused`, marked busy) and steps to its first
    // row; a kept statement is given back on failure.
    std::unique_ptr<Cursor> bindAndStep(Statement own, std::shared_ptr<ReusedStatement> reused,
                                        std::span<const std::string> params, Status& status,
                                        bool bind) {
        sqlite3_stmt* stmt = reused ? reused->stmt.get() : own.get();
        auto fail = [&](Status failed) {
            status = std::move(failed);
            if (reused) release(*reused);
            return std::make_unique<SqliteCursor>();
        };
        // A value without its placeholder, or a placeholder without its value (which SQLite
        // would read as NULL), is a fault of the caller, refused as the server engine does.
        if (bind) {
            const int wanted = sqlite3_bind_parameter_count(stmt);
            if (static_cast<std::size_t>(wanted) != params.size()) {
                return fail(Status::SqlError(
                    std::string{kDescription},
                    "the statement has " + std::to_string(wanted) + " placeholders but " +
                        std::to_string(params.size()) + " values were given"));
            }
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (params[i].size() > static_cast<std::size_t>(INT_MAX) ||
                sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].data(),
                                  static_cast<int>(params[i].size()),
                                  SQLITE_TRANSIENT) != SQLITE_OK) {
                return fail(Status::SqlError(
                    std::string{kDescription} + " binding value " + std::to_string(i + 1),
                    params[i].size() > static_cast<std::size_t>(INT_MAX)
                        ? std::string{"the value is too long"}
                        : std::string{sqlite3_errmsg(conn_.get())}));
            }
        }
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            return fail(Status::SqlError(std::string{kDescription}, sqlite3_errmsg(conn_.get())));
        }
        if (reused) {
            return std::make_unique<SqliteCursor>(std::move(reused), conn_.get(), rc == SQLITE_ROW);
        }
        return std::make_unique<SqliteCursor>(std::move(own), conn_.get(), rc == SQLITE_ROW);
    }

    Connection conn_;
    std::map<const RecordLayout*, Statement> reads_, inserts_;
    // The statements of query() and of this backend's own texts, by text. Destroyed before the
    // connection; a cursor still reading one keeps it (and, through close_v2, the connection).
    StatementCache<std::shared_ptr<ReusedStatement>> reused_;
};

}  // namespace

Result<std::unique_ptr<Database>> openSqlite(const std::string& path, bool create) {
    // SQLite keeps a count of the memory it holds under one lock of the whole process, taken at
    // every allocation of every connection: with a worker on every core that lock was the
    // hottest place of a batch. Nothing here reads the count. (A host that started SQLite itself
    // keeps its own setting: the call is refused then.)
    static const bool counting = (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0), false);
    (void)counting;
    sqlite3* raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (create) flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        sqlite3_close_v2(raw);
        return Status::Unavailable("cannot open SQLite database \"" + path + "\": " + message);
    }
    sqlite3_busy_timeout(raw, 5000);
    // The page cache of a connection fills up to its bound as the file grows (2 MB by default,
    // held by every connection of a batch). A statement's reads need a few index and row pages;
    // the others come from the system's file cache, so the bound stays small and fixed.
    sqlite3_exec(raw, "PRAGMA cache_size = -128", nullptr, nullptr, nullptr);
    auto db = std::make_unique<SqliteDatabase>(raw);
    if (Status probed = db->probe(); !probed.ok()) {
        return Status::Unavailable("cannot open SQLite database \"" + path +
                                   "\": " + probed.driverMessage());
    }
    return std::unique_ptr<Database>{std::move(db)};
}

}  // namespace kolva::host::detail
