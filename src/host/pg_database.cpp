// The PostgreSQL backend through libpq: one connection per Database, statements prepared once
// per layout for keyed reads and inserts and once per text for the statements sent with
// parameters, every value passed as a parameter in text form.
#include <libpq-fe.h>
#include <poll.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "host/backends.h"
#include "host/layouts.h"
#include "host/row_fill.h"
#include "host/statement_cache.h"
#include "host/text.h"
#include "host/unique_handle.h"

namespace kolva::host::detail {

namespace {

// Type oids of the built-in types whose values arrive as numbers.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kNumeric = 1700;

using PgResult = UniqueHandle<PGresult, PQclear>;
using PgConnection = UniqueHandle<PGconn, PQfinish>;

std::string trimmed(const char* text) { return std::string(rtrimWhitespace(text ? text : "")); }

// What a connection is given unless its URI (or libpq's environment) says otherwise: a server
// that accepts the connection but never answers (a stopped postmaster) fails the connection
// after this many seconds, and a statement that runs longer than this is cancelled by the
// server.
constexpr const char* kConnectTimeoutSeconds = "10";
constexpr const char* kStatementTimeout = "60s";
// How long past the statement timeout an answer may take before the server counts as not
// answering.
constexpr std::chrono::milliseconds kAnswerGrace{10000};

bool resultOk(const PGresult* r) {
    const ExecStatusType s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_EMPTY_QUERY;
}

Status resultError(PGconn* conn, const PGresult* r, const std::string& what) {
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    std::string description = "SQL error";
    if (state) description += std::string{" (SQLSTATE "} + state + ")";
    if (!what.empty()) description += " " + what;
    std::string driver = trimmed(r ? PQresultErrorMessage(r) : "");
    if (driver.empty()) driver = trimmed(PQerrorMessage(conn));
    return Status::SqlError(std::move(description), std::move(driver));
}

SqlValue cellValue(const PGresult* r, int row, int col) {
    SqlValue v;
    if (PQgetisnull(r, row, col)) return v;
    const char* text = PQgetvalue(r, row, col);
    const auto size = static_cast<std::size_t>(PQgetlength(r, row, col));
    const char* end = text + size;
    switch (PQftype(r, col)) {
        case kBool:
            v.kind = SqlValue::Kind::kInteger;
            v.integer = size > 0 && text[0] == 't' ? 1 : 0;
            return v;
        case kInt2:
        case kInt4:
        case kInt8:
        case kOid:
            if (std::from_chars(text, end, v.integer).ptr == end) {
                v.kind = SqlValue::Kind::kInteger;
                return v;
            }
            break;
        case kFloat4:
        case kFloat8:
        case kNumeric: {
            // from_chars reads "NaN" and "Infinity" too, which the record check then refuses.
            const auto parsed = std::from_chars(text, end, v.real);
            if (parsed.ptr == end && parsed.ec == std::errc{}) {
                v.kind = SqlValue::Kind::kReal;
                return v;
            }
            if (parsed.ec == std::errc::result_out_of_range) {
                v.kind = SqlValue::Kind::kReal;
                v.real = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
                return v;
            }
            break;
        }
        default:
            break;
    }
    v.kind = SqlValue::Kind::kText;
    v.text.assign(text, size);
    return v;
}

std::vector<SqlValue> rowValues(const PGresult* r, int row) {
    const int n = PQnfields(r);
    std::vector<SqlValue> values;
    values.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) values.push_back(cellValue(r, row, i));
    return values;
}

class PgCursor final : public Cursor {
  public:
    PgCursor() = default;
    explicit PgCursor(PgResult result) : result_(std::move(result)) {
        rows_ = PQntuples(result_.get());
        for (int i = 0; i < PQnfields(result_.get()); ++i) {
            columns_.emplace_back(PQfname(result_.get(), i));
        }
    }

    Status fetch(Record& record) override {
        if (next_ >= rows_) {
            record.clear();
            return Status::NotFound("no further row");
        }
        return fill_.fill(record, columns_, rowValues(result_.get(), next_++));
    }

  private:
    PgResult result_;
    int rows_ = 0, next_ = 0;
    std::vector<std::string> columns_;
    CursorFill fill_;
};

class PgDatabase final : public SqlDatabase {
  public:
    explicit PgDatabase(PGconn* conn) : conn_(conn) {}

