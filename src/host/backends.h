// Inside the host layer: the two backends behind openDatabase, and SQL texts they share.
#pragma once

#include <memory>
#include <string>
#include <string_view>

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

// True when the statement text holds a NUL byte, which would cut it short on the way in.
bool hasNul(std::string_view sql);

}  // namespace kolva::host::detail
