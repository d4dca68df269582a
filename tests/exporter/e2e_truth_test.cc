// kelvo-exporter in front of kelvo-sim: scrapes bounded by their own
// deadline, a kelvo_up and an error counter that tell the truth (a driver
// that goes away and comes back, values the device summary refuses,
// duplicate names), a quiet demo, what each collector switch leaves unread,
// and textfile paths that are not regular files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "exporter_run.h"

namespace kelvo_test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A scenario file of its own in dir (demo_with writes scenario.json).
std::string scenario_in(const std::string& dir, const std::string& name, const std::string& extra) {
    // Renaming lets several scenarios share one directory: the next demo_with call there writes a
    // new scenario.json and leaves the named file alone. Reusing a name in the same directory
    // replaces the earlier file.
    std::string path = demo_with(dir, extra);
    std::string named = dir + "/" + name + ".json";
    rename(path.c_str(), named.c_str());
    return named;
}

// The series of the exposition ("name{labels}") and how often each comes.
std::map<std::string, int> series_counts(const std::string& text) {
    std::map<std::string, int> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // The last space ends the series, because label values may hold spaces: a{b="x y"} 1 is
        // counted under a{b="x y"}. A line with a trailing timestamp would keep its value in the
        // key.
        ++out[line.substr(0, line.rfind(' '))];
    }
    return out;
}

// Runs the same slow scenario with the limit given by the flag, by the flag against a longer
// header, and by the header alone, and times each scrape from outside.
TEST(ExporterTruth, ASlowDriverEndsTheScrapeByItsOwnDeadline) {
    std::string dir = temp_dir();
    // 1.9 s a request: no exchange finishes within the deadline.
    std::string sc = demo_with(dir, R"("faults": [{"path": "*", "delay_ms": 1900}])");
    struct Case {
        std::vector<std::string> args;
        std::string header;
    };
    // The shorter of flag and header rules: 1 against 10 gives 1. The limit is thus one second in
    // each row, and one pair of time bounds serves them all.
    const Case cases[] = {
        {{"--scrape-timeout", "1"}, ""},
        {{"--scrape-timeout", "1"}, "X-Prometheus-Scrape-Timeout-Seconds: 10\r\n"},
        {{}, "X-Prometheus-Scrape-Timeout-Seconds: 1\r\n"},
    };
    for (const Case& k : cases) {
        Served s({"--scenario", sc}, k.args);
        ASSERT_TRUE(s.up) << slurp(s.dir + "/output.txt");
        // The clock starts once the exporter is up, so its start does not count toward the scrape.
        auto start = Clock::now();
        std::string text = s.metrics(k.header);
        auto took = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(sample(text, "kelvo_up"), "0") << k.header << text;
        // The lower bound shows that the scrape waited for the driver instead of failing at once.
        // The upper one lies below the 1.9 s of a single delayed request, so waiting for even one
        // answer would break it.
        EXPECT_GT(took, 0.6) << k.header;
        EXPECT_LT(took, 1.5) << k.header;
    }
}

// Two threads scrape with a deadline of 0.1 ms while the main thread makes 30 scrapes with 10 s.
// If a reading were cut to the hasty client's limit, a patient scrape would show kelvo_up 0 or
// lack the card.
TEST(ExporterTruth, AClientsTinyDeadlineCutsNoOneElsesReading) {
    std::string dir = temp_dir();
    // Readings long enough for the hasty client to land inside them.
    std::string sc = demo_with(dir, R"("faults": [{"path": "*", "delay_ms": 3}])");
    Served s({"--scenario", sc});
    ASSERT_TRUE(s.up) << slurp(s.dir + "/output.txt");
    std::atomic<bool> done{false};
    std::atomic<int> hasty{0};
    std::vector<std::thread> clients;
    // The threads hold references to done, hasty and s, so they must be joined before this
    // function returns.
    for (int i = 0; i < 2; ++i)
        clients.emplace_back([&] {
            while (!done) {
                http_get(s.port, "/metrics", "X-Prometheus-Scrape-Timeout-Seconds: 0.0001\r\n");
                ++hasty;
            }
        });
    for (int i = 0; i < 30; ++i) {
        std::string text = s.metrics("X-Prometheus-Scrape-Timeout-Seconds: 10\r\n");
        // EXPECT rather than ASSERT in this loop: an early return would destroy threads that are
        // still joinable, which ends the whole test program.
        EXPECT_EQ(sample(text, "kelvo_up"), "1") << i;
        EXPECT_EQ(sample(text, R"(kelvo_card_pcie_lanes{card="3"})"), "8") << i;
    }
    done = true;
    for (auto& t : clients) t.join();
    // Guards against an empty success: without a steady flow of hasty requests, more than one per
    // patient scrape on average, the checks above would prove little.
    EXPECT_GT(hasty.load(), 30);
}

