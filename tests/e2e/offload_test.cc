// Per-session display offload switch (j, k) against the simulated display
// manager, whose switch the VM report then shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "e2e_util.h"
#include "run_helpers.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using json = nlohmann::json;

namespace {

// vm1 (VMID 17) with one session showing displays 2 and 3.
const char* const kOneSession = R"({
  "cards": [{"bus": 0}],
  "vms": [{"name": "vm1", "id": 17, "sessions": [{"name": "desk", "version": 3, "displays": [
    {"id": 2, "width": 800, "height": 600, "online": false},
    {"id": 3, "width": 640, "height": 480, "online": true}]}]}]
})";

// Counts the reads of vm1's session names in the trace. rfind with position 0 tests the start of
// the line, and the "/name 0" check keeps reads of other session entries out. The 0 is the number
// of data bytes, which a READ does not carry.
std::size_t name_reads(const e2e::RunResult& r) {
    auto req = e2e::requests(r);
    return static_cast<std::size_t>(std::count_if(req.begin(), req.end(), [](const std::string& l) {
        return l.rfind("READ /kelvo/vminfo_mgr/VMINFO-(vm1)/GMI-vm1/GMI-vm1-sess_", 0) == 0 &&
               l.find("/name 0") != std::string::npos;
    }));
}

// The four runs share one simulated driver, so each -V shows the state the run before it left.
// Display ids are not slot numbers: id 2 sits in slot [0] and id 3 in slot [1]. Switching 2 on
// gives two offloaded displays, and switching 3 off then leaves one.
TEST(Offload, SwitchesTheDisplayThatTheReportThenShows) {
    // One session: number 0, whatever -s names.
    auto r = e2e::run_sequence(kOneSession, {
                                                {"-v", "vm1", "-s", "ignored", "-j", "2"},
                                                {"-V"},
                                                {"-v", "vm1", "-k", "3"},
                                                {"-V"},
                                            });
    EXPECT_EQ(r.out,
              "[exit 0]\n"
              " (1) VM found!\n   ++ (vm1)[3][E] **[0](800x600) **[1](640x480) --[2](N/A) --[3](N/A) \n"
              " (2) Displays Offloaded\n[exit 0]\n"
              "[exit 0]\n"
              " (1) VM found!\n   ++ (vm1)[3][E] **[0](800x600) --[1](640x480) --[2](N/A) --[3](N/A) \n"
              " (1) Displays Offloaded\n[exit 0]\n")
        << r.err;
    // The directory name joins the VMID and the session number, 17 and 0. The data is the display
    // id as text, with its length in bytes in front. On and off are separate entries rather than
    // two values of one entry.
    EXPECT_THAT(e2e::writes(r), ElementsAre(R"(WRITE /kelvo/disp_mgr/DISP_MGR-17-0/offload_enable 1 "2")",
                                            R"(WRITE /kelvo/disp_mgr/DISP_MGR-17-0/offload_disable 1 "3")"));
    // With a single session the -s value is not looked up at all, which is why the wrong name
    // "ignored" does no harm in the first run.
    EXPECT_EQ(name_reads(r), 0u);
}

// Both options store their display number in one place, so -k's 3 replaces -j's 2, while the
// switch direction stays on. The result is one write to offload_enable and none to
// offload_disable.
TEST(Offload, BothOptionsSwitchOnWithTheLastDisplayNumber) {
    auto r = e2e::run_with(kOneSession, {"-v", "vm1", "-j", "2", "-k", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(e2e::writes(r), ElementsAre(R"(WRITE /kelvo/disp_mgr/DISP_MGR-17-0/offload_enable 1 "3")"));
}

// Sessions in directories 0, 4 and 9; the search reads names from 0 up and
// stops at the first match.
const char* const kThreeSessions = R"({
  "cards": [{"bus": 0}],
  "vms": [{"name": "vm1", "id": 17, "nr_sessions": 3, "sessions": [
    {"name": "alpha", "number": 0, "displays": [{"id": 1, "width": 800, "height": 600}]},
    {"name": "beta", "number": 4, "displays": [{"id": 1, "width": 800, "height": 600}]},
    {"name": "beta2", "number": 9, "displays": [{"id": 1, "width": 800, "height": 600}]}]}]
})";

