// The PostgreSQL backend through libpq: one connection per Database, statements prepared once
// per layout for keyed reads and inserts, every value passed as a parameter in text form.
#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <map>
#include <utility>

#include "host/backends.h"
#include "host/layouts.h"
#include "host/row_fill.h"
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

// A connection URI as it may appear in a message: the password replaced.
std::string redacted(std::string url) {
    const std::size_t scheme = url.find("://");
    const std::size_t at = url.find('@', scheme == std::string::npos ? 0 : scheme + 3);
    if (scheme != std::string::npos && at != std::string::npos) {
        const std::size_t colon = url.find(':', scheme + 3);
        if (colon != std::string::npos && colon < at) url.replace(colon + 1, at - colon - 1, "***");
    }
    for (std::size_t p = url.find("password="); p != std::string::npos;
         p = url.find("password=", p + 1)) {
        const std::size_t end = url.find('&', p);
        url.replace(p + 9, (end == std::string::npos ? url.size() : end) - p - 9, "***");
    }
    return url;
}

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

// `?` placeholders outside quoted literals and identifiers become $1, $2…
std::string dollarPlaceholders(std::string_view sql) {
    std::string out;
    char quote = 0;
    int n = 0;
    for (const char c : sql) {
        if (quote) {
            if (c == quote) quote = 0;
            out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '?') {
            out += "$" + std::to_string(++n);
        } else {
            out += c;
        }
    }
    return out;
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
        PgResult r{PQexecParams(conn_.get(),
                                ("SELECT COUNT(*) FROM " + std::string{layout.file}).c_str(), 0,
                                nullptr, nullptr, nullptr, nullptr, 0)};
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) {
            return resultError(conn_.get(), r.get(), what);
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
        if (!resultOk(r.get())) return resultError(conn_.get(), r.get(), what);
        return Status::Ok();
    }

    Status checkSchema() override {
        for (const RecordLayout* layout : kSchemaTables) {
            const std::string file{layout->file};
            const char* values[] = {file.c_str()};
            PgResult r{PQexecParams(conn_.get(), "SELECT to_regclass($1) IS NOT NULL", 1, nullptr,
                                    values, nullptr, nullptr, 0)};
            if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
                return resultError(conn_.get(), r.get(), "checking the schema");
            }
            if (PQgetvalue(r.get(), 0, 0)[0] != 't') return missingTable(file);
        }
        return Status::Ok();
    }

    std::string_view engine() const override { return "PostgreSQL"; }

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
        return exec("SET DateStyle = 'ISO, YMD'", "configuring");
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
        if (!resultOk(r.get())) return resultError(conn_.get(), r.get(), what);
        found = PQntuples(r.get()) > 0;
        if (found) row = rowValues(r.get(), 0);
        return Status::Ok();
    }

    Status exec(const std::string& sql, const std::string& what) override {
        PgResult r{PQexec(conn_.get(), sql.c_str())};
        if (!resultOk(r.get())) return resultError(conn_.get(), r.get(), what);
        return Status::Ok();
    }

  private:
    Status prepared(std::map<const RecordLayout*, std::string>& cache, std::string_view prefix,
                    const RecordLayout& layout, const std::string& sql, int params,
                    const std::string& what, std::string& name) {
        if (auto it = cache.find(&layout); it != cache.end()) {
            name = it->second;
            return Status::Ok();
        }
        name = std::string{prefix} + std::string{layout.file};
        PgResult r{PQprepare(conn_.get(), name.c_str(), sql.c_str(), params, nullptr)};
        if (!resultOk(r.get())) return resultError(conn_.get(), r.get(), what);
        cache.emplace(&layout, name);
        return Status::Ok();
    }

    PgResult execPrepared(const std::string& name,
                          const std::vector<std::optional<std::string>>& params) {
        std::vector<const char*> values;
        for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
        return PgResult{PQexecPrepared(conn_.get(), name.c_str(), static_cast<int>(values.size()),
                                       values.data(), nullptr, nullptr, 0)};
    }

    std::unique_ptr<Cursor> query(std::string_view sql, std::span<const std::string> params,
                                  Status& status, bool bind) {
        status = Status::Ok();
        if (hasNul(sql)) {
            status = Status::SqlError("SQL error", "the statement text holds a NUL character");
            return std::make_unique<PgCursor>();
        }
        // The extended protocol runs exactly one statement per call.
        const std::string text = bind ? dollarPlaceholders(sql) : std::string{sql};
        std::vector<const char*> values;
        for (const std::string& p : params) values.push_back(p.c_str());
        PgResult r{PQexecParams(conn_.get(), text.c_str(), static_cast<int>(values.size()), nullptr,
                                values.data(), nullptr, nullptr, 0)};
        if (!resultOk(r.get())) {
            status = resultError(conn_.get(), r.get(), "");
            return std::make_unique<PgCursor>();
        }
        return std::make_unique<PgCursor>(std::move(r));
    }

    PgConnection conn_;
    std::map<const RecordLayout*, std::string> reads_, inserts_;
};

}  // namespace

Result<std::unique_ptr<Database>> openPostgres(const std::string& url) {
    PGconn* raw = PQconnectdb(url.c_str());
    if (!raw || PQstatus(raw) != CONNECTION_OK) {
        std::string message = raw ? trimmed(PQerrorMessage(raw)) : "out of memory";
        PQfinish(raw);
        return Status::Unavailable("cannot connect to PostgreSQL at " + redacted(url) + ": " +
                                   message);
    }
    auto db = std::make_unique<PgDatabase>(raw);
    if (Status s = db->configure(); !s.ok()) {
        return Status::Unavailable("cannot use PostgreSQL at " + redacted(url) + ": " +
                                   s.toString());
    }
    return std::unique_ptr<Database>{std::move(db)};
}

}  // namespace kolva::host::detail
