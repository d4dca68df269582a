// The readings of the driver behind the scrapes. One reader thread makes
// them, bounded by the exporter's own --scrape-timeout; a scrape asks for a
// reading (or joins the one under way) and waits for it until its own
// deadline. So any number of scrapes that arrive together share one
// reading, a scraper with a short deadline cannot cut the reading others
// wait for, and no scrape waits beyond its own deadline: one whose deadline
// passes first is answered with kelvo_up 0 and the exporter's own metrics.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kelvo/snapshot_source.h"
#include "metrics.h"

namespace kelvo {

// The exposition text of one scrape, shared by the scrapes that waited for
// the same reading.
struct Exposition {
    std::string text;
};

inline const std::string& exposition_text(const Exposition& e) { return e.text; }

class ScrapeCollector {
public:
    // default_timeout: the bound of every reading, and of a scrape that
    // brings no shorter one of its own. collectors: what a reading reads.
    // interval_seconds: the textfile mode's interval, shown as
    // kelvo_reading_interval_seconds (0: none).
    ScrapeCollector(SnapshotSource& source, std::chrono::milliseconds default_timeout, Collectors collectors = {},
                    double interval_seconds = 0);
    ScrapeCollector(const ScrapeCollector&) = delete;
    ScrapeCollector& operator=(const ScrapeCollector&) = delete;
    ~ScrapeCollector();

    // One scrape: the next reading that ends (the one under way, or one
    // started for it), or kelvo_up 0 when timeout passes first.
    std::shared_ptr<const Exposition> scrape(std::chrono::milliseconds timeout) const;

    // The same in steps, for a caller that waits for several scrapes at
    // once: ask() starts a reading unless one is asked for or under way and
    // returns the reading that will answer; wait() returns it once it has
    // ended, or nullptr when until passes first; gave_up() is the answer of
    // a scrape whose deadline passed (counted as a failed scrape).
    std::uint64_t ask() const;
    std::shared_ptr<const Exposition> wait(std::uint64_t reading, std::chrono::steady_clock::time_point until) const;
    std::shared_ptr<const Exposition> gave_up(double waited_seconds) const;

    std::chrono::milliseconds default_timeout() const { return default_timeout_; }
    std::uint64_t readings() const;

private:
    void run();
    std::shared_ptr<const Exposition> read_now();
    // The answer of a scrape whose deadline passed first (mutex_ held).
    std::shared_ptr<const Exposition> gave_up_locked(double waited_seconds) const;

    SnapshotSource& source_;
    std::chrono::milliseconds default_timeout_;
    Collectors collectors_;
    double interval_seconds_;
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;  // the reader: a reading was asked for, or stop
    mutable std::condition_variable done_;  // the scrapes: a reading ended
    mutable bool requested_ = false;        // a reading is asked for and not yet started
    mutable bool reading_ = false;          // a reading is under way
    bool stop_ = false;
    mutable std::uint64_t generation_ = 0;  // readings finished
    mutable std::uint64_t errors_total_ = 0;
    mutable std::shared_ptr<const Exposition> last_;
    std::size_t last_size_ = 0;  // of the last reading's text (the reader thread's own)
    std::thread reader_;
};

}  // namespace kelvo
