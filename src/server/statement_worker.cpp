// The one file of the service that runs the procedure's phases: what `kolva schedule` and
// `kolva print` call, with a user interface that keeps the procedure's messages for the answer
// instead of writing them on a terminal.
#include "server/statement_worker.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "cli/print_setup.h"
#include "cli/session.h"
#include "host/layouts.h"
#include "host/text.h"
#include "procedure/as_of.h"
#include "procedure/master_data.h"
#include "procedure/progress.h"
#include "procedure/run.h"
#include "procedure/text_file.h"
#include "procedure/ui.h"
#include "report/printer.h"
#include "report/schedule_format.h"
#include "schedule/schedule.h"
#include "server/self_service_data.h"

namespace kolva::server {
namespace {

// The procedure's user interface on a worker: messages and stop messages are kept (the first one
// is the answer's text), the stop message ends the run, the preview asks for printing, which
// writes the PDF of the "Disco" destination.
class ServiceUserInterface final : public procedure::UserInterface {
  public:
    // The interface lives as long as the worker, so each run has to begin here; otherwise
    // firstLine() would answer with a message left by an earlier loan or by a first attempt that
    // lost its connection.
    void start() { lines_.clear(); }
    const std::vector<std::string>& lines() const { return lines_; }
    std::string firstLine() const { return lines_.empty() ? std::string() : lines_.front(); }

    void message(std::string_view text) override { lines_.emplace_back(text); }
    procedure::StopChoice stop(std::string_view text) override {
        lines_.emplace_back(text);
        return procedure::StopChoice::kEnd;
    }
    void setClipboard(std::string_view) override {}
    void warning(std::string_view) override {}
    void error(std::string_view text) override { lines_.emplace_back(text); }
    void openProgress() override {}
    void setProgressTitle(std::string_view) override {}
    void setProgressUserString(std::string_view) override {}
    void redrawProgress(std::uint8_t) override {}
    void closeProgress() override {}
    bool preview(const report::Document&) override { return true; }
    bool showsPages() const override { return false; }

