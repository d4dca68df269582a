// The scrape collector with a stand-in source: shared readings, kelvo_up and
// the error counter.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "metrics.h"
#include "scrape.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

// Answers as configured; a reading can be held until released.
class FakeSource final : public SnapshotSource {
public:
    bool read(const SnapshotLimits& limits, Snapshot& out) override {
        std::unique_lock lock(m);
        ++reads;
        last_deadline_ns = limits.deadline_ns;
        entered.notify_all();
        released.wait(lock, [&] { return !hold; });
        out.timed_out = timed_out;
        out.failed_reads = failed_reads;
        if (present) out.cards.push_back(CardReading{});
        return present;
    }
    std::mutex m;
    std::condition_variable entered, released;
    bool hold = false, present = true, timed_out = false;
    std::uint32_t failed_reads = 0;
    int reads = 0;
    std::int64_t last_deadline_ns = 0;
};

double sample(const Families& fams, const std::string& name) {
    for (const auto& f : fams)
        if (f.name == name)
            return f.type == prometheus::MetricType::Counter ? f.metric[0].counter.value : f.metric[0].gauge.value;
    ADD_FAILURE() << name << " missing";
    return -1;
}

TEST(ExporterScrape, UpAndErrorsFollowWhatTheDriverDid) {
    struct Case {
        bool present, timed_out;
        std::uint32_t failed;
        double up, errors;
    };
    FakeSource src;
    ScrapeCollector c(src, 5s);
    // The error counter goes on across the scrapes.
    const Case cases[] = {{true, false, 0, 1, 0},
                          {false, false, 0, 0, 1},
                          {true, true, 0, 0, 2},
                          {true, false, 2, 1, 3},
                          {true, false, 0, 1, 3}};
    for (const Case& k : cases) {
        src.present = k.present;
        src.timed_out = k.timed_out;
        src.failed_reads = k.failed;
        auto fams = c.scrape(5s);
        EXPECT_EQ(sample(*fams, "kelvo_up"), k.up);
        EXPECT_EQ(sample(*fams, "kelvo_scrape_errors_total"), k.errors);
    }
}

TEST(ExporterScrape, TheTimeoutBecomesTheReadingsDeadline) {
    FakeSource src;
    ScrapeCollector c(src, 5s);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::int64_t now = std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
    c.scrape(1500ms);
    EXPECT_GE(src.last_deadline_ns, now + 1'500'000'000);
    EXPECT_LT(src.last_deadline_ns, now + 1'500'000'000 + 60'000'000'000);
}

TEST(ExporterScrape, ScrapesArrivingDuringAReadingShareIt) {
    FakeSource src;
    src.hold = true;
    ScrapeCollector c(src, 5s);
    std::vector<std::shared_ptr<const Families>> got(4);
    std::thread first([&] { got[0] = c.scrape(5s); });
    {
        std::unique_lock lock(src.m);
        src.entered.wait(lock, [&] { return src.reads == 1; });
    }
    std::vector<std::thread> others;
    for (int i = 1; i < 4; ++i) others.emplace_back([&, i] { got[i] = c.scrape(5s); });
    // The others are waiting once none of them started a reading of its own
    // for a while; then the reading ends.
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard lock(src.m);
        src.hold = false;
    }
    src.released.notify_all();
    first.join();
    for (auto& t : others) t.join();
    EXPECT_EQ(src.reads, 1);
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
    // A scrape after the shared one reads again.
    c.scrape(5s);
    EXPECT_EQ(src.reads, 2);
}

}  // namespace
}  // namespace kelvo
