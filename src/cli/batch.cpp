#include "cli/batch.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include "cli/batch_commit.h"
#include "cli/batch_manifest.h"
#include "cli/cluster_share.h"
#include "cli/commands.h"
#include "cli/print_setup.h"
#include "cli/schema_advice.h"
#include "cli/session.h"
#include "host/atomic_file.h"
#include "host/database.h"
#include "host/date.h"
#include "host/layouts.h"
#include "host/text.h"
#include "kolva/kolva.h"
#include "procedure/as_of.h"
#include "procedure/routing.h"
#include "procedure/run.h"
#include "procedure/terminal_ui.h"
#include "procedure/text_file.h"
#include "report/metrics.h"
#include "report/pdf.h"
#include "report/printer.h"

namespace kolva::cli {

namespace {

using procedure::RunResult;
using procedure::StopChoice;

constexpr std::string_view kEndedAtStop =
    "ended at the stop message of a failed SQL statement (--on-sql-error end)";

std::string hex(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
DigestContext newSha256() {
    DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (ctx) EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    return ctx;
}

}  // namespace

std::array<std::uint8_t, 32> keyDigest(std::string_view employee, std::string_view loan) {
    const std::string key = manifestKey(host::rtrim(employee), host::rtrim(loan));
    std::array<std::uint8_t, 32> out{};
    unsigned int size = 0;
    EVP_Digest(key.data(), key.size(), out.data(), &size, EVP_sha256(), nullptr);
    return out;
}

int shareOf(std::string_view employee, std::string_view loan, int n) {
    if (n <= 1) return 1;
    const std::array<std::uint8_t, 32> d = keyDigest(employee, loan);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | d[static_cast<std::size_t>(i)];
    return static_cast<int>(v % static_cast<std::uint64_t>(n)) + 1;
}

std::string statementFileName(std::string_view employee, std::string_view loan) {
    const std::string_view e = host::rtrim(employee), l = host::rtrim(loan);
    std::string name = std::string(e) + "_" + std::string(l);
    bool changed = e.find('_') != std::string_view::npos;
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) {
            c = '_';
            changed = true;
        }
    }
    if (!name.empty() && name[0] == '.') {
        name.insert(0, "_");
        changed = true;
    }
    if (changed) name += "~" + hex(keyDigest(e, l).data(), 4);
    return name + ".pdf";
}

bool BatchQueue::take(std::size_t& index, int& lost) {
    std::lock_guard lock(mutex_);
    if (!returned_.empty()) {
        std::tie(index, lost) = returned_.back();
        returned_.pop_back();
        return true;
    }
    if (next_ >= size_) return false;
    index = next_++;
    lost = 0;
    return true;
}

void BatchQueue::giveBack(std::size_t index, int lost) {
    std::lock_guard lock(mutex_);
    returned_.emplace_back(index, lost);
}

bool BatchQueue::empty() {
    std::lock_guard lock(mutex_);
    return returned_.empty() && next_ >= size_;
}

std::string_view outcomeName(LoanResult result) {
    switch (result) {
        case LoanResult::kWritten:
            return "written";
        case LoanResult::kWarned:
            return "written_with_warning";
        case LoanResult::kFailed:
            return "failed";
        case LoanResult::kEarly:
            return "ended_early";
        case LoanResult::kPrintFailed:
            return "not_written";
    }
    return "failed";
}

namespace {

// A connection that keeps a digest of every row the statement reads through it: the records a
// keyed read fills (or the key it did not find), the rows of every statement sent, and what the
// engine said when one failed. The rows read once per connection (the company, MAM) go into a
// base that every loan's digest starts from.
class DigestingDatabase final : public host::Database {
  public:
    explicit DigestingDatabase(std::unique_ptr<host::Database> inner)
        : inner_(std::move(inner)), base_(newSha256()), loan_(newSha256()) {}