  private:
    std::vector<std::string> lines_;
};

}  // namespace

struct Worker::State {
    cli::HostSession session;
    // Set only after a successful open and cleared by classify() on a lost connection, so that
    // connect() knows when to open again.
    bool connected = false;
    // The run's globals start from the process's, as `kolva print` takes them.
    host::ProcessGlobals glo = host::globals().snapshot();
    // A Disco run's own printer settings, as `kolva print` without --printer has them.
    report::PrinterSettings printer;
    procedure::ModuleTextFile textFile;
    host::ProcessGlobals answer;  // the print setup of a Disco run into the worker's file
    ServiceUserInterface ui;
};

// No database is contacted here, so a worker can be made while the database is down. The index
// keeps the workers of a pool off each other's files: index 3 writes "worker-3.pdf" in the scratch
// directory.
Worker::Worker(std::string url, int index, std::string scratchDir)
    : url_(std::move(url)), index_(index), state_(std::make_unique<State>()) {
    pdfPath_ = (std::filesystem::path(scratchDir) / ("worker-" + std::to_string(index_) + ".pdf"))
                   .string();
    // The output path stays the same for the worker's whole life, so the print setup is filled
    // once and copied into the globals of each statement run.
    cli::OutputOptions output;
    output.dest = "Disco";
    output.file = pdfPath_;
    (void)cli::fillPrintSetup(output, state_->answer);
}

Worker::~Worker() {
    // The error_code overload keeps the destructor from throwing on a file system error; a file
    // that is already gone is no error either.
    std::error_code ec;
    std::filesystem::remove(pdfPath_, ec);
}

// Each database job calls this first. It costs nothing while the connection holds, and it is the
// step that makes a second attempt in withReconnect() worthwhile.
Status Worker::connect() {
    State& s = *state_;
    if (s.connected && !s.session.db().connectionLost()) return Status::Ok();
    // Cleared before opening, so that a failed open leaves the worker marked as disconnected and
    // the next call tries again.
    s.connected = false;
    Status opened = s.session.open(url_);
    if (!opened.ok()) {
        // Whatever kept the database from opening, the caller may try again later.
        return Status::Unavailable(opened.toString());
    }
    s.connected = true;
    return Status::Ok();
}

// Only a lost connection changes the status; any other failure passes through with its own code.
// Clearing `connected` here is what makes the next connect() open a new connection instead of
// keeping the dead one.
Status Worker::classify(Status s) {
    if (s.ok()) return s;
    if (state_->connected && state_->session.db().connectionLost()) {
        state_->connected = false;
        return Status::Unavailable("the connection to the database was lost: " + s.toString());
    }
    return s;
}

namespace {

// Runs `attempt` once, and once more on a new connection when the first run lost its connection
// (a database server restarted since the worker's last job): the caller sees a failure only when
// the database is still gone.
template <class F>
auto withReconnect(F attempt) -> decltype(attempt()) {
    // An attempt must begin with connect() and be repeatable from the start, because the second
    // call runs all of it again. A failed open is kUnavailable too, so a database that is down is
    // tried twice per job before the caller hears of it.
    auto result = attempt();
    if (result.ok() || result.status().code() != StatusCode::kUnavailable) return result;
    return attempt();
}

}  // namespace

// Needs nothing from the worker, only the finished state that `built` shares, so the worker can
// take its next job meanwhile. Without `explain` the explanations are passed as null.
std::string scheduleJson(const BuiltSchedule& built) {
    return report::formatJson(built.employee, built.loan, built.state->qli,
                              built.explain ? &built.state->explanations : nullptr);
}

Result<BuiltSchedule> Worker::schedule(std::string_view employee, std::string_view loan,
                                       bool explain) {
    return withReconnect([&]() -> Result<BuiltSchedule> {
        KOLVA_RETURN_IF_ERROR(connect());
        host::ThreadHost& host = state_->session.host();
        // Fills the thread's host buffers, which the phases below work on; the loan's key is read
        // back from them at the end.
        if (Status s = cli::loadLoan(host, employee, loan); !s.ok()) return classify(s);
        ServiceUserInterface& ui = state_->ui;
        ui.start();
        Status error;
        // A missing record has already put its message in `ui`, and that text becomes the answer.
        // A failed read reports through `error` instead, which may turn out to be a lost
        // connection.
        switch (procedure::readMasterData(host, ui, error)) {
            case procedure::MasterData::kFound:
                break;
            case procedure::MasterData::kMissing:
                return Status::EndRequested(ui.firstLine());
            case procedure::MasterData::kFailed:
                return classify(error);
        }
        // A new state for each run, because the answer takes it away from the worker and may still
        // be read on another thread while the next loan is built.
        auto built = std::make_unique<schedule::ScheduleState>();
        procedure::ProgressCounters counters;
        // No one watches a worker's progress: the loans are not counted for it (a query of MSP
        // per request), as `kolva schedule` counts them for its progress bar.
        procedure::startPhase(counters, 0);
        procedure::PhaseEvents events(ui, counters);
        Status s = schedule::projectInstallments(*built, host, events, {.explain = explain});
        if (s.code() == StatusCode::kEndRequested) {
            // A connection lost in the middle of a run can also end as a stop message, since this
            // interface answers each stop with kEnd. It is checked first, so that such a run is
            // retried rather than answered as a message of the procedure.
            if (Status lost = classify(s); lost.code() == StatusCode::kUnavailable) return lost;
            return Status::EndRequested(ui.firstLine().empty() ? s.message() : ui.firstLine());
        }
        if (!s.ok()) return classify(s);
        // The key comes from the MSP record that was loaded, not from the arguments, with its
        // trailing padding removed.
        return BuiltSchedule{std::string(host::rtrim(host.msp.text(host::msp::EMPLEADO))),
                             std::string(host::rtrim(host.msp.text(host::msp::N_PRESTAMO))),
                             explain, std::move(built)};
    });
}

Result<std::string> Worker::statementPdf(std::string_view employee, std::string_view loan,
                                         std::string_view asOf, std::string_view user) {
    // Resolved once, outside the retry: a bad `asOf` is refused without touching the database, and
    // both attempts print with the same clock.
    Result<procedure::Clock> clock = procedure::runClock(asOf);
    if (!clock.ok()) return clock.status();
    return withReconnect([&]() -> Result<std::string> {
        KOLVA_RETURN_IF_ERROR(connect());
        State& st = *state_;
        host::ThreadHost& host = st.session.host();
        if (Status s = cli::loadLoan(host, employee, loan); !s.ok()) return classify(s);
        if (Status s = cli::loadHostGlobals(st.session.db(), host, st.glo, user); !s.ok()) {
            return classify(s);
        }
        st.ui.start();
        std::error_code ec;
        // Removes what an earlier run may have left. Otherwise a run that wrote nothing could be
        // answered with the PDF of another loan.
        std::filesystem::remove(pdfPath_, ec);
        const host::ProcessGlobals& answer = st.answer;
        // No one watches a worker's progress: the loans are not counted for it.
        const procedure::RunOutcome outcome = procedure::runStatement(
            {.host = host,
             .globals = st.glo,
             .ui = st.ui,
             .printer = st.printer,
             .textFile = st.textFile,
             .deviceDialog = [&answer](
                                 host::ProcessGlobals& g,
                                 report::PrinterSettings&) { cli::copyPrintSetup(answer, g); },
             .clock = clock.value(),
             .loanCount = 0});
        switch (outcome.result) {
            case procedure::RunResult::kCompleted:
                break;
            case procedure::RunResult::kEarlyExit:
            case procedure::RunResult::kEndRequested:
                // The end request is built here only to let classify() look at the connection;
                // unless that was lost, the procedure's first message is the answer.
                if (Status lost = classify(Status::EndRequested(st.ui.firstLine()));
                    lost.code() == StatusCode::kUnavailable) {
                    return lost;
                }
                return Status::EndRequested(st.ui.firstLine());
            default:
                // A failure may come without a status of its own; the first kept message then
                // serves as the text of an I/O error.
                return classify(outcome.status.ok() ? Status::IoError(st.ui.firstLine())
                                                    : outcome.status);
        }
        std::ifstream in(pdfPath_, std::ios::binary);
        if (!in) return Status::IoError("the statement's PDF " + pdfPath_ + " was not written");
        // The whole file is read into memory, so the answer no longer depends on a path that the
        // next job will write again.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        std::filesystem::remove(pdfPath_, ec);
        return bytes;
    });
}

Result<std::vector<LoanEntry>> Worker::loans(std::string_view employee,
                                             std::string_view afterEmployee,
                                             std::string_view afterLoan, std::size_t limit,
                                             bool& more) {
    return withReconnect([&]() -> Result<std::vector<LoanEntry>> {
        KOLVA_RETURN_IF_ERROR(connect());
        host::Database& db = state_->session.db();
        // Continues from a key instead of an offset: after ("100", "B") come ("100", "C") and then
        // ("101", "A"). The comparison must match the ORDER BY below, or pages would skip or
        // repeat loans.
        std::string sql =
            "SELECT EMPLEADO, N_PRESTAMO, DESCRIPCION, VALOR FROM MSP WHERE "
            "(EMPLEADO > ? OR (EMPLEADO = ? AND N_PRESTAMO > ?))";
        std::vector<std::string> params{std::string(afterEmployee), std::string(afterEmployee),
                                        std::string(afterLoan)};
        if (!employee.empty()) {
            sql += " AND EMPLEADO = ?";
            params.emplace_back(employee);
        }
        // The limit is a value too: the connection keeps one prepared statement per text.
        sql += " ORDER BY EMPLEADO, N_PRESTAMO LIMIT ?";
        // One row more than asked for shows whether others follow: a limit of 50 fetches up to 51
        // rows, and the last is not returned but only sets `more`.
        params.push_back(std::to_string(limit + 1));
        Status sent;
        std::unique_ptr<host::Cursor> cursor = db.query(sql, params, sent);
        if (!sent.ok()) return classify(sent);
        std::vector<LoanEntry> out;
        host::Record msp(host::kMsp);
        // Reset within the attempt, so that the caller's variable does not keep an older value
        // when the list ends here.
        more = false;
        while (true) {
            Status s = cursor->fetch(msp);
            // Not found is how the cursor says that the rows are used up, so a list without loans
            // is an empty success and not an error.
            if (s.isNotFound()) break;
            if (!s.ok()) return classify(s);
            if (out.size() == limit) {
                more = true;
                break;
            }
            out.push_back({std::string(host::rtrim(msp.text(host::msp::EMPLEADO))),
                           std::string(host::rtrim(msp.text(host::msp::N_PRESTAMO))),
                           std::string(host::rtrim(msp.text(host::msp::DESCRIPCION))),
                           msp.real(host::msp::VALOR)});
        }
        return out;
    });
}

Status Worker::loanExists(std::string_view employee, std::string_view loan) {
    // The bool carries nothing; withReconnect() needs a type with ok() and status(), and Result
    // provides both.
    Result<bool> r = withReconnect([&]() -> Result<bool> {
        KOLVA_RETURN_IF_ERROR(connect());
        if (Status s = cli::loadLoan(state_->session.host(), employee, loan); !s.ok()) {
            return classify(s);
        }
        return true;
    });
    return r.ok() ? Status::Ok() : r.status();
}

Status Worker::probe() {
    Result<bool> r = withReconnect([&]() -> Result<bool> {
        KOLVA_RETURN_IF_ERROR(connect());
        // The number of rows is ignored; what matters is that a real query gets through, which an
        // open connection alone would not prove.
        Result<std::int64_t> n = state_->session.db().count(host::kCia);
        if (!n.ok()) return classify(n.status());
        return true;
    });
    return r.ok() ? Status::Ok() : r.status();
}

WorkerPool::WorkerPool(std::string url, int workers, std::size_t queueLimit, std::string scratchDir)
    : url_(std::move(url)), scratch_(std::move(scratchDir)), queueLimit_(queueLimit) {
    // The threads start only in the constructor's body, and `threads_` is the last member, so the
    // mutex, the queue and the flags exist before any worker uses them.
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this, i] { run(i); });
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        // Jobs that idle workers are about to take do not count as waiting. With 4 workers, 1 of
        // them busy, and a limit of 8, the queue may hold 8 + 3 = 11 jobs; with all 4 busy it may
        // hold 8.
        const std::size_t idle = threads_.size() - static_cast<std::size_t>(busy_.load());
        if (jobs_.size() >= queueLimit_ + idle) return false;
        jobs_.push_back(std::move(job));
    }
    // Notified after the lock is released, so that the woken worker does not run straight into a
    // held mutex.
    ready_.notify_one();
    return true;
}

