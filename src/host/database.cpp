/*
 * Builds the SQL text shared by both engines, opens the right one for a --db value, and supplies
 * the engine-neutral part of a database connection. openDatabase picks the backend by prefix and
 * passes any failure through withoutSecrets, which finds the password spans in the URL and blanks
 * them in the message. SqlDatabase works through four engine hooks (readByKey, exec, scansTable,
 * dataVersion) and pairs result columns with record fields by position, so layout order has to
 * match throughout. executeKept records the fetches of a statement on its first full read and
 * replays them while dataVersion() gives the same text.
 */
#include "host/database.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

#include "host/backends.h"
#include "host/layouts.h"
#include "host/row_fill.h"

namespace kolva::host {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix compares unequal and
    // is never read past its end.
    return text.substr(0, prefix.size()) == prefix;
}

std::string columnType(const Field& f, bool postgres) {
    switch (f.type) {
        case FieldType::kText:
            return "VARCHAR(" + std::to_string(f.capacity()) + ")";
        case FieldType::kDate:
            return "DATE";
        case FieldType::kReal:
            // REAL in PostgreSQL has only 4 bytes and would round a double, while REAL in SQLite
            // already holds 8.
            return postgres ? "DOUBLE PRECISION" : "REAL";
        case FieldType::kLong:
            return "INTEGER";
    }
    // Reached only by a value that is none of the cases, as each of them returns.
    return {};
}

std::string placeholder(bool dollar, std::size_t n) {
    // PostgreSQL numbers its parameters from 1, so callers pass 1 for the first. With `?` the
    // number is ignored and position alone counts.
    return dollar ? "$" + std::to_string(n) : "?";
}

// The same kind of error with other texts.
Status rewordStatus(const Status& s, std::string message, std::string driver) {
    switch (s.code()) {
        case StatusCode::kOk:
            return s;
        case StatusCode::kNotFound:
            return Status::NotFound(std::move(message));
        case StatusCode::kInvalidData:
            return Status::InvalidData(std::move(message));
        case StatusCode::kSqlError:
            // Only an SqlError is rebuilt with the driver's text; for the other kinds `driver` is
            // dropped.
            return Status::SqlError(std::move(message), std::move(driver));
        case StatusCode::kUnavailable:
            return Status::Unavailable(std::move(message));
        case StatusCode::kIoError:
            return Status::IoError(std::move(message));
        case StatusCode::kPrintFailed:
            return Status::PrintFailed(std::move(message));
        case StatusCode::kUsage:
            return Status::Usage(std::move(message));
        case StatusCode::kEndRequested:
            return Status::EndRequested(std::move(message));
    }
    return s;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Not 0, which is a digit's own value; callers test for >= 0.
    return -1;
}

// %XX escapes decoded where they are well formed; the rest kept as it stands.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" becomes "A", while "%4" at the end and "%zz"
        // stay as they are.
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
            hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast. The length stays the same, so positions found in the result also fit the original
    // text.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The parts of a --db value that hold a password, however it is spelt:
//   `password` is the span of text from the first ':' of the user part up to the last '@' of
//   the server part (a password may hold '@', '/', ':' or '?', which the URI parser then splits
//   elsewhere); an empty span when there is none;
//   `params` the spans of the values of query parameters (or keyword=value words) whose name,
//   percent escapes decoded and in any case, holds "pass".
struct SecretSpans {
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // begin, end
};