    std::unique_ptr<Cursor> execute(std::string_view sql, Status& status) override {
        return query(sql, {}, status, false);
    }

    std::unique_ptr<Cursor> query(std::string_view sql, std::span<const std::string> params,
                                  Status& status) override {
        return query(sql, params, status, true);
    }

    Result<std::int64_t> count(const RecordLayout& layout) override {
        const std::string what = "counting " + std::string{layout.file};
        const std::string sql = "SELECT COUNT(*) FROM " + std::string{layout.file};
        PgResult r = sendReused(sql, {});
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) {
            return failure(r.get(), what);
        }
        const SqlValue v = cellValue(r.get(), 0, 0);
        return std::int64_t{v.integer};
    }

    Status insert(const Record& record) override {
        const RecordLayout& layout = record.layout();
        const std::string what =
            "inserting into " + std::string{layout.file} + " (" + describeKey(record) + ")";
        std::string name;
        KOLVA_RETURN_IF_ERROR(prepared(inserts_, "kolva_insert_", layout, insertSql(layout, true),
                                       static_cast<int>(layout.fields.size()), what, name));
        std::vector<std::optional<std::string>> params;
        for (const Field& f : layout.fields) params.push_back(parameterText(record, f));
        PgResult r = execPrepared(name, params);
        if (!resultOk(r.get())) return failure(r.get(), what);
        return Status::Ok();
    }