std::size_t WorkerPool::queued() {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

// Makes the same test as submit(), but the answer holds only for that moment: submit() can still
// refuse a job right after this returned false.
bool WorkerPool::full() {
    std::lock_guard lock(mutex_);
    const std::size_t idle = threads_.size() - static_cast<std::size_t>(busy_.load());
    return jobs_.size() >= queueLimit_ + idle;
}

void WorkerPool::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) {
        // The joined threads stay in the vector, so size() does not change, and a later call, such
        // as the destructor's after an explicit stop(), skips them.
        if (t.joinable()) t.join();
    }
}

void WorkerPool::run(int index) {
    // The worker's host state is this thread's (threadHost()), made and ended here.
    Worker worker(url_, index, scratch_);
    while (true) {
        // Declared inside the loop, so that the closure and whatever it captured are released
        // before the worker waits again.
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // Tests the queue and not `stopping_`, which is why jobs accepted before stop() are
            // still run.
            if (jobs_.empty()) return;  // stopping, and nothing left to do
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // Raised under the same lock that takes the job out, so submit() never sees the job
            // gone from the queue with its worker still counted as idle.
            ++busy_;
        }
        // Run without the lock, so that other workers and submit() can go on during a long job.
        job(worker);
        --busy_;
    }
}

Result<SelfServicePage> Worker::selfServicePage(std::string_view employee, std::string_view loan,
                                                std::string_view asOf) {
    return withReconnect([&]() -> Result<SelfServicePage> {
        KOLVA_RETURN_IF_ERROR(connect());
        // Reads through the worker's connection alone, without running the procedure's phases, so
        // no message or print state is involved.
        Result<SelfServicePage> page =
            loadSelfServicePage(state_->session.db(), employee, loan, asOf);
        if (!page.ok()) return classify(page.status());
        return page;
    });
}

}  // namespace kolva::server
