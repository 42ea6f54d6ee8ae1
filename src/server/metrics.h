// The service's Prometheus metrics (GET /metrics): requests by route and status, their latency,
// statements written, workers busy and database errors, kept in a prometheus-cpp registry and
// written by its text serializer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kolva::server {

class Metrics {
  public:
    Metrics();
    ~Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // One answered request of `route` (its pattern, "-" for none) with `status`, in `seconds`.
    void request(std::string_view route, unsigned status, double seconds);
    void statement();      // one statement PDF made
    void databaseError();  // one request answered 503 for want of the database
    void setWorkers(int busy, int total, std::size_t queued);

    // The Prometheus text exposition format of every metric.
    std::string text() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kolva::server
