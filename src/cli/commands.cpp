#include "cli/commands.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/batch_manifest.h"
#include "cli/cluster_share.h"
#include "cli/demo.h"
#include "cli/desktop.h"
#include "cli/schema_advice.h"
#include "cli/session.h"
#include "cli/terminal.h"
#include "host/atomic_file.h"
#include "host/layouts.h"
#include "procedure/as_of.h"
#include "procedure/loan.h"
#include "procedure/master_data.h"
#include "procedure/routing.h"
#include "procedure/run.h"
#include "procedure/terminal_ui.h"
#include "procedure/text_file.h"
#include "report/metrics.h"
#include "report/printer.h"
#include "report/schedule_format.h"
#include "schedule/schedule.h"

namespace kolva::cli {

namespace {

using procedure::RunResult;
using procedure::StopChoice;

StopChoice stopChoice(const std::string& onSqlError) {
    return onSqlError == "continue" ? StopChoice::kGoOn : StopChoice::kEnd;
}

constexpr std::string_view kEndedAtStop =
    "ended at the stop message of a failed SQL statement (--on-sql-error end)";

// The cores this process may run on (its affinity mask, as taskset or a cgroup's cpuset leave
// it); at least 1.
int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }
    return std::max(1, CPU_COUNT(&set));
}

// Opens the command's database for the calling thread and loads the loan of `employee` / `loan`
// into MSP; a failure is reported on standard error and gives false.
bool openLoan(HostSession& session, const CommonOptions& common, std::string_view employee,
              std::string_view loan) {
    // The key fields' widths, said with the options that fill them.
    const std::tuple<const char*, std::string_view, const host::Field&> keys[] = {
        {"--employee", employee, host::msp::EMPLEADO}, {"--loan", loan, host::msp::N_PRESTAMO}};
    for (const auto& [option, value, field] : keys) {
        if (value.size() > field.capacity()) {
            reportError(std::string(option) + " \"" + std::string(value) + "\" is " +
                        std::to_string(value.size()) + " bytes long; it may have at most " +
                        std::to_string(field.capacity()));
            return false;
        }
    }
    if (Status s = session.openLoan(common.db, employee, loan); !s.ok()) {
        reportError(s.toString());
        return false;
    }
    return true;
}

// 15 significant digits with a ".", whatever the process locale.
std::string numberText(double v) {
    char buf[64];
    return std::string(buf,
                       std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15).ptr);
}

}  // namespace

void reportError(std::string_view text) {
    const std::string line = withHint(procedure::oneLine(text));
    std::fprintf(stderr, "kolva: error: %s\n", line.c_str());
}

ExitStatus exitFor(const Status& status) {
    return status.code() == StatusCode::kUsage ? ExitStatus::kUsage : ExitStatus::kFailure;
}

ExitStatus runInit(const InitOptions& options) {
    Result<std::unique_ptr<host::Database>> db = host::openDatabase(options.db, true);
    if (!db.ok()) {
        reportError(db.status().toString());
        return ExitStatus::kFailure;
    }
    if (Status s = db.value()->createSchema(); !s.ok()) {
        reportError(s.toString());
        return ExitStatus::kFailure;
    }
    if (options.demo) {
        if (Status s = addDemoCompany(*db.value()); !s.ok()) {
            reportError(s.toString());
            return ExitStatus::kFailure;
        }
    }
    std::printf("%s: schema ready%s\n", host::displayUrl(options.db).c_str(),
                options.demo ? ", demo company added" : "");
    return ExitStatus::kOk;
}

ExitStatus runLoans(const std::string& url) {
    Result<std::unique_ptr<host::Database>> db = openExisting(url);
    if (!db.ok()) {
        reportError(db.status().toString());
        return ExitStatus::kFailure;
    }
    Status sent;
    std::unique_ptr<host::Cursor> cursor = db.value()->execute(
        "SELECT EMPLEADO, N_PRESTAMO, DESCRIPCION, VALOR FROM MSP ORDER BY EMPLEADO, N_PRESTAMO",
        sent);
    if (!sent.ok()) {
        reportError(sent.toString());
        return ExitStatus::kFailure;
    }
    host::Record msp(host::kMsp);
    bool badRows = false;
    while (true) {
        Status s = cursor->fetch(msp);
        if (s.isNotFound()) break;
        if (s.code() == StatusCode::kInvalidData) {
            // A row that does not fit MSP is named; the others are listed all the same.
            reportError(s.toString());
            badRows = true;
            continue;
        }
        if (!s.ok()) {
            reportError(s.toString());
            return ExitStatus::kFailure;
        }
        std::printf("%s\t%s\t%s\t%s\n", std::string(msp.text(host::msp::EMPLEADO)).c_str(),
                    std::string(msp.text(host::msp::N_PRESTAMO)).c_str(),
                    std::string(msp.text(host::msp::DESCRIPCION)).c_str(),
                    numberText(msp.real(host::msp::VALOR)).c_str());
    }
    return badRows ? ExitStatus::kFailure : ExitStatus::kOk;
}

