#include "scrape.h"

#include <time.h>

#include "metrics.h"

namespace kelvo {

namespace {

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

}  // namespace

std::shared_ptr<const Families> ScrapeCollector::read_now(std::chrono::milliseconds timeout) const {
    std::int64_t start = monotonic_ns();
    SnapshotLimits limits;
    limits.deadline_ns = start + std::chrono::nanoseconds(timeout).count();
    Snapshot snap;
    bool present = source_.read(limits, snap);
    ScrapeOutcome outcome;
    outcome.duration_seconds = static_cast<double>(monotonic_ns() - start) / 1e9;
    outcome.up = present && !snap.timed_out;
    bool failed = !present || snap.timed_out || snap.failed_reads > 0;
    {
        std::lock_guard lock(mutex_);
        if (failed) ++errors_total_;
        outcome.errors_total = errors_total_;
    }
    return std::make_shared<const Families>(scrape_families(snap, outcome));
}

std::shared_ptr<const Families> ScrapeCollector::scrape(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    if (reading_) {
        std::uint64_t gen = generation_;
        done_.wait(lock, [&] { return generation_ != gen; });
        return last_;
    }
    reading_ = true;
    lock.unlock();
    std::shared_ptr<const Families> result;
    try {
        result = read_now(timeout);
    } catch (...) {
        lock.lock();
        reading_ = false;
        ++generation_;
        last_ = std::make_shared<const Families>();
        done_.notify_all();
        throw;
    }
    lock.lock();
    last_ = result;
    reading_ = false;
    ++generation_;
    done_.notify_all();
    return result;
}

std::vector<prometheus::MetricFamily> ScrapeCollector::Collect() const { return *scrape(default_timeout_); }

std::uint64_t ScrapeCollector::readings() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

}  // namespace kelvo
