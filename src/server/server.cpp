/*
 * Serves loan lists, schedules, PDF statements and self-service pages over HTTP or HTTPS, from the
 * listening sockets down to the answers. A Listener accepts a socket and makes a Session, which
 * reads one request at a time and hands it to Service::dispatch; that finds the route, checks
 * credentials and calls a handler. Handlers that need the database queue a job with onWorker, and
 * the answer returns to the connection's strand, where it is counted, logged and written. Service
 * is shared by the network threads and the workers. runServer must validate options, set the time
 * zone and build the pool before it listens, and on shutdown it waits for connections to end
 * before it stops the workers.
 */
#include "server/server.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>

#include "procedure/as_of.h"
#include "server/metrics.h"
#include "server/self_service_page.h"
#include "server/statement_worker.h"
#include "server/target.h"

namespace kolva::server {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using json = nlohmann::json;
using Response = http::response<http::string_body>;
using Request = http::request<http::string_body>;

// The 413 texts in Session::onRead spell these limits out as 16 KiB and 4 KiB, and Session's
// buffer is sized from them, so a change here has to be carried there too. The handlers read their
// input from the target and the headers, not from a body.
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyLimit = 4 * 1024;
constexpr std::size_t kDefaultPageSize = 100;
constexpr std::size_t kMaxPageSize = 1000;

// ---------------------------------------------------------------------------------------------
// Answers

std::string isoTime(Clock::time_point t, bool millis) {
    // Whole seconds come from the calendar conversion and the milliseconds are appended
    // separately, since strftime knows no fractions: with `millis` the result looks like
    // 2026-01-02T03:04:05.007Z. The longest such text takes 23 characters before the Z, well
    // within the buffer.
    const std::time_t secs = Clock::to_time_t(t);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[40];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    if (millis) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() %
            1000;
        n += static_cast<std::size_t>(
            std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms)));
    }
    return std::string(buf, n) + "Z";
}

// A status missing from this list gets the title of a 500, so a new status used with problem()
// needs a case here as well.
std::string_view titleOf(unsigned status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Content Too Large";
        case 422:
            return "Unprocessable Content";
        case 503:
            return "Service Unavailable";
        default:
            return "Internal Server Error";
    }
}

// An application/problem+json answer (RFC 9457).
Response problem(unsigned status, std::string_view detail, unsigned version) {
    Response res{static_cast<http::status>(status), version};
    json body = {{"type", "about:blank"},
                 {"title", titleOf(status)},
                 {"status", status},
                 {"detail", detail}};
    res.set(http::field::content_type, "application/problem+json");
    res.set(http::field::cache_control, "no-store");
    // The default handler of dump() throws on text that is not UTF-8. `detail` can quote the
    // request, so bad bytes are replaced instead of turning an error answer into an exception.
    res.body() = body.dump(-1, ' ', false, json::error_handler_t::replace);
    // A client that gets a 401 is told which scheme to use, and one that gets a 503 is told to
    // wait a second. troublePage copies the second header to its HTML answer.
    if (status == 401) res.set(http::field::www_authenticate, "Bearer");
    if (status == 503) res.set(http::field::retry_after, "1");
    res.prepare_payload();
    return res;
}

// Loan data may be kept by the client's own cache but not by a shared one, and has to be
// revalidated before reuse. `body` must already be serialized JSON; it is sent unchecked.
Response jsonAnswer(std::string body, unsigned version) {
    Response res{http::status::ok, version};
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "private, no-cache");
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

// Gives 64 lowercase digits for the 32 bytes of the digest. Each byte is split into its high and
// low half: 0xAF gives index 10, "a", then index 15, "f".
std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// Whether an If-None-Match header names `etag` (a list of entity tags, weak ones compared weakly,
// or "*").
bool matchesEtag(std::string_view header, std::string_view etag) {
    // Cuts one element off at each comma, so the loop ends once the header is used up. `etag` must
    // come with its quotes: for `W/"ab", "cd"` the first round compares `"ab"` and the second
    // `"cd"`. Splitting at commas is enough because a tag made of hex digits contains none.
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        std::string_view tag = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
        while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == "*" || tag == etag) return true;
    }
    return false;
}

// The tag is a digest of the finished bytes, so the PDF has to be built before a 304 can be
// decided; a match saves the transfer, not the work. `fileName` goes into a quoted header value as
// it stands, so it must hold no quote or line break, which pdfFileName ensures.
Response pdfAnswer(const std::string& bytes, const Request& req, std::string_view fileName) {
    const std::string etag = "\"" + sha256Hex(bytes) + "\"";
    const auto inm = req.find(http::field::if_none_match);
    if (inm != req.end() && matchesEtag(inm->value(), etag)) {
        Response res{http::status::not_modified, req.version()};
        res.set(http::field::etag, etag);
        res.set(http::field::cache_control, "private, no-cache");
        return res;
    }
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/pdf");
    res.set(http::field::etag, etag);
    res.set(http::field::cache_control, "private, no-cache");
    res.set(http::field::content_disposition, "inline; filename=\"" + std::string(fileName) + "\"");
    res.body() = bytes;
    res.prepare_payload();
    return res;
}

// A statement's file name for the download: the characters of a batch file name.
std::string pdfFileName(std::string_view employee, std::string_view loan) {
    std::string name = std::string(employee) + "_" + std::string(loan);
    // Works on bytes, not characters: a letter that takes two bytes in UTF-8 becomes two
    // underscores. Slashes, quotes and spaces in a key are replaced the same way.
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) c = '_';
    }
    return name + ".pdf";
}

// ---------------------------------------------------------------------------------------------
// The cursor of the loan list: the key of the last loan of a page, as base64url of a JSON pair.