ExitStatus runSchedule(const ScheduleOptions& options) {
    HostSession session;
    if (!openLoan(session, options.common, options.employee, options.loan)) {
        return ExitStatus::kFailure;
    }
    host::ThreadHost& host = session.host();
    procedure::TerminalOptions termOptions;
    termOptions.onSqlError = stopChoice(options.common.onSqlError);
    HostTerminal ui(termOptions, options.employee, options.loan);

    auto state = std::make_unique<schedule::ScheduleState>();
    Status error;
    switch (procedure::buildLoanSchedule(host, ui, *state, {.explain = options.explain}, error)) {
        case procedure::MasterData::kFound:
            break;
        case procedure::MasterData::kMissing:
            return ExitStatus::kEarlyExit;
        case procedure::MasterData::kFailed:
            reportError(error.code() == StatusCode::kEndRequested ? std::string(kEndedAtStop)
                                                                  : error.toString());
            return ExitStatus::kFailure;
    }
    const std::string employee(host::rtrim(host.msp.text(host::msp::EMPLEADO)));
    const std::string loan(host::rtrim(host.msp.text(host::msp::N_PRESTAMO)));
    const std::vector<schedule::RowWhy>* why = options.explain ? &state->explanations : nullptr;
    std::string text;
    if (options.format == "json") {
        text = report::formatJson(employee, loan, state->qli, why);
    } else if (options.format == "csv") {
        text = report::formatCsv(state->qli);
    } else {
        text = report::formatTable(employee, loan, state->qli, why);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return ExitStatus::kOk;
}

namespace {

ExitStatus exitForOutcome(const procedure::RunOutcome& outcome) {
    switch (outcome.result) {
        case RunResult::kCompleted:
            return ExitStatus::kOk;
        case RunResult::kEarlyExit:
            return ExitStatus::kEarlyExit;
        case RunResult::kPrintFailed:
            return ExitStatus::kPrintFailed;
        case RunResult::kEndRequested:
            reportError(kEndedAtStop);
            return ExitStatus::kFailure;
        case RunResult::kFailed:
        case RunResult::kNotRun:
            return ExitStatus::kFailure;
    }
    return ExitStatus::kFailure;
}

// "Disco" and "MetaFile" write files named by --file; without one they have nowhere to go.
Status checkOutput(const OutputOptions& output) {
    if (output.file.empty() && (procedure::isDiscoDestination(output.dest) ||
                                procedure::isMetaFileDestination(output.dest))) {
        return Status::Usage("--dest " + output.dest + " needs --file");
    }
    return Status::Ok();
}

}  // namespace

ExitStatus runPrint(const PrintOptions& options) {
    const bool gui = options.ui == "gui";
    Result<procedure::Clock> clock = procedure::runClock(options.asOf);
    if (!clock.ok()) {
        reportError(clock.status().toString());
        return ExitStatus::kUsage;
    }
    // The desktop dialog asks for the file itself when the clerk keeps a destination that needs
    // one; the command line's answer must be complete.
    if (!gui) {
        if (Status s = checkOutput(options.output); !s.ok()) {
            reportError(s.toString());
            return exitFor(s);
        }
    }
    host::ProcessGlobals answer;
    if (Status s = fillPrintSetup(options.output, answer); !s.ok()) {
        reportError(s.toString());
        return exitFor(s);
    }
    // The font configuration is read while the loan is: the statement needs it only then.
    report::startFontSetup();
    HostSession session;
    if (!openLoan(session, options.common, options.employee, options.loan)) {
        return ExitStatus::kFailure;
    }
    warnMissingIndexes(session.db(), true);
    host::ThreadHost& host = session.host();
    const std::string user = options.userGiven ? options.user : defaultUser();
    const host::ProcessGlobals start = host::globals().snapshot();
    host::ProcessGlobals glo = start;
    if (Status s = loadHostGlobals(session.db(), host, glo, user); !s.ok()) {
        reportError(s.toString());
        return ExitStatus::kFailure;
    }
    // Only the desktop face needs Qt; a run on the terminal loads none.
    const DesktopFace* face = gui ? desktopFace() : nullptr;
    if (gui && face == nullptr) {
        reportError("--ui gui: this program has no desktop face; run kolva-desktop");
        return ExitStatus::kFailure;
    }
    std::shared_ptr<void> app;
    if (face != nullptr) {
        Result<std::shared_ptr<void>> started = face->start(true);
        if (!started.ok()) {
            reportError(started.status().toString());
            return ExitStatus::kFailure;
        }
        app = std::move(started.value());
    }

    std::unique_ptr<procedure::UserInterface> ui;
    HostTerminal* hostTerminal = nullptr;
    procedure::DeviceDialog dialog;
    procedure::ModuleTextFile textFile;
    report::PrinterSettings terminalPrinter;
    report::PrinterSettings* printer = &terminalPrinter;
    if (gui) {
        // The clerk sees the output options in the dialog and confirms or changes them; the
        // dialog selects the printer chosen in it.
        dialog = face->deviceDialog(answer);
        ui = face->userInterface();
        printer = &programPrinterSettings();
    } else {
        dialog = [answer](host::ProcessGlobals& g, report::PrinterSettings&) {
            copyPrintSetup(answer, g);
        };
        // The printer named on the command line is the one selected for printing; "Disco"
        // selects its own in the printer setup and puts the previous one back afterwards.
        // Without a name the selected printer is the default one, by no name: CUPS names it
        // when a job is printed. What "Disco" saves and puts back is then that empty name, which
        // nothing reads after this one run, so a run into a file does not load libcups only to
        // ask CUPS for a name it never uses.
        if (!options.output.printer.empty() &&
            !procedure::isDiscoDestination(options.output.dest)) {
            terminalPrinter.printerName = options.output.printer;
        }
        procedure::TerminalOptions termOptions;
        termOptions.onSqlError = stopChoice(options.common.onSqlError);
        termOptions.print = !options.noPrint;
        auto terminal = std::make_unique<HostTerminal>(termOptions, options.employee, options.loan);
        hostTerminal = terminal.get();
        ui = std::move(terminal);
    }
    const procedure::RunOutcome outcome = procedure::runStatement({.host = host,
                                                                   .globals = glo,
                                                                   .ui = *ui,
                                                                   .printer = *printer,
                                                                   .textFile = textFile,
                                                                   .deviceDialog = dialog,
                                                                   .clock = clock.value()});
    host::globals().leaveRun(start, glo);
    if (hostTerminal != nullptr && outcome.result == RunResult::kCompleted) {
        hostTerminal->summarize(options.output.dest, options.output.file, options.output.printer,
                                !options.noPrint);
    }
    return exitForOutcome(outcome);
}

std::string statementFileName(std::string_view employee, std::string_view loan) {
    std::string name = std::string(host::rtrim(employee)) + "_" + std::string(host::rtrim(loan));
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) c = '_';
    }
    if (!name.empty() && name[0] == '.') name.insert(0, "_");
    return name + ".pdf";
}

