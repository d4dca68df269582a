// kelvo-exporter in front of kelvo-sim: the exposition through promtool, the
// requests it sends, a wedged and a slow driver, the textfile mode killed,
// HTTP clients that go away, many scrapes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "exporter_run.h"

namespace kelvo_test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(ExporterE2E, DemoAndFaultyExpositionsPassPromtool) {
    std::string dir = temp_dir();
    std::string path = dir + "/kelvo.prom";
    ASSERT_EQ(write_once({"--scenario", demo()}, path, dir), 0) << slurp(dir + "/output.txt");
    std::string text = slurp(path);
    EXPECT_EQ(promtool_findings(dir, text), "");
    EXPECT_EQ(sample(text, "kelvo_up"), "1");
    EXPECT_EQ(sample(text, "kelvo_card_cpu_temperature_celsius{card=\"3\"}"), "58");
    EXPECT_EQ(sample(text, "kelvo_card_state{card=\"4\",state=\"OUT_OF_SERVICE\"}"), "1");
    // The VMs, sessions and displays of the demo: design-02's second session
    // is not open and its first has no data channel; build-03 is searching.
    const std::string asmith = R"(vm="design-02",session="asmith@design-02",number="0")";
    const std::pair<std::string, std::string> vm_samples[] = {
        {R"(kelvo_vm_sessions{vm="finance-01"})", "1"},
        {R"(kelvo_vm_sessions{vm="design-02"})", "2"},
        {R"(kelvo_vm_sessions{vm="build-03"})", "0"},
        {R"(kelvo_vm_gmi_state{vm="build-03"})", "0"},
        {R"(kelvo_vm_displays_offloaded{vm="finance-01"})", "2"},
        {R"(kelvo_vm_displays_offloaded{vm="design-02"})", "2"},
        {R"(kelvo_vm_channel_tx_stalls_total{vm="finance-01",channel="img"})", "2"},
        {R"(kelvo_vm_channel_rx_bytes_total{vm="design-02",channel="data"})", ""},
        {R"(kelvo_session_enabled{vm="design-02",session="review@design-02",number="2"})", "0"},
        {R"(kelvo_session_enabled{vm="design-02",session="render@design-02",number="1"})", ""},
        {"kelvo_display_width_pixels{" + asmith + R"(,slot="0",display="1"})", "2560"},
        {"kelvo_display_online{" + asmith + R"(,slot="1",display="2"})", "0"},
        {"kelvo_display_updates_total{" + asmith + R"(,slot="1",display="2"})", "1000"},
        {R"(kelvo_card_ifun_dma_out_init_total{card="3",engine="3"})", "1"},
    };
    for (const auto& [series, value] : vm_samples) EXPECT_EQ(sample(text, series), value) << series;

    // A failing read, a state text of its own and a build text that is not UTF-8.
    std::string faulty = demo_with(dir, R"("faults": [{"path": "/kelvo/vorn2_003/pci_lane_count", "fail": "write"}],
        "tree": {"vorn2_004/state": "WARMING_UP", "build_info": {"hex": "48595620ff322e36"}})");
    ASSERT_EQ(write_once({"--scenario", faulty}, path, dir), 0) << slurp(dir + "/output.txt");
    text = slurp(path);
    EXPECT_EQ(promtool_findings(dir, text), "");
    EXPECT_EQ(sample(text, "kelvo_up"), "1");
    EXPECT_EQ(sample(text, "kelvo_scrape_errors_total"), "1");
    EXPECT_EQ(sample(text, "kelvo_card_state_text_info{card=\"4\",state=\"WARMING_UP\"}"), "1");
    EXPECT_EQ(sample(text,
                     "kelvo_driver_build_info{build_info=\"HYV \xef\xbf\xbd"
                     "2.6\"}"),
              "1");
}

TEST(ExporterE2E, SendsOnlyReadAndListRequests) {
    std::string dir = temp_dir();
    std::string trace = dir + "/trace.txt";
    {
        Served s({"--scenario", demo(), "--trace", trace});
        ASSERT_TRUE(s.up) << slurp(s.dir + "/output.txt");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(sample(s.metrics(), "kelvo_up"), "1");
        http_get(s.port, "/");
        s.child->stop();
    }
    std::ifstream in(trace);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_TRUE(line.rfind("READ ", 0) == 0 || line.rfind("LIST ", 0) == 0) << line;
    // A scrape's requests (README, "What a scrape costs"): 7 for the driver
    // and the two listings; 8 a card, plus one per listed ifun function, one
    // LIST per listed gfun function and one per engine in it (card 3: 4, 2
    // and 2); 2 a VM, 3 more when it is ready, then 3 for a single session,
    // else 4 per active session and 1 per inactive one.
    const int cards = (8 + 4 + 2 + 2) + 8;
    const int vms = (2 + 3 + 3) + (2 + 3 + 4 + 1 + 4) + 2;
    EXPECT_EQ(lines, 3 * (7 + cards + vms));
}