TEST(ExporterTruth, ADeviceThatGoesAwayIsDownAndComesBackAtTheNextScrape) {
    std::string dir = temp_dir();
    std::string control = dir + "/control";
    // The temporary stream is closed at the end of the statement, so the whole word is on disk
    // before the next step reads it. The later changes of state rely on the same.
    std::ofstream(control) << "present\n";
    Served s({"--scenario", demo(), "--control", control});
    ASSERT_TRUE(s.up) << slurp(s.dir + "/output.txt");
    // The text stops after the first label, so the test does not depend on the labels that follow
    // it.
    const std::string card = R"(kelvo_card_info{card="3",)";
    std::string text = s.metrics();
    EXPECT_EQ(sample(text, "kelvo_up"), "1");
    EXPECT_NE(text.find(card), std::string::npos);
    // Gone: the open connection is refused, and so is every new open.
    std::ofstream(control) << "removed\n";
    for (int i = 0; i < 2; ++i) {
        text = s.metrics();
        EXPECT_EQ(sample(text, "kelvo_up"), "0") << i;
        EXPECT_EQ(text.find(card), std::string::npos) << i;
    }
    // Back: the next scrape opens the device again and reads the cards.
    std::ofstream(control) << "present\n";
    // There is one scrape and no retry here: recovery has to happen within this very request.
    text = s.metrics();
    EXPECT_EQ(sample(text, "kelvo_up"), "1") << slurp(s.dir + "/output.txt");
    EXPECT_NE(text.find(card), std::string::npos);
    // The two scrapes of the removed device count one error each. The good scrapes before and
    // after add nothing, and recovery does not reset the counter.
    EXPECT_EQ(sample(text, "kelvo_scrape_errors_total"), "2");
}

// Each fixture makes kelvo-ctrl -I fail; the exporter counts it as an error,
// and is down when the reading could not reach the cards and VMs.
TEST(ExporterTruth, ValuesTheReportRefusesAreScrapeErrors) {
    struct Case {
        const char* name;
        const char* extra;
        const char* up;
    };
    // Only the empty build_info stops the reading before the cards and VMs, so only that row
    // expects kelvo_up 0. The others spoil one value each and leave the exporter up.
    const Case cases[] = {
        {"empty_build_info", R"("tree": {"build_info": ""})", "0"},
        {"bad_device_name", R"("tree": {"devices": {"vorn2_bus_x": {}}})", "1"},
        {"nr_sessions_5000", R"("tree": {"vminfo_mgr/VMINFO-(finance-01)/GMI-finance-01/nr_sessions": 5000})", "1"},
        {"junk_raw_stats", R"("tree": {"vorn2_003/raw_stats": "junk"})", "1"},
        {"empty_state", R"("tree": {"vorn2_004/state": ""})", "1"},
    };
    std::string dir = temp_dir();
    for (const Case& k : cases) {
        std::string sc = scenario_in(dir, k.name, k.extra);
        // The control program runs first on the same scenario, which proves that the fixture
        // really is refused before the exporter is judged by it.
        Child ctrl({KELVO_SIM_BIN, "run", "--scenario", sc, "--", KELVO_CTRL_BIN, "-I"}, dir + "/ctrl.txt");
        EXPECT_EQ(ctrl.wait(), 1) << k.name << slurp(dir + "/ctrl.txt");
        std::string path = dir + "/" + k.name + ".prom";
        // Exit status 0 is expected even though the reading has an error: the failure is told by
        // the metrics in the file, not by the exit status.
        ASSERT_EQ(write_once({"--scenario", sc}, path, dir), 0) << k.name << slurp(dir + "/output.txt");
        std::string text = slurp(path);
        EXPECT_EQ(sample(text, "kelvo_up"), k.up) << k.name;
        EXPECT_EQ(sample(text, "kelvo_scrape_errors_total"), "1") << k.name;
        EXPECT_EQ(promtool_findings(dir, text), "") << k.name;
    }
}