Status parseShard(std::string_view text, int& k, int& n) {
    const std::size_t slash = text.find('/');
    auto bad = [&] {
        return Status::Usage("--shard \"" + std::string(text) + "\" is not K/N with 1 <= K <= N");
    };
    if (slash == std::string_view::npos) return bad();
    try {
        std::size_t used = 0;
        const std::string a(text.substr(0, slash)), b(text.substr(slash + 1));
        k = std::stoi(a, &used);
        if (used != a.size()) return bad();
        n = std::stoi(b, &used);
        if (used != b.size()) return bad();
    } catch (const std::exception&) {
        return bad();
    }
    if (n < 1 || k < 1 || k > n) return bad();
    return Status::Ok();
}

namespace {

struct BatchLoan {
    std::string employee, loan, file, path;
};

// A statement's PDF takes its name only once it is complete: a full disk, a failed write or a stop
// leaves nothing under the name (or the file an earlier batch wrote there).
Status writeStatementPdf(const report::Document& document, const std::string& path) {
    return host::writeFileSafely(path, host::kPdfFileCheck, [&](const std::string& temp) {
        return report::writePdf(document, temp);
    });
}

// The user interface of one batch worker: the preview writes the statement's PDF and declines
// printing; messages are kept for the report of the loan.
class BatchUserInterface final : public procedure::UserInterface {
  public:
    explicit BatchUserInterface(StopChoice onSqlError) : onSqlError_(onSqlError) {}

