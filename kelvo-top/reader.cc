/*
 * Runs a thread that takes a reading per interval and publishes the newest under a mutex. start()
 * launches run(), take_newer() hands out the latest reading, and stop() sets a flag the thread
 * checks between readings. Both sides own the Shared block, so the thread can outlive the Reader;
 * the source is only borrowed.
 */
#include "reader.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace ktop {

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Reader::Reader(SnapshotSource& source, std::int64_t interval_ns, std::function<void()> wake)
    : source_(source), interval_ns_(interval_ns), wake_(std::move(wake)) {}

Reader::~Reader() {
    // Waits up to an hour, since destroying a std::thread that is still joinable would end the
    // program.
    if (thread_.joinable()) stop(3'600'000'000'000);
}

void Reader::start() {
    // Captures copies rather than `this`, so a detached thread never touches the Reader.
    thread_ = std::thread([shared = shared_, &source = source_, interval = interval_ns_, wake = wake_] {
        run(source, interval, wake, *shared);
    });
}

bool Reader::stop(std::int64_t wait_ns) {
    Shared& sh = *shared_;
    std::unique_lock<std::mutex> lock(sh.mu);
    sh.stop = true;
    sh.cv.notify_all();
    const bool ended = sh.cv.wait_for(lock, std::chrono::nanoseconds(wait_ns), [&sh] { return sh.ended; });
    lock.unlock();
    if (!thread_.joinable()) return true;
    if (ended) {
        thread_.join();
        return true;
    }
    thread_.detach();
    return false;
}

bool Reader::take_newer(std::uint64_t seq, Reading& out) {
    std::shared_ptr<Reading> latest;
    {
        // Only the pointer is copied under the lock; a published reading no longer changes, so the
        // large copy happens outside.
        std::lock_guard<std::mutex> lock(shared_->mu);
        latest = shared_->latest;
    }
    if (!latest || latest->seq <= seq) return false;
    out = *latest;
    return true;
}

std::int64_t Reader::busy_since() const {
    std::lock_guard<std::mutex> lock(shared_->mu);
    return shared_->busy_since;
}

void Reader::run(SnapshotSource& source, std::int64_t interval_ns, const std::function<void()>& wake, Shared& sh) {
    std::uint64_t seq = 0;
    // A reading may take longer than the interval on a large tree; beyond
    // twice the interval (at least a second) no new exchange starts and the
    // reading is marked as cut short.
    const std::int64_t budget_ns = std::max<std::int64_t>(2 * interval_ns, 1'000'000'000);
    for (;;) {
        const std::int64_t started = monotonic_ns();
        auto reading = std::make_shared<Reading>();
        reading->started_ns = started;
        {
            std::lock_guard<std::mutex> lock(sh.mu);
            if (sh.stop) break;
            sh.busy_since = started;
        }
        kelvo::SnapshotLimits limits;
        limits.deadline_ns = started + budget_ns;
        reading->driver = source.read(limits, reading->snapshot);
        reading->finished_ns = monotonic_ns();
        reading->seq = ++seq;
        {
            std::lock_guard<std::mutex> lock(sh.mu);
            sh.busy_since = 0;
            sh.latest = std::move(reading);
        }
        // Called without the lock, so wake may itself call take_newer().
        if (wake) wake();
        std::unique_lock<std::mutex> lock(sh.mu);
        // The interval counts from the start: with 1000 ms, a reading of 300 ms is followed by a
        // wait of 700, one of 1200 by none.
        const auto next = std::chrono::nanoseconds(std::max<std::int64_t>(started + interval_ns - monotonic_ns(), 0));
        if (sh.cv.wait_for(lock, next, [&sh] { return sh.stop; })) break;
    }
    // Closed before `ended` is set, so after a stop() that returned true the thread no longer uses
    // the source.
    source.close();
    std::lock_guard<std::mutex> lock(sh.mu);
    sh.ended = true;
    sh.cv.notify_all();
}

}  // namespace ktop