std::string base64url(std::string_view bytes) {
    // Three input bytes give four characters, with a started group rounded up, and the extra byte
    // is for the terminating NUL that EVP_EncodeBlock writes. One byte "a" gives "YQ==", which
    // leaves here as "YQ" once the padding is dropped.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

// The reverse of base64url. The standard alphabet's own "+", "/" and "=" are refused, so that a
// text is accepted only in the form base64url writes.
std::optional<std::string> unbase64url(std::string_view text) {
    std::string in(text);
    for (char& c : in) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (c == '+' || c == '/' || c == '=')
            return std::nullopt;
    }
    // Base64 groups of 2, 3 or 4 characters carry 1, 2 or 3 bytes; a single leftover character
    // holds too few bits for a byte, so no encoder produces that length.
    if (in.size() % 4 == 1) return std::nullopt;
    std::size_t pad = 0;
    while (in.size() % 4 != 0) {
        in += '=';
        ++pad;
    }
    std::string out(in.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(in.data()),
                                  static_cast<int>(in.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as decoded zero bytes, so they are taken off here: "YQ"
    // is padded to "YQ==", decodes to 3 bytes, and 3 - 2 leaves the one real byte.
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// A JSON array keeps the two keys apart whatever characters they contain, which a plain separator
// would not.
std::string encodeCursor(const std::string& employee, const std::string& loan) {
    return base64url(
        json::array({employee, loan}).dump(-1, ' ', false, json::error_handler_t::replace));
}

// Leaves `employee` and `loan` untouched when it returns false. The shape is checked in full
// before anything is read, because the text comes from the client.
bool decodeCursor(std::string_view text, std::string& employee, std::string& loan) {
    std::optional<std::string> raw = unbase64url(text);
    if (!raw) return false;
    // With exceptions turned off, bad JSON yields a discarded value. That is not an array, so the
    // check below refuses it along with JSON of the wrong shape.
    json pair = json::parse(*raw, nullptr, false);
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return false;
    }
    employee = pair[0].get<std::string>();
    loan = pair[1].get<std::string>();
    return true;
}

// ---------------------------------------------------------------------------------------------
// The service: routes, workers, state of the process.

class Service;

// One request on its way through a route. `reply` may be called from any thread, once.
struct Exchange {
    // Owned here for the whole exchange: handlers look up headers in it from a worker, long after
    // the connection has handed it over.
    Request req;
    Target target;
    std::vector<std::string> params;  // the {x} segments of the route, in order
    // Filled by dispatch for credential routes and by linkCallerOf for link routes. On open routes
    // it stays at its default, and the log line then takes its name from that.
    Caller caller;
    // Appears in the log line and in the detail of a 500, so the two can be matched.
    std::string id;
    std::function<void(Response)> reply;
    // Replies with what `make` gives, made on the connection's network thread: a worker hands
    // over what it built and goes on to the next statement while its answer is written out.
    std::function<void(std::function<Response()>)> replyLater;
};

// What a worker job gives when the answer's body is made on the network thread.
struct Later {
    // Called once. It runs after the worker has moved on, so it must own all it needs and must not
    // refer to the Worker.
    std::function<Response()> make;
};
using ExchangePtr = std::shared_ptr<Exchange>;

// dispatch acts on kCredential alone. A kLink handler has to call linkCallerOf itself before it
// reads `ex->caller`; nothing on the way to it has looked at the token.
enum class Access { kOpen, kCredential, kLink };

// `pattern` is also the name under which a request is logged and counted, which keeps keys and
// link tokens out of both. `handler` runs on a network thread and should leave slow work to
// onWorker.
struct Route {
    http::verb method;
    std::string_view pattern;
    Access access;
    void (*handler)(Service&, const ExchangePtr&);
};

// Walks the pattern part by part alongside the segments. For "/s/{token}" the parts are "s" and
// "{token}", so exactly two segments match; a braced part takes any non-empty segment. `params`
// may already have received values when a later part fails, so dispatch passes it only for a route
// known to match.
bool matchPattern(std::string_view pattern, const std::vector<std::string>& segments,
                  std::vector<std::string>* params) {
    std::size_t i = 0;
    std::size_t start = 1;
    while (true) {
        const std::size_t slash = pattern.find('/', start);
        const std::string_view part = pattern.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (i >= segments.size()) return false;
        if (part.starts_with('{')) {
            if (segments[i].empty()) return false;
            if (params) params->push_back(segments[i]);
        } else if (part != segments[i]) {
            return false;
        }
        ++i;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // The pattern is used up here; segments left over mean a longer path, which is no match.
    return i == segments.size();
}

// What the connections and the workers share during a run. The flags and counters are atomic since
// they are touched from several threads; `auth_`, `pool_` and `options_` are set once in the
// constructor and not replaced.
class Service {
  public:
    Service(const ServerOptions& options, std::unique_ptr<Authenticator> auth,
            std::unique_ptr<WorkerPool> pool)
        : options_(options), auth_(std::move(auth)), pool_(std::move(pool)) {
        // A random number from 0 to 999999 starts the request ids, so that ids from two runs of
        // the process, which both count from 1, are unlikely to coincide in a log.
        std::random_device seed;
        idPrefix_ = std::to_string(seed() % 1000000u);
    }

    const ServerOptions& options() const { return options_; }
    WorkerPool& pool() { return *pool_; }
    // Null when the server runs with --no-auth. Handlers for links test for that before they use
    // it.
    const Authenticator* auth() const { return auth_.get(); }
    Metrics& metrics() { return metrics_; }
    bool draining() const { return draining_.load(); }
    bool closing() const { return closing_.load(); }
    void setDraining() { draining_ = true; }
    void setClosing() { closing_ = true; }

    // Counted up by Session's constructor and down by its destructor. The Listener compares it
    // with the connection limit, and shutdown waits for it to reach zero.
    std::atomic<std::size_t> connections{0};

    // Answers `req` (read from a connection whose verified client certificate names `clientCn`)
    // through `done`, which is called once, from any thread.
    // `done` is called on `executor` (the connection's strand).
    void dispatch(Request req, std::string clientCn, net::any_io_executor executor,
                  std::function<void(Response)> done);

    // Runs `work` on a worker; the answer is a 503 when every worker is busy and the queue full.
    template <class F>
    void onWorker(const ExchangePtr& ex, F work) {
        // The job holds its own reference to the Exchange, which keeps the request alive after the
        // handler has returned. Exactly one path replies: the job if it was queued, the 503 below
        // if it was not.
        const bool queued = pool_->submit([ex, work = std::move(work)](Worker& worker) mutable {
            Response res;
            try {
                // The kind of answer is settled at compile time by what `work` returns. A Later
                // goes to replyLater and the job ends there; a Response is passed to reply at the
                // bottom.
                if constexpr (std::is_same_v<decltype(work(worker)), Later>) {
                    Later later = work(worker);
                    ex->replyLater(std::move(later.make));
                    return;
                } else {
                    res = work(worker);
                }
            } catch (const std::exception& e) {
                // An exception becomes a 500 that gives the client only the id; its text goes to
                // the log under that same id. Without this catch it would leave the job and the
                // request would get no reply.
                res = problem(500, "internal error " + ex->id, ex->req.version());
                std::lock_guard lock(logMutex());
                std::fprintf(stderr, "%s\n",
                             json({{"id", ex->id}, {"error", e.what()}})
                                 .dump(-1, ' ', false, json::error_handler_t::replace)
                                 .c_str());
            }
            ex->reply(std::move(res));
        });
        if (!queued) {
            ex->reply(problem(503, "every statement worker is busy; try again shortly",
                              ex->req.version()));
        }
    }

    // The answer for a failed worker call.
    Response failure(const ExchangePtr& ex, const Status& s);

    // One lock for all writers to stderr, so lines from different threads do not mix. It is not
    // recursive: code that holds it must not call logRequest, say or fail.
    static std::mutex& logMutex() {
        static std::mutex m;
        return m;
    }

  private:
    // The atomic increment gives concurrent requests different numbers. A first id looks like
    // "482913-1"; six digits, a dash and the 20 digits of the largest serial fit the buffer.
    std::string nextId() {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s-%llu", idPrefix_.c_str(),
                      static_cast<unsigned long long>(++serial_));
        return buf;
    }

    // A reference, not a copy: the options must outlive the Service. runServer keeps them in a
    // local declared earlier.
    const ServerOptions& options_;
    std::unique_ptr<Authenticator> auth_;
    std::unique_ptr<WorkerPool> pool_;
    Metrics metrics_;
    // Set in this order during shutdown. While draining, /readyz answers 503 but requests are
    // still served; once closing, connections are no longer kept alive and the listeners shut.
    std::atomic<bool> draining_{false}, closing_{false};
    std::string idPrefix_;
    std::atomic<std::uint64_t> serial_{0};
};

// Writes the request's log line: time, method, route, status, bytes, milliseconds, caller, id.
void logRequest(std::string_view method, std::string_view route, unsigned status, std::size_t bytes,
                double ms, std::string_view caller, std::string_view id, std::string_view error) {
    json line = {{"time", isoTime(Clock::now(), true)},
                 {"method", method},
                 {"route", route},
                 {"status", status},
                 {"bytes", bytes},
                 {"ms", std::round(ms * 1000.0) / 1000.0},
                 {"caller", caller},
                 {"id", id}};
    if (!error.empty()) line["error"] = error;
    // The line is built completely before the lock is taken, so threads wait only for the write
    // itself.
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::lock_guard lock(Service::logMutex());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Turns a worker's status into an answer. Usage and end-requested messages are passed on to the
// client, while the not-found and database texts are fixed. It takes the log lock in the default
// case, so the caller must not hold it.
Response Service::failure(const ExchangePtr& ex, const Status& s) {
    const unsigned v = ex->req.version();
    switch (s.code()) {
        case StatusCode::kNotFound:
            return problem(404, "no such loan", v);
        case StatusCode::kUsage:
            return problem(400, s.message(), v);
        case StatusCode::kEndRequested:
            return problem(422, s.message(), v);
        case StatusCode::kUnavailable:
            metrics_.databaseError();
            return problem(503, "the database is not answering; try again shortly", v);
        default: {
            // The detail names no SQL and no data: the log line with the same id says what.
            std::lock_guard lock(logMutex());
            std::fprintf(stderr, "%s\n",
                         json({{"time", isoTime(Clock::now(), true)},
                               {"id", ex->id},
                               {"error", s.toString()}})
                             .dump(-1, ' ', false, json::error_handler_t::replace)
                             .c_str());
            return problem(500, "internal error " + ex->id, v);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Route handlers

bool parseBool(const Target& t, std::string_view name, bool& out, Status& error) {
    // An absent parameter is no error and leaves `out` at the caller's default. The accepted words
    // are matched exactly, so "TRUE" or "yes" is refused and not read as false.
    const std::optional<std::string> v = t.param(name);
    if (!v) return true;
    if (*v == "true" || *v == "1") {
        out = true;
    } else if (*v == "false" || *v == "0") {
        out = false;
    } else {
        error = Status::Usage("query parameter \"" + std::string(name) + "\": \"" + *v +
                              "\" is not true or false");
        return false;
    }
    return true;
}

// as_of: empty when absent; a bad value is a usage error naming the parameter.
bool parseAsOfParam(const Target& t, std::string& out, Status& error) {
    const std::optional<std::string> v = t.param("as_of");
    if (!v) return true;
    // The value is parsed only to check it. The text itself is passed on, so the reading is left
    // to whoever uses it, and a bad value costs no worker.
    if (Result<procedure::ClockReading> r = procedure::parseAsOf(*v); !r.ok()) {
        error = Status::Usage("query parameter \"as_of\": " + r.status().message());
        return false;
    }
    out = *v;
    return true;
}

// Answers one page of the loan list. The limit, the cursor and the employee are settled on the
// network thread, so a bad request is refused without taking a worker.
void handleLoans(Service& svc, const ExchangePtr& ex) {
    const Target& t = ex->target;
    const unsigned v = ex->req.version();
    std::size_t limit = kDefaultPageSize;
    if (const std::optional<std::string> l = t.param("limit")) {
        std::size_t n = 0;
        const auto [end, ec] = std::from_chars(l->data(), l->data() + l->size(), n);
        // The whole text must be a number: "10x" stops before the end, "-5" and an empty value do
        // not parse as unsigned, and a number too large sets `ec`. A limit of 1001 is refused and
        // not lowered to 1000.
        if (ec != std::errc{} || end != l->data() + l->size() || n < 1 || n > kMaxPageSize) {
            return ex->reply(problem(400,
                                     "query parameter \"limit\": \"" + *l +
                                         "\" is not a whole number from 1 to " +
                                         std::to_string(kMaxPageSize),
                                     v));
        }
        limit = n;
    }
    // Both stay empty on the first page. With a cursor they hold the key of the last loan already
    // given.
    std::string afterE, afterN;
    if (const std::optional<std::string> c = t.param("cursor")) {
        if (!decodeCursor(*c, afterE, afterN)) {
            return ex->reply(problem(400,
                                     "query parameter \"cursor\" is not a cursor this "
                                     "service gave",
                                     v));
        }
    }
    std::string employee = t.param("employee").value_or("");
    // The caller's own number replaces the filter, so leaving the parameter out does not widen the
    // list. Asking for somebody else gives an empty page in the usual form, which does not tell
    // whether that employee exists.
    if (!ex->caller.seesAll()) {
        // An employee sees only their own loans, whatever they ask for.
        if (!employee.empty() && employee != ex->caller.employee) {
            return ex->reply(jsonAnswer(R"({"loans":[],"next":null})", v));
        }
        employee = ex->caller.employee;
    }
    svc.onWorker(ex, [&svc, ex, limit, afterE, afterN, employee](Worker& w) {
        bool more = false;
        Result<std::vector<LoanEntry>> loans = w.loans(employee, afterE, afterN, limit, more);
        if (!loans.ok()) return svc.failure(ex, loans.status());
        json list = json::array();
        for (const LoanEntry& l : loans.value()) {
            list.push_back({{"employee", l.employee},
                            {"loan", l.loan},
                            {"description", l.description},
                            {"value", l.value}});
        }
        json body = {{"loans", list}, {"next", nullptr}};
        // `next` stays null on the last page, which is how a client knows to stop. The test for an
        // empty page also protects back(), which must not be called on an empty vector.
        if (more && !loans.value().empty()) {
            body["next"] = encodeCursor(loans.value().back().employee, loans.value().back().loan);
        }
        return jsonAnswer(body.dump(-1, ' ', false, json::error_handler_t::replace),
                          ex->req.version());
    });
}

// Parameters are checked before the right to see the loan, so a bad value gives 400 for any loan.
void scheduleOf(Service& svc, const ExchangePtr& ex, std::string employee, std::string loan) {
    bool explain = false;
    Status bad;
    std::string asOf;
    if (!parseBool(ex->target, "explain", explain, bad) || !parseAsOfParam(ex->target, asOf, bad)) {
        return ex->reply(problem(400, bad.message(), ex->req.version()));
    }
    // The same status and text as failure() gives for a loan that does not exist, so a caller
    // cannot tell someone else's loan from a missing one.
    if (!ex->caller.sees(employee, loan)) {
        return ex->reply(problem(404, "no such loan", ex->req.version()));
    }
    // The schedule reads no clock: as_of is checked, and the answer is the same for any.
    svc.onWorker(ex, [&svc, ex, employee, loan, explain](Worker& w) {
        Result<BuiltSchedule> built = w.schedule(employee, loan, explain);
        if (!built.ok()) {
            // The job must return one type, so a failure is wrapped as a Later too. failure()
            // itself still runs here on the worker, and only the finished answer travels on.
            auto res = std::make_shared<Response>(svc.failure(ex, built.status()));
            return Later{[res] { return std::move(*res); }};
        }
        // Later holds a std::function, which must be copyable; the shared pointer makes it so
        // without copying the schedule. Turning the schedule into JSON then happens on the
        // connection's strand, and the worker is free for the next job.
        auto held = std::make_shared<BuiltSchedule>(std::move(built.value()));
        return Later{[held, version = ex->req.version()] {
            return jsonAnswer(scheduleJson(*held), version);
        }};
    });
}

// Shared by the credential route and the link route: each sets `ex->caller` first, and this
// applies the same visibility check to both. The PDF is built and hashed on the worker, unlike the
// JSON of a schedule.
void statementOf(Service& svc, const ExchangePtr& ex, std::string employee, std::string loan) {
    Status bad;
    std::string asOf;
    if (!parseAsOfParam(ex->target, asOf, bad)) {
        return ex->reply(problem(400, bad.message(), ex->req.version()));
    }
    if (!ex->caller.sees(employee, loan)) {
        return ex->reply(problem(404, "no such loan", ex->req.version()));
    }
    svc.onWorker(ex, [&svc, ex, employee, loan, asOf](Worker& w) {
        Result<std::string> pdf = w.statementPdf(employee, loan, asOf, ex->caller.name);
        if (!pdf.ok()) return svc.failure(ex, pdf.status());
        // Counts statements built, so one that ends in a 304 because the client already has it is
        // counted as well.
        svc.metrics().statement();
        return pdfAnswer(pdf.value(), ex->req, pdfFileName(employee, loan));
    });
}

void handleSchedule(Service& svc, const ExchangePtr& ex) {
    // The route's pattern has two braced parts and dispatch has matched it, so both parameters are
    // there and not empty.
    scheduleOf(svc, ex, ex->params[0], ex->params[1]);
}

void handleStatement(Service& svc, const ExchangePtr& ex) {
    statementOf(svc, ex, ex->params[0], ex->params[1]);
}

void handleMakeLink(Service& svc, const ExchangePtr& ex) {
    const unsigned v = ex->req.version();
    const std::string employee = ex->params[0], loan = ex->params[1];
    // An employee gets a 404 for a loan that is not theirs and a 403 for their own, so the 403
    // reveals nothing they may not know.
    if (!ex->caller.makesLinks()) {
        if (!ex->caller.sees(employee, loan)) return ex->reply(problem(404, "no such loan", v));
        return ex->reply(problem(403, "an employee cannot ask for self-service links", v));
    }
    // Covers both a server without authentication and one whose Authenticator has no key for
    // links. The worker job below relies on this test when it uses auth().
    if (svc.auth() == nullptr || !svc.auth()->makesLinks()) {
        return ex->reply(problem(404,
                                 "self-service links are off: the service runs without "
                                 "--link-key",
                                 v));
    }
    svc.onWorker(ex, [&svc, ex, employee, loan](Worker& w) {
        // The loan is looked up before the link is made, so no link is given for a mistyped key.
        if (Status s = w.loanExists(employee, loan); !s.ok()) return svc.failure(ex, s);
        const Link link = svc.auth()->makeLink(employee, loan, Clock::now());
        Response res{http::status::created, ex->req.version()};
        res.set(http::field::content_type, "application/json");
        // The body and the Location header both carry the token, which is enough to open the page,
        // so the answer must not stay in a cache.
        res.set(http::field::cache_control, "no-store");
        res.set(http::field::location, "/s/" + link.token);
        res.body() = json({{"url", "/s/" + link.token}, {"expires", isoTime(link.expires, false)}})
                         .dump(-1, ' ', false, json::error_handler_t::replace);
        res.prepare_payload();
        return res;
    });
}

Response deniedPage(unsigned version);

// The link's caller, or false with the 403 answered (the refusal page: a browser follows links);
// `expires`, when given, receives the link's end.
bool linkCallerOf(Service& svc, const ExchangePtr& ex, Clock::time_point* expires = nullptr) {
    // Stays empty without an Authenticator, so a server run with --no-auth answers each link with
    // the refusal page.
    std::optional<LinkClaims> claims;
    if (svc.auth() != nullptr) claims = svc.auth()->verifyLink(ex->params[0], Clock::now());
    if (!claims) {
        ex->reply(deniedPage(ex->req.version()));
        return false;
    }
    // Replaces the default caller with one taken from the link's claims. The handlers then read
    // the employee and loan from it, not from the path.
    ex->caller = linkCaller(*claims);
    if (expires != nullptr) *expires = claims->expires;
    return true;
}

void handleLinkPage(Service& svc, const ExchangePtr& ex);
void handleSelfServiceAsset(Service& svc, const ExchangePtr& ex);

// A bad link gets the HTML refusal page, but failures after that come from statementOf and are
// problem+json, unlike those of the link's page.
void handleLinkStatement(Service& svc, const ExchangePtr& ex) {
    if (!linkCallerOf(svc, ex)) return;
    statementOf(svc, ex, ex->caller.employee, ex->caller.loan);
}

// Uses neither a worker nor the database, so it still answers when both are in trouble. /readyz is
// the one that tests them.
void handleLivez(Service&, const ExchangePtr& ex) {
    ex->reply(jsonAnswer(R"({"status":"live"})", ex->req.version()));
}

void handleReadyz(Service& svc, const ExchangePtr& ex) {
    const unsigned v = ex->req.version();
    // Tested before the pool, so that a load balancer sees the server leave as soon as draining
    // begins, however free the workers are.
    if (svc.draining()) return ex->reply(problem(503, "the service is shutting down", v));
    // A full pool is reported without trying to queue. Otherwise the probe takes a worker like any
    // request, so it also waits behind the jobs already queued.
    if (svc.pool().full()) {
        return ex->reply(problem(503, "every statement worker is busy; try again shortly", v));
    }
    svc.onWorker(ex, [&svc, ex](Worker& w) {
        if (Status s = w.probe(); !s.ok()) return svc.failure(ex, s);
        return jsonAnswer(R"({"status":"ready"})", ex->req.version());
    });
}

void handleMetrics(Service& svc, const ExchangePtr& ex) {
    // The worker figures are read at the moment of the request, as nothing here updates them
    // between two reads. This runs on the network thread, so the figures can be fetched while all
    // workers are busy.
    svc.metrics().setWorkers(svc.pool().busy(), svc.pool().size(), svc.pool().queued());
    Response res{http::status::ok, ex->req.version()};
    res.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.body() = svc.metrics().text();
    res.prepare_payload();
    ex->reply(std::move(res));
}

void handleOpenApi(Service&, const ExchangePtr& ex) {
    ex->reply(jsonAnswer(kOpenApi, ex->req.version()));
}

// ---------------------------------------------------------------------------------------------
// The employee's own page (server/self_service_page.h): HTML under a policy that lets nothing in
// from elsewhere, no cookie, the refusal page for a bad link, and the page's own style sheet and
// script. The token is only ever in the request's path; the log names the route's pattern.

void setPageHeaders(Response& res) {
    res.set("Content-Security-Policy", kSelfServiceCsp);
    // The link's token is part of the page's address; without this header a browser could pass
    // that address on to another site as the referrer.
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Content-Type-Options", "nosniff");
}

// Common to the page, the refusal and the trouble page. no-store keeps loan data and the link
// inside the page out of the browser's cache.
Response htmlAnswer(http::status status, std::string body, unsigned version) {
    Response res{status, version};
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    setPageHeaders(res);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

Response deniedPage(unsigned version) {
    return htmlAnswer(http::status::forbidden, renderDeniedPage(), version);
}

// A failure of the page's worker as a page (a browser shows it) with the same status and
// Retry-After; the failure was logged with its id as any other.
Response troublePage(Response problem) {
    // Takes over the status, the HTTP version and Retry-After from the JSON answer and drops its
    // body, so its detail text, with any request id, does not reach the page.
    Response res =
        htmlAnswer(problem.result(), renderTroublePage(problem.result_int()), problem.version());
    if (auto it = problem.find(http::field::retry_after); it != problem.end()) {
        res.set(http::field::retry_after, it->value());
    }
    return res;
}

// A moment on the machine's clock as --as-of writes it: 2026-12-31T18:00:05.
std::string localMoment(Clock::time_point t) {
    // Local time, unlike isoTime, and without a zone mark, because the result is used as an as_of
    // value. It relies on the time zone runServer sets up before the workers start.
    const std::time_t secs = Clock::to_time_t(t);
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return std::string(buf, n);
}

// `text` for a URL's path or query: everything but the unreserved characters percent-encoded.
std::string percentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a UTF-8 letter becomes one group per byte. The moment
    // 2026-12-31T18:00:05 becomes 2026-12-31T18%3A00%3A05.
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

// The page: its projected balance stands on today's date, and its download is the statement as
// of the moment the page was made, so that both show the same figures.
void handleLinkPage(Service& svc, const ExchangePtr& ex) {
    Clock::time_point expires;
    if (!linkCallerOf(svc, ex, &expires)) return;
    // Stays empty when the header is missing, for which chooseLanguage picks Spanish.
    std::string_view accept;
    if (auto it = ex->req.find(http::field::accept_language); it != ex->req.end()) {
        accept = it->value();
    }
    const PageLanguage language = chooseLanguage(accept);
    // Read once and used for both the page's date and the download link. Two readings could fall
    // on either side of midnight and give the page and its PDF different days.
    const std::string moment = localMoment(Clock::now());
    const std::string until = localMoment(expires);
    svc.onWorker(ex, [&svc, ex, language, moment, until](Worker& w) {
        // The first ten characters of the moment are its date: 2026-12-31T18:00:05 gives
        // 2026-12-31.
        Result<SelfServicePage> page =
            w.selfServicePage(ex->caller.employee, ex->caller.loan, moment.substr(0, 10));
        // A failed call still goes through failure(), which picks the status and does the logging
        // and counting; the result is then turned into a page.
        if (!page.ok()) return troublePage(svc.failure(ex, page.status()));
        // The link is built from the token that was just verified, so the download works for as
        // long as the page's own link does. The worker fills in the loan's data and this handler
        // adds what belongs to the request.
        page->pdfHref = "/s/" + percentEncoded(ex->params[0]) +
                        "/statement.pdf?as_of=" + percentEncoded(moment);
        page->linkExpires = until;
        return htmlAnswer(http::status::ok, renderSelfServicePage(page.value(), language),
                          ex->req.version());
    });
}

void handleSelfServiceAsset(Service&, const ExchangePtr& ex) {
    const unsigned v = ex->req.version();
    const std::optional<Asset> asset = selfServiceAsset(ex->params[0]);
    if (!asset) return ex->reply(problem(404, "no such resource", v));
    const auto inm = ex->req.find(http::field::if_none_match);
    if (inm != ex->req.end() && matchesEtag(inm->value(), asset->etag)) {
        Response res{http::status::not_modified, v};
        res.set(http::field::etag, asset->etag);
        return ex->reply(std::move(res));
    }
    Response res{http::status::ok, v};
    res.set(http::field::content_type, asset->contentType);
    res.set(http::field::etag, asset->etag);
    // These files hold nothing about a loan, so shared caches may keep them too. For an hour the
    // browser need not ask; after that the tag lets it get a short 304.
    res.set(http::field::cache_control, "public, max-age=3600");
    setPageHeaders(res);
    res.body() = std::string(asset->body);
    res.prepare_payload();
    ex->reply(std::move(res));
}

// The first match wins, so the order counts: "/s/assets/statement.pdf" fits both the asset route
// and the link's statement route, and the asset route has to stand first. A second method on a
// path is a second entry with the same pattern.
const Route kRoutes[] = {
    {http::verb::get, "/v1/loans", Access::kCredential, handleLoans},
    {http::verb::get, "/v1/employees/{e}/loans/{n}/schedule", Access::kCredential, handleSchedule},
    {http::verb::get, "/v1/employees/{e}/loans/{n}/statement.pdf", Access::kCredential,
     handleStatement},
    {http::verb::post, "/v1/employees/{e}/loans/{n}/links", Access::kCredential, handleMakeLink},
    {http::verb::get, "/s/assets/{name}", Access::kOpen, handleSelfServiceAsset},
    {http::verb::get, "/s/{token}", Access::kLink, handleLinkPage},
    {http::verb::get, "/s/{token}/statement.pdf", Access::kLink, handleLinkStatement},
    {http::verb::get, "/livez", Access::kOpen, handleLivez},
    {http::verb::get, "/readyz", Access::kOpen, handleReadyz},
    {http::verb::get, "/metrics", Access::kOpen, handleMetrics},
    {http::verb::get, "/openapi.json", Access::kOpen, handleOpenApi},
};

// Runs on the connection's strand and ends in one call of `done`. Requests refused before a route
// is found are logged under "-", so paths made up by clients do not each become a name in the
// metrics.
void Service::dispatch(Request req, std::string clientCn, net::any_io_executor executor,
                       std::function<void(Response)> done) {
    auto ex = std::make_shared<Exchange>();
    ex->id = nextId();
    // The steady clock does not jump when the system time is set. The time runs until the answer
    // is built, including the wait in the worker queue, but not the sending.
    const auto started = std::chrono::steady_clock::now();
    // Copied now, because the text belongs to the request that is moved away below.
    const std::string method(req.method_string());
    const unsigned version = req.version();
    ex->req = std::move(req);
    // The answer is made, logged and counted on the connection's network thread, whichever
    // thread gives it. Not the Exchange itself: it holds this in its reply, and whoever replies
    // holds it.
    Exchange* const raw = ex.get();
    auto answerLater = [this, done, started, method, raw, executor](
                           std::string routeName, std::function<Response()> make) {
        // The caller's name and the id are copied while the Exchange is still held by whoever
        // replies. When the posted function runs, the Exchange may already be gone.
        net::post(executor, [this, done, started, method, routeName, make = std::move(make),
                             caller = raw->caller.name, id = raw->id]() {
            // A body left to the network thread is built here, so its cost is part of the logged
            // time.
            Response res = make();
            const double ms = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
            const unsigned status = res.result_int();
            const std::size_t bytes = res.body().size();
            metrics_.request(routeName, status, ms / 1000.0);
            logRequest(method, routeName, status, bytes, ms, caller, id, "");
            done(std::move(res));
        });
    };
    auto answer = [answerLater](std::string routeName, Response res) {
        // The shared pointer lets the function be copied, as std::function demands, without
        // copying the body. It may be called just once, since it moves the answer out.
        auto held = std::make_shared<Response>(std::move(res));
        answerLater(std::move(routeName), [held] { return std::move(*held); });
    };

    Result<Target> target = parseTarget(std::string_view(ex->req.target()));
    if (!target.ok()) {
        return answer("-", problem(400, target.status().message(), version));
    }
    ex->target = std::move(target.value());

    // A route that fits the path but not the method does not end the search; its method is
    // collected for the Allow header. So a GET on a loan's links gives a 405 with "Allow: POST",
    // while a path that fits no route gives a 404.
    const Route* found = nullptr;
    std::string allow;
    for (const Route& r : kRoutes) {
        if (!matchPattern(r.pattern, ex->target.segments, nullptr)) continue;
        if (r.method == ex->req.method()) {
            found = &r;
            break;
        }
        if (!allow.empty()) allow += ", ";
        allow += std::string(http::to_string(r.method));
    }
    if (found == nullptr) {
        if (!allow.empty()) {
            Response res =
                problem(405, method + " is not allowed here; allowed: " + allow, version);
            res.set(http::field::allow, allow);
            return answer("-", std::move(res));
        }
        return answer("-", problem(404, "no such resource", version));
    }
    const std::string route(found->pattern);
    // The search matched without storing anything, so `params` receives values from the chosen
    // route alone.
    matchPattern(found->pattern, ex->target.segments, &ex->params);
    // Set only once the route is known, so that answers carry its name. Handlers may reply through
    // these from any thread.
    ex->reply = [answer, route](Response res) { answer(route, std::move(res)); };
    ex->replyLater = [answerLater, route](std::function<Response()> make) {
        answerLater(route, std::move(make));
    };

    // Open and link routes pass by untouched. A missing header leaves its view empty, and the
    // Authenticator weighs it together with the name from the client certificate.
    if (found->access == Access::kCredential) {
        std::string_view authorization, apiKey;
        if (auto it = ex->req.find(http::field::authorization); it != ex->req.end()) {
            authorization = it->value();
        }
        if (auto it = ex->req.find("X-API-Key"); it != ex->req.end()) apiKey = it->value();
        // No Authenticator means --no-auth, which runServer allows on loopback addresses alone.
        if (auth_ == nullptr) {
            ex->caller = Caller{Caller::Kind::kOpen, "anonymous", {}, {}};
        } else {
            AuthOutcome who = auth_->authenticate(authorization, apiKey, clientCn, Clock::now());
            if (const AuthFailure* f = std::get_if<AuthFailure>(&who)) {
                return ex->reply(problem(401, f->reason, version));
            }
            ex->caller = std::get<Caller>(std::move(who));
        }
    }
    found->handler(*this, ex);
}

// ---------------------------------------------------------------------------------------------
// Connections

// What the service asks of every open connection when it shuts down.
class Connection {
  public:
    virtual ~Connection() = default;
    // Closes the connection unless a request is being answered (that one closes after it).
    virtual void closeIfIdle() = 0;
};

// Lets shutdown reach the open connections. It holds weak pointers, so it does not keep a
// connection alive; a Session lives as long as one of its pending operations refers to it.
class Registry {
  public:
    void add(const std::shared_ptr<Connection>& c) {
        std::lock_guard lock(mutex_);
        // Forget the ones that ended, so the list stays as long as the open connections.
        if (++adds_ % 256 == 0) {
            list_.remove_if([](const std::weak_ptr<Connection>& w) { return w.expired(); });
        }
        list_.push_back(c);
    }
    // closeIfIdle only posts work to the connection's strand, so holding the lock during the loop
    // does not block on a connection.
    void closeIdle() {
        std::lock_guard lock(mutex_);
        for (const std::weak_ptr<Connection>& w : list_) {
            if (std::shared_ptr<Connection> c = w.lock()) c->closeIfIdle();
        }
    }

  private:
    std::mutex mutex_;
    std::list<std::weak_ptr<Connection>> list_;
    std::size_t adds_ = 0;
};

std::string peerCommonName(SSL* ssl) {
    // The result is also X509_V_OK when the client sent no certificate, which is why the null test
    // below is needed as well. An empty name stands for no client identity.
    if (SSL_get_verify_result(ssl) != X509_V_OK) return {};
    // The get1 form returns a reference of our own, which X509_free gives back. `cn` is a copy, so
    // it may be read after that.
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (cert == nullptr) return {};
    char cn[256] = {};
    // Gives -1 when the subject has no common name; the last line turns that into an empty string.
    const int n =
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    X509_free(cert);
    return n > 0 ? std::string(cn, static_cast<std::size_t>(n)) : std::string();
}

// One connection, plain or TLS, that handles its requests one after another: wait, read, dispatch,
// write, and wait again. Each asynchronous step captures a shared pointer to the Session, so when
// a handler returns without starting another step the Session is destroyed, which closes the
// socket and lowers the connection count. Its state is used on the stream's strand and has no
// lock.
template <class Stream>
class Session final : public Connection, public std::enable_shared_from_this<Session<Stream>> {
  public:
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

    template <class... Args>
    Session(Service& svc, Args&&... args) : svc_(svc), stream_(std::forward<Args>(args)...) {
        ++svc_.connections;
    }
    ~Session() override { --svc_.connections; }

    // Separate from the constructor because shared_from_this works only once a shared pointer owns
    // the object.
    void start() {
        if constexpr (kTls) {
            // The handshake gets the same time limit as a request. If it fails or runs out of
            // time, the handler returns and the connection ends.
            lowest().expires_after(svc_.options().requestTimeout);
            stream_.async_handshake(
                ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
                    if (ec) return;
                    // Read once after the handshake; the name then holds for every request on this
                    // connection.
                    self->clientCn_ = peerCommonName(self->stream_.native_handle());
                    self->waitForRequest();
                });
        } else {
            waitForRequest();
        }
    }

    void closeIfIdle() override {
        // Called from the thread that runs the shutdown, so the test is moved to the strand that
        // owns `answering_`. A request that is still arriving counts as idle; only one that was
        // read completely is left to finish.
        net::post(stream_.get_executor(), [self = this->shared_from_this()] {
            if (!self->answering_) {
                beast::error_code ec;
                self->lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
                // Ends the pending read with an error, and its handler then lets go of the
                // Session.
                self->lowest().cancel();
            }
        });
    }

  private:
    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

    // A kept-alive connection waits up to the idle timeout for the next request to begin; the
    // request then has the request timeout to arrive whole.
    void waitForRequest() {
        if (svc_.closing()) return close();
        // The last read may have brought in the start of the next request. Those bytes are already
        // here, so waiting for more from the socket could hang until the idle timeout.
        if (buffer_.size() > 0) return readRequest();
        lowest().expires_after(svc_.options().idleTimeout);
        stream_.async_read_some(buffer_.prepare(4096), [self = this->shared_from_this()](
                                                           beast::error_code ec, std::size_t n) {
            if (ec) return;
            self->buffer_.commit(n);
            self->readRequest();
        });
    }

    void readRequest() {
        // A parser serves one message, so each request gets a new one. The limits have to be set
        // before the read begins.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        lowest().expires_after(svc_.options().requestTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             self->onRead(ec);
                         });
    }

    void onRead(beast::error_code ec) {
        // The client has gone, was too slow, or shutdown cancelled the read: there is nobody to
        // answer, so the connection is closed without a log line.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == net::error::operation_aborted || ec == net::error::connection_reset ||
            ec == net::error::eof || ec == ssl::error::stream_truncated) {
            return close();
        }
        if (ec == http::error::header_limit || ec == http::error::body_limit ||
            ec == http::error::buffer_overflow) {
            const std::string what = ec == http::error::body_limit
                                         ? "the request body is over 4 KiB"
                                         : "the request line and headers are over 16 KiB";
            // The request was not fully parsed, so its version is not known for certain and the
            // answer uses HTTP/1.1.
            return reject(problem(413, what, 11));
        }
        if (ec) return reject(problem(400, "malformed HTTP request: " + ec.message(), 11));
        // From here until the answer is written, closeIfIdle leaves the connection alone. The
        // timer is switched off because the wait for a worker is no fault of the client; write()
        // sets a new limit.
        answering_ = true;
        lowest().expires_never();
        Request req = parser_->release();
        // Noted before the request is moved into dispatch, since write() needs it later.
        keepAlive_ = req.keep_alive();
        svc_.dispatch(
            std::move(req), clientCn_, stream_.get_executor(),
            [self = this->shared_from_this()](Response res) { self->write(std::move(res)); });
    }

    // Answers a request that could not be read, then closes the connection.
    void reject(Response res) {
        // These requests do not reach dispatch, so the log line is written here. They are not
        // counted in the request metrics.
        logRequest("-", "-", res.result_int(), res.body().size(), 0, "", "", "");
        // After a failed read it is unknown where the next request would begin, so the connection
        // cannot be reused.
        keepAlive_ = false;
        answering_ = true;
        write(std::move(res));
    }

    void write(Response res) {
        // Decided once, so the Connection header sent and what happens after the write agree. When
        // shutdown has begun, even a client that asked for keep-alive is told that the connection
        // ends.
        const bool keep = keepAlive_ && !svc_.closing();
        res.keep_alive(keep);
        res.set(http::field::server, "kolva");
        // async_write keeps a reference to the message, so it must live until the handler has run;
        // the handler's copy of `sp` sees to that.
        auto sp = std::make_shared<Response>(std::move(res));
        lowest().expires_after(svc_.options().requestTimeout);
        http::async_write(
            stream_, *sp,
            [self = this->shared_from_this(), sp, keep](beast::error_code ec, std::size_t) {
                self->answering_ = false;
                if (ec || !keep) return self->close();
                self->waitForRequest();
            });
    }

    void close() {
        if constexpr (kTls) {
            // The TLS goodbye waits for the client's reply, which may never come; two seconds is
            // the most it can hold the connection, and with it a shutdown, open.
            lowest().expires_after(std::chrono::seconds(2));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
                beast::error_code ec;
                self->lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
            });
        } else {
            beast::error_code ec;
            // Closes only the sending side, so an answer still on its way is followed by a regular
            // end of stream. The socket itself closes when the Session is destroyed.
            lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
        }
    }

    Service& svc_;
    Stream stream_;
    // The maximum size, 16384 + 4096 + 4096 = 24576 bytes: a request at both limits and one
    // further read.
    beast::flat_buffer buffer_{kHeaderLimit + kBodyLimit + 4096};
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string clientCn_;
    bool keepAlive_ = true;
    bool answering_ = false;
};

// ---------------------------------------------------------------------------------------------
// Listening

struct Endpoint {
    // Kept for messages, as a host name can stand for several addresses and each becomes an
    // Endpoint of its own.
    std::string text;  // as given
    tcp::endpoint endpoint;
};

// The first entry that cannot be read or resolved ends the call with a usage error naming it, so
// no socket is opened for a partly wrong list.
Result<std::vector<Endpoint>> resolveListen(const std::vector<std::string>& listen,
                                            net::io_context& ioc) {
    std::vector<Endpoint> out;
    tcp::resolver resolver(ioc);
    for (const std::string& text : listen) {
        std::string host, port;
        if (text.starts_with('[')) {
            // IPv6 addresses contain colons themselves, hence the brackets. In "[::1]:8443" the
            // closing bracket is at 4, so the host is the 3 characters from 1, "::1", and the port
            // starts at 6.
            const std::size_t close = text.find(']');
            if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
                return Status::Usage("--listen " + text + " is not HOST:PORT or [IPV6]:PORT");
            }
            host = text.substr(1, close - 1);
            port = text.substr(close + 2);
        } else {
            const std::size_t colon = text.rfind(':');
            if (colon == std::string::npos) {
                return Status::Usage("--listen " + text + " is not HOST:PORT");
            }
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
        }
        // The number only serves as a check; the resolver is given the text. Port 0 is allowed and
        // lets the system choose, which is why the start message prints the listener's actual
        // address.
        int portNumber = -1;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
        if (ec != std::errc{} || end != port.data() + port.size() || portNumber < 0 ||
            portNumber > 65535) {
            return Status::Usage("--listen " + text + ": \"" + port + "\" is not a port number");
        }
        beast::error_code rc;
        auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, rc);
        if (rc || results.empty()) {
            return Status::Usage("--listen " + text + ": cannot resolve \"" + host +
                                 "\": " + rc.message());
        }
        for (const auto& r : results) out.push_back({text, r.endpoint()});
    }
    return out;
}