    // `db`: the connection of the run; a statement built after it was lost is not written.
    void start(const std::string& path, const host::Database* db) {
        db_ = db;
        path_ = path;
        lines_.clear();
        written_ = Status::Ok();
        previewed_ = false;
        pages_ = 0;
    }
    const std::vector<std::string>& lines() const { return lines_; }
    const Status& written() const { return written_; }
    bool previewed() const { return previewed_; }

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
        pages_ = document.pageCount;
        written_ = writeStatementPdf(document, path_);
        return false;
    }
    int pages() const { return pages_; }
    // The statement's PDF is the one the report wrote as it went.
    bool showsPages() const override { return false; }

  private:
    StopChoice onSqlError_;
    const host::Database* db_ = nullptr;
    std::string path_;
    std::vector<std::string> lines_;
    Status written_;
    bool previewed_ = false;
    int pages_ = 0;
};

struct BatchTally {
    std::mutex mutex;
    std::size_t done = 0, written = 0, failed = 0, early = 0, printFailed = 0;
};

// A worker whose connection to a server is lost makes a new one after a pause that doubles each
// time, this many times, before it gives up and hands its loan back.
constexpr int kReconnectAttempts = 4;
constexpr std::chrono::milliseconds kFirstReconnectPause{200};
// A loan whose run lost the connection is printed again on the new one, this many times; after
// that it counts as failed.
constexpr int kLoanRetries = 3;

// The loans no worker has taken yet, and those handed back by a worker that lost its connection
// for good, with the number of runs of each that lost it.
class BatchQueue {
  public:
    explicit BatchQueue(std::size_t size) : size_(size) {}

    bool take(std::size_t& index, int& lost) {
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
    void giveBack(std::size_t index, int lost) {
        std::lock_guard lock(mutex_);
        returned_.emplace_back(index, lost);
    }
    bool empty() {
        std::lock_guard lock(mutex_);
        return returned_.empty() && next_ >= size_;
    }

  private:
    std::mutex mutex_;
    std::size_t size_, next_ = 0;
    std::vector<std::pair<std::size_t, int>> returned_;
};

enum class LoanResult { kWritten, kFailed, kEarly, kPrintFailed };

// One run of one loan: its outcome and the lines to report for it.
struct LoanRun {
    LoanResult result = LoanResult::kFailed;
    std::vector<std::string> lines;
    int pages = 0;  // of a written statement
};

}  // namespace