TEST(Offload, SessionSearchFindsTheNamedSession) {
    // "beta" lives in directory 4, so five names are read, 0000 to 0004. Directories 1 to 3 do not
    // exist, and their failed reads must not end the search. Directory 9 is not reached.
    auto r = e2e::run_with(kThreeSessions, {"-v", "vm1", "-s", "beta", "-j", "1"});
    EXPECT_EQ(r.status, 0);
    // The failed reads of the search are the client's to log, not the command's.
    EXPECT_THAT(r.out, Not(HasSubstr("offload.cc")));
    const std::string sess = "READ /kelvo/vminfo_mgr/VMINFO-(vm1)/GMI-vm1/GMI-vm1-sess_";
    // ElementsAre fixes the order as well as the content: the VMID first, then the session count,
    // then the names, then the one write. The number found by the search, 4, becomes the last part
    // of the display manager directory.
    EXPECT_THAT(e2e::requests(r),
                ElementsAre("READ /kelvo/vminfo_mgr/VMINFO-(vm1)/vmid 0",
                            "READ /kelvo/vminfo_mgr/VMINFO-(vm1)/GMI-vm1/nr_sessions 0", sess + "0000/name 0",
                            sess + "0001/name 0", sess + "0002/name 0", sess + "0003/name 0", sess + "0004/name 0",
                            R"(WRITE /kelvo/disp_mgr/DISP_MGR-17-4/offload_enable 1 "1")"));
}

