// The generated driver tree of the cards, VMs and driver settings, and the
// behaviours behind its writable entries.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "scenario.h"
#include "sim_tree_access.h"

namespace {

using ksim::Sim;

using simtest::Tree;

// Two cards cover both ends: one fills in nearly every key, the other gives only its bus, so its
// readings show the defaults.
TEST(DriverCardsVms, CardEntriesFromTheModel) {
    Tree t(R"({"cards": [
        {"bus": 0, "serial": "ZT61-0001", "lanes": 4, "part_number": 25, "state": "OUT_OF_SERVICE",
         "part_info": "ZOLT6100-B", "fw_build": "FW 9",
         "stats": {"device_utilization": 40, "pipe_kpps": 1200, "cpu_temperature": 61, "board_temperature": 44}},
        {"bus": 12}]})");
    // The directory under devices carries the plain bus number, while the card's own directory
    // pads it to three digits: bus 12 gives vorn2_bus_12 and vorn2_012.
    EXPECT_NE(t.sim.find_dir("devices/vorn2_bus_0"), nullptr);
    EXPECT_NE(t.sim.find_dir("devices/vorn2_bus_12"), nullptr);
    EXPECT_EQ(t.read("vorn2_000/serial_number"), "ZT61-0001");
    EXPECT_EQ(t.read("vorn2_000/pci_lane_count"), "4");
    EXPECT_EQ(t.read("vorn2_000/fw_part_number"), "25");
    EXPECT_EQ(t.read("vorn2_000/state"), "OUT_OF_SERVICE");
    EXPECT_EQ(t.read("vorn2_000/fw_part_info"), "ZOLT6100-B");
    EXPECT_EQ(t.read("vorn2_000/fw_build_info"), "FW 9");
    // Named statistics in their fixed order; the others keep their defaults.
    EXPECT_EQ(t.read("vorn2_000/raw_stats"), "40 1200 3 960 1500 17 61 44 1\n");
    // A serial number has no default, so the entry is absent rather than empty. State and lane
    // count do have defaults.
    EXPECT_FALSE(t.has("vorn2_012/serial_number"));
    EXPECT_EQ(t.read("vorn2_012/state"), "IN_SERVICE");
    EXPECT_EQ(t.read("vorn2_012/pci_lane_count"), "8");
}

TEST(DriverCardsVms, StateWritesTakeTheCardOutOfAndIntoService) {
    Tree t(R"({"cards": [{"bus": 3}]})");
    EXPECT_EQ(t.write("vorn2_003/state", "0"), 0);
    EXPECT_EQ(t.read("vorn2_003/state"), "OUT_OF_SERVICE");
    EXPECT_EQ(t.write("vorn2_003/state", "1"), 0);
    EXPECT_EQ(t.read("vorn2_003/state"), "IN_SERVICE");
    // Only the exact texts 0 and 1 are accepted. "01" and "1\n" would pass a lenient number
    // parser, so they pin down that nothing is parsed or trimmed. The state is read again after
    // each refusal to show that it did not move.
    for (const char* bad : {"2", "", "01", "1\n", "on"}) {
        EXPECT_EQ(t.write("vorn2_003/state", bad), EINVAL) << bad;
        EXPECT_EQ(t.read("vorn2_003/state"), "IN_SERVICE") << bad;
    }
}

TEST(DriverCardsVms, ResetOnlyWhileResetsAreEnabled) {
    Tree t(R"({"cards": [{"bus": 1, "state": "ERROR_WAIT", "reset_enable": false}]})");
    EXPECT_EQ(t.write("vorn2_001/device_reset", "1"), EPERM);
    // This has to be a fatal check, because back() on an empty vector is undefined.
    ASSERT_FALSE(t.notes.empty());
    EXPECT_EQ(t.notes.back(), "NOTE vorn2_001: reset refused, resets are not enabled");

    EXPECT_EQ(t.write("vorn2_001/device_reset_enable", "1"), 0);
    // The state is moved away from ERROR_WAIT before the reset. Without this step the last state
    // check would pass even if the reset changed nothing.
    EXPECT_EQ(t.write("vorn2_001/state", "1"), 0);
    EXPECT_EQ(t.write("vorn2_001/device_reset", "1"), 0);
    // The count starts at 1 here, so the attempt refused above was not counted.
    EXPECT_EQ(t.notes.back(), "NOTE vorn2_001: reset #1");
    // The card comes back in the state it started in.
    EXPECT_EQ(t.read("vorn2_001/state"), "ERROR_WAIT");

    EXPECT_EQ(t.write("vorn2_001/device_reset_enable", "0"), 0);
    EXPECT_EQ(t.write("vorn2_001/device_reset", "1"), EPERM);
    EXPECT_EQ(t.write("vorn2_001/device_reset_enable", "x"), EINVAL);
}

TEST(DriverCardsVms, ResolutionSelectionChangesTheLineInForce) {
    // The selection counts from 1, and the entry repeats the selected pair as its last line: 1
    // gives 800 600, and the 3 written below gives 720 576.
    Tree t(R"({"driver": {"resolutions": [[800, 600], [640, 480], [720, 576], [320, 240]], "resolution": 1}})");
    EXPECT_EQ(t.read("max_resolution"), "800 600\n640 480\n720 576\n320 240\n800 600\n");
    EXPECT_EQ(t.write("max_resolution", "3"), 0);
    EXPECT_EQ(t.read("max_resolution"), "800 600\n640 480\n720 576\n320 240\n720 576\n");
    // With four resolutions the valid range is 1 to 4, so 0 and 5 sit just outside it. Trailing
    // text, as in "2x", is refused rather than cut off.
    for (const char* bad : {"0", "5", "", "2x"}) EXPECT_EQ(t.write("max_resolution", bad), EINVAL) << bad;
    EXPECT_EQ(t.read("max_resolution"), "800 600\n640 480\n720 576\n320 240\n720 576\n");
}

