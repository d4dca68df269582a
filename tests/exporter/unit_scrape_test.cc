// The scrape collector with a stand-in source: shared readings, each scrape
// bounded by its own deadline, kelvo_up and the error counter.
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
        out.report_failed = report_failed;
        out.cards_listed = present && reached;
        out.vms_listed = present && reached;
        if (present) out.cards.push_back(CardReading{});
        return present;
    }
    std::mutex m;
    std::condition_variable entered, released;
    bool hold = false, present = true, timed_out = false, report_failed = false, reached = true;
    std::uint32_t failed_reads = 0;
    int reads = 0;
    std::int64_t last_deadline_ns = 0;
};

// The value of an unlabelled sample of the exposition.
double sample(const Exposition& e, const std::string& name) {
    std::string key = "\n" + name + " ";
    auto p = ("\n" + e.text).find(key);
    if (p == std::string::npos) {
        ADD_FAILURE() << name << " missing";
        return -1;
    }
    return std::stod(e.text.substr(p + key.size() - 1));
}

void release(FakeSource& src) {
    {
        std::lock_guard lock(src.m);
        src.hold = false;
    }
    src.released.notify_all();
}

void wait_entered(FakeSource& src, int reads) {
    std::unique_lock lock(src.m);
    src.entered.wait(lock, [&] { return src.reads == reads; });
}

TEST(ExporterScrape, UpAndErrorsFollowWhatTheDriverDid) {
    struct Case {
        bool present, timed_out;
        std::uint32_t failed;
        bool report_failed, reached;
        double up, errors;
    };
    FakeSource src;
    ScrapeCollector c(src, 5s);
    // The error counter goes on across the scrapes. A value the device
    // summary refuses is an error; a reading that did not reach the cards
    // and VMs (their listings) is not up.
    const Case cases[] = {{true, false, 0, false, true, 1, 0}, {false, false, 0, false, true, 0, 1},
                          {true, true, 0, false, true, 0, 2},  {true, false, 2, false, true, 1, 3},
                          {true, false, 0, false, true, 1, 3}, {true, false, 0, true, true, 1, 4},
                          {true, false, 0, true, false, 0, 5}, {true, false, 0, false, true, 1, 5}};
    for (const Case& k : cases) {
        src.present = k.present;
        src.timed_out = k.timed_out;
        src.failed_reads = k.failed;
        src.report_failed = k.report_failed;
        src.reached = k.reached;
        auto fams = c.scrape(5s);
        EXPECT_EQ(sample(*fams, "kelvo_up"), k.up);
        EXPECT_EQ(sample(*fams, "kelvo_scrape_errors_total"), k.errors);
    }
}

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

TEST(ExporterScrape, TheReadingRunsUnderTheExportersOwnTimeoutWhateverTheScrapersIs) {
    // A scraper's own deadline, short or long, neither cuts nor stretches
    // the reading: it ends a little before the exporter's own time-out.
    for (std::chrono::milliseconds scraper : {0ms, 1ms, 500ms, 60000ms}) {
        FakeSource src;
        ScrapeCollector c(src, 1500ms);
        std::int64_t before = now_ns();
        c.scrape(scraper);
        wait_entered(src, 1);
        std::lock_guard lock(src.m);
        EXPECT_GE(src.last_deadline_ns, before + 1'400'000'000) << scraper.count();
        EXPECT_LE(src.last_deadline_ns, now_ns() + 1'500'000'000) << scraper.count();
    }
}

TEST(ExporterScrape, AScrapeReturnsAtItsOwnDeadlineAndOthersStillGetTheReading) {
    FakeSource src;
    src.hold = true;
    ScrapeCollector c(src, 5s);
    std::shared_ptr<const Exposition> patient;
    std::thread waiter([&] { patient = c.scrape(30s); });
    wait_entered(src, 1);
    // Short deadlines give up while the reading goes on.
    for (int i = 0; i < 20; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto hasty = c.scrape(std::chrono::milliseconds(i % 2 == 0 ? 0 : 20));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(sample(*hasty, "kelvo_up"), 0);
        EXPECT_EQ(hasty->text.find("kelvo_card"), std::string::npos);
    }
    release(src);
    waiter.join();
    EXPECT_EQ(src.reads, 1);
    EXPECT_EQ(sample(*patient, "kelvo_up"), 1);
    // Each scrape that gave up counts as a failed one.
    EXPECT_EQ(sample(*patient, "kelvo_scrape_errors_total"), 20);
}

TEST(ExporterScrape, ScrapesArrivingDuringAReadingShareIt) {
    FakeSource src;
    src.hold = true;
    ScrapeCollector c(src, 5s);
    std::vector<std::shared_ptr<const Exposition>> got(4);
    std::thread first([&] { got[0] = c.scrape(5s); });
    wait_entered(src, 1);
    std::vector<std::thread> others;
    for (int i = 1; i < 4; ++i) others.emplace_back([&, i] { got[i] = c.scrape(5s); });
    // The others are waiting once none of them started a reading of its own
    // for a while; then the reading ends.
    std::this_thread::sleep_for(200ms);
    release(src);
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