    Status checkSchema() override {
        for (const RecordLayout* layout : kSchemaTables) {
            const std::string file{layout->file};
            const char* values[] = {file.c_str()};
            PgResult r = exchange([&](PGconn* c) {
                return PQsendQueryParams(c, "SELECT to_regclass($1) IS NOT NULL", 1, nullptr,
                                         values, nullptr, nullptr, 0);
            });
            if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
                return failure(r.get(), "checking the schema");
            }
            if (PQgetvalue(r.get(), 0, 0)[0] != 't') return missingTable(file);
            // The columns from the catalog, which every role may read: a column the role may not
            // read is a lookup that fails, not one that is missing.
            PgResult c = exchange([&](PGconn* conn) {
                return PQsendQueryParams(conn,
                                         "SELECT attname FROM pg_attribute WHERE attrelid = "
                                         "to_regclass($1) AND attnum > 0 AND NOT attisdropped",
                                         1, nullptr, values, nullptr, nullptr, 0);
            });
            if (PQresultStatus(c.get()) != PGRES_TUPLES_OK) {
                return failure(c.get(), "checking the columns");
            }
            std::vector<std::string> names;
            for (int i = 0; i < PQntuples(c.get()); ++i)
                names.emplace_back(PQgetvalue(c.get(), i, 0));
            KOLVA_RETURN_IF_ERROR(missingColumns(*layout, names));
        }
        return Status::Ok();
    }

    std::string_view engine() const override { return "PostgreSQL"; }

    bool connectionLost() const override {
        return !conn_ || ended_ || PQstatus(conn_.get()) == CONNECTION_BAD;
    }

    // The session settings the module's SQL texts rely on: quotes and backslashes in literals
    // are data (FNSQLFMT doubles only quotes), texts are UTF-8, dates come as YYYY-MM-DD.
    Status configure() {
        PQsetNoticeProcessor(
            conn_.get(), [](void*, const char*) {}, nullptr);
        if (PQsetClientEncoding(conn_.get(), "UTF8") != 0) {
            return Status::Unavailable("cannot set client encoding UTF8: " +
                                       trimmed(PQerrorMessage(conn_.get())));
        }
        KOLVA_RETURN_IF_ERROR(exec("SET standard_conforming_strings = on", "configuring"));
        KOLVA_RETURN_IF_ERROR(exec("SET DateStyle = 'ISO, YMD'", "configuring"));
        KOLVA_RETURN_IF_ERROR(defaultStatementTimeout());
        return limitWaits();
    }

  protected:
    Status readByKey(const Record& record, std::span<const Field* const> keys,
                     const std::string& what, bool& found, std::vector<SqlValue>& row) override {
        const RecordLayout& layout = record.layout();
        std::string name;
        KOLVA_RETURN_IF_ERROR(prepared(reads_, "kolva_read_", layout, keyedSelectSql(layout, true),
                                       static_cast<int>(keys.size()), what, name));
        std::vector<std::optional<std::string>> params;
        for (const Field* f : keys) params.push_back(parameterText(record, *f));
        PgResult r = execPrepared(name, params);
        if (!resultOk(r.get())) return failure(r.get(), what);
        found = PQntuples(r.get()) > 0;
        if (found) row = rowValues(r.get(), 0);
        return Status::Ok();
    }

    Status exec(const std::string& sql, const std::string& what) override {
        PgResult r = exchange([&](PGconn* c) { return PQsendQuery(c, sql.c_str()); });
        if (!resultOk(r.get())) return failure(r.get(), what);
        return Status::Ok();
    }

    // The server's snapshot (xmin:xmax:running ids) moves whenever a transaction that writes is
    // started or ends anywhere on the server, this connection's own included.
    std::optional<std::string> dataVersion() override {
        PgResult r = sendReused("SELECT pg_current_snapshot()::text", {});
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) {
            return std::nullopt;
        }
        return std::string{PQgetvalue(r.get(), 0, 0)};
    }

    // With sequential scans priced out of the plan the server takes any index that can answer
    // the read; a "Seq Scan on lib" left in it means there is none. A small table would otherwise
    // be scanned whatever its indexes.
    Result<bool> scansTable(const std::string& sql, std::string_view table) override {
        const std::string what = "reading the query plan of " + std::string{table};
        const bool own = PQtransactionStatus(conn_.get()) == PQTRANS_IDLE;
        if (own) {
            KOLVA_RETURN_IF_ERROR(exec("BEGIN", what));
            KOLVA_RETURN_IF_ERROR(exec("SET LOCAL enable_seqscan = off", what));
        }
        const std::string explain = "EXPLAIN " + sql;
        PgResult r = exchange([&](PGconn* c) { return PQsendQuery(c, explain.c_str()); });
        const bool ok = PQresultStatus(r.get()) == PGRES_TUPLES_OK;
        Status failed = ok ? Status::Ok() : failure(r.get(), what);
        if (own && !connectionLost()) (void)exec("ROLLBACK", what);
        if (!ok) return failed;
        std::string needle = "Seq Scan on ";
        for (char ch : table)
            needle += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            const std::string_view line{PQgetvalue(r.get(), i, 0)};
            const std::size_t at = line.find(needle);
            if (at != std::string_view::npos &&
                (at + needle.size() == line.size() || line[at + needle.size()] == ' ')) {
                return true;
            }
        }
        return false;
    }

  private:
    // A statement timeout unless one was asked for: in the URI's options (or PGOPTIONS), or by
    // the server, the database or the role (a setting other than 0).
    Status defaultStatementTimeout() {
        bool asked = false;
        if (PQconninfoOption* options = PQconninfo(conn_.get())) {
            for (PQconninfoOption* o = options; o->keyword; ++o) {
                if (std::string_view{o->keyword} == "options" && o->val &&
                    std::string_view{o->val}.find("statement_timeout") != std::string_view::npos) {
                    asked = true;
                }
            }
            PQconninfoFree(options);
        }
        if (asked) return Status::Ok();
        PgResult r = exchange([](PGconn* c) { return PQsendQuery(c, "SHOW statement_timeout"); });
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) {
            return failure(r.get(), "configuring");
        }
        if (std::string_view{PQgetvalue(r.get(), 0, 0)} != "0") return Status::Ok();
        return exec(std::string{"SET statement_timeout = '"} + kStatementTimeout + "'",
                    "configuring");
    }

    // How long a statement may go unanswered: the session's statement timeout, after which the
    // server cancels it, and then kAnswerGrace for the answer to come. A server that does not
    // answer by then is not working (its processes stopped, the network cut); no limit when the
    // session has no statement timeout.
    Status limitWaits() {
        PgResult r = exchange([](PGconn* c) {
            return PQsendQuery(c,
                               "SELECT setting FROM pg_settings WHERE name = 'statement_timeout'");
        });
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) {
            return failure(r.get(), "configuring");
        }
        const char* text = PQgetvalue(r.get(), 0, 0);
        long long ms = 0;
        std::from_chars(text, text + std::strlen(text), ms);
        waitLimit_ = ms > 0 ? std::chrono::milliseconds(ms) + kAnswerGrace
                            : std::chrono::milliseconds::zero();
        return Status::Ok();
    }

    // Sends a statement with `send` (one of libpq's PQsend… calls) and waits for its result, at
    // most waitLimit_. A statement left unanswered closes the connection (its later answer
    // would be taken for another's): the result is null and failure() says why.
    template <class Send>
    PgResult exchange(Send send) {
        if (!conn_) return PgResult{};
        PGconn* c = conn_.get();
        if (!send(c)) return PgResult{};
        const auto deadline = std::chrono::steady_clock::now() + waitLimit_;
        PgResult last;
        while (true) {
            while (PQisBusy(c)) {
                int timeout = -1;
                if (waitLimit_ > std::chrono::milliseconds::zero()) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now());
                    timeout = static_cast<int>(std::max<long long>(0, left.count()));
                }
                pollfd fd{PQsocket(c), POLLIN, 0};
                const int ready = fd.fd < 0 ? 1 : ::poll(&fd, 1, timeout);
                if (ready < 0 && errno == EINTR) continue;
                if (ready == 0) {
                    gone_ = "the server did not answer within " +
                            std::to_string(waitLimit_.count() / 1000) +
                            " s (the statement timeout and " +
                            std::to_string(kAnswerGrace.count() / 1000) +
                            " s more); the connection is closed";
                    conn_ = PgConnection{};
                    return PgResult{};
                }
                // The connection broke: its error message says how (PQgetResult would only add
                // that the socket is gone).
                if (!PQconsumeInput(c)) return last;
            }
            PGresult* next = PQgetResult(c);
            if (!next) break;
            // A FATAL error is the server ending the session, whether or not the socket has
            // been seen to close yet.
            if (const char* severity = PQresultErrorField(next, PG_DIAG_SEVERITY_NONLOCALIZED);
                severity &&
                (std::string_view{severity} == "FATAL" || std::string_view{severity} == "PANIC")) {
                ended_ = true;
            }
            last = PgResult{next};
            if (PQstatus(c) == CONNECTION_BAD) break;
        }
        return last;
    }

    Status failure(const PGresult* r, const std::string& what) const {
        if (!conn_) {
            std::string description = "SQL error";
            if (!what.empty()) description += " " + what;
            return Status::SqlError(std::move(description),
                                    gone_.empty() ? "the connection is closed" : gone_);
        }
        return resultError(conn_.get(), r, what);
    }

    Status prepared(std::map<const RecordLayout*, std::string>& cache, std::string_view prefix,
                    const RecordLayout& layout, const std::string& sql, int params,
                    const std::string& what, std::string& name) {
        if (auto it = cache.find(&layout); it != cache.end()) {
            name = it->second;
            return Status::Ok();
        }
        name = std::string{prefix} + std::string{layout.file};
        PgResult r = exchange([&](PGconn* c) {
            return PQsendPrepare(c, name.c_str(), sql.c_str(), params, nullptr);
        });
        if (!resultOk(r.get())) return failure(r.get(), what);
        cache.emplace(&layout, name);
        return Status::Ok();
    }

    PgResult execPrepared(const std::string& name,
                          const std::vector<std::optional<std::string>>& params) {
        std::vector<const char*> values;
        for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
        return exchange([&](PGconn* c) {
            return PQsendQueryPrepared(c, name.c_str(), static_cast<int>(values.size()),
                                       values.data(), nullptr, nullptr, 0);
        });
    }

    std::unique_ptr<Cursor> query(std::string_view sql, std::span<const std::string> params,
                                  Status& status, bool bind) {
        status = Status::Ok();
        if (hasNul(sql)) {
            status = Status::SqlError("SQL error", "the statement text holds a NUL character");
            return std::make_unique<PgCursor>();
        }
        std::vector<const char*> values;
        for (const std::string& p : params) values.push_back(p.c_str());
        // A pass-through text may hold values written into it as literals (a loan's key): it is
        // sent for this call only. Texts with parameters are the system's own and few: each is
        // prepared once and reused.
        PgResult r = bind ? sendReused(sql, values) : sendOnce(std::string{sql}, values);
        if (!resultOk(r.get())) {
            status = failure(r.get(), "");
            return std::make_unique<PgCursor>();
        }
        return std::make_unique<PgCursor>(std::move(r));
    }

    // The extended protocol runs exactly one statement per call.
    PgResult sendOnce(const std::string& text, std::span<const char* const> values) {
        return exchange([&](PGconn* c) {
            return PQsendQueryParams(c, text.c_str(), static_cast<int>(values.size()), nullptr,
                                     values.data(), nullptr, nullptr, 0);
        });
    }

    // A named statement of the server's, prepared on this connection for one text.
    struct Prepared {
        std::string name;
        int params = 0;  // the placeholders the server found in it
    };

    // Prepares `text` under `name` and asks how many values it takes. False: not prepared,
    // `failed` the server's answer (null when there was none).
    bool prepare(const std::string& name, const std::string& text, int& params, PgResult& failed) {
        PgResult r = exchange(
            [&](PGconn* c) { return PQsendPrepare(c, name.c_str(), text.c_str(), 0, nullptr); });
        if (!resultOk(r.get())) {
            failed = std::move(r);
            return false;
        }
        PgResult d = exchange([&](PGconn* c) { return PQsendDescribePrepared(c, name.c_str()); });
        if (!resultOk(d.get())) {
            failed = std::move(d);
            return false;
        }
        params = PQnparams(d.get());
        return true;
    }

    // `sql` (placeholders `?`) with `values`, through its statement prepared on this connection
    // (prepared now when it is not yet). The answers are those of sending it once: a statement
    // the server has to plan again with another result type ("cached plan must not change
    // result type", after a table changed) or no longer knows is prepared again, once, and run
    // again (a failed statement outside a transaction left nothing behind); inside a
    // transaction, or with a number of values other than its placeholders', it is sent once.
    PgResult sendReused(std::string_view sql, std::span<const char* const> values) {
        if (!conn_ || PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) {
            return sendOnce(dollarPlaceholders(sql), values);
        }
        Prepared* kept = prepared_.find(sql);
        if (!kept) {
            Prepared fresh{"kolva_s" + std::to_string(++preparedCount_), 0};
            PgResult failed;
            if (!prepare(fresh.name, dollarPlaceholders(sql), fresh.params, failed)) return failed;
            kept = &prepared_.add(sql, std::move(fresh), [this](const Prepared& evicted) {
                if (!connectionLost()) (void)exec("DEALLOCATE " + evicted.name, "");
            });
        }
        if (static_cast<std::size_t>(kept->params) != values.size()) {
            return sendOnce(dollarPlaceholders(sql), values);
        }
        // An error that points into the text (the server planning it again found a column or
        // table gone) is told by libpq with the text's line only when it sent the text: such a
        // statement, which ran nothing, is sent once more as text for the same words.
        auto run = [&] {
            PgResult r = exchange([&](PGconn* c) {
                return PQsendQueryPrepared(c, kept->name.c_str(), static_cast<int>(values.size()),
                                           values.data(), nullptr, nullptr, 0);
            });
            if (r && !resultOk(r.get()) &&
                PQresultErrorField(r.get(), PG_DIAG_STATEMENT_POSITION) && !connectionLost() &&
                PQtransactionStatus(conn_.get()) == PQTRANS_IDLE) {
                return sendOnce(dollarPlaceholders(sql), values);
            }
            return r;
        };
        PgResult r = run();
        const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
        const bool replan = state && (std::string_view{state} == "0A000" ||  // plan's type
                                      std::string_view{state} == "26000");   // no such statement
        if (!replan || connectionLost() || PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) {
            return r;
        }
        const std::string name = kept->name;
        if (std::string_view{state} == "0A000") (void)exec("DEALLOCATE " + name, "");
        int params = 0;
        PgResult failed;
        if (!prepare(name, dollarPlaceholders(sql), params, failed)) {
            prepared_.erase(sql);
            return failed;
        }
        kept->params = params;
        if (static_cast<std::size_t>(params) != values.size()) {
            return sendOnce(dollarPlaceholders(sql), values);
        }
        return run();
    }

    PgConnection conn_;
    std::chrono::milliseconds waitLimit_{0};
    std::string gone_;    // why conn_ was closed
    bool ended_ = false;  // the server ended the session
    std::map<const RecordLayout*, std::string> reads_, inserts_;
    // The statements of query() and of this backend's own texts, by text; the server forgets
    // them with the connection.
    StatementCache<Prepared> prepared_;
    unsigned long preparedCount_ = 0;
};

}  // namespace

