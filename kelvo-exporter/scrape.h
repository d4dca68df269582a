// The collectable that reads the driver when a scrape arrives. Scrapes that
// arrive while a reading is under way wait for it and share its result, so
// that any number of scrapers cause one reading at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include "kelvo/snapshot_source.h"

namespace kelvo {

using Families = std::vector<prometheus::MetricFamily>;

class ScrapeCollector final : public prometheus::Collectable {
public:
    // default_timeout: the bound of a scrape that brings none of its own.
    ScrapeCollector(SnapshotSource& source, std::chrono::milliseconds default_timeout)
        : source_(source), default_timeout_(default_timeout) {}

    // One scrape: a reading ended by timeout at the latest (or shared with
    // the one under way).
    std::shared_ptr<const Families> scrape(std::chrono::milliseconds timeout) const;
    std::vector<prometheus::MetricFamily> Collect() const override;

    std::chrono::milliseconds default_timeout() const { return default_timeout_; }
    std::uint64_t readings() const;

private:
    std::shared_ptr<const Families> read_now(std::chrono::milliseconds timeout) const;

    SnapshotSource& source_;
    std::chrono::milliseconds default_timeout_;
    mutable std::mutex mutex_;
    mutable std::condition_variable done_;
    mutable bool reading_ = false;
    mutable std::uint64_t generation_ = 0;  // readings finished
    mutable std::uint64_t errors_total_ = 0;
    mutable std::shared_ptr<const Families> last_;
};

}  // namespace kelvo
