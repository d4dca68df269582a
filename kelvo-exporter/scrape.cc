#include "scrape.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace kelvo {

namespace {

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

double wall_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A reading ends a little before the default deadline, so that a scrape
// with that deadline gets what it read rather than giving up just before.
std::chrono::nanoseconds reading_bound(std::chrono::milliseconds timeout) {
    auto margin = std::min<std::chrono::nanoseconds>(std::chrono::milliseconds(50), timeout / 10);
    return timeout - margin;
}

}  // namespace

ScrapeCollector::ScrapeCollector(SnapshotSource& source, std::chrono::milliseconds default_timeout,
                                 Collectors collectors, double interval_seconds)
    : source_(source),
      default_timeout_(default_timeout),
      collectors_(collectors),
      interval_seconds_(interval_seconds),
      reader_([this] { run(); }) {}

ScrapeCollector::~ScrapeCollector() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    reader_.join();
}

void ScrapeCollector::run() {
    // The readings, and so the device's descriptor, are this thread's alone:
    // with a descriptor table of its own (the standard streams kept, the
    // copies of any other descriptor closed in it), the kernel takes no
    // reference and no file-position lock at each call on the device, as it
    // must in a table that threads share (five calls an exchange). The source
    // is closed here, in that table, before the thread ends.
    const bool own_table = close_range(3, ~0U, CLOSE_RANGE_UNSHARE) == 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || requested_; });
        if (stop_) {
            lock.unlock();
            if (own_table) source_.close();
            return;
        }
        requested_ = false;
        reading_ = true;
        lock.unlock();
        std::shared_ptr<const Exposition> result;
        try {
            result = read_now();
        } catch (...) {
            // Out of memory: the scrapes waiting get the exporter's own metrics.
            result = nullptr;
        }
        lock.lock();
        last_ = result != nullptr ? result : gave_up_locked(0);
        reading_ = false;
        ++generation_;
        done_.notify_all();
    }
}

std::shared_ptr<const Exposition> ScrapeCollector::read_now() {
    const std::int64_t start = monotonic_ns();
    const double started_at = wall_seconds();
    SnapshotLimits limits;
    limits.deadline_ns = start + reading_bound(default_timeout_).count();
    limits.dma_engines = collectors_.engines;
    limits.channels = collectors_.channels;
    limits.sessions = collectors_.sessions;
    limits.displays = collectors_.displays;
    limits.quiet_probes = true;
    Snapshot snap;
    const bool present = source_.read(limits, snap);
    ScrapeOutcome outcome;
    outcome.duration_seconds = static_cast<double>(monotonic_ns() - start) / 1e9;
    // Up: the driver answered, the reading was not cut, and it reached the
    // cards and the VMs.
    outcome.up = present && !snap.timed_out && snap.cards_listed && snap.vms_listed;
    const bool failed = !outcome.up || snap.failed_reads > 0 || snap.report_failed || snap.duplicates > 0;
    outcome.reading_timestamp_seconds = present ? started_at : 0;
    outcome.interval_seconds = interval_seconds_;
    outcome.collectors = collectors_;
    {
        std::lock_guard lock(mutex_);
        if (failed) ++errors_total_;
        outcome.errors_total = errors_total_;
    }
    auto e = std::make_shared<Exposition>();
    // Room for a text the size of the last one and a little more: no growth
    // by copies into fresh pages at every reading.
    e->text = render_exposition(snap, outcome, last_size_ + last_size_ / 16);
    last_size_ = e->text.size();
    return e;
}

std::shared_ptr<const Exposition> ScrapeCollector::gave_up_locked(double waited_seconds) const {
    ++errors_total_;
    ScrapeOutcome outcome;
    outcome.duration_seconds = waited_seconds;
    outcome.errors_total = errors_total_;
    outcome.interval_seconds = interval_seconds_;
    outcome.collectors = collectors_;
    auto e = std::make_shared<Exposition>();
    e->text = render_exposition(Snapshot{}, outcome);
    return e;
}

std::uint64_t ScrapeCollector::ask() const {
    std::lock_guard lock(mutex_);
    // The reading under way, or the next one.
    if (!reading_ && !requested_) {
        requested_ = true;
        wake_.notify_one();
    }
    return generation_ + 1;
}

std::shared_ptr<const Exposition> ScrapeCollector::wait(std::uint64_t reading,
                                                        std::chrono::steady_clock::time_point until) const {
    std::unique_lock lock(mutex_);
    if (done_.wait_until(lock, until, [&] { return generation_ >= reading; })) return last_;
    return nullptr;
}

std::shared_ptr<const Exposition> ScrapeCollector::gave_up(double waited_seconds) const {
    std::lock_guard lock(mutex_);
    return gave_up_locked(waited_seconds);
}

std::shared_ptr<const Exposition> ScrapeCollector::scrape(std::chrono::milliseconds timeout) const {
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t reading = ask();
    if (auto e = wait(reading, start + timeout)) return e;
    return gave_up(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

std::uint64_t ScrapeCollector::readings() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

}  // namespace kelvo