// The journal's lines of a failed exchange name its request type and path.
TEST(ExporterE2E, LogLinesOfAFailedReadNameTheExchange) {
    const std::string dir = temp_dir();
    const std::string sc =
        demo_with(dir, R"("faults": [{"path": "/kelvo/vorn2_003/pci_lane_count", "fail": "write"}])");
    Child c(sim_exporter({"--scenario", sc}, {"--textfile", dir + "/k.prom", "--once"}), dir + "/output.txt");
    EXPECT_EQ(c.wait(), 0);
    const std::string out = slurp(dir + "/output.txt");
    const std::string exchange = " [READ /kelvo/vorn2_003/pci_lane_count]\n";
    EXPECT_NE(out.find("<ERROR> vorn_usif_userspace_chardev.cc:"), std::string::npos) << out;
    EXPECT_NE(out.find("Cannot send USIF request!" + exchange), std::string::npos) << out;
    // Every line is about that exchange and names it: the client's lines by
    // the suffix, the reading's summary in its own words (and no other
    // exchange's suffix after it).
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if ((line + "\n").ends_with(exchange)) continue;
        EXPECT_TRUE(line.ends_with("Cannot read (/kelvo/vorn2_003/pci_lane_count)!")) << line;
    }
    std::filesystem::remove_all(dir);
}

TEST(ExporterE2E, NoDriverIsNotFatal) {
    std::string dir = temp_dir();
    ASSERT_EQ(write_once({"--absent"}, dir + "/kelvo.prom", dir), 0);
    std::string text = slurp(dir + "/kelvo.prom");
    EXPECT_EQ(sample(text, "kelvo_up"), "0");
    EXPECT_EQ(sample(text, "kelvo_scrape_errors_total"), "1");
    Served s({"--absent"});
    ASSERT_TRUE(s.up) << slurp(s.dir + "/output.txt");
    EXPECT_EQ(sample(s.metrics(), "kelvo_up"), "0");
    EXPECT_EQ(sample(s.metrics(), "kelvo_scrape_errors_total"), "2");
}

TEST(ExporterE2E, AWedgedDriverEndsTheScrapeAtTheFirstTimeout) {
    std::string dir = temp_dir();
    std::string sc = demo_with(dir, R"("faults": [{"path": "/kelvo/vorn2_003/state", "withhold": true}])");
    // A scrape time-out far above the exchange bound: only the first
    // time-out can end the scrape early.
    Served s({"--scenario", sc}, {"--scrape-timeout", "120"});
    ASSERT_TRUE(s.up) << slurp(s.dir + "/output.txt");
    auto start = Clock::now();
    std::string text = s.metrics();
    auto took = Clock::now() - start;
    EXPECT_EQ(sample(text, "kelvo_up"), "0") << text;
    EXPECT_EQ(sample(text, "kelvo_scrape_errors_total"), "1");
    // What was read before is served.
    EXPECT_NE(
        sample(text, "kelvo_driver_build_info{build_info=\"ZOLT6100 HYV driver 2.6.1 (build 4417, 2016-04-21)\"}"), "");
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(ExporterE2E, ASlowDriverIsCutByTheScrapersTimeout) {
    std::string dir = temp_dir();
    std::string sc = demo_with(dir, R"("faults": [{"path": "*", "delay_ms": 300}])");
    Served s({"--scenario", sc}, {"--scrape-timeout", "120"});
    ASSERT_TRUE(s.up) << slurp(s.dir + "/output.txt");
    std::string text = s.metrics("X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n");
    EXPECT_EQ(sample(text, "kelvo_up"), "0") << text;
    double took = std::stod(sample(text, "kelvo_scrape_duration_seconds"));
    EXPECT_LT(took, 30);
    EXPECT_GT(took, 0.5);
}

TEST(ExporterE2E, APortInUseIsRefused) {
    int port = free_port();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    std::string dir = temp_dir();
    std::string addr = "127.0.0.1:" + std::to_string(port);
    Child c(sim_exporter({"--absent"}, {"--listen", addr}), dir + "/output.txt");
    EXPECT_EQ(c.wait(), 1);
    EXPECT_EQ(slurp(dir + "/output.txt"), "kelvo-exporter: Cannot listen on " + addr + ": Address already in use!\n");
    close(fd);
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.' || std::string(e->d_name).find(".tmp-") != std::string::npos)
                out.emplace_back(e->d_name);
        closedir(d);
    }
    return out;
}

