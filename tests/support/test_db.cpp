/*
 * Builds and tears down the throwaway databases the tests run on, and turns rows written as text
 * into typed records. EngineTest::SetUp asks TestDatabase::create for a database and keeps it
 * until TearDown; the destructor undoes whatever create got done, even when create stopped
 * halfway. The path or schema name stored in the object tells the destructor what to clean up.
 * Fixture rows go through makeRecord, which picks a parser by the layout's field type, before
 * insert hands them to the database.
 */
#include "support/test_db.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace kolva::test {

namespace {

// Tells apart calls (counter), processes (pid) and runs that reuse a pid (salt, drawn once per
// process). With pid 4127 and salt 1234567 the third call gives "4127_34567_2". Digits and
// underscores alone let the result go unquoted into SQL and unescaped into a URI.
std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    return std::to_string(getpid()) + "_" + std::to_string(salt % 100000) + "_" +
           std::to_string(counter++);
}

// The URI with `options=-c search_path=<schema>` added, so other processes land in the schema.
std::string withSearchPath(const std::string& url, const std::string& schema) {
    // A URI that already has a query gets "&", since a second "?" would not start a new parameter.
    // The %20 and %3D below are the escaped space and equals sign.
    const char sep = url.find('?') == std::string::npos ? '?' : '&';
    return url + sep + "options=-c%20search_path%3D" + schema;
}

template <class T>
bool parseWhole(std::string_view text, T& value) {
    // Both checks are needed: "12abc" parses without error but stops before the end, while "" and,
    // for 32 bits, "3000000000" report an error.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc{} && r.ptr == text.data() + text.size();
}

}  // namespace

std::vector<Engine> engines() { return {Engine::kSqlite, Engine::kPostgres}; }

// googletest accepts only letters, digits and underscores in these names.
std::string engineName(const testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::kSqlite ? "SQLite" : "PostgreSQL";
}

// googletest finds this by argument-dependent lookup and uses it to print the parameter in
// messages.
void PrintTo(Engine engine, std::ostream* os) {
    *os << (engine == Engine::kSqlite ? "SQLite" : "PostgreSQL");
}

Result<std::unique_ptr<TestDatabase>> TestDatabase::create(Engine engine) {
    std::unique_ptr<TestDatabase> t{new TestDatabase};
    t->engine_ = engine;
    if (engine == Engine::kSqlite) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kolva-test-XXXXXX.sqlite").string();
        // mkstemps creates the file and writes the chosen name over the X's in place; 7 is the
        // length of ".sqlite", the part after them.
        const int fd = mkstemps(pattern.data(), 7);
        if (fd < 0) return Status::IoError("cannot create a temporary file like " + pattern);
        close(fd);
        t->path_ = pattern;
        t->url_ = "sqlite:" + pattern;
    } else {
        const char* base = std::getenv("KOLVA_TEST_PG_URL");
        if (!base || !*base) {
            return Status::Unavailable(
                "KOLVA_TEST_PG_URL is not set (run under scripts/with-services.sh)");
        }
        Result<std::unique_ptr<host::Database>> admin = host::openDatabase(base);
        if (!admin.ok()) return admin.status();
        // Stored before the schema exists, so that any later early return still makes the
        // destructor drop it.
        t->schema_ = "kolva_t_" + uniqueSuffix();
        KOLVA_RETURN_IF_ERROR(exec(*admin.value(), "CREATE SCHEMA " + t->schema_));
        t->url_ = withSearchPath(base, t->schema_);
    }
    Result<std::unique_ptr<host::Database>> db = host::openDatabase(t->url_);
    if (!db.ok()) return db.status();
    t->db_ = std::move(db.value());
    KOLVA_RETURN_IF_ERROR(t->db_->createSchema());
    return t;
}

TestDatabase::~TestDatabase() {
    // The connection goes first, so that it holds neither the files nor locks on the schema while
    // they are removed.
    db_.reset();
    if (!path_.empty()) {
        std::error_code ignored;
        // The empty suffix is the database file itself, the others are SQLite's side files. Those
        // that don't exist are no error, and the error_code overload keeps the destructor from
        // throwing.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            std::filesystem::remove(path_ + suffix, ignored);
        }
    }
    if (!schema_.empty()) {
        if (const char* base = std::getenv("KOLVA_TEST_PG_URL")) {
            Result<std::unique_ptr<host::Database>> admin = host::openDatabase(base);
            if (admin.ok()) (void)exec(*admin.value(), "DROP SCHEMA " + schema_ + " CASCADE");
        }
    }
}

void EngineTest::SetUp() {
    Result<std::unique_ptr<TestDatabase>> created = TestDatabase::create(GetParam());
    if (!created.ok()) {
        // Only an unset variable skips. With it set, a server that cannot be reached fails the
        // test, so a broken setup does not pass for a skip.
        if (created.status().code() == StatusCode::kUnavailable &&
            GetParam() == Engine::kPostgres && !std::getenv("KOLVA_TEST_PG_URL")) {
            GTEST_SKIP() << created.status().toString();
        }
        FAIL() << "cannot set up the test database: " << created.status().toString();
    }
    database_ = std::move(created.value());
}

Result<host::Record> makeRecord(const host::RecordLayout& layout,
                                std::initializer_list<Column> columns) {
    host::Record record(layout);
    for (const auto& [name, value] : columns) {
        const host::Field* f = layout.find(name);
        const std::string where = std::string{layout.file} + "." + std::string{name};
        if (!f) return Status::InvalidData(where + ": no such column in the layout");
        switch (f->type) {
            case host::FieldType::kText:
                KOLVA_RETURN_IF_ERROR(record.setText(*f, value));
                break;
            case host::FieldType::kDate: {
                const std::optional<host::DayNumber> day = host::dayFromIso(value);
                if (!day)
                    return Status::InvalidData(where + ": \"" + std::string{value} +
                                               "\" is not a real date");
                record.setDay(*f, *day);
                break;
            }
            case host::FieldType::kReal: {
                double v = 0;
                if (!parseWhole(value, v))
                    return Status::InvalidData(where + ": \"" + std::string{value} +
                                               "\" is not a number");
                record.setReal(*f, v);
                break;
            }
            case host::FieldType::kLong: {
                std::int32_t v = 0;
                if (!parseWhole(value, v))
                    return Status::InvalidData(where + ": \"" + std::string{value} +
                                               "\" is not a 32-bit integer");
                record.setLong(*f, v);
                break;
            }
        }
    }
    return record;
}

Status insert(host::Database& db, const host::RecordLayout& layout,
              std::initializer_list<Column> columns) {
    Result<host::Record> record = makeRecord(layout, columns);
    if (!record.ok()) return record.status();
    return db.insert(record.value());
}

Status exec(host::Database& db, std::string_view sql) {
    Status status;
    // The status is filled in by reference; rows, if there are any, are dropped unread with the
    // cursor.
    std::unique_ptr<host::Cursor> cursor = db.execute(sql, status);
    return status;
}

}  // namespace kolva::test