// Handles two spellings: with "://" the value is read as a URI (user part, then query parameters),
// otherwise as keyword=value words. The spans are offsets into `url`, so they hold only as long as
// that text is unchanged.
SecretSpans secretSpans(std::string_view url) {
    SecretSpans out;
    const std::size_t scheme = url.find("://");
    std::size_t query = std::string_view::npos;
    if (scheme != std::string_view::npos) {
        const std::size_t rest = scheme + 3;
        const std::size_t firstAt = url.find('@', rest);
        std::size_t lastAt = std::string_view::npos;
        if (firstAt != std::string_view::npos) {
            // The query is looked for behind the first '@', so that a '?' inside a password such
            // as "u:a?b@h" does not count as its start.
            query = url.find('?', firstAt);
            lastAt = url.rfind('@', query == std::string_view::npos ? url.size() : query);
            const std::size_t colon = url.find(':', rest);
            if (colon < lastAt) out.spans.emplace_back(colon + 1, lastAt);
        } else {
            query = url.find('?', rest);
        }
    }
    if (scheme != std::string_view::npos) {
        // Query parameters, split at '&'.
        std::size_t p = query == std::string_view::npos ? url.size() : query + 1;
        // Each word runs from p to the next '&' or the end. Without a query p starts at the end
        // and the loop does nothing.
        while (p < url.size()) {
            std::size_t end = url.find('&', p);
            if (end == std::string_view::npos) end = url.size();
            const std::string_view word = url.substr(p, end - p);
            const std::size_t eq = word.find('=');
            // An empty value ("password=") gives no span. The name is decoded before the test, so
            // "p%61ssword" is found as well.
            if (eq != std::string_view::npos && eq + 1 < word.size() &&
                lowered(percentDecoded(word.substr(0, eq))).find("pass") != std::string::npos) {
                out.spans.emplace_back(p + eq + 1, end);
            }
            p = end + 1;
        }
        return out;
    }
    // keyword = value words, spaces allowed around '=', a value maybe quoted with backslash
    // escapes.
    const std::string lower = lowered(url);
    // Any word that contains "pass" counts, "sslpassword" too. The search goes on one character
    // further each time, including after a match with no '=' behind it.
    for (std::size_t k = lower.find("pass"); k != std::string::npos;
         k = lower.find("pass", k + 1)) {
        // When no delimiter follows, q is npos, which is beyond the size: the skipping loop ends
        // at once and the next test moves on to the following match.
        std::size_t q = url.find_first_of(" \t\n=", k);
        while (q < url.size() && (url[q] == ' ' || url[q] == '\t')) ++q;
        if (q >= url.size() || url[q] != '=') continue;
        ++q;
        while (q < url.size() && (url[q] == ' ' || url[q] == '\t')) ++q;
        std::size_t end = q;
        if (q < url.size() && url[q] == '\'') {
            // A backslash steps over the character after it, so in 'it\'s' the inner quote does
            // not end the value.
            for (end = q + 1; end < url.size() && url[end] != '\'';
                 end += url[end] == '\\' ? 2 : 1) {
            }
            // Takes the closing quote into the span. An unclosed value, or a backslash as the last
            // character, would put the end past the text, so it is cut back to the size.
            end = std::min(url.size(), end + 1);
        } else {
            end = url.find_first_of(" \t\n", q);
            if (end == std::string_view::npos) end = url.size();
        }
        if (q < end) out.spans.emplace_back(q, end);
    }
    return out;
}

// Every text a message may quote of the passwords in `url`: each span as given and decoded, and
// the pieces the URI parser may cut it into.
std::vector<std::string> secretTexts(std::string_view url) {
    std::vector<std::string> out;
    auto add = [&](std::string_view t) {
        if (t.empty()) return;
        out.emplace_back(t);
        out.push_back(percentDecoded(t));
    };
    // A span "ab@cd" yields "ab@cd", "ab" and "cd", each with its decoded form, because a parser
    // that splits at the wrong '@' may quote just one part in its message.
    for (const auto& [b, e] : secretSpans(url).spans) {
        const std::string_view span = url.substr(b, e - b);
        add(span);
        std::size_t start = 0;
        // i goes one past the last character so that the final piece is added too; the size test
        // stands first so that span[i] is not read there.
        for (std::size_t i = 0; i <= span.size(); ++i) {
            if (i == span.size() ||
                std::string_view{"@/:?,=#&'"}.find(span[i]) != std::string_view::npos) {
                add(span.substr(start, i - start));
                start = i + 1;
            }
        }
    }
    // Longest first: if "ab" were blanked before "ab@cd", the whole password would no longer be
    // found and "cd" could stay readable.
    std::sort(out.begin(), out.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    // An empty text is found at every position, so the loop would insert without end.
    if (what.empty()) return;
    // The search resumes behind the inserted text, so a replacement that contains `what` is not
    // replaced again.
    for (std::size_t p = text.find(what); p != std::string::npos;
         p = text.find(what, p + with.size())) {
        text.replace(p, what.size(), with);
    }
}

}  // namespace

std::string displayUrl(std::string_view url) {
    std::string out{url};
    std::vector<std::pair<std::size_t, std::size_t>> spans = secretSpans(url).spans;
    std::sort(spans.begin(), spans.end());
    // Going from the last span to the first, a replacement shifts only the text behind it, and the
    // start of an earlier span still fits.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        out.replace(it->first, it->second - it->first, "***");
    }
    return out;
}