TEST(ExporterE2E, TextfileKilledMidWriteLeavesNoPartialFile) {
    std::string dir = temp_dir();
    std::string scale = dir + "/scale.json";
    ASSERT_EQ(
        std::system(("python3 " + source_path("scenarios/gen_scale.py") + " --cards 4 --vms 64 -o " + scale).c_str()),
        0);
    std::string out = dir + "/out";
    mkdir(out.c_str(), 0755);
    std::string path = out + "/kelvo.prom";
    bool left_temporary = false;
    for (int round = 0; round < 8; ++round) {
        Child c(sim_exporter({"--scenario", scale}, {"--textfile", path, "--interval", "0.001"}), dir + "/output.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(400 + 37 * round));
        kill(-c.pid(), SIGKILL);
        kill(c.pid(), SIGKILL);
        c.wait();
        // The file, when there, is a whole exposition.
        std::string text = slurp(path);
        if (!text.empty()) {
            EXPECT_EQ(text.back(), '\n');
            EXPECT_EQ(promtool_findings(dir, text), "");
        }
        for (const auto& n : names_in(out)) {
            EXPECT_TRUE(n == "kelvo.prom" || n.rfind(".kelvo.prom.tmp-", 0) == 0) << n;
            if (n != "kelvo.prom") left_temporary = true;
            EXPECT_EQ(n.size() >= 5 && n.compare(n.size() - 5, 5, ".prom") == 0, n == "kelvo.prom") << n;
        }
    }
    // The next start removes what the kills left.
    ASSERT_EQ(write_once({"--scenario", demo()}, path, dir), 0);
    EXPECT_EQ(names_in(out), std::vector<std::string>{"kelvo.prom"});
    EXPECT_EQ(promtool_findings(dir, slurp(path)), "");
    (void)left_temporary;  // kills land before, during or after a write: any is fine
}

// The process of the exporter that the simulator started for this test.
pid_t exporter_pid(pid_t sim) {
    DIR* d = opendir("/proc");
    pid_t found = -1;
    while (const dirent* e = readdir(d)) {
        pid_t p = std::atoi(e->d_name);
        if (p <= 0) continue;
        std::string status = slurp("/proc/" + std::to_string(p) + "/status");
        if (status.find("Name:\tkelvo-exporter\n") == std::string::npos) continue;
        // Its parent chain reaches the simulator.
        for (pid_t q = p; q > 1;) {
            std::string s = slurp("/proc/" + std::to_string(q) + "/status");
            auto pp = s.find("PPid:\t");
            if (pp == std::string::npos) break;
            q = std::atoi(s.c_str() + pp + 6);
            if (q == sim) found = p;
        }
    }
    closedir(d);
    return found;
}

int open_fds(pid_t p) {
    int n = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(p) + "/fd").c_str())) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

long rss_kib(pid_t p) {
    std::string s = slurp("/proc/" + std::to_string(p) + "/status");
    auto at = s.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(s.c_str() + at + 6);
}

TEST(ExporterE2E, SurvivesClientsThatGoAwayAndManyScrapes) {
    std::string dir = temp_dir();
    std::string scale = dir + "/scale.json";
    ASSERT_EQ(
        std::system(("python3 " + source_path("scenarios/gen_scale.py") + " --cards 2 --vms 32 -o " + scale).c_str()),
        0);
    // Under AddressSanitizer, freed memory stays resident in its quarantine
    // (256 MiB by default) until that fills: a small one, so that the growth
    // measured below is the exporter's own. No effect on other builds.
    std::string asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "quarantine_size_mb=8").c_str(), 1);
    Served s({"--scenario", scale});
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ASSERT_TRUE(s.up) << slurp(s.dir + "/output.txt");
    pid_t p = exporter_pid(s.child->pid());
    ASSERT_GT(p, 0);

    // Clients that read a few bytes of the answer and reset the connection.
    for (int i = 0; i < 5; ++i) {
        int fd = connect_to(s.port);
        ASSERT_GE(fd, 0);
        std::string req = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
        send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        char buf[64];
        recv(fd, buf, sizeof buf, 0);
        linger lg{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        close(fd);
    }
    EXPECT_EQ(sample(s.metrics(), "kelvo_up"), "1");

    for (int i = 0; i < 100; ++i) s.metrics();
    int fds = open_fds(p);
    long rss = rss_kib(p);
    for (int i = 0; i < 900; ++i) ASSERT_EQ(sample(s.metrics(), "kelvo_up"), "1") << i;
    EXPECT_LE(open_fds(p), fds + 2);
    // Generous: a leak of even a few hundred bytes a scrape would pass it.
    EXPECT_LT(rss_kib(p) - rss, 16 * 1024);
}

// A VM directory name holding a line end and a well-formed log line, and
// ESC: the exporter's log line about it stays one line, escaped.
TEST(ExporterE2E, DriverTextCannotForgeALogLine) {
    std::string dir = temp_dir();
    const std::string scenario = dir + "/forging.json";
    std::ofstream(scenario)
        << R"({"tree": {"vminfo_mgr": {"VM\n(2026-01-01-00:00:00.000) <CRITICAL> forged.cc:1  forged\u001b[2J": {}}}})";
    ASSERT_EQ(write_once({"--scenario", scenario}, dir + "/kelvo.prom", dir), 0) << slurp(dir + "/output.txt");
    const std::string log = slurp(dir + "/output.txt");
    EXPECT_NE(log.find("(vminfo_mgr/VM\\n(2026-01-01-00:00:00.000) <CRITICAL> forged.cc:1  forged\\x1b[2J)!"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\n(2026-01-01"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

}  // namespace
}  // namespace kelvo_test
