// The reading thread: reads the driver through a source of its own (which
// holds its own connection and opens it again after a failed reading) and takes one
// whole reading per refresh interval, off the interface's thread, so the
// screen and the keys never wait for the driver.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "kelvo/snapshot.h"
#include "kelvo/snapshot_source.h"

namespace ktop {

// The driver behind a small interface that tests replace (kelvo/snapshot_source.h).
using kelvo::SnapshotSource;

std::int64_t monotonic_ns();

struct Reading {
    std::uint64_t seq = 0;        // 1, 2, ... per reading published
    bool driver = false;          // false: no driver could be opened
    std::int64_t started_ns = 0;  // CLOCK_MONOTONIC when the reading began
    std::int64_t finished_ns = 0;
    kelvo::Snapshot snapshot;
};

class Reader {
public:
    // `wake` is called (from the reading thread) after each reading.
    Reader(SnapshotSource& source, std::int64_t interval_ns, std::function<void()> wake);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void start();
    // Asks the thread to end and waits up to `wait_ns` for it. True when it
    // ended; false when it is still inside a reading: it is then left to
    // end by itself, and the source (and `wake`'s objects) must live on, so
    // the process leaves with _exit rather than through destructors.
    bool stop(std::int64_t wait_ns);

    // The newest reading when it is newer than `seq`.
    bool take_newer(std::uint64_t seq, Reading& out);
    // When a reading is under way, since when (CLOCK_MONOTONIC); 0 otherwise.
    std::int64_t busy_since() const;

private:
    // Shared with the thread, which may outlive the reader after stop().
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        bool stop = false;
        bool ended = false;
        std::int64_t busy_since = 0;
        std::shared_ptr<Reading> latest;
    };
    static void run(SnapshotSource& source, std::int64_t interval_ns, const std::function<void()>& wake,
                    Shared& shared);

    SnapshotSource& source_;
    const std::int64_t interval_ns_;
    std::function<void()> wake_;
    std::thread thread_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace ktop