ExitStatus runBatch(const BatchOptions& options) {
    Result<Share> share = resolveShare(options.shard, options.shardCount, processEnv);
    if (!share.ok()) {
        reportError(share.status().toString());
        return ExitStatus::kUsage;
    }
    const int shardK = share.value().k, shardN = share.value().n;
    Result<procedure::Clock> clock = procedure::runClock(options.asOf);
    if (!clock.ok()) {
        reportError(clock.status().toString());
        return ExitStatus::kUsage;
    }
    if (options.jobs < 1) {
        reportError("--jobs " + std::to_string(options.jobs) + " is not at least 1");
        return ExitStatus::kUsage;
    }
    // With a worker on every core the statements keep them busy; a drawing thread of each
    // statement's own would only add its start, its stack and its switches.
    const report::PdfDrawing drawing = options.jobs >= usableCores()
                                           ? report::PdfDrawing::kInCaller
                                           : report::PdfDrawing::kOwnThread;
    Result<std::unique_ptr<host::Database>> db = openExisting(options.common.db);
    if (!db.ok()) {
        reportError(db.status().toString());
        return ExitStatus::kFailure;
    }
    warnMissingIndexes(*db.value(), false);
    // Every statement counts its schedule phase against the loans on file: counted once here.
    std::optional<std::int64_t> loansOnFile;
    if (Result<std::int64_t> n = db.value()->count(host::kMsp); n.ok()) loansOnFile = n.value();
    std::vector<BatchLoan> loans;
    std::size_t unlisted = 0;  // rows of MSP that could not be read, each a failed loan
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
        for (std::size_t i = 0;; ++i) {
            Status s = cursor->fetch(msp);
            if (s.isNotFound()) break;
            if (static_cast<int>(i % static_cast<std::size_t>(shardN)) != shardK - 1) continue;
            if (s.code() == StatusCode::kInvalidData) {
                // A row that does not fit MSP is that loan's failure; the others go on.
                reportError(s.toString());
                ++unlisted;
                continue;
            }
            if (!s.ok()) {
                reportError(s.toString());
                return ExitStatus::kFailure;
            }
            loans.push_back({std::string(msp.text(host::msp::EMPLEADO)),
                             std::string(msp.text(host::msp::N_PRESTAMO)),
                             {},
                             {}});
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(options.out, ec);
    if (ec) {
        reportError("cannot create the output directory " + options.out + ": " + ec.message());
        return ExitStatus::kFailure;
    }
    // Two loans whose names differ only in replaced characters must not share a file.
    std::map<std::string, int> used;
    for (BatchLoan& l : loans) {
        std::string name = statementFileName(l.employee, l.loan);
        if (int& seen = used[name]; seen++ > 0) {
            name = name.substr(0, name.size() - 4) + "-" + std::to_string(seen) + ".pdf";
        }
        l.file = name;
        l.path = (std::filesystem::path(options.out) / name).string();
    }
    if (!share.value().source.empty()) {
        std::fprintf(stderr, "kolva: batch: %zu loans of %s\n", loans.size(),
                     share.value().source.c_str());
    }

    // The manifest of this share; with --resume the statements that still match the earlier
    // manifest are kept and only the rest are built again.
    const std::filesystem::path manifestPath =
        std::filesystem::path(options.out) / manifestFileName(shardK, shardN);
    std::vector<std::optional<ManifestLine>> kept(loans.size());
    std::size_t keptCount = 0;
    if (options.resume) {
        Result<std::map<std::string, ManifestLine>> earlier = readManifest(manifestPath);
        if (!earlier.ok()) {
            reportError(earlier.status().toString());
            return ExitStatus::kFailure;
        }
        for (std::size_t i = 0; i < loans.size(); ++i) {
            auto it = earlier.value().find(loans[i].file);
            if (it == earlier.value().end()) continue;
            const ManifestLine& line = it->second;
            if (line.employee == host::rtrim(loans[i].employee) &&
                line.loan == host::rtrim(loans[i].loan) && stillMatches(line, options.out)) {
                kept[i] = line;
                ++keptCount;
            }
        }
    }
    ManifestWriter manifest;
    if (Status s = manifest.open(manifestPath, loans.size()); !s.ok()) {
        reportError(s.toString());
        return ExitStatus::kFailure;
    }
    for (std::size_t i = 0; i < loans.size(); ++i) {
        if (kept[i]) (void)manifest.add(i, *kept[i]);
    }
    if (options.resume) {
        std::fprintf(stderr, "kolva: batch: resuming: %zu of %zu statements kept from %s\n",
                     keptCount, loans.size(), manifestPath.string().c_str());
    }
    Status manifestError;

    // The workers convert times (the PDF's dates) through mktime(), which reads the time zone
    // again on every call while TZ is unset, rewriting the C library's time zone state from each
    // thread. With TZ naming the zone an unset TZ means, and read once here before any worker
    // starts, the workers only read that state.
    ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
    const std::string user = options.userGiven ? options.user : defaultUser();
    const bool terminal = ::isatty(2) != 0;
    BatchTally tally;
    tally.failed = unlisted;
    std::mutex errMutex;

    auto say = [&](const BatchLoan& l, std::string_view text) {
        std::lock_guard lock(errMutex);
        if (terminal) std::fprintf(stderr, "\r\033[K");
        std::fprintf(stderr, "kolva: %s %s: %.*s\n", std::string(host::rtrim(l.employee)).c_str(),
                     std::string(host::rtrim(l.loan)).c_str(), static_cast<int>(text.size()),
                     text.data());
    };
    auto drawBar = [&](std::size_t done) {
        if (!terminal) return;
        std::lock_guard lock(errMutex);
        const std::size_t total = loans.size();
        const int width = 30;
        const int filled = total ? static_cast<int>(done * width / total) : width;
        std::fprintf(stderr, "\r\033[Kbatch [%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                     std::string(width - filled, '.').c_str(), done, total);
        std::fflush(stderr);
    };

    // One more loan done, with its outcome, in the tally and the progress bar.
    auto count = [&](LoanResult result) {
        std::size_t done = 0;
        {
            std::lock_guard lock(tally.mutex);
            done = ++tally.done;
            switch (result) {
                case LoanResult::kWritten:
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
    };
    auto finish = [&](const BatchLoan& l, LoanRun run) {
        const auto index = static_cast<std::size_t>(&l - loans.data());
        ManifestLine line;
        line.employee = std::string(host::rtrim(l.employee));
        line.loan = std::string(host::rtrim(l.loan));
        line.file = l.file;
        if (run.result == LoanResult::kWritten) {
            line.pages = run.pages;
            Result<FileDigest> digest = digestFile(l.path);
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
        static constexpr const char* kOutcome[] = {"written", "failed", "ended_early",
                                                   "not_written"};
        line.outcome = kOutcome[static_cast<int>(run.result)];
        if (Status m = manifest.add(index, line); !m.ok()) {
            std::lock_guard lock(errMutex);
            manifestError = m;
        }
        count(run.result);
    };
    auto note = [&](const std::string& text) {
        std::lock_guard lock(errMutex);
        if (terminal) std::fprintf(stderr, "\r\033[K");
        std::fprintf(stderr, "kolva: batch: %s\n", procedure::oneLine(text).c_str());
    };
    BatchQueue queue(loans.size());
    std::mutex connectMutex;
    int refused = 0;
    Status lastConnectError;  // the latest failure to connect, for the loans nobody printed

    // One worker: its own connection and host state. `given` is a connection already open;
    // without one the worker opens its own, and one that cannot takes no loans, unless it is
    // the `last` worker, whose failure to connect fails the loans still waiting.
    auto worker = [&](std::unique_ptr<host::Database> given, bool last) {
        HostSession session;
        host::ThreadHost& host = session.host();
        host::ProcessGlobals glo;
        report::PrinterSettings printer = programPrinterSettings();
        procedure::ModuleTextFile textFile;
        Status connected;
        if (given) {
            session.adopt(std::move(given));
        } else {
            connected = session.open(options.common.db);
        }
        if (!connected.ok()) {
            std::lock_guard lock(connectMutex);
            ++refused;
            lastConnectError = connected;
            if (!last) return;
        }
        Status setup = connected.ok() ? loadHostGlobals(session.db(), host, glo, user) : connected;
        // A new connection after a lost one, with its pauses; the error of the last attempt.
        auto reconnect = [&]() -> Status {
            Status s;
            std::chrono::milliseconds pause = kFirstReconnectPause;
            for (int attempt = 1; attempt <= kReconnectAttempts; ++attempt, pause *= 2) {
                std::this_thread::sleep_for(pause);
                s = session.open(options.common.db);
                if (s.ok()) s = loadHostGlobals(session.db(), host, glo, user);
                if (s.ok()) {
                    setup = s;
                    return s;
                }
            }
            std::lock_guard lock(connectMutex);
            lastConnectError = s;
            return s;
        };
        const procedure::DeviceDialog dialog = [](host::ProcessGlobals& g,
                                                  report::PrinterSettings&) {
            g.proceso = "KOLVA";
            g.destino = "Impresora";
            g.tmpfile.clear();
            g.ncopias = 1;
            g.slcfont = 0;
            g.landscape = 0;
        };
        BatchUserInterface ui(stopChoice(options.common.onSqlError));
        auto runLoan = [&](const BatchLoan& l) {
            LoanRun run;
            Status s = setup.ok() ? loadLoan(host, l.employee, l.loan) : setup;
            if (!s.ok()) {
                run.lines.push_back("error: " + s.toString());
                return run;
            }
            ui.start(l.path, &session.db());
            const procedure::RunOutcome outcome =
                procedure::runStatement({.host = host,
                                         .globals = glo,
                                         .ui = ui,
                                         .printer = printer,
                                         .textFile = textFile,
                                         .deviceDialog = dialog,
                                         .clock = clock.value(),
                                         .pdfDrawing = drawing,
                                         .loanCount = loansOnFile});
            run.lines = ui.lines();
            if (outcome.result == RunResult::kCompleted && ui.previewed() && ui.written().ok()) {
                run.result = LoanResult::kWritten;
                run.pages = ui.pages();
            } else if (outcome.result == RunResult::kEarlyExit) {
                run.result = LoanResult::kEarly;
            } else if (outcome.result == RunResult::kCompleted) {
                run.lines.push_back("error: " + ui.written().toString());
                run.result = LoanResult::kPrintFailed;
            } else if (outcome.result == RunResult::kEndRequested) {
                run.lines.push_back(std::string("error: ") + std::string(kEndedAtStop));
            }
            return run;
        };
        auto lost = [&] { return !connected.ok() || session.db().connectionLost(); };

        std::size_t i = 0;
        int lostRuns = 0;
        while (queue.take(i, lostRuns)) {
            const BatchLoan& l = loans[i];
            if (kept[i]) {  // --resume: the statement on disk still matches its line
                count(LoanResult::kWritten);
                continue;
            }
            while (true) {
                if (lost()) {
                    if (Status r = reconnect(); !r.ok()) {
                        queue.giveBack(i, lostRuns);
                        note("a worker gave up, no new connection to the database: " +
                             r.toString());
                        return;
                    }
                    connected = Status::Ok();
                }
                LoanRun run = runLoan(l);
                if (!lost()) {
                    finish(l, run);
                    break;
                }
                // Whatever the run reported came of the lost connection, not of the loan.
                std::string why =
                    run.lines.empty() ? std::string{} : procedure::oneLine(run.lines.front());
                if (why.starts_with("error: ")) why.erase(0, 7);
                if (++lostRuns > kLoanRetries) {
                    run.result = LoanResult::kFailed;
                    run.lines = {"error: the connection to the database was lost in each of " +
                                 std::to_string(lostRuns) + " runs of this statement: " + why};
                    finish(l, run);
                    break;
                }
                say(l, "the connection to the database was lost (" + why +
                           "); printing it again on a new connection (retry " +
                           std::to_string(lostRuns) + " of " + std::to_string(kLoanRetries) + ")");
            }
        }
    };

    drawBar(0);
    const int jobs =
        std::min<int>(options.jobs, static_cast<int>(std::max<std::size_t>(loans.size(), 1)));
    std::vector<std::thread> threads;
    for (int j = 1; j < jobs; ++j) threads.emplace_back(worker, nullptr, false);
    // The connection that listed the loans is the first worker's, so at least one has one.
    worker(std::move(db.value()), false);
    for (std::thread& t : threads) t.join();
    if (refused > 0) {
        note(std::to_string(refused) + " of " + std::to_string(jobs) +
             " workers could not connect to the database and took no loans: " +
             lastConnectError.toString());
    }
    // Loans handed back by workers that gave up: one more try on a new connection, which fails
    // them with its reason if there is none.
    if (!queue.empty()) {
        worker(nullptr, true);
        std::size_t i = 0;
        int lostRuns = 0;
        while (queue.take(i, lostRuns)) {
            finish(loans[i], {LoanResult::kFailed,
                              {"error: not printed, no connection to the database: " +
                               lastConnectError.toString()}});
        }
    }
    if (terminal) std::fprintf(stderr, "\r\033[K");
    if (Status m = manifest.finish(); !m.ok() && manifestError.ok()) manifestError = m;
    if (!manifestError.ok()) reportError(manifestError.toString());

    std::printf("%zu statements written to %s; %zu failed, %zu ended early, %zu not written\n",
                tally.written, options.out.c_str(), tally.failed, tally.early, tally.printFailed);
    if (tally.failed > 0) return ExitStatus::kFailure;
    // A manifest that could not be written is output not written, as a statement's PDF would be.
    if (tally.printFailed > 0 || !manifestError.ok()) return ExitStatus::kPrintFailed;
    if (tally.early > 0) return ExitStatus::kEarlyExit;
    return ExitStatus::kOk;
}

}  // namespace kolva::cli
