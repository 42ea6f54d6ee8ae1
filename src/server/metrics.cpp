/*
 * Keeps the service's counters, latencies and worker gauges in one Prometheus registry and writes
 * them out as text on demand. The fixed series are registered on construction, while those by
 * route and status appear with the first request that needs them. Callers update the series
 * through handles kept beside the registry, and text() collects whatever the registry holds at
 * that moment.
 */
#include "server/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <map>
#include <mutex>
#include <sstream>
#include <utility>

namespace kolva::server {

// The registry must stay the first member: members are initialised in declaration order, and each
// reference below is bound to something registered in it.
struct Metrics::Impl {
    std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
    prometheus::Family<prometheus::Counter>& requests =
        prometheus::BuildCounter()
            .Name("kolva_http_requests_total")
            .Help("HTTP requests answered, by route and status")
            .Register(*registry);
    prometheus::Family<prometheus::Histogram>& latency =
        prometheus::BuildHistogram()
            .Name("kolva_http_request_duration_seconds")
            .Help("Time from a whole request to its answer, by route")
            .Register(*registry);
    prometheus::Counter& statements = prometheus::BuildCounter()
                                          .Name("kolva_statements_total")
                                          .Help("Statement PDFs made")
                                          .Register(*registry)
                                          .Add({});
    prometheus::Counter& dbErrors = prometheus::BuildCounter()
                                        .Name("kolva_database_errors_total")
                                        .Help("Requests answered 503 because the database did not")
                                        .Register(*registry)
                                        .Add({});
    prometheus::Family<prometheus::Gauge>& workerFamily =
        prometheus::BuildGauge()
            .Name("kolva_workers")
            .Help("Statement workers by state, and statements waiting")
            .Register(*registry);
    prometheus::Gauge& busy = workerFamily.Add({{"state", "busy"}});
    prometheus::Gauge& total = workerFamily.Add({{"state", "total"}});
    prometheus::Gauge& queued = workerFamily.Add({{"state", "queued"}});

    // Add() looks a label set up under the family's lock; the handles are kept here so that a
    // request takes one lock of ours instead.
    std::mutex mutex;
    // The pointers are not owned: the families in the registry own the series, and no series is
    // removed here, so a stored pointer stays good as long as Impl.
    std::map<std::pair<std::string, unsigned>, prometheus::Counter*> counters;
    std::map<std::string, prometheus::Histogram*> histograms;
};

Metrics::Metrics() : impl_(std::make_unique<Impl>()) {}
Metrics::~Metrics() = default;

// A first request for route "/a" with status 200 adds a counter and a histogram; a later 404 on
// "/a" adds only a counter, since latency is kept by route alone.
void Metrics::request(std::string_view route, unsigned status, double seconds) {
    prometheus::Counter* counter = nullptr;
    prometheus::Histogram* histogram = nullptr;
    {
        // Held over both lookup and insertion, because another thread's insertion may not run
        // alongside a search of the same map.
        std::lock_guard lock(impl_->mutex);
        auto key = std::make_pair(std::string(route), status);
        auto c = impl_->counters.find(key);
        if (c == impl_->counters.end()) {
            c = impl_->counters
                    .emplace(key, &impl_->requests.Add(
                                      {{"route", key.first}, {"status", std::to_string(status)}}))
                    .first;
        }
        counter = c->second;
        auto h = impl_->histograms.find(key.first);
        if (h == impl_->histograms.end()) {
            // Upper bounds in seconds, in ascending order as the library requires: 0.03 is counted
            // in the 0.05 bucket, and anything above 10 in the library's own +Inf bucket.
            static const prometheus::Histogram::BucketBoundaries kBuckets{
                0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
            h = impl_->histograms
                    .emplace(key.first, &impl_->latency.Add({{"route", key.first}}, kBuckets))
                    .first;
        }
        histogram = h->second;
    }
    // Done after the lock is released: the series do their own synchronisation, so threads contend
    // here only for the lookup.
    counter->Increment();
    histogram->Observe(seconds);
}

void Metrics::statement() { impl_->statements.Increment(); }
void Metrics::databaseError() { impl_->dbErrors.Increment(); }

// The gauges are set one after another without a common lock, so a scrape in between can mix old
// and new values.
void Metrics::setWorkers(int busy, int total, std::size_t queued) {
    impl_->busy.Set(busy);
    impl_->total.Set(total);
    impl_->queued.Set(static_cast<double>(queued));
}

std::string Metrics::text() const {
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, impl_->registry->Collect());
    return out.str();
}

}  // namespace kolva::server