std::string withoutSecrets(std::string_view text, std::string_view url) {
    std::string out{text};
    // The whole URL goes first, while it still matches as given. This way a quoted URL keeps its
    // user, server and database name and loses just the password.
    if (!url.empty()) replaceAll(out, url, displayUrl(url));
    const std::vector<std::string> secrets = secretTexts(url);
    // Long pieces anywhere; short ones only where the message quotes what it was given.
    for (const std::string& s : secrets) {
        // A secret of one or two characters would also match inside ordinary words and make the
        // message unreadable.
        if (s.size() >= 3) replaceAll(out, s, "***");
    }
    // Walks the quoted parts pair by pair; a quote without a partner ends the search.
    for (std::size_t open = out.find('"'); open != std::string::npos;) {
        const std::size_t close = out.find('"', open + 1);
        if (close == std::string::npos) break;
        std::string quoted = out.substr(open + 1, close - open - 1);
        for (const std::string& s : secrets) {
            // A one-character secret is blanked only when it is the entire quoted text; from two
            // characters on it is also blanked inside a longer one.
            if (quoted == s) quoted = "***";
            if (s.size() >= 2) replaceAll(quoted, s, "***");
        }
        out.replace(open + 1, close - open - 1, quoted);
        // Uses the new length of the quoted part: open + 1 + its size is the closing quote, and
        // the search starts right after that.
        open = out.find('"', open + quoted.size() + 2);
    }
    return out;
}

namespace {}  // namespace

// The answer of a backend that does not override query with bound parameters. It still returns a
// cursor, not null, so a caller that fetches before looking at `status` gets NotFound.
std::unique_ptr<Cursor> Database::query(std::string_view, std::span<const std::string>,
                                        Status& status) {
    status = Status::SqlError("SQL error", "this database cannot bind statement parameters");
    struct NoRows final : Cursor {
        Status fetch(Record&) override { return Status::NotFound("no rows"); }
    };
    return std::make_unique<NoRows>();
}

Result<std::unique_ptr<Database>> openDatabase(std::string_view url, bool create) {
    // The choice sits in a lambda so that every failing return, whichever branch it comes from,
    // reaches the rewording below.
    Result<std::unique_ptr<Database>> db = [&]() -> Result<std::unique_ptr<Database>> {
        if (startsWith(url, "postgresql://") || startsWith(url, "postgres://")) {
            return detail::openPostgres(std::string{url});
        }
        std::string_view path = url;
        // "sqlite:data.db" and "data.db" name the same file; 7 is the length of the prefix.
        if (startsWith(path, "sqlite:")) path.remove_prefix(7);
        if (path.empty()) {
            return Status::Usage("empty database path in \"" + std::string{url} + "\"");
        }
        Result<std::unique_ptr<Database>> lite = detail::openSqlite(std::string{path}, create);
        // A PostgreSQL keyword string such as "host=h dbname=d" has no URI prefix and is tried as
        // a file name. The '=' only adds a hint once that has failed, since a real path may hold
        // one.
        if (!lite.ok() && path.find('=') != std::string_view::npos) {
            return Status::Unavailable(lite.status().message() +
                                       " (a PostgreSQL server is named by a postgresql:// URI)");
        }
        return lite;
    }();
    if (db.ok()) return db;
    // The messages of the engines quote what they were given, password and all.
    return rewordStatus(db.status(), withoutSecrets(db.status().message(), url),
                        withoutSecrets(db.status().driverMessage(), url));
}

std::string defaultDatabaseUrl() {
    const char* env = std::getenv("KOLVA_DB");
    // A variable that is set but empty counts as not set.
    return env && *env ? std::string{env} : std::string{"kolva.sqlite"};
}