namespace {

bool identifierChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

// The end of the part of `sql` that starts at `i` and that the server reads as one piece in
// which a `?` is no placeholder (a literal, a quoted identifier, a comment, a dollar-quoted text);
// `i` itself when none starts there.
std::size_t endOfQuoted(std::string_view sql, std::size_t i) {
    const std::size_t size = sql.size();
    const char c = sql[i];
    const char next = i + 1 < size ? sql[i + 1] : '\0';
    if (c == '-' && next == '-') {
        const std::size_t eol = sql.find('\n', i);
        return eol == std::string_view::npos ? size : eol + 1;
    }
    if (c == '/' && next == '*') {  // block comments nest
        int depth = 1;
        std::size_t j = i + 2;
        while (j < size && depth > 0) {
            if (sql.compare(j, 2, "/*") == 0) {
                ++depth;
                j += 2;
            } else if (sql.compare(j, 2, "*/") == 0) {
                --depth;
                j += 2;
            } else {
                ++j;
            }
        }
        return j;
    }
    if (c == '\'' || c == '"') {
        // E'…' takes backslash escapes; elsewhere a doubled quote is the quote itself.
        const bool escapes = c == '\'' && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') &&
                             (i < 2 || !identifierChar(sql[i - 2]));
        std::size_t j = i + 1;
        while (j < size) {
            if (escapes && sql[j] == '\\') {
                j += 2;
            } else if (sql[j] == c) {
                if (j + 1 < size && sql[j + 1] == c) {
                    j += 2;
                } else {
                    return j + 1;
                }
            } else {
                ++j;
            }
        }
        return size;
    }
    if (c == '$' && (i == 0 || !identifierChar(sql[i - 1]))) {  // $tag$…$tag$, not $1
        std::size_t j = i + 1;
        while (j < size && (identifierChar(sql[j]) && sql[j] != '$') &&
               !(j == i + 1 && std::isdigit(static_cast<unsigned char>(sql[j])))) {
            ++j;
        }
        if (j < size && sql[j] == '$') {
            const std::string_view tag = sql.substr(i, j - i + 1);
            const std::size_t close = sql.find(tag, j + 1);
            return close == std::string_view::npos ? size : close + tag.size();
        }
    }
    return i;
}

}  // namespace