TEST(ExporterTruth, DuplicateNamesGiveEachSeriesOnceTheFirst) {
    struct Case {
        const char* name;
        const char* extra;
        const char* kept;  // a sample of the first listing
        const char* logged;
    };
    // Each second listing must lose to the first: finance-01 has GMI state 1 at first and 0 in the
    // copy, so the value 1 shows which was kept. The raw string needs its j delimiter because
    // VMINFO-(copy)" contains the two characters that would end a plain one.
    const Case cases[] = {
        {"card_twice", R"("tree": {"devices": {"vorn2_bus_03": {}}})", R"(kelvo_card_pcie_lanes{card="3"} 8)",
         "Card (3) is listed more than once"},
        {"vm_twice",
         R"j("tree": {"vminfo_mgr/VMINFO-(copy)": {"name": "finance-01", "GMI-finance-01": {"state": 0}}})j",
         R"(kelvo_vm_gmi_state{vm="finance-01"} 1)", "VM (finance-01) is listed more than once (VMINFO-(copy))"},
    };
    std::string dir = temp_dir();
    for (const Case& k : cases) {
        std::string sc = scenario_in(dir, k.name, k.extra);
        std::string path = dir + "/" + k.name + ".prom";
        ASSERT_EQ(write_once({"--scenario", sc}, path, dir), 0) << k.name << slurp(dir + "/output.txt");
        std::string text = slurp(path);
        for (const auto& [series, n] : series_counts(text)) EXPECT_EQ(n, 1) << k.name << ": " << series;
        // The added newline closes the value, so an expected 8 does not match a line ending in 80.
        EXPECT_NE(text.find(std::string(k.kept) + "\n"), std::string::npos) << k.name << text;
        EXPECT_EQ(sample(text, "kelvo_scrape_errors_total"), "1") << k.name;
        std::string log = slurp(dir + "/output.txt");
        EXPECT_NE(log.find(k.logged), std::string::npos) << k.name << log;
    }
}

TEST(ExporterTruth, TheDemoRunsQuietlyWithItsOfflineChannelShown) {
    Served s({"--scenario", demo()});
    ASSERT_TRUE(s.up) << slurp(s.dir + "/output.txt");
    // Repeated scrapes of one process also catch an error that appears only from the second
    // reading on.
    for (int i = 0; i < 3; ++i) {
        std::string text = s.metrics();
        EXPECT_EQ(sample(text, "kelvo_up"), "1");
        EXPECT_EQ(sample(text, "kelvo_scrape_errors_total"), "0");
        EXPECT_EQ(sample(text, R"(kelvo_vm_channel_online{vm="design-02",channel="data"})"), "0");
        EXPECT_EQ(sample(text, R"(kelvo_vm_channel_online{vm="design-02",channel="img"})"), "1");
        EXPECT_NE(sample(text, "kelvo_reading_timestamp_seconds"), "");
    }
    // The log is read after the stop, so it covers all three scrapes and can hold lines written
    // while the exporter ends.
    s.child->stop();
    std::string log = slurp(s.dir + "/output.txt");
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

// Checks each switch from both sides: the simulator's trace shows which requests reached the
// driver, and the written file shows which series came out.
TEST(ExporterTruth, ACollectorTurnedOffReadsNothingOfItsOwn) {
    struct Case {
        std::vector<std::string> flags;
        std::vector<std::string> unread;  // in no request line
        std::string family;               // in no sample
    };
    // The row for sessions alone does not list -sess_0001/state as unread. The last row does,
    // where displays are switched off as well.
    const Case cases[] = {
        {{"--no-collector.channels"}, {"/vsmbus/img/raw_stats", "/vsmbus/data/raw_stats"}, "kelvo_vm_channel_"},
        {{"--no-collector.engines"}, {"ifdma_", "/dma_", "LIST /kelvo/vorn2_003 "}, "_dma_"},
        {{"--no-collector.sessions"}, {"-sess_0000/state", "-sess_0001/name", "/vsmbus/version"}, "kelvo_session_"},
        {{"--no-collector.sessions", "--no-collector.displays"},
         {"raw_disps", "-sess_0000/state", "-sess_0001/state"},
         "kelvo_display_"},
    };
    std::string dir = temp_dir();
    for (const Case& k : cases) {
        std::string trace = dir + "/trace.txt";
        std::vector<std::string> args = {"--textfile", dir + "/k.prom", "--once"};
        args.insert(args.end(), k.flags.begin(), k.flags.end());
        Child c(sim_exporter({"--scenario", demo(), "--trace", trace}, args), dir + "/output.txt");
        ASSERT_EQ(c.wait(), 0) << slurp(dir + "/output.txt");
        std::string t = slurp(trace);
        // Proves that the trace was recorded. With an empty trace, the searches for unread paths
        // below would all pass.
        EXPECT_NE(t.find("READ /kelvo/build_info"), std::string::npos);
        for (const auto& u : k.unread) EXPECT_EQ(t.find(u), std::string::npos) << k.flags[0] << ": " << u;
        std::string text = slurp(dir + "/k.prom");
        EXPECT_EQ(sample(text, "kelvo_up"), "1") << k.flags[0];
        EXPECT_EQ(series_counts(text).count("kelvo_up"), 1u);
        // The family is searched for in the whole series, not just at its start, because _dma_
        // stands in the middle of names.
        for (const auto& [series, n] : series_counts(text))
            EXPECT_EQ(series.find(k.family), std::string::npos) << k.flags[0] << ": " << series;
    }
}

// Makes a special file at the target path, runs the exporter once, and compares the file's
// identity before and after.
TEST(ExporterTruth, ATextfilePathThatIsNotARegularFileIsRefusedAndLeftAsItWas) {
    std::string dir = temp_dir();
    struct Case {
        const char* name;
        int (*make)(const char* path);
        const char* kind;
    };
    // Lambdas without captures convert to the plain function pointer in make. Creating the device
    // node needs privilege on Linux, and the link points at a name that is not created here.
    const Case cases[] = {
        {"device", [](const char* p) { return mknod(p, S_IFCHR | 0600, makedev(1, 3)); }, "a character device"},
        {"directory", [](const char* p) { return mkdir(p, 0755); }, "a directory"},
        {"fifo", [](const char* p) { return mkfifo(p, 0600); }, "a FIFO"},
        {"link", [](const char* p) { return symlink("elsewhere.prom", p); }, "a symbolic link"},
    };
    for (const Case& k : cases) {
        std::string path = dir + "/" + k.name + ".prom";
        ASSERT_EQ(k.make(path.c_str()), 0) << k.name;
        struct stat before {};
        // lstat looks at the link itself. stat would follow it and fail, since its target does not
        // exist.
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        Child c(sim_exporter({"--scenario", demo()}, {"--textfile", path, "--once"}), dir + "/output.txt");
        EXPECT_EQ(c.wait(), 1) << k.name;
        // Compares the whole output, so one more line from the exporter would fail the test.
        EXPECT_EQ(slurp(dir + "/output.txt"),
                  "kelvo-exporter: " + path + ": " + k.kind + ", not a regular file; nothing is written\n");
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0) << k.name;
        EXPECT_EQ(after.st_mode, before.st_mode) << k.name;
        // A file written elsewhere and renamed over the path would have a new inode, even if type
        // and mode were alike.
        EXPECT_EQ(after.st_ino, before.st_ino) << k.name;
        EXPECT_EQ(after.st_rdev, before.st_rdev) << k.name;
    }
}