TEST(DriverCardsVms, DriverEntries) {
    Tree t(R"({"driver": {"build_info": "drv 1", "display_manager": false, "portrait_mode": true,
                          "max_displays": 2}, "cards": [{"bus": 0}, {"bus": 1}]})");
    EXPECT_EQ(t.read("build_info"), "drv 1");
    EXPECT_EQ(t.read("disp_mgr/enable"), "0");
    EXPECT_EQ(t.read("disp_mgr/max_disps"), "2");
    EXPECT_EQ(t.read("portrait_mode"), "1");
    EXPECT_EQ(t.write("portrait_mode", "0"), 0);
    EXPECT_EQ(t.read("portrait_mode"), "0");
    // One write to close takes both cards out of service. They name no state, so they started as
    // IN_SERVICE.
    EXPECT_EQ(t.write("close", "1"), 0);
    EXPECT_EQ(t.read("vorn2_000/state"), "OUT_OF_SERVICE");
    EXPECT_EQ(t.read("vorn2_001/state"), "OUT_OF_SERVICE");
}

TEST(DriverCardsVms, VmsSessionsAndDisplayTables) {
    Tree t(R"({"vms": [
        {"name": "alpha", "id": 7, "sessions": [
            {"name": "s0", "state": 1, "version": 3, "displays": [
                {"id": 11, "width": 1920, "height": 1080, "online": true,
                 "pixels": {"start": 5, "rate": 0}, "updates": 9}]},
            {"name": "s4", "number": 4, "open": false},
            {"name": "s9", "number": 9, "state": 0}]},
        {"name": "beta", "gmi_state": 0, "nr_sessions": 2}]})");
    const std::string vm = "vminfo_mgr/VMINFO-(alpha)";
    const std::string gmi = vm + "/GMI-alpha";
    EXPECT_EQ(t.read(vm + "/name"), "alpha");
    EXPECT_EQ(t.read(vm + "/vmid"), "7");
    EXPECT_EQ(t.read(gmi + "/state"), "1");
    // The reading is the highest session number plus one, 9 + 1 = 10, not the count of three
    // sessions, so a reader can use it as an upper bound for the numbers.
    EXPECT_EQ(t.read(gmi + "/nr_sessions"), "10");  // sessions 0, 4 and 9
    EXPECT_EQ(t.read(gmi + "/GMI-alpha-sess_0000/name"), "s0");
    EXPECT_EQ(t.read(gmi + "/GMI-alpha-sess_0000/vsmbus/version"), "3");
    // The columns here are id, width, height, pixel start, updates and online. The table has four
    // rows, and slots without a display read as zeros.
    EXPECT_EQ(t.read(gmi + "/GMI-alpha-sess_0000/ifun_proto/raw_disps"),
              "11 1920 1080 5 9 1\n0 0 0 0 0 0\n0 0 0 0 0 0\n0 0 0 0 0 0\n");
    // A closed session reads as an empty table, not as four rows of zeros.
    EXPECT_EQ(t.read(gmi + "/GMI-alpha-sess_0004/ifun_proto/raw_disps"), "");
    EXPECT_EQ(t.read(gmi + "/GMI-alpha-sess_0009/state"), "0");
    // Numbers in a gap get no directory, even though 1 lies below the nr_sessions of 10.
    EXPECT_FALSE(t.has(gmi + "/GMI-alpha-sess_0001/state"));
    EXPECT_EQ(t.read("vminfo_mgr/VMINFO-(beta)/GMI-beta/state"), "0");
    // This VM lists no sessions, so the reading comes from its nr_sessions key.
    EXPECT_EQ(t.read("vminfo_mgr/VMINFO-(beta)/GMI-beta/nr_sessions"), "2");

    // The table follows the model at read time.
    t.sim.model.vms[0].sessions[0].displays[0].online = false;
    // The first row with its newline is exactly 19 characters. Only the online column differs from
    // the earlier reading.
    EXPECT_EQ(t.read(gmi + "/GMI-alpha-sess_0000/ifun_proto/raw_disps").substr(0, 19), "11 1920 1080 5 9 0\n");
}

TEST(DriverCardsVms, ScenarioMistakesNameTheKey) {
    struct Case {
        const char* scenario;
        const char* message_part;
    } cases[] = {
        {R"({"cards": [{"bus": 0, "lanes": "eight"}]})", "cards[0].lanes"},
        {R"({"cards": [{"bus": 0, "stats": {"cpu_temp": 1}}]})", "cpu_temp"},
        {R"({"driver": {"resolutions": [[800]]}})", "\"resolutions\""},
        {R"({"driver": {"resolution": 5}})", "\"resolution\""},
        {R"({"vms": [{"name": "a", "sessions": [{"number": 2}, {"number": 2}]}]})", "\"number\""},
    };
    // A new Sim for each case keeps a half-loaded scenario from affecting the next one.
    for (const Case& c : cases) {
        Sim sim;
        try {
            ksim::load_scenario_text(c.scenario, "test", sim);
            // Reached only when loading did not throw. The failure is recorded and the loop goes
            // on to the remaining cases.
            ADD_FAILURE() << "accepted: " << c.scenario;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
}

}  // namespace
