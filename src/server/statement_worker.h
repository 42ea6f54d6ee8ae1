// The statement workers of the service: a fixed number of threads, each with its own database
// connection and its own run state (host buffers, print-setup globals, printer settings), taking
// jobs from one bounded queue. The network threads never touch the database: they post a job and
// are handed its answer.
//
// Everything the service asks of a loan goes through a Worker: the same phases `kolva schedule`
// and `kolva print` run, so that the service answers what the program prints.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/status.h"
#include "schedule/state.h"
#include "server/self_service_page.h"

namespace kolva::server {

// A loan's schedule as a worker built it, to be written out as JSON on another thread.
struct BuiltSchedule {
    std::string employee, loan;
    bool explain = false;
    std::shared_ptr<const schedule::ScheduleState> state;
};

// The JSON of `kolva schedule --format json [--explain]` for a built schedule.
std::string scheduleJson(const BuiltSchedule& built);

// One loan of the list.
struct LoanEntry {
    std::string employee, loan, description;
    double value = 0;
};

// What a worker answers. Errors are Status values whose code says what the caller sees:
//   kNotFound       the loan (or employee) is not there                    404
//   kUsage          a bad parameter, named                                 400
//   kEndRequested   the run ended at a message of the procedure (a missing
//                   loan class, a failed SQL statement): its text          422
//   kUnavailable    the database cannot be reached; the worker connects
//                   again on its next job                                  503
//   anything else   a fault                                                500
class Worker {
  public:
    Worker(std::string url, int index, std::string scratchDir);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // The loan's schedule as `kolva schedule [--explain]` builds it (scheduleJson() writes it).
    Result<BuiltSchedule> schedule(std::string_view employee, std::string_view loan, bool explain);

    // The PDF bytes of `kolva print --dest Disco --as-of AS_OF --user USER` for the loan; an empty
    // `asOf` is the machine's clock.
    Result<std::string> statementPdf(std::string_view employee, std::string_view loan,
                                     std::string_view asOf, std::string_view user);

    // What the employee's own page shows of the loan (server/self_service_data.h), its projected
    // balance standing on ISO day `asOf`.
    Result<SelfServicePage> selfServicePage(std::string_view employee, std::string_view loan,
                                            std::string_view asOf);

    // Up to `limit` loans in key order after (afterEmployee, afterLoan) (both empty: from the
    // first), of `employee` only when it is not empty. `more` tells whether loans follow.
    Result<std::vector<LoanEntry>> loans(std::string_view employee, std::string_view afterEmployee,
                                         std::string_view afterLoan, std::size_t limit, bool& more);

    // Ok when the loan is in MSP; NotFound otherwise.
    Status loanExists(std::string_view employee, std::string_view loan);

    // Ok when the database answers (a connection is open, or could be opened, and answers a
    // query).
    Status probe();

  private:
    struct State;
    Status connect();
    // Turns a failure of a run into what the caller sees (a lost connection is kUnavailable).
    Status classify(Status s);

    std::string url_;
    int index_;
    std::string pdfPath_;
    std::unique_ptr<State> state_;
};

// The workers and their queue. A job runs on one worker's thread; its closure must not throw.
class WorkerPool {
  public:
    using Job = std::function<void(Worker&)>;

    // Starts `workers` threads on database `url`; each connects when it takes its first job.
    // At most `queueLimit` jobs wait besides those running.
    WorkerPool(std::string url, int workers, std::size_t queueLimit, std::string scratchDir);
    ~WorkerPool();  // finishes the queued jobs, then joins

    // Queues `job`; false (and the job dropped) when the queue is full or the pool is stopping.
    bool submit(Job job);

    // Finishes every queued job and joins the threads; submit() refuses from now on.
    void stop();

    int size() const { return static_cast<int>(threads_.size()); }
    int busy() const { return busy_.load(); }
    std::size_t queued();
    bool full();  // every worker busy and the queue at its limit

  private:
    void run(int index);

    std::string url_;
    std::string scratch_;
    std::size_t queueLimit_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::atomic<int> busy_{0};
    std::vector<std::thread> threads_;
};

}  // namespace kolva::server