    // Starts the digest of one loan's rows: what was read so far is the base of every loan.
    void startLoan() {
        started_ = true;
        EVP_MD_CTX_copy_ex(loan_.get(), base_.get());
    }
    // The digest of the rows read since startLoan(), as hex.
    std::string loanDigest() const {
        DigestContext copy(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_MD_CTX_copy_ex(copy.get(), loan_.get());
        std::array<std::uint8_t, EVP_MAX_MD_SIZE> md{};
        unsigned int size = 0;
        EVP_DigestFinal_ex(copy.get(), md.data(), &size);
        return hex(md.data(), size);
    }

    void feed(std::string_view tag, std::string_view bytes) {
        EVP_MD_CTX* ctx = started_ ? loan_.get() : base_.get();
        // The length as 8 little-endian bytes, so that every machine of a cluster agrees.
        std::array<std::uint8_t, 8> n{};
        for (std::size_t i = 0; i < n.size(); ++i) {
            n[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(bytes.size()) >> (8 * i));
        }
        EVP_DigestUpdate(ctx, tag.data(), tag.size());
        EVP_DigestUpdate(ctx, n.data(), n.size());
        EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
    }
    void feedRecord(std::string_view tag, const host::Record& record) {
        const auto b = record.bytes();
        feed(tag, record.layout().file);
        feed("", std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    void feedStatus(const Status& s) {
        feed("status", std::to_string(static_cast<int>(s.code())) + s.toString());
    }

    Status read(host::Record& record) override {
        Status s = inner_->read(record);
        feedStatus(s);
        feedRecord("read", record);
        return s;
    }
    std::unique_ptr<host::Cursor> execute(std::string_view sql, Status& status) override {
        feed("execute", sql);
        std::unique_ptr<host::Cursor> c = inner_->execute(sql, status);
        feedStatus(status);
        return std::make_unique<DigestingCursor>(*this, std::move(c));
    }
    // The kept rows of the payroll periods are the rows the engine would give: the digest is the
    // same whether this connection read them before or not.
    std::unique_ptr<host::Cursor> executeKept(std::string_view sql, Status& status) override {
        feed("execute", sql);
        std::unique_ptr<host::Cursor> c = inner_->executeKept(sql, status);
        feedStatus(status);
        return std::make_unique<DigestingCursor>(*this, std::move(c));
    }
    std::unique_ptr<host::Cursor> query(std::string_view sql, std::span<const std::string> params,
                                        Status& status) override {
        feed("query", sql);
        for (const std::string& p : params) feed("param", p);
        std::unique_ptr<host::Cursor> c = inner_->query(sql, params, status);
        feedStatus(status);
        return std::make_unique<DigestingCursor>(*this, std::move(c));
    }
    Result<std::int64_t> count(const host::RecordLayout& layout) override {
        Result<std::int64_t> n = inner_->count(layout);
        feed("count", std::string(layout.file) + (n.ok() ? std::to_string(n.value()) : "?"));
        return n;
    }
    Status createSchema() override { return inner_->createSchema(); }
    Result<std::vector<const host::SchemaIndex*>> missingIndexes() override {
        return inner_->missingIndexes();
    }
    Status insert(const host::Record& record) override { return inner_->insert(record); }
    Status begin() override { return inner_->begin(); }
    Status commit() override { return inner_->commit(); }
    Status rollback() override { return inner_->rollback(); }
    bool beginRead() override { return inner_->beginRead(); }
    void endRead() override { inner_->endRead(); }
    Status checkSchema() override { return inner_->checkSchema(); }
    std::string_view engine() const override { return inner_->engine(); }
    bool connectionLost() const override { return inner_->connectionLost(); }

  private:
    class DigestingCursor final : public host::Cursor {
      public:
        DigestingCursor(DigestingDatabase& db, std::unique_ptr<host::Cursor> inner)
            : db_(db), inner_(std::move(inner)) {}
        Status fetch(host::Record& record) override {
            Status s = inner_->fetch(record);
            db_.feedStatus(s);
            if (s.ok()) db_.feedRecord("row", record);
            return s;
        }

      private:
        DigestingDatabase& db_;
        std::unique_ptr<host::Cursor> inner_;
    };

    std::unique_ptr<host::Database> inner_;
    DigestContext base_, loan_;
    bool started_ = false;
};

// One loan of the run, as a worker takes it.
struct BatchLoan {
    std::size_t index = 0;            // in the run's order
    std::string_view employee, loan;  // as in MSP
    std::string file, path;           // statementFileName(), in the output folder
};

// The loans of a run in the order listed, held for the whole run: their keys' bytes one after
// the other in one block and 8 bytes a loan besides; their file names are made when asked for.
class LoanList {
  public:
    // False when the keys' bytes would pass 4 GiB.
    bool add(std::string_view employee, std::string_view loan) {
        if (bytes_.size() + employee.size() + loan.size() > UINT32_MAX) return false;
        starts_.push_back(static_cast<std::uint32_t>(bytes_.size()));
        bytes_.append(employee);
        starts_.push_back(static_cast<std::uint32_t>(bytes_.size()));
        bytes_.append(loan);
        return true;
    }
    // Gives back the room reserved for more loans than were added.
    void shrink() {
        bytes_.shrink_to_fit();
        starts_.shrink_to_fit();
    }
    std::size_t size() const { return starts_.size() / 2; }
    std::string_view employee(std::size_t i) const { return piece(2 * i); }
    std::string_view loan(std::size_t i) const { return piece(2 * i + 1); }
    std::string file(std::size_t i) const { return statementFileName(employee(i), loan(i)); }
    BatchLoan at(std::size_t i, const std::string& folder) const {
        BatchLoan l{i, employee(i), loan(i), file(i), {}};
        l.path = (std::filesystem::path(folder) / l.file).string();
        return l;
    }

  private:
    std::string_view piece(std::size_t k) const {
        const std::size_t end = k + 1 < starts_.size() ? starts_[k + 1] : bytes_.size();
        return std::string_view(bytes_).substr(starts_[k], end - starts_[k]);
    }
    std::string bytes_;
    std::vector<std::uint32_t> starts_;  // of each loan's employee, then of its loan
};

// The user interface of one batch worker. Each statement is a "Disco" run into its file, whose PDF
// is written beside the file as it is made: the preview answers print (the file takes the PDF, or
// keeps what it held when that fails) unless the connection was lost. Messages are kept for the
// report of the loan. With --resume the preview of a loan whose earlier statement may still hold
// answers no, and so writes nothing, when the rows read are the same.
class BatchUserInterface final : public procedure::UserInterface {
  public:
    explicit BatchUserInterface(StopChoice onSqlError) : onSqlError_(onSqlError) {}

    // `db`: the connection of the run; a statement built after it was lost is not written.
    // `keepRows`: the rows digest of the earlier statement of the loan, empty when there is none
    // that still matches.
    void start(const std::string& path, DigestingDatabase* db, std::string keepRows) {
        db_ = db;
        path_ = path;
        keepRows_ = std::move(keepRows);
        lines_.clear();
        written_ = Status::Ok();
        previewed_ = false;
        kept_ = false;
        rowsChanged_ = false;
        pages_ = 0;
        rows_.clear();
    }
    const std::vector<std::string>& lines() const { return lines_; }
    const Status& written() const { return written_; }
    bool previewed() const { return previewed_; }
    bool kept() const { return kept_; }
    bool rowsChanged() const { return rowsChanged_; }
    const std::string& rows() const { return rows_; }

    void message(std::string_view text) override { lines_.emplace_back(text); }
    StopChoice stop(std::string_view text) override {
        lines_.emplace_back(text);
        return onSqlError_;
    }
    void setClipboard(std::string_view text) override { lines_.emplace_back(text); }
    void warning(std::string_view text) override {
        lines_.push_back("warning: " + std::string(text));
    }
    void error(std::string_view text) override { lines_.push_back("error: " + std::string(text)); }
    void openProgress() override {}
    void setProgressTitle(std::string_view) override {}
    void setProgressUserString(std::string_view) override {}
    void redrawProgress(std::uint8_t) override {}
    void closeProgress() override {}
    bool preview(const report::Document& document) override {
        previewed_ = true;
        if (db_ && db_->connectionLost()) {
            written_ = Status::Unavailable("the connection to the database was lost");
            return false;
        }
        // Every row of the statement has been read by now.
        if (db_) rows_ = db_->loanDigest();
        pages_ = document.pageCount;
        if (!keepRows_.empty()) {
            if (rows_ == keepRows_) {
                kept_ = true;
                return false;
            }
            rowsChanged_ = true;
        }
        return true;  // printing it writes the file
    }
    const std::string& path() const { return path_; }
    int pages() const { return pages_; }
    // The statement's PDF is the one the report wrote as it went.
    bool showsPages() const override { return false; }

  private:
    StopChoice onSqlError_;
    DigestingDatabase* db_ = nullptr;
    std::string path_, keepRows_, rows_;
    std::vector<std::string> lines_;
    Status written_;
    bool previewed_ = false, kept_ = false, rowsChanged_ = false;
    int pages_ = 0;
};

// One run of one loan: its outcome and the lines to report for it.
struct LoanRun {
    LoanResult result = LoanResult::kFailed;
    std::vector<std::string> lines;
    int pages = 0;      // of a written statement
    std::string rows;   // the digest of the rows it was built from
    bool kept = false;  // --resume: the earlier statement still holds
    // The written statement's size and digest, read from its temporary before it was handed to
    // the committer; empty: read from the file.
    std::optional<FileDigest> digest;
    bool rowsChanged = false;  // --resume: printed again because its rows changed
};

// Why --resume prints a loan again, counted for the run's closing line.
enum class Redo { kNone, kNoRecord, kNotWritten, kFileChanged, kAsOf, kDatabase, kVersion, kRows };

std::string_view redoText(Redo why) {
    switch (why) {
        case Redo::kNone:
            return "";
        case Redo::kNoRecord:
            return "not in a manifest";
        case Redo::kNotWritten:
            return "not written before";
        case Redo::kFileChanged:
            return "file missing or changed";
        case Redo::kAsOf:
            return "another --as-of";
        case Redo::kDatabase:
            return "another database";
        case Redo::kVersion:
            return "another kolva version";
        case Redo::kRows:
            return "rows changed in the database";
    }
    return "";
}

// --resume: what is kept of a loan's earlier manifest line while the run goes on (112 bytes and
// the line's message). A statement that is kept has a line that differs from a new one only in
// these fields: the others are the run's own or the checks below would have printed it again.
struct EarlierStatement {
    Redo why = Redo::kNoRecord;  // kNone: the statement may be kept when its rows are the same
    bool rowsKnown = false;      // `rows` holds the line's digest (64 lower-case hex digits)
    int pages = 0;
    std::uint64_t bytes = 0;
    std::array<std::uint8_t, 32> sha256{}, rows{};
    std::string message;
};

// 64 lower-case hex digits into `out`; false for any other text.
bool fromHex(std::string_view text, std::array<std::uint8_t, 32>& out) {
    if (text.size() != 2 * out.size()) return false;
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = value(text[2 * i]), lo = value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

struct BatchTally {
    std::mutex mutex;
    std::size_t done = 0, written = 0, failed = 0, early = 0, printFailed = 0, kept = 0;
    std::map<Redo, std::size_t> redone;
};

// What every worker of one run shares: the loans, the queue, the manifest, the tally and the
// terminal.
struct BatchRun {
    const BatchOptions& options;
    procedure::Clock clock;
    report::PdfDrawing drawing = report::PdfDrawing::kOwnThread;
    // The loans on file, counted once for the progress of every statement's schedule phase.
    std::optional<std::int64_t> loansOnFile;
    std::string user, asOf, database;
    LoanList loans;
    // --resume: the earlier line of each loan, in loan order; one whose file, --as-of, database
    // and version still match (why kNone) has its rows compared when the statement is built again.
    std::vector<EarlierStatement> earlier;
    ManifestWriter manifest;
    Status manifestError;
    BatchTally tally;
    BatchQueue queue;
    bool terminal = false;
    std::mutex errMutex, connectMutex;
    int refused = 0;
    Status lastConnectError;  // the latest failure to connect, for the loans nobody printed
    // Last, so that it has committed every file (and finished its loans) before the rest goes.
    FileCommitter committer;

    BatchRun(const BatchOptions& o, std::size_t n)
        : options(o), queue(n), committer(std::max<std::size_t>(16, 4 * std::max(o.jobs, 1))) {}

    void say(const BatchLoan& l, std::string_view text) {
        std::lock_guard lock(errMutex);
        if (terminal) std::fprintf(stderr, "\r\033[K");
        std::fprintf(stderr, "kolva: %s %s: %.*s\n", std::string(host::rtrim(l.employee)).c_str(),
                     std::string(host::rtrim(l.loan)).c_str(), static_cast<int>(text.size()),
                     text.data());
    }
    void note(const std::string& text) {
        std::lock_guard lock(errMutex);
        if (terminal) std::fprintf(stderr, "\r\033[K");
        std::fprintf(stderr, "kolva: batch: %s\n", procedure::oneLine(text).c_str());
    }
    void drawBar(std::size_t done) {
        if (!terminal) return;
        std::lock_guard lock(errMutex);
        const std::size_t total = loans.size();
        const int width = 30;
        const int filled = total ? static_cast<int>(done * width / total) : width;
        std::fprintf(stderr, "\r\033[Kbatch [%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                     std::string(width - filled, '.').c_str(), done, total);
        std::fflush(stderr);
    }

    // The rows digest of loan `index`'s earlier statement as hex when it may be kept, "" otherwise
    // ("?" for a line whose digest is not one: its rows count as changed).
    std::string keepRows(std::size_t index) const {
        if (index >= earlier.size() || earlier[index].why != Redo::kNone) return {};
        const EarlierStatement& e = earlier[index];
        return e.rowsKnown ? hex(e.rows.data(), e.rows.size()) : "?";
    }

    // The loan's outcome into the manifest, the tally and the progress bar.
    void finish(const BatchLoan& l, LoanRun run) {
        const std::size_t index = l.index;
        ManifestLine line;
        if (run.kept && index < earlier.size()) {
            const EarlierStatement& e = earlier[index];
            line.employee = std::string(host::rtrim(l.employee));
            line.loan = std::string(host::rtrim(l.loan));
            line.file = l.file;
            line.pages = e.pages;
            line.bytes = e.bytes;
            line.sha256 = hex(e.sha256.data(), e.sha256.size());
            line.outcome = "written";
            line.message = e.message;
            line.asOf = asOf;
            line.database = database;
            line.rows = hex(e.rows.data(), e.rows.size());
            line.version = kolva_version();
        } else {
            line.employee = std::string(host::rtrim(l.employee));
            line.loan = std::string(host::rtrim(l.loan));
            line.file = l.file;
            line.asOf = asOf;
            line.database = database;
            line.version = kolva_version();
            line.rows = run.rows;
            if (run.result == LoanResult::kWritten || run.result == LoanResult::kWarned) {
                line.pages = run.pages;
                Result<FileDigest> digest =
                    run.digest ? Result<FileDigest>(*run.digest) : digestFile(l.path);
                if (digest.ok()) {
                    line.bytes = digest.value().bytes;
                    line.sha256 = digest.value().sha256;
                } else {
                    run.lines.push_back("error: " + digest.status().toString());
                    run.result = LoanResult::kPrintFailed;
                }
            }
            for (const std::string& text : run.lines) {
                say(l, text);
                if (!line.message.empty()) line.message += '\n';
                line.message += text;
            }
            line.outcome = std::string(outcomeName(run.result));
        }
        if (Status m = manifest.add(index, line); !m.ok()) {
            std::lock_guard lock(errMutex);
            manifestError = m;
        }
        std::size_t done = 0;
        {
            std::lock_guard lock(tally.mutex);
            done = ++tally.done;
            if (options.resume) {
                Redo why = earlier[index].why;
                if (run.kept) ++tally.kept;
                if (run.rowsChanged) why = Redo::kRows;
                if (!run.kept && why != Redo::kNone) ++tally.redone[why];
            }
            switch (run.result) {
                case LoanResult::kWritten:
                case LoanResult::kWarned:
                    ++tally.written;
                    break;
                case LoanResult::kFailed:
                    ++tally.failed;
                    break;
                case LoanResult::kEarly:
                    ++tally.early;
                    break;
                case LoanResult::kPrintFailed:
                    ++tally.printFailed;
                    break;
            }
        }
        drawBar(done);
    }
};

// One worker: its own connection and host state, on the thread that runs it.
class BatchWorker {
  public:
    explicit BatchWorker(BatchRun& run)
        : run_(run),
          host_(session_.host()),
          // Every statement of a batch goes into a file ("Disco"): no printer is asked for, so
          // neither the CUPS library nor its server is called on.
          printer_(),
          ui_(run.options.common.onSqlError == "continue" ? StopChoice::kGoOn : StopChoice::kEnd) {
        // The statement files' names are batch's own: a link planted under one is replaced,
        // never written through.
        printer_.fileLinks = host::Links::kReplace;
        handOver_ = [this](std::unique_ptr<host::AtomicFile> pdf) { pending_ = std::move(pdf); };
        dialog_ = [this](host::ProcessGlobals& g, report::PrinterSettings&) {
            g.proceso = "KOLVA";
            g.destino = "Disco";
            // The worker's own globals, which no host reads: the path need not fit TAV:TMPFILE.
            g.tmpfile = ui_.path();
            g.ncopias = 1;
            g.slcfont = 0;
            g.landscape = 0;
        };
    }

    // Takes `given`, a connection already open, or opens its own, and reads the globals of the
    // run through it. The error of either.
    Status connect(std::unique_ptr<host::Database> given) {
        if (!given) {
            Result<std::unique_ptr<host::Database>> opened = openExisting(run_.options.common.db);
            if (!opened.ok()) {
                connected_ = opened.status();
                return connected_;
            }
            given = std::move(opened.value());
        }
        auto wrapped = std::make_unique<DigestingDatabase>(std::move(given));
        db_ = wrapped.get();
        session_.adopt(std::move(wrapped));
        connected_ = loadHostGlobals(session_.db(), host_, glo_, run_.user);
        return connected_;
    }

    // A new connection after a lost one, with its pauses; the error of the last attempt.
    Status reconnect() {
        Status s;
        std::chrono::milliseconds pause = kFirstReconnectPause;
        for (int attempt = 1; attempt <= kReconnectAttempts; ++attempt, pause *= 2) {
            std::this_thread::sleep_for(pause);
            s = connect(nullptr);
            if (s.ok()) return s;
        }
        std::lock_guard lock(run_.connectMutex);
        run_.lastConnectError = s;
        return s;
    }

    // True when the worker has no usable connection.
    bool lost() const { return !connected_.ok() || db_ == nullptr || db_->connectionLost(); }

    // Builds the statement of `l` and writes its PDF.
    // `keepRows`: the rows digest of the loan's earlier statement, empty when there is none that
    // may be kept.
    LoanRun runLoan(const BatchLoan& l, std::string keepRows) {
        LoanRun run;
        if (!connected_.ok()) {
            run.lines.push_back("error: " + connected_.toString());
            return run;
        }
        db_->startLoan();
        pending_.reset();
        if (Status s = loadLoan(host_, l.employee, l.loan); !s.ok()) {
            run.lines.push_back("error: " + s.toString());
            return run;
        }
        ui_.start(l.path, db_, std::move(keepRows));
        const procedure::RunOutcome outcome =
            procedure::runStatement({.host = host_,
                                     .globals = glo_,
                                     .ui = ui_,
                                     .printer = printer_,
                                     .textFile = textFile_,
                                     .deviceDialog = dialog_,
                                     .clock = run_.clock,
                                     .pdfDrawing = run_.drawing,
                                     .loanCount = run_.loansOnFile,
                                     .pdfHandOver = handOver_});
        run.lines = ui_.lines();
        run.rows = ui_.rows();
        if (outcome.result == RunResult::kCompleted && ui_.previewed() && ui_.kept()) {
            run.result = LoanResult::kWritten;
            run.kept = true;
        } else if (outcome.result == RunResult::kCompleted && ui_.previewed() &&
                   ui_.written().ok()) {
            run.result = LoanResult::kWritten;
            run.pages = ui_.pages();
            run.rowsChanged = ui_.rowsChanged();
            for (const std::string& text : run.lines) {
                if (text.starts_with("warning: ")) run.result = LoanResult::kWarned;
            }
        } else if (outcome.result == RunResult::kEarlyExit) {
            run.result = LoanResult::kEarly;
        } else if (outcome.result == RunResult::kPrintFailed) {
            run.result = LoanResult::kPrintFailed;  // its line is the run's error
        } else if (outcome.result == RunResult::kCompleted) {
            run.lines.push_back("error: " + ui_.written().toString());
            run.result = LoanResult::kPrintFailed;
        } else if (outcome.result == RunResult::kEndRequested) {
            run.lines.push_back(std::string("error: ") + std::string(kEndedAtStop));
        }
        return run;
    }

    // Records the loan's outcome for the run; a statement written beside its file first goes to
    // the committer, which records it once the file has its name.
    void finish(const BatchLoan& l, LoanRun run) {
        if (!pending_) {
            run_.finish(l, std::move(run));
            return;
        }
        if (Result<FileDigest> d = digestFile(pending_->tempPath()); d.ok()) run.digest = d.value();
        BatchRun& batch = run_;
        // The loan by value: a worker makes its BatchLoan when it takes the loan, and the commit
        // may come after the worker has gone on to the next one.
        batch.committer.submit(std::move(pending_), host::kPdfFileCheck,
                               [&batch, l, run = std::move(run)](Status committed) mutable {
                                   if (!committed.ok()) {
                                       // As the run itself reports a file it could not print.
                                       if (committed.code() != StatusCode::kPrintFailed) {
                                           committed = Status::PrintFailed(committed.message());
                                       }
                                       run.lines.push_back("error: " + committed.toString());
                                       run.result = LoanResult::kPrintFailed;
                                       run.digest.reset();
                                   }
                                   batch.finish(l, std::move(run));
                               });
    }

    // Takes loans until none is left. A worker that lost its connection for good hands its loan
    // back and stops.
    void work() {
        std::size_t i = 0;
        int lostRuns = 0;
        while (run_.queue.take(i, lostRuns)) {
            const BatchLoan l = run_.loans.at(i, run_.options.out);
            while (true) {
                if (lost()) {
                    if (Status r = reconnect(); !r.ok()) {
                        run_.queue.giveBack(i, lostRuns);
                        run_.note("a worker gave up, no new connection to the database: " +
                                  r.toString());
                        return;
                    }
                }
                LoanRun loanRun = runLoan(l, run_.keepRows(i));
                if (!lost()) {
                    finish(l, std::move(loanRun));
                    break;
                }
                pending_.reset();  // printed again below
                // Whatever the run reported came of the lost connection, not of the loan.
                std::string why = loanRun.lines.empty() ? std::string{}
                                                        : procedure::oneLine(loanRun.lines.front());
                if (why.starts_with("error: ")) why.erase(0, 7);
                if (++lostRuns > kLoanRetries) {
                    loanRun.result = LoanResult::kFailed;
                    loanRun.kept = false;
                    loanRun.lines = {"error: the connection to the database was lost in each of " +
                                     std::to_string(lostRuns) + " runs of this statement: " + why};
                    finish(l, std::move(loanRun));
                    break;
                }
                run_.say(l, "the connection to the database was lost (" + why +
                                "); printing it again on a new connection (retry " +
                                std::to_string(lostRuns) + " of " + std::to_string(kLoanRetries) +
                                ")");
            }
        }
    }

  private:
    BatchRun& run_;
    HostSession session_;
    host::ThreadHost& host_;
    host::ProcessGlobals glo_;
    report::PrinterSettings printer_;
    BatchUserInterface ui_;
    procedure::ModuleTextFile textFile_;
    procedure::DeviceDialog dialog_;
    procedure::PdfHandOver handOver_;
    // The statement's PDF the run handed over, until it goes to the committer.
    std::unique_ptr<host::AtomicFile> pending_;
    DigestingDatabase* db_ = nullptr;
    Status connected_ = Status::Unavailable("not connected");
};

// A worker thread: `given` is a connection already open; without one the worker opens its own,
// and one that cannot takes no loans, unless it is the `last` worker, which fails the loans still
// waiting with the reason.
void runWorker(BatchRun& run, std::unique_ptr<host::Database> given, bool last) {
    BatchWorker worker(run);
    if (Status s = worker.connect(std::move(given)); !s.ok()) {
        std::lock_guard lock(run.connectMutex);
        ++run.refused;
        run.lastConnectError = s;
        if (!last) return;
    }
    if (last && worker.lost()) {
        std::size_t i = 0;
        int lostRuns = 0;
        while (run.queue.take(i, lostRuns)) {
            LoanRun failed;
            failed.lines = {"error: not printed, no connection to the database: " +
                            run.lastConnectError.toString()};
            run.finish(run.loans.at(i, run.options.out), std::move(failed));
        }
        return;
    }
    worker.work();
}

// The --as-of of a run as the manifest records it: the date and time it stands for, so that
// "2026-12-31" and "2026-12-31T00:00" are the same; "" for the machine's clock.
std::string asOfRecord(std::string_view text, bool given) {
    if (!given) return {};
    Result<procedure::ClockReading> r = procedure::parseAsOf(text);
    if (!r.ok()) return std::string(text);
    const procedure::ClockReading c = r.value();
    const int secs = (c.time - 1) / 100;  // hundredths since midnight, plus one
    char buf[16];
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", secs / 3600, secs / 60 % 60, secs % 60);
    return host::isoFromDay(c.date) + buf;
}

}  // namespace

ExitStatus runBatch(const BatchOptions& options) {
    Result<Share> share = resolveShare(options.shard, options.shardCount, processEnv);
    if (!share.ok()) {
        reportError(share.status().toString());
        return ExitStatus::kUsage;
    }
    const int shardK = share.value().k, shardN = share.value().n;
    if (options.asOfGiven && options.asOf.empty()) {
        reportError("--as-of \"\" is empty: give YYYY-MM-DD[THH:MM[:SS]] or leave the option out");
        return ExitStatus::kUsage;
    }
    Result<procedure::Clock> clock = procedure::runClock(options.asOf);
    if (!clock.ok()) {
        reportError(clock.status().toString());
        return ExitStatus::kUsage;
    }
    if (options.jobs < 1) {
        reportError("--jobs " + std::to_string(options.jobs) + " is not at least 1");
        return ExitStatus::kUsage;
    }
    // The font configuration is read while the loans are listed: the first statement would wait
    // for it otherwise, and every worker with it.
    report::startFontSetup();
    Result<std::unique_ptr<host::Database>> db = openExisting(options.common.db);
    if (!db.ok()) {
        reportError(db.status().toString());
        return ExitStatus::kFailure;
    }
    warnMissingIndexes(*db.value(), false);
    LoanList loans;
    std::size_t unlisted = 0;  // rows of MSP that could not be read, each a failed loan
    std::size_t selected = 0;  // loans of the selection, in every share
    {
        Status sent;
        const std::string base = "SELECT EMPLEADO, N_PRESTAMO FROM MSP";
        const std::string order = " ORDER BY EMPLEADO, N_PRESTAMO";
        std::unique_ptr<host::Cursor> cursor;
        if (options.employee.empty()) {
            cursor = db.value()->execute(base + order, sent);
        } else {
            const std::string params[] = {options.employee};
            cursor = db.value()->query(base + " WHERE EMPLEADO = ?" + order, params, sent);
        }
        if (!sent.ok()) {
            reportError(sent.toString());
            return ExitStatus::kFailure;
        }
        host::Record msp(host::kMsp);
        while (true) {
            Status s = cursor->fetch(msp);
            if (s.isNotFound()) break;
            ++selected;
            if (s.code() == StatusCode::kInvalidData) {
                // A row that does not fit MSP is that loan's failure; the others go on. Its key
                // cannot be read, so its share cannot be told: the first share reports it.
                if (shardK == 1) {
                    reportError(s.toString());
                    ++unlisted;
                }
                continue;
            }
            if (!s.ok()) {
                reportError(s.toString());
                return ExitStatus::kFailure;
            }
            const std::string employee(msp.text(host::msp::EMPLEADO));
            const std::string loan(msp.text(host::msp::N_PRESTAMO));
            if (shareOf(employee, loan, shardN) != shardK) continue;
            if (!loans.add(employee, loan)) {
                reportError(
                    "too many loans for one run: their keys pass 4 GiB; split the run "
                    "with --shard");
                return ExitStatus::kFailure;
            }
        }
    }
    if (selected == 0) {
        reportError(options.employee.empty()
                        ? "MSP holds no loan: there is nothing to print"
                        : "no loan of employee \"" + options.employee + "\" in MSP");
        return ExitStatus::kFailure;
    }
    std::error_code ec;
    std::filesystem::create_directories(options.out, ec);
    if (ec) {
        reportError("cannot create the output directory " + options.out + ": " + ec.message());
        return ExitStatus::kFailure;
    }
    // Two loans never share a file: names are made so (see statementFileName); a clash of digests
    // is refused rather than one statement written over another.
    // Checked over a digest of each name, sorted (16 bytes a loan, for this check only); the
    // names of loans whose digests agree are compared, and the clash reported is the one the
    // listing reaches first.
    loans.shrink();
    {
        std::vector<std::pair<std::uint64_t, std::size_t>> names;
        names.reserve(loans.size());
        for (std::size_t i = 0; i < loans.size(); ++i) {
            names.emplace_back(std::hash<std::string>{}(loans.file(i)), i);
        }
        std::sort(names.begin(), names.end());
        std::optional<std::pair<std::size_t, std::size_t>> clash;  // (earlier, later)
        for (std::size_t g = 0; g < names.size();) {
            std::size_t end = g + 1;
            while (end < names.size() && names[end].first == names[g].first) ++end;
            for (std::size_t a = g; a < end; ++a) {
                for (std::size_t b = a + 1; b < end; ++b) {
                    const std::size_t first = names[a].second, later = names[b].second;
                    if ((!clash || later < clash->second) &&
                        loans.file(first) == loans.file(later)) {
                        clash = {first, later};
                    }
                }
            }
            g = end;
        }
        if (clash) {
            const auto [first, later] = *clash;
            reportError("loans \"" + std::string(host::rtrim(loans.employee(first))) + "\" \"" +
                        std::string(host::rtrim(loans.loan(first))) + "\" and \"" +
                        std::string(host::rtrim(loans.employee(later))) + "\" \"" +
                        std::string(host::rtrim(loans.loan(later))) + "\" would share the file " +
                        loans.file(later));
            return ExitStatus::kFailure;
        }
    }
    if (!share.value().source.empty()) {
        std::fprintf(stderr, "kolva: batch: %zu loans of %s%s\n", loans.size(),
                     share.value().source.c_str(),
                     shardN > 1 ? ", each loan's share chosen by a digest of its key" : "");
    }
    // Temporaries of an earlier run that was killed: their creator is gone.
    if (std::size_t stale = host::removeStaleTemporaries(options.out); stale > 0) {
        std::fprintf(stderr, "kolva: batch: removed %zu temporaries left by a stopped run\n",
                     stale);
    }

    BatchRun run(options, loans.size());
    run.clock = clock.value();
    // Every statement counts its schedule phase against the loans on file: counted once here,
    // which also keeps the count (it changes with any loan added) out of each loan's rows digest.
    if (Result<std::int64_t> n = db.value()->count(host::kMsp); n.ok()) run.loansOnFile = n.value();
    // Each worker draws its statements' PDFs itself: a drawing thread of each statement's own
    // would add its start, its stack and its switches to every loan (on one worker too, where the
    // run took 1.8 s for 966 loans with them and 0.9 s without).
    run.drawing = report::PdfDrawing::kInCaller;
    run.user = options.userGiven ? options.user : defaultUser();
    run.asOf = asOfRecord(options.asOf, !options.asOf.empty());
    run.database = host::displayUrl(options.common.db);
    run.loans = std::move(loans);
    run.terminal = ::isatty(2) != 0;
    run.tally.failed = unlisted;

    // The manifest of this share; with --resume the statements that still match an earlier
    // manifest of the folder are kept and only the rest are built again.
    const std::string manifestName = manifestFileName(shardK, shardN);
    const std::filesystem::path manifestPath = std::filesystem::path(options.out) / manifestName;
    if (options.resume) {
        // The run's loans by a digest of their key, to find the loan of each line read.
        std::vector<std::pair<std::uint64_t, std::size_t>> byKey;
        byKey.reserve(run.loans.size());
        auto keyOf = [&](std::size_t i) {
            return manifestKey(host::rtrim(run.loans.employee(i)), host::rtrim(run.loans.loan(i)));
        };
        for (std::size_t i = 0; i < run.loans.size(); ++i) {
            byKey.emplace_back(std::hash<std::string>{}(keyOf(i)), i);
        }
        std::sort(byKey.begin(), byKey.end());
        run.earlier.assign(run.loans.size(), EarlierStatement{});
        // Lines come in the order in which a later one replaces an earlier one of its loan.
        std::vector<bool> checkFile(run.loans.size(), false);
        std::vector<Redo> afterFile(run.loans.size(), Redo::kNone);
        const Status read =
            forEachFolderManifestLine(options.out, manifestName, [&](ManifestLine&& line) {
                const std::string key = manifestKey(line.employee, line.loan);
                const std::uint64_t h = std::hash<std::string>{}(key);
                auto it = std::lower_bound(byKey.begin(), byKey.end(),
                                           std::pair<std::uint64_t, std::size_t>{h, 0});
                for (; it != byKey.end() && it->first == h; ++it) {
                    if (keyOf(it->second) == key) break;
                }
                if (it == byKey.end() || it->first != h) return;
                const std::size_t i = it->second;
                EarlierStatement e;
                checkFile[i] = false;
                if (line.outcome != "written") {
                    e.why = Redo::kNotWritten;
                } else if (line.rows.empty() || line.version != kolva_version()) {
                    e.why = Redo::kVersion;  // a line of a version that recorded no rows digest
                } else if (line.file != run.loans.file(i) || line.sha256.empty() ||
                           !fromHex(line.sha256, e.sha256)) {
                    e.why = Redo::kFileChanged;
                } else {
                    // The file is read once the last line of the loan is known.
                    e.why = Redo::kFileChanged;
                    checkFile[i] = true;
                    afterFile[i] = line.asOf != run.asOf           ? Redo::kAsOf
                                   : line.database != run.database ? Redo::kDatabase
                                                                   : Redo::kNone;
                    e.pages = line.pages;
                    e.bytes = line.bytes;
                    e.rowsKnown = fromHex(line.rows, e.rows);
                    if (afterFile[i] == Redo::kNone) e.message = std::move(line.message);
                }
                run.earlier[i] = std::move(e);
            });
        if (!read.ok()) {
            reportError(read.toString());
            return ExitStatus::kFailure;
        }
        for (std::size_t i = 0; i < run.loans.size(); ++i) {
            if (!checkFile[i]) continue;
            EarlierStatement& e = run.earlier[i];
            ManifestLine recorded;
            recorded.file = run.loans.file(i);
            recorded.outcome = "written";
            recorded.bytes = e.bytes;
            recorded.sha256 = hex(e.sha256.data(), e.sha256.size());
            if (stillMatches(recorded, options.out)) e.why = afterFile[i];
            if (e.why != Redo::kNone) e.message = {};
        }
    }
    {
        std::vector<std::string> keys;
        keys.reserve(run.loans.size());
        for (std::size_t i = 0; i < run.loans.size(); ++i) {
            keys.push_back(
                manifestKey(host::rtrim(run.loans.employee(i)), host::rtrim(run.loans.loan(i))));
        }
        if (Status s = run.manifest.open(manifestPath, keys); !s.ok()) {
            reportError(s.toString());
            return ExitStatus::kFailure;
        }
    }

    // The workers convert times (the PDF's dates) through mktime(), which reads the time zone
    // again on every call while TZ is unset, rewriting the C library's time zone state from each
    // thread. With TZ naming the zone an unset TZ means, and read once here before any worker
    // starts, the workers only read that state.
    ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();

    run.drawBar(0);
    const int jobs =
        std::min<int>(options.jobs, static_cast<int>(std::max<std::size_t>(run.loans.size(), 1)));
    std::vector<std::thread> threads;
    for (int j = 1; j < jobs; ++j) threads.emplace_back(runWorker, std::ref(run), nullptr, false);
    // The connection that listed the loans is the first worker's, so at least one has one.
    runWorker(run, std::move(db.value()), false);
    for (std::thread& t : threads) t.join();
    if (run.refused > 0) {
        run.note(std::to_string(run.refused) + " of " + std::to_string(jobs) +
                 " workers could not connect to the database and took no loans: " +
                 run.lastConnectError.toString());
    }
    // Loans handed back by workers that gave up: one more try on a new connection, which fails
    // them with its reason if there is none.
    if (!run.queue.empty()) runWorker(run, nullptr, true);
    run.committer.finish();
    if (run.terminal) std::fprintf(stderr, "\r\033[K");
    if (Status m = run.manifest.finish(); !m.ok() && run.manifestError.ok()) run.manifestError = m;
    if (!run.manifestError.ok()) reportError(run.manifestError.toString());

    BatchTally& tally = run.tally;
    if (options.resume) {
        std::string why;
        std::size_t again = 0;
        for (const auto& [reason, n] : tally.redone) {
            again += n;
            why += (why.empty() ? ": " : ", ") + std::to_string(n) + " " +
                   std::string(redoText(reason));
        }
        std::fprintf(stderr,
                     "kolva: batch: resuming: %zu of %zu statements kept from the manifests of "
                     "%s; %zu printed again%s\n",
                     tally.kept, run.loans.size(), options.out.c_str(), again, why.c_str());
    }
    std::printf("%zu statements written to %s; %zu failed, %zu ended early, %zu not written\n",
                tally.written, options.out.c_str(), tally.failed, tally.early, tally.printFailed);
    if (tally.failed > 0) return ExitStatus::kFailure;
    // A manifest that could not be written is output not written, as a statement's PDF would be.
    if (tally.printFailed > 0 || !run.manifestError.ok()) return ExitStatus::kPrintFailed;
    if (tally.early > 0) return ExitStatus::kEarlyExit;
    return ExitStatus::kOk;
}

}  // namespace kolva::cli
