// The HTTP endpoint with a stand-in source: the pages, the scraper's
// time-out header, a port that cannot be opened.
#include <gtest/gtest.h>

#include "http_client.h"
#include "http_server.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;
using kelvo_test::body_of;
using kelvo_test::free_port;
using kelvo_test::http_get;
using kelvo_test::status_of;

// Most tests here start a server on a loopback port and send it real requests, with a source that
// fills in one fixed label instead of reading a device. A scrape reaches that source through the
// ScrapeCollector, and the source notes how much time the reading was given. A test reads the note
// once http_get has returned. The header arithmetic is tested directly, without a server.
class RecordingSource final : public SnapshotSource {
public:
    bool read(const SnapshotLimits& limits, Snapshot& out) override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // The deadline is a point on the monotonic clock, so subtracting the present time leaves
        // the nanoseconds still available.
        budget_ns = limits.deadline_ns - (std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec);
        out.driver.build_info = "HYV driver 2.6.1";
        return true;
    }
    std::int64_t budget_ns = 0;
};

struct Served {
    // Member order matters: the collector is built on the source, and the server, declared after
    // both, is destroyed before them.
    RecordingSource source;
    ScrapeCollector collector{source, 5s};
    int port = free_port();
    HttpServerHandle server;
    std::string reason;
    Served() { server = start_http_server("127.0.0.1:" + std::to_string(port), collector, reason); }
};

TEST(ExporterHttp, ServesMetricsAnIndexAndNothingElse) {
    Served s;
    ASSERT_TRUE(s.server) << s.reason;
    std::string metrics = http_get(s.port, "/metrics");
    EXPECT_EQ(status_of(metrics), 200) << metrics;
    EXPECT_NE(metrics.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(body_of(metrics).find("kelvo_driver_build_info{build_info=\"HYV driver 2.6.1\"} 1\n"), std::string::npos);
    EXPECT_EQ(metrics.find("exposer_"), std::string::npos);

    std::string index = http_get(s.port, "/");
    EXPECT_EQ(status_of(index), 200) << index;
    EXPECT_NE(body_of(index).find("<a href=\"/metrics\">"), std::string::npos);

    // Near misses of the path must not match, as they would if /metrics were compared as a prefix.
    EXPECT_EQ(status_of(http_get(s.port, "/metricsx")), 404);
    EXPECT_EQ(status_of(http_get(s.port, "/metrics/")), 404);
}

TEST(ExporterHttp, TheScrapersTimeoutHeaderLeavesTheReadingItsOwnBound) {
    // The header bounds the scrape's wait, not the reading that others share.
    Served s;
    ASSERT_TRUE(s.server) << s.reason;
    for (const char* header :
         {"X-Prometheus-Scrape-Timeout-Seconds: 2\r\n", "X-Prometheus-Scrape-Timeout-Seconds: 60\r\n"}) {
        http_get(s.port, "/metrics", header);
        // The budget starts at 5 s and only shrinks before the read. Taking over the header's 2 s
        // would break the lower limit, and its 60 s the upper.
        EXPECT_LE(s.source.budget_ns, 5'000'000'000) << header;
        EXPECT_GT(s.source.budget_ns, 4'000'000'000) << header;
    }
}

TEST(ExporterHttp, ScrapeTimeoutFromTheHeader) {
    struct Case {
        const char* header;
        long long ms;
    };
    // "10" is capped at the 5000 ms bound; "2" loses 250 ms and gives 1750, while "0.3" keeps its
    // full 300. Missing, unparsable, negative and out-of-range values fall back to the bound.
    const Case cases[] = {{nullptr, 5000}, {"10", 5000}, {"2", 1750}, {"0.3", 300},
                          {"junk", 5000},  {"-1", 5000}, {"", 5000},  {"1e400", 5000}};
    for (const Case& k : cases)
        EXPECT_EQ(scrape_timeout(5000ms, k.header).count(), k.ms) << (k.header ? k.header : "(none)");
}

TEST(ExporterHttp, APortInUseGivesTheSystemsReason) {
    Served first;
    ASSERT_TRUE(first.server) << first.reason;
    RecordingSource src;
    ScrapeCollector c(src, 5s);
    std::string reason;
    // The first server lives until the test ends, so its port is still taken here.
    auto second = start_http_server("127.0.0.1:" + std::to_string(first.port), c, reason);
    EXPECT_FALSE(second);
    EXPECT_EQ(reason, "Address already in use");
}

}  // namespace
}  // namespace kelvo
