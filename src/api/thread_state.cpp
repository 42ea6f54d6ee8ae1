/*
 * Keeps what the library knows about the calling thread (its database, face and last error) and
 * turns a Status into the C interface's codes. Each thread gets its own state on first use, so
 * calls on different threads do not see each other's error or database. The open path checks the
 * schema before the state takes ownership and the thread's host gets a plain pointer to the same
 * database; closing clears that pointer before the database goes. Results pass through succeed and
 * fail, which keep the error text in step with the returned code.
 */
#include "api/thread_state.h"

#include <string>

#include "api/host_state.h"
#include "host/text.h"

#ifndef KOLVA_VERSION_TEXT
#error "KOLVA_VERSION_TEXT must be defined by the build"
#endif

namespace kolva::api {

ApiThread::ApiThread() {
    // The thread's host objects, which this one refers to when it goes, are made first so that
    // they go after it.
    (void)host::threadHost();
}

// Runs when the thread ends. The face goes first, while the database is still open.
ApiThread::~ApiThread() {
    face = {};
    closeDatabase();
}

void ApiThread::closeDatabase() {
    host::ThreadHost& host = host::threadHost();
    // The host's pointer is cleared only when it points at this database; one set from elsewhere
    // stays. It has to happen before the reset, or the host would keep a dangling pointer.
    if (db && host.db == db.get()) host.db = nullptr;
    db.reset();
}

// Takes over the face and drops the previous one, so references to the old face end here.
void ApiThread::install(Face chosen) {
    face = std::move(chosen);
    // A face without a dialog of its own takes the print setup the host made.
    if (!face.deviceDialog) {
        face.deviceDialog = [](host::ProcessGlobals& glo, report::PrinterSettings&) {
            acceptPrintSetup(glo);
        };
    }
}

ApiThread& thread() {
    thread_local ApiThread state;
    return state;
}

int succeed() {
    thread().error.clear();
    return KOLVA_OK;
}

int fail(int code, std::string message) {
    thread().error = std::move(message);
    return code;
}

// No default case, so a compiler can warn when a new StatusCode is not mapped; the return after
// the switch catches a value outside the enum.
int codeOf(const Status& s) {
    switch (s.code()) {
        case StatusCode::kOk:
            return KOLVA_OK;
        case StatusCode::kNotFound:
            return KOLVA_NOT_FOUND;
        case StatusCode::kInvalidData:
            return KOLVA_E_INVALID_DATA;
        case StatusCode::kSqlError:
            return KOLVA_E_SQL;
        case StatusCode::kUnavailable:
            return KOLVA_E_UNAVAILABLE;
        case StatusCode::kUsage:
            return KOLVA_E_ARGUMENT;
        case StatusCode::kIoError:
        case StatusCode::kPrintFailed:
        case StatusCode::kEndRequested:
            return KOLVA_E_IO;
    }
    return KOLVA_E_IO;
}

int fromStatus(const Status& s) { return s.ok() ? succeed() : fail(codeOf(s), s.toString()); }

int notInCallback(const char* function) {
    if (thread().callbackDepth > 0) {
        return fail(KOLVA_E_STATE, std::string(function) + " cannot be called from a callback");
    }
    return KOLVA_OK;
}

// Up to 200 bytes are shown whole. A longer value is cut with a limit of 100 and its full length
// added: 250 bytes end in ..." (250 bytes).
std::string shownValue(std::string_view value) {
    constexpr std::size_t kShown = 200;
    const bool cut = value.size() > kShown;
    const std::string_view part = cut ? host::utf8CutBytes(value, kShown / 2) : value;
    // Bytes that are not UTF-8 are shown as \xNN, so that the error itself is valid UTF-8.
    std::string out = "\"";
    for (std::size_t pos = 0; pos < part.size();) {
        const host::Utf8Char c = host::decodeUtf8(part, pos);
        if (c.valid) {
            out.append(part.substr(pos, c.length));
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            // The high and low four bits each pick a digit: 0xC3 gives C and 3, shown as \xC3.
            const auto b = static_cast<unsigned char>(part[pos]);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
        // A bad byte advances by one, so the loop always moves on and a valid character right
        // after it is still found.
        pos += c.valid ? c.length : 1;
    }
    out += cut ? "...\"" : "\"";
    if (cut) out += " (" + std::to_string(value.size()) + " bytes)";
    return out;
}

void acceptPrintSetup(host::ProcessGlobals& glo) {
    if (host::isBlank(glo.proceso)) glo.proceso = "KOLVA";
}

Status openThreadDatabase(std::string_view url) {
    ApiThread& t = thread();
    if (t.db) {
        return Status::Unavailable(
            "a database is already open on this thread; close it before opening another");
    }
    const std::string value = url.empty() ? host::defaultDatabaseUrl() : std::string(url);
    Result<std::unique_ptr<host::Database>> db = host::openDatabase(value, false);
    if (!db.ok()) return db.status();
    if (Status s = db.value()->checkSchema(); !s.ok()) {
        // A missing table makes the database unusable for the module, not a record not found.
        if (s.isNotFound()) return Status::Unavailable(s.message());
        return s;
    }
    // Until this line the database belongs to the local result, so a failed schema check closes it
    // on return and leaves the thread as it was.
    t.db = std::move(db.value());
    host::threadHost().db = t.db.get();
    return Status::Ok();
}

void closeThreadDatabase() { thread().closeDatabase(); }

}  // namespace kolva::api

using kolva::api::fail;
using kolva::api::guarded;
using kolva::api::succeed;
using kolva::api::thread;

extern "C" {

const char* kolva_version(void) { return KOLVA_VERSION_TEXT; }

// The pointer leads into the thread's own string and holds until a later call on this thread
// changes the error; a host that needs it longer copies it. Reading does not clear it.
const char* kolva_last_error(void) {
    try {
        return thread().error.c_str();
    } catch (...) {
        return "unexpected failure";
    }
}

int kolva_open(const char* url) {
    return guarded([&] {
        if (int c = kolva::api::notInCallback("kolva_open"); c != KOLVA_OK) return c;
        kolva::api::ApiThread& t = thread();
        // openThreadDatabase refuses a second database too, but as Unavailable; checked here, the
        // C caller gets KOLVA_E_STATE.
        if (t.db) {
            return fail(KOLVA_E_STATE,
                        "a database is already open on this thread; call kolva_close first");
        }
        const std::string_view text = url ? url : "";
        if (const std::size_t bad = kolva::host::firstInvalidUtf8(text); bad < text.size()) {
            return fail(KOLVA_E_INVALID_DATA,
                        "kolva_open: the database " + kolva::api::shownValue(text) +
                            " is not valid UTF-8 (byte " + std::to_string(bad + 1) + ")");
        }
        return kolva::api::fromStatus(kolva::api::openThreadDatabase(text));
    });
}

// Closing with no database open also succeeds.
int kolva_close(void) {
    return guarded([&] {
        if (int c = kolva::api::notInCallback("kolva_close"); c != KOLVA_OK) return c;
        kolva::api::closeThreadDatabase();
        return succeed();
    });
}

}  // extern "C"