TEST(Offload, SessionSearchMissesAfterTheWholeRange) {
    // "bet" only begins a session's name; it matches none.
    auto r = e2e::run_with(kThreeSessions, {"-v", "vm1", "-s", "bet", "-j", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(e2e::normalize_log(r.out),
                HasSubstr("(TS) <ERROR> offload.cc:LINE  Cannot locate session specified! (bet)\n"));
    // The search covers the numbers 0 to 1023 whatever the count of 3 says, because session
    // numbers can have gaps. That makes 1024 reads, the last one on sess_1023, and no write
    // follows a miss.
    EXPECT_EQ(name_reads(r), 1024u);
    EXPECT_THAT(e2e::requests(r).back(), HasSubstr("sess_1023/name 0"));
    EXPECT_THAT(e2e::writes(r), IsEmpty());
}

TEST(Offload, SessionCountDecidesWhetherANameIsNeeded) {
    // Each case starts from the same two-session VM and changes what the driver says about the
    // count. The directory's last number then tells which session was picked.
    struct Case {
        const char* name;
        json vm_extra;  // merged into vm1
        json faults;
        std::vector<std::string> args;
        const char* dir;  // expected display-manager directory, or "" for none
    };
    const Case cases[] = {
        // The count cannot be read: one session, number 0.
        {"count unreadable",
         json::object(),
         json::array({{{"path", "/kelvo/vminfo_mgr/VMINFO-(vm1)/GMI-vm1/nr_sessions"}, {"fail", "read"}}}),
         {"-v", "vm1", "-j", "1"},
         "disp_mgr/DISP_MGR-17-0"},
        // A count of 0 demands no name; the search then matches the session
        // whose name is empty.
        {"count zero", {{"nr_sessions", 0}}, json::array(), {"-v", "vm1", "-j", "1"}, "disp_mgr/DISP_MGR-17-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The brace depth matters here: a list of pairs that start with a string becomes a JSON
        // object, and one more level of braces around it makes an array. Dropping a level would
        // turn the card or VM list into something else.
        json scenario = {{"cards", {{{"bus", 0}}}},
                         {"vms",
                          {{{"name", "vm1"},
                            {"id", 17},
                            {"sessions",
                             {{{"name", "x"}, {"displays", {{{"id", 1}, {"width", 8}, {"height", 6}}}}},
                              {{"name", ""}, {"displays", {{{"id", 1}, {"width", 8}, {"height", 6}}}}}}}}}},
                         {"faults", c.faults}};
        // update adds the case's keys to vm1 or replaces those already there. An empty object
        // leaves the VM as built above.
        scenario["vms"][0].update(c.vm_extra);
        auto r = e2e::run_with(scenario.dump(), c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_THAT(e2e::writes(r), ElementsAre(std::string("WRITE /kelvo/") + c.dir + "/offload_enable 1 \"1\""));
    }
}

TEST(Offload, FailuresLogTheirLinesAndFail) {
    // The log field holds just the lines from offload.cc, so a case need not spell out what the
    // client prints when a request is refused.
    struct Case {
        const char* name;
        std::string scenario;
        std::vector<std::string> args;
        std::string log;  // the command's own lines, normalized
        bool wrote;       // an offload write was attempted
    };
    // Neither session is named on the command line in the first case. With a count of 2 the
    // command stops before any search or write.
    const std::string two_sessions = R"({"cards": [{"bus": 0}], "vms": [{"name": "vm1", "id": 17,
        "sessions": [{"name": "a"}, {"name": "b"}]}]})";
    const Case cases[] = {
        {"two sessions, no name",
         two_sessions,
         {"-v", "vm1", "-j", "1"},
         "(TS) <ERROR> offload.cc:LINE  Must specify a session name to configure the display!\n",
         false},
        {"VMID 0",
         R"({"cards": [{"bus": 0}], "vms": [{"name": "vm1", "id": 0, "sessions": [{}]}]})",
         {"-v", "vm1", "-j", "1"},
         "(TS) <ERROR> offload.cc:LINE  Invalid virtual machine name specified! (vm1)\n"
         "(TS) <ERROR> offload.cc:LINE  Cannot get VMID for vm (vm1)\n",
         false},
        // Nothing was read, so nothing is called invalid.
        {"unknown VM",
         kOneSession,
         {"-v", "nosuch", "-k", "2"},
         "(TS) <ERROR> offload.cc:LINE  Cannot read VMINFO_MGR 'vmid' entry for VM(nosuch)\n"
         "(TS) <ERROR> offload.cc:LINE  Cannot get VMID for vm (nosuch)\n",
         false},
        // The display manager refuses a display the session does not show.
        {"offload refused",
         kOneSession,
         {"-v", "vm1", "-j", "7"},
         "(TS) <ERROR> offload.cc:LINE rv=(-5004)  Cannot write the offload_enable entry! (disp_mgr/DISP_MGR-17-0)\n",
         true},
        {"offload off refused",
         kOneSession,
         {"-v", "vm1", "-k", "7"},
         "(TS) <ERROR> offload.cc:LINE rv=(-5004)  Cannot write the offload_disable entry! (disp_mgr/DISP_MGR-17-0)\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = e2e::run_with(c.scenario, c.args);
        EXPECT_EQ(r.status, 1);
        // The command's own lines, after whatever the client logged.
        EXPECT_EQ(e2e::lines_from(r.out, "offload.cc"), c.log);
        // A write that the driver refuses still appears in the trace, so the two refused cases
        // expect one write. The other cases must fail before they reach the display manager.
        EXPECT_EQ(e2e::writes(r).size(), c.wrote ? 1u : 0u);
    }
}

TEST(Offload, LargeVmidIsShownSigned) {
    // 4294967295 is 2^32 - 1, which is -1 as a signed 32-bit number. In "DISP_MGR--1-0" the first
    // dash is the separator and the second is the minus sign. The exit status 0 shows that this
    // directory was accepted.
    auto r = e2e::run_with(R"({"cards": [{"bus": 0}], "vms": [{"name": "vm1", "id": 4294967295,
        "sessions": [{"displays": [{"id": 1, "width": 8, "height": 6}]}]}]})",
                           {"-v", "vm1", "-j", "1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(e2e::writes(r), ElementsAre(R"(WRITE /kelvo/disp_mgr/DISP_MGR--1-0/offload_enable 1 "1")"));
}

}  // namespace
