// read_snapshot (kelvo/snapshot.h) against the simulated driver, through
// a small program that prints one snapshot: the demo scenario's cards, VMs
// and sessions, the requests it sends, and how time-outs and deadlines end
// the reading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"

using ::testing::HasSubstr;
using json = nlohmann::json;

namespace {

json demo() {
    std::ifstream in(e2e::scenario_path("demo.json"));
    return json::parse(in);
}

// snapshot_print ARGS under kelvo-sim with the scenario, with its trace.
e2e::RunResult snapshot(const json& scenario, const std::vector<std::string>& args = {}) {
    const std::string file = e2e::temp_path("snapshot-scenario");
    const std::string trace = e2e::temp_path("snapshot-trace");
    std::ofstream(file) << scenario.dump();
    std::vector<std::string> argv = {e2e::sim_bin(), "run", "--scenario", file,
                                     "--trace",      trace, "--",         SNAPSHOT_PRINT_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    e2e::RunResult r = e2e::run_command(argv);
    std::ifstream t(trace);
    for (std::string line; std::getline(t, line);) r.trace.push_back(line);
    std::remove(file.c_str());
    std::remove(trace.c_str());
    return r;
}

std::vector<std::string> lines_starting(const std::string& out, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

TEST(Snapshot, DemoScenarioWhole) {
    const json scenario = demo();
    auto r = snapshot(scenario);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("snapshot complete=1 timed_out=0 failed_reads=0\n"));
    EXPECT_THAT(r.out, HasSubstr("driver read=1 build=" + scenario["driver"]["build_info"].get<std::string>() +
                                 " display_manager=1 portrait=0 resolution=2560x1600 max_displays=4\n"));

    const auto cards = lines_starting(r.out, "card ");
    ASSERT_EQ(cards.size(), scenario["cards"].size());
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const json& c = scenario["cards"][i];
        const json& st = c["stats"];
        const unsigned part = c["part_number"];
        std::ostringstream want;
        want << "card " << c["bus"].get<int>() << " read=ok part_info=" << c["part_info"].get<std::string>()
             << " part_number=" << part << " fw=" << c["fw_build"].get<std::string>()
             << " serial=" << c["serial"].get<std::string>() << " state=" << c["state"].get<std::string>()
             << " util=" << st["device_utilization"].get<int>() << " kpps=" << st["pipe_kpps"].get<int>()
             << " cpu_c=" << st["cpu_temperature"].get<int>() << " board_c=" << st["board_temperature"].get<int>()
             << " lanes=" << c["lanes"].get<int>() << " required=" << (part == 25 ? 4 : 8);
        EXPECT_EQ(cards[i], want.str());
    }

    // The first card's engines: its four ifun engines and the two gfun engines
    // it has, counters at least where they started.
    const auto engines = lines_starting(r.out, "  engine ");
    ASSERT_EQ(engines.size(), 6u) << r.out;
    EXPECT_THAT(engines[0], HasSubstr("engine ifun 0/0 ok nr_out_init=1 "));
    EXPECT_THAT(engines[3], HasSubstr("engine ifun 3/3 ok nr_out_init=1 "));
    EXPECT_THAT(engines[4], HasSubstr("engine gfun 0/0 ok rx_pkts="));
    EXPECT_THAT(engines[5], HasSubstr("engine gfun 1/1 ok rx_pkts="));  // global engine 33
    unsigned long long rx_pkts = 0;
    ASSERT_EQ(std::sscanf(engines[4].c_str(), "  engine gfun 0/0 ok rx_pkts=%llu", &rx_pkts), 1);
    EXPECT_GE(rx_pkts, scenario["cards"][0]["gfun"]["0"]["rx_pkts"]["start"].get<unsigned long long>());

    const auto vms = lines_starting(r.out, "vm ");
    ASSERT_EQ(vms.size(), scenario["vms"].size());
    EXPECT_THAT(vms[0], HasSubstr("vm VMINFO-(finance-01) name=finance-01 gmi_state=1 nr_sessions=1 offloaded=2 img="));
    EXPECT_THAT(vms[1], HasSubstr("vm VMINFO-(design-02) name=design-02 gmi_state=1 nr_sessions=3 offloaded=2 img="));
    EXPECT_THAT(vms[1], HasSubstr(" data=offline"));  // session 0 of design-02 has no data channel
    EXPECT_EQ(vms[2],
              "vm VMINFO-(build-03) name=build-03 gmi_state=0 nr_sessions=- offloaded=0 img=offline data=offline");
    EXPECT_EQ(lines_starting(r.out, "  session "),
              (std::vector<std::string>{
                  "  session 0 GMI-finance-01-sess_0000(node) active=1 enabled=1 version=3 [0]1920x1200* [1]1920x1200*",
                  "  session 0 asmith@design-02 active=1 enabled=1 version=4 [0]2560x1600* [1]1920x1200",
                  "  session 2 review@design-02 active=1 enabled=0 version=4 [0]1280x1024*"}));

    // Reads and lists only: the summary's requests, one listing per card and
    // per gfun function, the engines and the channels.
    int lists = 0;
    for (const auto& req : e2e::requests(r)) {
        EXPECT_TRUE(req.rfind("READ ", 0) == 0 || req.rfind("LIST ", 0) == 0) << req;
        if (req.rfind("LIST ", 0) == 0) ++lists;
    }
    EXPECT_EQ(lists, 6);
}

TEST(Snapshot, RequestsAreTheSummarysFirst) {
    // Without engines and channels the snapshot makes exactly the requests of I.
    const json scenario = demo();
    auto s = snapshot(scenario, {"--no-dma", "--no-channels"});
    ASSERT_EQ(s.status, 0) << s.err;
    e2e::SimRun run;
    run.scenario_file = "demo.json";
    run.args = {"-I"};
    auto info = e2e::run_ctrl(run);
    EXPECT_EQ(e2e::requests(s), e2e::requests(info));
}

TEST(Snapshot, FirstTimedOutExchangeEndsTheReading) {
    json scenario = demo();
    scenario["faults"] = json::array({{{"path", "/kelvo/vorn2_004/fw_part_info"}, {"withhold", true}}});
    auto r = snapshot(scenario);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("snapshot complete=0 timed_out=1 failed_reads=1\n"));
    // The driver section and the first card were read, the second card
    // ended at the withheld request, and nothing after it was asked.
    const auto cards = lines_starting(r.out, "card ");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_THAT(cards[0], HasSubstr("card 3 read=ok "));
    // What the part needs is unknown with its number, not assumed 8.
    EXPECT_EQ(cards[1], "card 4 read=unreadable part_info= part_number=- fw= serial=- state=- lanes=- required=-");
    EXPECT_TRUE(lines_starting(r.out, "  engine ").empty());
    EXPECT_TRUE(lines_starting(r.out, "vm ").empty());
    ASSERT_FALSE(r.trace.empty());
    const auto reqs = e2e::requests(r);
    ASSERT_FALSE(reqs.empty());
    EXPECT_THAT(reqs.back(), HasSubstr("/kelvo/vorn2_004/fw_part_info"));
}

TEST(Snapshot, NoExchangeStartsAfterTheDeadline) {
    json scenario = demo();
    // A deadline already passed: nothing is asked.
    auto none = snapshot(scenario, {"--deadline-ms", "0"});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_THAT(none.out, HasSubstr("snapshot complete=0 timed_out=1 failed_reads=1\n"));
    EXPECT_TRUE(e2e::requests(none).empty());
    // A driver answering every request after 250 ms: a deadline 600 ms away
    // lets at most three exchanges start.
    scenario["faults"] = json::array({{{"path", "*"}, {"delay_ms", 250}}});
    auto slow = snapshot(scenario, {"--deadline-ms", "600"});
    ASSERT_EQ(slow.status, 0) << slow.err;
    EXPECT_THAT(slow.out, HasSubstr("timed_out=1"));
    EXPECT_LE(e2e::requests(slow).size(), 3u);
}

}  // namespace