std::string dollarPlaceholders(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 8);
    int n = 0;
    for (std::size_t i = 0; i < sql.size();) {
        if (const std::size_t end = endOfQuoted(sql, i); end > i) {
            out.append(sql.substr(i, end - i));
            i = end;
        } else if (sql[i] == '?') {
            out += "$" + std::to_string(++n);
            ++i;
        } else {
            out += sql[i++];
        }
    }
    return out;
}

Result<std::unique_ptr<Database>> openPostgres(const std::string& url) {
    // Entries before the URI are defaults that the URI overrides; libpq's environment
    // (PGCONNECT_TIMEOUT) is a default too, so ours gives way to it.
    std::vector<const char*> keywords, values;
    if (!std::getenv("PGCONNECT_TIMEOUT")) {
        keywords.push_back("connect_timeout");
        values.push_back(kConnectTimeoutSeconds);
    }
    keywords.push_back("fallback_application_name");
    values.push_back("kolva");
    keywords.push_back("dbname");
    values.push_back(url.c_str());
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* raw = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (!raw || PQstatus(raw) != CONNECTION_OK) {
        std::string message = raw ? trimmed(PQerrorMessage(raw)) : "out of memory";
        PQfinish(raw);
        if (message.find("timeout expired") != std::string::npos) {
            message +=
                " (the server accepted no connection in time; connect_timeout=N in the "
                "URI sets the seconds to wait)";
        }
        return Status::Unavailable("cannot connect to PostgreSQL at " + displayUrl(url) + ": " +
                                   message);
    }
    auto db = std::make_unique<PgDatabase>(raw);
    if (Status s = db->configure(); !s.ok()) {
        return Status::Unavailable("cannot use PostgreSQL at " + displayUrl(url) + ": " +
                                   s.toString());
    }
    return std::unique_ptr<Database>{std::move(db)};
}

}  // namespace kolva::host::detail