std::string endpointText(const tcp::endpoint& e) {
    const std::string address = e.address().to_string();
    return (e.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(e.port());
}

// Accepts connections on one address. The acceptor has its own strand and each accepted socket
// gets another, so connections run in parallel while the work of any one stays in order.
class Listener : public std::enable_shared_from_this<Listener> {
  public:
    Listener(net::io_context& ioc, Service& svc, Registry& registry, ssl::context* tls)
        : ioc_(ioc), svc_(svc), registry_(registry), tls_(tls), acceptor_(net::make_strand(ioc)) {}

    Status open(const tcp::endpoint& endpoint) {
        // Each step runs only if the ones before it succeeded, so `ec` holds the first failure.
        // reuse_address lets a restarted server bind while old connections on the port are still
        // fading out, and v6_only lets an IPv4 and an IPv6 listener share a port number.
        beast::error_code ec;
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec && endpoint.address().is_v6()) acceptor_.set_option(net::ip::v6_only(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
        if (ec) {
            return Status::Unavailable("cannot listen on " + endpointText(endpoint) + ": " +
                                       ec.message());
        }
        return Status::Ok();
    }
    tcp::endpoint local() const { return acceptor_.local_endpoint(); }

    void accept() {
        acceptor_.async_accept(net::make_strand(ioc_), [self = shared_from_this()](
                                                           beast::error_code ec, tcp::socket s) {
            // A closed acceptor ends the loop. Other errors concern a single connection, so
            // accepting goes on.
            if (ec == net::error::operation_aborted || !self->acceptor_.is_open()) return;
            if (!ec) self->take(std::move(s));
            self->accept();
        });
    }

    void close() {
        // An acceptor must not be used from two threads at once, so closing goes through the
        // strand on which accepting runs.
        net::post(acceptor_.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            self->acceptor_.close(ec);
        });
    }

  private:
    void take(tcp::socket socket) {
        // The count is of living Sessions; a refused socket never becomes one, so it does not
        // count itself.
        if (svc_.connections.load() >= svc_.options().maxConnections) {
            // Over the limit: a short answer where one can be given, then the connection ends.
            if (tls_ == nullptr) {
                Response res = problem(503, "too many connections; try again shortly", 11);
                res.keep_alive(false);
                beast::error_code ec;
                // The write must not hold up a network thread for a slow client, so it sends what
                // fits at once and drops the rest. With TLS no answer is possible before a
                // handshake, so the socket is just closed.
                socket.non_blocking(true, ec);
                http::write(socket, res, ec);
            }
            beast::error_code ec;
            socket.shutdown(tcp::socket::shutdown_both, ec);
            socket.close(ec);
            logRequest("-", "-", 503, 0, 0, "", "", "too many connections");
            return;
        }
        beast::error_code ec;
        socket.set_option(tcp::no_delay(true), ec);
        if (tls_ != nullptr) {
            auto s = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
                svc_, std::move(socket), *tls_);
            // Registered before it starts, so that a shutdown can find it from its first read on.
            registry_.add(s);
            s->start();
        } else {
            auto s = std::make_shared<Session<beast::tcp_stream>>(svc_, std::move(socket));
            registry_.add(s);
            s->start();
        }
    }

    net::io_context& ioc_;
    Service& svc_;
    Registry& registry_;
    // Null for plain HTTP; otherwise it points into runServer's own context, which outlives the
    // listeners.
    ssl::context* tls_;
    tcp::acceptor acceptor_;
};

