// A real Prometheus server scraping kelvo-exporter in front of kelvo-sim
// every second on the loopback; its HTTP API answers from what it stored.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "exporter_run.h"

namespace kelvo_test {
namespace {

std::string url_encode(const std::string& s) {
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// The value of an instant query's first result ("" when there is none):
// {"status":"success","data":{"resultType":"vector","result":[{"metric":{...},"value":[t,"V"]}]}}
std::string query(int port, const std::string& q) {
    std::string body = body_of(http_get(port, "/api/v1/query?query=" + url_encode(q)));
    auto v = body.find("\"value\":[");
    if (v == std::string::npos) return "";
    auto open = body.find('"', body.find(',', v));
    auto close = body.find('"', open + 1);
    return body.substr(open + 1, close - open - 1);
}

TEST(ExporterPrometheus, ServerScrapesUpTemperatureAndCounterRate) {
    Served exporter({"--scenario", source_path("scenarios/demo.json")});
    ASSERT_TRUE(exporter.up) << slurp(exporter.dir + "/output.txt");
    std::string dir = exporter.dir;
    int port = free_port();
    std::ofstream(dir + "/prometheus.yml") << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                              "scrape_configs:\n  - job_name: kelvo\n    static_configs:\n"
                                              "      - targets: ['127.0.0.1:"
                                           << exporter.port << "']\n";
    Child prom(
        {"/usr/bin/prometheus", "--config.file=" + dir + "/prometheus.yml", "--storage.tsdb.path=" + dir + "/data",
         "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"},
        dir + "/prometheus.log");
    ASSERT_TRUE(wait_for_http(port, prom)) << slurp(dir + "/prometheus.log");

    // Wait until the window of the rate is full of samples: rate() divides
    // by the whole window.
    bool enough = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!enough && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        enough = std::atoi(query(port, "count_over_time(kelvo_up[8s])").c_str()) >= 7;
    }
    ASSERT_TRUE(enough) << slurp(dir + "/prometheus.log");
    std::string rate = query(port, "rate(kelvo_card_ifun_dma_pixels_total{card=\"3\",engine=\"0\"}[8s])");
    EXPECT_EQ(query(port, "up{job=\"kelvo\"}"), "1");
    EXPECT_EQ(query(port, "kelvo_up"), "1");
    EXPECT_EQ(query(port, "kelvo_card_cpu_temperature_celsius{card=\"3\"}"), "58");
    // The scenario's engine counts 248832000 pixels a second, in whole
    // seconds; a few scrapes one second apart measure it closely.
    double r = std::atof(rate.c_str());
    EXPECT_GT(r, 248832000 * 0.8) << rate;
    EXPECT_LT(r, 248832000 * 1.2) << rate;
}

}  // namespace
}  // namespace kelvo_test