// The exporter's own text writer and prometheus-cpp's serializer on the
// same readings: the scale scenario and hostile driver texts give the same
// bytes, and promtool passes both.
TEST(ExporterTruth, TheOwnWriterMatchesTheSerializerOnWholeReadings) {
    std::string dir = temp_dir();
    std::string scale = dir + "/scale.json";
    ASSERT_EQ(
        std::system(("python3 " + source_path("scenarios/gen_scale.py") + " --cards 16 --vms 256 -o " + scale).c_str()),
        0);
    // The state and serial number hold quotes, backslashes and newlines, the characters that the
    // text format must escape in label values.
    std::string hostile = scenario_in(dir, "hostile",
                                      R"j("tree": {"build_info": {"hex": "2271756f7465225c6261636b0a6c696e65ff20c328"},
                     "vorn2_004/state": "WARM\"ING\\UP\n", "vorn2_003/serial_number": "\\\"\\n"})j");
    for (const std::string& sc : {scale, hostile}) {
        std::string own = dir + "/own.prom", oracle = dir + "/oracle.prom";
        // One process writes both files. Two separate runs could differ in counters and times, and
        // a comparison of bytes would fail for that alone.
        Child c({KELVO_SIM_BIN, "run", "--scenario", sc, "--", KELVO_EXPOSITION_PAIR_BIN, own, oracle},
                dir + "/pair.txt");
        ASSERT_EQ(c.wait(), 0) << sc << slurp(dir + "/pair.txt");
        std::string mine = slurp(own);
        // Two empty files would also be equal, so a minimum size is asked for first.
        EXPECT_GT(mine.size(), 1000u) << sc;
        // A plain truth check keeps a failure short, where EXPECT_EQ would print both long texts.
        EXPECT_TRUE(mine == slurp(oracle)) << sc;
        EXPECT_EQ(promtool_findings(dir, mine), "") << sc;
        EXPECT_EQ(promtool_findings(dir, slurp(oracle)), "") << sc;
    }
}

}  // namespace
}  // namespace kelvo_test
