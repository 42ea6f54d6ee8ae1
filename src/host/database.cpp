#include "host/database.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "host/backends.h"
#include "host/layouts.h"
#include "host/row_fill.h"

namespace kolva::host {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string columnType(const Field& f, bool postgres) {
    switch (f.type) {
        case FieldType::kText:
            return "VARCHAR(" + std::to_string(f.capacity()) + ")";
        case FieldType::kDate:
            return "DATE";
        case FieldType::kReal:
            return postgres ? "DOUBLE PRECISION" : "REAL";
        case FieldType::kLong:
            return "INTEGER";
    }
    return {};
}

std::string placeholder(bool dollar, std::size_t n) {
    return dollar ? "$" + std::to_string(n) : "?";
}

}  // namespace

std::unique_ptr<Cursor> Database::query(std::string_view, std::span<const std::string>,
                                        Status& status) {
    status = Status::SqlError("SQL error", "this database cannot bind statement parameters");
    struct NoRows final : Cursor {
        Status fetch(Record&) override { return Status::NotFound("no rows"); }
    };
    return std::make_unique<NoRows>();
}

Result<std::unique_ptr<Database>> openDatabase(std::string_view url, bool create) {
    if (startsWith(url, "postgresql://") || startsWith(url, "postgres://")) {
        return detail::openPostgres(std::string{url});
    }
    std::string_view path = url;
    if (startsWith(path, "sqlite:")) path.remove_prefix(7);
    if (path.empty()) return Status::Usage("empty database path in \"" + std::string{url} + "\"");
    return detail::openSqlite(std::string{path}, create);
}

std::string defaultDatabaseUrl() {
    const char* env = std::getenv("KOLVA_DB");
    return env && *env ? std::string{env} : std::string{"kolva.sqlite"};
}

std::string createTableSql(const RecordLayout& layout, std::string_view engine) {
    const bool postgres = engine == "PostgreSQL";
    std::string sql = "CREATE TABLE IF NOT EXISTS " + std::string{layout.file} + " (";
    bool first = true;
    for (const Field& f : layout.fields) {
        if (!first) sql += ", ";
        first = false;
        sql += std::string{f.name} + " " + columnType(f, postgres);
        if (f.key) sql += " NOT NULL";
    }
    if (layout.hasKey()) {
        sql += ", PRIMARY KEY (";
        first = true;
        for (const Field* f : layout.keyFields()) {
            if (!first) sql += ", ";
            first = false;
            sql += f->name;
        }
        sql += ")";
    }
    sql += ")";
    return sql;
}

namespace detail {

std::string keyedSelectSql(const RecordLayout& layout, bool dollar) {
    std::string sql = "SELECT ";
    bool first = true;
    for (const Field& f : layout.fields) {
        if (!first) sql += ", ";
        first = false;
        sql += f.name;
    }
    sql += " FROM " + std::string{layout.file} + " WHERE ";
    std::size_t n = 0;
    for (const Field* f : layout.keyFields()) {
        if (n) sql += " AND ";
        sql += std::string{f->name} + " = " + placeholder(dollar, ++n);
    }
    return sql;
}

std::string insertSql(const RecordLayout& layout, bool dollar) {
    std::string columns, values;
    std::size_t n = 0;
    for (const Field& f : layout.fields) {
        if (n) columns += ", ", values += ", ";
        columns += f.name;
        values += placeholder(dollar, ++n);
    }
    return "INSERT INTO " + std::string{layout.file} + " (" + columns + ") VALUES (" + values + ")";
}

std::optional<std::string> parameterText(const Record& record, const Field& f) {
    if (f.type == FieldType::kDate && record.day(f) == 0) return std::nullopt;
    if (f.type == FieldType::kReal) {
        const double v = record.real(f);
        if (std::isnan(v)) return "NaN";
        if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    }
    return fieldText(record, f);
}

bool hasNul(std::string_view sql) { return sql.find('\0') != std::string_view::npos; }

Status missingTable(std::string_view file) {
    return Status::NotFound("table " + std::string{file} +
                            " is missing from the database (run kolva init)");
}

Status SqlDatabase::read(Record& record) {
    const RecordLayout& layout = record.layout();
    const std::vector<const Field*> keys = layout.keyFields();
    const std::string key = describeKey(record);
    if (keys.empty()) {
        return Status::InvalidData(std::string{layout.file} + " has no key to read by");
    }
    bool found = false;
    std::vector<SqlValue> row;
    KOLVA_RETURN_IF_ERROR(readByKey(
        record, keys, "reading " + std::string{layout.file} + " (" + key + ")", found, row));
    if (!found) return Status::NotFound("no " + std::string{layout.file} + " record with " + key);
    std::vector<const Field*> mapping;
    for (const Field& f : layout.fields) mapping.push_back(&f);
    return fillMapped(record, mapping, row, key);
}

Status SqlDatabase::createSchema() {
    for (const RecordLayout* layout : kSchemaTables) {
        KOLVA_RETURN_IF_ERROR(
            exec(createTableSql(*layout, engine()), "creating table " + std::string{layout->file}));
    }
    return Status::Ok();
}

}  // namespace detail

}  // namespace kolva::host