std::string createTableSql(const RecordLayout& layout, std::string_view engine) {
    const bool postgres = engine == "PostgreSQL";
    // IF NOT EXISTS leaves an existing table alone, even one with other columns; missingColumns is
    // what tells of those.
    std::string sql = "CREATE TABLE IF NOT EXISTS " + std::string{layout.file} + " (";
    bool first = true;
    for (const Field& f : layout.fields) {
        if (!first) sql += ", ";
        first = false;
        sql += std::string{f.name} + " " + columnType(f, postgres);
        // SQLite accepts NULL in most primary key columns unless NOT NULL is spelt out.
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

std::string createIndexSql(const SchemaIndex& index) {
    return "CREATE INDEX IF NOT EXISTS " + std::string{index.name} + " ON " +
           std::string{index.table} + " (" + std::string{index.columns} + ")";
}

namespace detail {

// Selects the fields in layout order, the order in which read() pairs a row with the record. The
// layout needs a key: without one the text would end after WHERE, and read() turns such a layout
// away before it asks for a row.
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
        // n is raised before use, so two keys give "k1 = $1 AND k2 = $2".
        sql += std::string{f->name} + " = " + placeholder(dollar, ++n);
    }
    return sql;
}

std::string insertSql(const RecordLayout& layout, bool dollar) {
    std::string columns, values;
    std::size_t n = 0;
    for (const Field& f : layout.fields) {
        // n counts the fields done so far: 0 means no comma yet, and the raised value numbers the
        // placeholder. Both lists grow in the same pass, so column i always meets value i.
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
        // These are the spellings PostgreSQL reads for values that have no digits.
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

Status missingColumns(const RecordLayout& layout, std::span<const std::string> columns) {
    for (const Field& f : layout.fields) {
        const bool present = std::any_of(columns.begin(), columns.end(), [&](const std::string& c) {
            // The sizes are compared first because std::equal gets no end for the second name and
            // would run past a shorter one. Case is ignored since PostgreSQL folds unquoted names
            // to lower case.
            return c.size() == f.name.size() &&
                   std::equal(c.begin(), c.end(), f.name.begin(), [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) ==
                              std::tolower(static_cast<unsigned char>(b));
                   });
        });
        if (!present) {
            return Status::InvalidData("column " + std::string{layout.file} + "." +
                                       std::string{f.name} +
                                       " is missing from the database: the statement reads it");
        }
    }
    return Status::Ok();
}

Status SqlDatabase::read(Record& record) {
    const RecordLayout& layout = record.layout();
    const std::vector<const Field*> keys = layout.keyFields();
    const std::string key = describeKey(record);
    // Checked before any statement is built, so a layout without a key costs no trip to the
    // engine.
    if (keys.empty()) {
        return Status::InvalidData(std::string{layout.file} + " has no key to read by");
    }
    bool found = false;
    std::vector<SqlValue> row;
    KOLVA_RETURN_IF_ERROR(readByKey(
        record, keys, "reading " + std::string{layout.file} + " (" + key + ")", found, row));
    if (!found) return Status::NotFound("no " + std::string{layout.file} + " record with " + key);
    // One entry per field in layout order, so that value i of the row goes to field i.
    std::vector<const Field*> mapping;
    for (const Field& f : layout.fields) mapping.push_back(&f);
    return fillMapped(record, mapping, row, key);
}

// Tables come first because an index needs its table. No transaction is opened here, and as both
// texts say IF NOT EXISTS the call can be repeated after a failure.
Status SqlDatabase::createSchema() {
    for (const RecordLayout* layout : kSchemaTables) {
        KOLVA_RETURN_IF_ERROR(
            exec(createTableSql(*layout, engine()), "creating table " + std::string{layout->file}));
    }
    for (const SchemaIndex& index : kSchemaIndexes) {
        KOLVA_RETURN_IF_ERROR(
            exec(createIndexSql(index), "creating index " + std::string{index.name}));
    }
    return Status::Ok();
}

// The rows of one statement as the engine's cursor gave them: each fetch's status and the bytes
// it left in the record. Complete once the cursor reported its end.
struct SqlDatabase::KeptStatement {
    // The layout of the first record fetched into. It is compared by address, and the kept bytes
    // only make sense in a record of that same layout.
    const RecordLayout* layout = nullptr;
    std::vector<std::pair<Status, std::vector<std::uint8_t>>> fetches;
    // Until this is set executeKept does not replay the copy, so a reader that stops halfway
    // leaves nothing that could pass for the full result.
    bool complete = false;
};

namespace {

// At most this many statements are kept: one per payroll type and class of a company, in practice.
constexpr std::size_t kKeptStatements = 32;

// Any other status, InvalidData for instance, belongs to a single row and reading goes on. Fetches
// of Ok, InvalidData, Ok, NotFound are thus kept as four entries and given again in that order.
bool endsCursor(const Status& s) { return s.isNotFound() || s.code() == StatusCode::kSqlError; }

// Passes the engine's rows on and keeps a copy of each, until the end or a fetch into a record
// of another layout (which the copy could not be given again into).
class KeepingCursor final : public Cursor {
  public:
    KeepingCursor(std::unique_ptr<Cursor> engine, std::shared_ptr<void> keep,
                  std::function<void(const Status&, const Record&)> add)
        : engine_(std::move(engine)), keep_(std::move(keep)), add_(std::move(add)) {}
    Status fetch(Record& record) override {
        Status s = engine_->fetch(record);
        if (add_) add_(s, record);
        // The end itself is recorded first, then recording stops. Fetches after the end would
        // otherwise add entries to a copy that other cursors may already be replaying.
        if (endsCursor(s)) add_ = nullptr;
        return s;
    }

  private:
    std::unique_ptr<Cursor> engine_;
    // Owns the KeptStatement that add_ reaches through a plain pointer, so the copy outlives its
    // removal from the map while this cursor is still reading.
    std::shared_ptr<void> keep_;
    std::function<void(const Status&, const Record&)> add_;
};

}  // namespace

// Asks for the version before the statement runs. If a change is committed in between, the rows
// are stored under the older text and the next call throws them away; the other order could keep
// stale rows as current.
std::unique_ptr<Cursor> SqlDatabase::executeKept(std::string_view sql, Status& status) {
    const std::optional<std::string> version = dataVersion();
    if (!version) return execute(sql, status);
    // Also true on the first call, when no version is stored yet. Cursors already handed out hold
    // their copies by shared_ptr and are not disturbed by the clearing.
    if (version != keptVersion_) {
        kept_.clear();
        keptVersion_ = version;
    }
    if (auto it = kept_.find(sql); it != kept_.end() && it->second->complete) {
        // Given again from the copy, fetch by fetch; a record of another layout asks the engine.
        class KeptCursor final : public Cursor {
          public:
            // Keeps a reference to the database for a possible later execute, so the cursor must
            // not outlive it.
            KeptCursor(SqlDatabase& db, std::string sql, std::shared_ptr<KeptStatement> kept)
                : db_(db), sql_(std::move(sql)), kept_(std::move(kept)) {}
            Status fetch(Record& record) override {
                // Once the engine has been asked, all further fetches stay with it; kept and fresh
                // rows are never mixed in one cursor.
                if (engine_) return engine_->fetch(record);
                if (&record.layout() != kept_->layout && next_ == 0) {
                    Status sent;
                    engine_ = db_.execute(sql_, sent);
                    return engine_->fetch(record);
                }
                // The kept end status is the last entry, so this answers fetches made after the
                // end, with an emptied record.
                if (next_ >= kept_->fetches.size() || &record.layout() != kept_->layout) {
                    record.clear();
                    return Status::NotFound("no further row");
                }
                const auto& [s, bytes] = kept_->fetches[next_++];
                // The bytes fit because the record's layout was found to be the kept one just
                // above.
                std::copy(bytes.begin(), bytes.end(), record.bytes().begin());
                return s;
            }

          private:
            SqlDatabase& db_;
            std::string sql_;
            std::shared_ptr<KeptStatement> kept_;
            std::unique_ptr<Cursor> engine_;
            std::size_t next_ = 0;
        };
        status = Status::Ok();
        return std::make_unique<KeptCursor>(*this, std::string{sql}, it->second);
    }
    std::unique_ptr<Cursor> engine = execute(sql, status);
    // A statement that failed to start is not entered in the map, so the next call tries it again.
    if (!status.ok()) return engine;
    // At the limit the whole map is emptied, not just the oldest entry; the 33rd statement starts
    // a new one, and dropped statements are simply read again.
    if (kept_.size() >= kKeptStatements) kept_.clear();
    auto kept = std::make_shared<KeptStatement>();
    // Replaces an incomplete entry of the same text. A cursor still filling the old one goes on
    // with its own copy, which is no longer found here.
    kept_[std::string{sql}] = kept;
    KeptStatement* k = kept.get();
    return std::make_unique<KeepingCursor>(
        std::move(engine), kept, [k](const Status& s, const Record& record) {
            if (k->layout == nullptr) k->layout = &record.layout();
            if (k->layout != &record.layout()) return;  // not kept: stays incomplete
            const auto bytes = record.bytes();
            k->fetches.emplace_back(s, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            if (endsCursor(s)) k->complete = true;
        });
}

// Judges by the engine's plan for each index's own read statement, not by index names, so an
// equivalent index under another name counts as present. The result points into kSchemaIndexes; an
// empty one means that none is missing.
Result<std::vector<const SchemaIndex*>> SqlDatabase::missingIndexes() {
    std::vector<const SchemaIndex*> missing;
    for (const SchemaIndex& index : kSchemaIndexes) {
        Result<bool> scans = scansTable(std::string{index.read}, index.table);
        // One plan that cannot be had ends the check with its error, and the indexes found missing
        // so far are not reported.
        if (!scans.ok()) return scans.status();
        if (scans.value()) missing.push_back(&index);
    }
    return missing;
}

}  // namespace detail

}  // namespace kolva::host