void say(const std::string& text) {
    std::lock_guard lock(Service::logMutex());
    std::fprintf(stderr, "kolva serve: %s\n", text.c_str());
    std::fflush(stderr);
}

// Returns the exit code to pass on: 2 for wrong options, 1 for other failures.
int fail(const Status& s) {
    std::lock_guard lock(Service::logMutex());
    std::fprintf(stderr, "kolva: error: %s\n", s.toString().c_str());
    return s.code() == StatusCode::kUsage ? 2 : 1;
}

}  // namespace

// The views refer to string literals in kRoutes and to Beast's constant method names, so they stay
// valid after the call.
std::vector<RouteInfo> routeTable() {
    std::vector<RouteInfo> out;
    for (const Route& r : kRoutes) {
        const auto m = http::to_string(r.method);
        out.push_back({std::string_view(m.data(), m.size()), r.pattern});
    }
    return out;
}

// Blocks until the server has stopped and returns the exit code. Options are checked from cheap to
// costly, so a mistake in them is reported before the scratch folder, the workers or a socket
// exist.
int runServer(const ServerOptions& given, const AuthOptions& authOptions) {
    ServerOptions options = given;
    if (options.listen.empty()) options.listen = {"127.0.0.1:8080"};
    if (options.workers <= 0) {
        // hardware_concurrency may return 0 when the number is unknown, hence the minimum of one.
        // This has to come before the queue's default, which depends on it: 4 workers give 32
        // places.
        options.workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }
    if (options.networkThreads < 1) options.networkThreads = 1;
    if (options.queue == 0) options.queue = 8 * static_cast<std::size_t>(options.workers);
    // True when exactly one of the two is given.
    if (options.tlsCert.empty() != options.tlsKey.empty()) {
        return fail(Status::Usage("--tls-cert and --tls-key go together"));
    }
    if (!options.clientCa.empty() && options.tlsCert.empty()) {
        return fail(Status::Usage("--client-ca needs --tls-cert and --tls-key"));
    }

    net::io_context ioc(options.networkThreads);
    // Resolved this early because the --no-auth check below needs the real addresses, not the
    // names given.
    Result<std::vector<Endpoint>> endpoints = resolveListen(options.listen, ioc);
    if (!endpoints.ok()) return fail(endpoints.status());

    std::unique_ptr<Authenticator> auth;
    if (!authOptions.anyCredential()) {
        if (!authOptions.noAuth) {
            return fail(Status::Usage(
                "no credentials are configured: give --api-keys, --jwt-issuer/--jwt-audience/"
                "--jwt-keys, --client-ca or --link-key (or --no-auth on a loopback address)"));
        }
        // Every resolved address is checked, so a host name that also stands for an outside
        // address is refused.
        for (const Endpoint& e : endpoints.value()) {
            if (!e.endpoint.address().is_loopback()) {
                return fail(
                    Status::Usage("--no-auth serves every loan to any caller: it listens "
                                  "on loopback addresses only, not on " +
                                  e.text));
            }
        }
        say("no authentication (--no-auth): every caller on this machine sees every loan");
    } else {
        // The constructor reports unusable settings by throwing; the catch turns that into an
        // ordinary usage error.
        try {
            auth = std::make_unique<Authenticator>(authOptions);
        } catch (const std::exception& e) {
            return fail(Status::Usage(e.what()));
        }
    }

    std::optional<ssl::context> tls;
    if (!options.tlsCert.empty()) {
        tls.emplace(ssl::context::tls_server);
        tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
        beast::error_code ec;
        tls->use_certificate_chain_file(options.tlsCert, ec);
        if (ec) return fail(Status::Usage("--tls-cert " + options.tlsCert + ": " + ec.message()));
        tls->use_private_key_file(options.tlsKey, ssl::context::pem, ec);
        if (ec) return fail(Status::Usage("--tls-key " + options.tlsKey + ": " + ec.message()));
        // A client that sends no certificate can still connect, because verify_peer alone does not
        // demand one. It then has no certificate name and has to show another credential.
        if (!options.clientCa.empty()) {
            tls->load_verify_file(options.clientCa, ec);
            if (ec) {
                return fail(Status::Usage("--client-ca " + options.clientCa + ": " + ec.message()));
            }
            // A certificate is asked for; one that its CA did not sign ends the handshake.
            tls->set_verify_mode(ssl::verify_peer);
        }
    }

    // The workers convert times through mktime(), which reads the time zone on every call while
    // TZ is unset; with TZ set once here they only read that state.
    ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
    std::error_code fsError;
    // The process id keeps two servers on one machine from sharing a folder, since each removes
    // its own when it ends.
    const std::filesystem::path scratch = std::filesystem::temp_directory_path(fsError) /
                                          ("kolva-server-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch, fsError);
    if (fsError) {
        return fail(
            Status::IoError("cannot create " + scratch.string() + ": " + fsError.message()));
    }
    // Built after the time zone is set, as changing the environment while other threads read it is
    // not allowed, and after the scratch folder exists.
    auto pool =
        std::make_unique<WorkerPool>(options.db, options.workers, options.queue, scratch.string());
    Service service(options, std::move(auth), std::move(pool));
    Registry registry;

    std::vector<std::shared_ptr<Listener>> listeners;
    for (const Endpoint& e : endpoints.value()) {
        auto l = std::make_shared<Listener>(ioc, service, registry, tls ? &*tls : nullptr);
        if (Status s = l->open(e.endpoint); !s.ok()) {
            // Nothing has been served yet, because ioc has not run. The pool and the folder are
            // already there, though, so they are cleaned up here as at a normal end.
            service.pool().stop();
            std::filesystem::remove_all(scratch, fsError);
            return fail(s);
        }
        say("listening on " + std::string(tls ? "https://" : "http://") + endpointText(l->local()) +
            " (" + std::to_string(options.workers) + " statement workers)");
        // Only starts the first wait; connections are taken once ioc.run() is reached, after all
        // addresses have been opened.
        l->accept();
        listeners.push_back(std::move(l));
    }

    // SIGTERM or SIGINT: not ready at once, new connections for the drain time, then no more;
    // the requests in flight finish, and the process ends once every connection has. A second
    // signal ends the drain time at once.
    net::signal_set signals(ioc, SIGTERM, SIGINT);
    net::steady_timer drainTimer(ioc);
    net::steady_timer doneTimer(ioc);
    // Looks every 50 ms until no Session is left, then stops all network threads. It is a
    // std::function so that its timer can call it again, and the captured locals remain valid
    // because runServer stays inside ioc.run() meanwhile.
    std::function<void()> waitForConnections = [&] {
        if (service.connections.load() == 0) {
            ioc.stop();
            return;
        }
        // Repeated in each round, since a connection that was busy in the last one may be idle
        // now.
        registry.closeIdle();
        doneTimer.expires_after(std::chrono::milliseconds(50));
        doneTimer.async_wait([&](beast::error_code) { waitForConnections(); });
    };
    auto endDrain = [&] {
        // Reached from the timer and from a second signal; the flag makes a later call do nothing.
        if (service.closing()) return;
        // Set before the listeners close and idle connections are looked for, so that answers
        // written from now on already end their connection.
        service.setClosing();
        for (const auto& l : listeners) l->close();
        say("drained: no new connections; finishing the requests in flight");
        waitForConnections();
    };
    std::function<void(beast::error_code, int)> onSignal = [&](beast::error_code ec, int signo) {
        if (ec) return;
        if (!service.draining()) {
            service.setDraining();
            say(std::string("signal ") + (signo == SIGTERM ? "SIGTERM" : "SIGINT") +
                ": not ready; draining for " + std::to_string(options.drainSeconds.count()) + " s");
            drainTimer.expires_after(options.drainSeconds);
            // Cancelling the timer also calls this, with an error. The second signal calls
            // endDrain itself, so the cancelled timer must not.
            drainTimer.async_wait([&](beast::error_code e) {
                if (!e) endDrain();
            });
        } else {
            drainTimer.cancel();
            endDrain();
        }
        // One wait delivers one signal, so it is renewed for the next. Without this a second
        // signal would not cut the drain time short.
        signals.async_wait(onSignal);
    };
    signals.async_wait(onSignal);

    std::vector<std::thread> threads;
    // This thread is one of the network threads, so one fewer is started: with 4 configured, `i`
    // runs from 1 to 3.
    for (int i = 1; i < options.networkThreads; ++i) threads.emplace_back([&] { ioc.run(); });
    ioc.run();
    // The order matters: once the network threads have ended no request can queue a job, then the
    // workers stop, and only then is their scratch folder removed.
    for (std::thread& t : threads) t.join();
    service.pool().stop();
    std::filesystem::remove_all(scratch, fsError);
    say("stopped");
    return 0;
}

}  // namespace kolva::server
