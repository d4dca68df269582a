// read_snapshot in-process against the fake driver: the records one small
// tree gives, the requests in their order, and the end of the reading at the
// first exchange that times out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_driver.h"
#include "kelvo/snapshot.h"
#include "vorn_usif_sys_msg.h"

namespace {

// The answers of a tree of one card (part 13, 4 lanes, no serial number) and
// one ready VM with one session, in the order the reading asks, with the
// path each answers.
struct Step {
    // The path is never handed to the fake driver. It is compared with the recorded request after
    // the reading, while the answers are given out purely by position.
    std::string path;
    fake::Answer answer;
};

// The order is part of what is tested: driver values, the device list, the card's own fields, then
// the VMs and their sessions, and after those the engine and channel counters. A read added to
// read_snapshot needs a step at the same place here, or each later answer would reach the wrong
// request.
std::vector<Step> one_card_one_vm() {
    const std::string sess = "/kelvo/vminfo_mgr/VMINFO-(v)/GMI-v/GMI-v-sess_0000";
    return {
        {"/kelvo/build_info", fake::read_answer("drv 1.0")},
        {"/kelvo/disp_mgr/enable", fake::read_answer("1")},
        {"/kelvo/portrait_mode", fake::read_answer("0")},
        {"/kelvo/max_resolution", fake::read_answer("800 600\n640 480\n")},
        {"/kelvo/disp_mgr/max_disps", fake::read_answer("4")},
        {"/kelvo/devices", fake::list_answer({"vorn2_bus_2"}, {})},
        {"/kelvo/vorn2_002/fw_part_info", fake::read_answer("Card")},
        {"/kelvo/vorn2_002/fw_part_number", fake::read_answer("13")},
        {"/kelvo/vorn2_002/fw_build_info", fake::read_answer("FW 1")},
        {"/kelvo/vorn2_002/serial_number", fake::read_answer("")},
        {"/kelvo/vorn2_002/state", fake::read_answer("IN_SERVICE")},
        {"/kelvo/vorn2_002/raw_stats", fake::read_answer("11 12 13 14 15 16 17 18 19")},
        {"/kelvo/vorn2_002/pci_lane_count", fake::read_answer("4")},
        {"/kelvo/vminfo_mgr", fake::list_answer({"VMINFO-(v)"}, {})},
        {"/kelvo/vminfo_mgr/VMINFO-(v)/name", fake::read_answer("v")},
        {"/kelvo/vminfo_mgr/VMINFO-(v)/GMI-v/state", fake::read_answer("1")},
        {"/kelvo/vminfo_mgr/VMINFO-(v)/GMI-v/nr_sessions", fake::read_answer("1")},
        {(sess + "/ifun_proto/raw_disps"), fake::read_answer("7 800 600 5 6 1")},
        {(sess + "/state"), fake::read_answer("1")},
        {(sess + "/vsmbus/version"), fake::read_answer("2")},
        // The card's directory lists one ifun and one gfun function.
        {"/kelvo/vorn2_002", fake::list_answer({"ifun_01", "gfun_03", "dmi"}, {"state"})},
        {"/kelvo/vorn2_002/ifun_01/ifdma_01/raw_stats", fake::read_answer("1 2 3 4 5 6 7 8 9")},
        {"/kelvo/vorn2_002/gfun_03", fake::list_answer({"dma_05"}, {})},
        {"/kelvo/vorn2_002/gfun_03/dma_05/raw_stats", fake::read_answer("10 20 30 40 50 60")},
        {(sess + "/vsmbus/img/raw_stats"), fake::read_answer("1 2 3 4 5")},
        {(sess + "/vsmbus/data/raw_stats"), fake::read_answer("9 8 7 6 18446744073709551615")},
    };
}

TEST(ReadSnapshot, OneCardOneVm) {
    const std::vector<Step> steps = one_card_one_vm();
    fake::Driver drv;
    fake::LogCapture log;
    // The answers are queued before the reading starts, because read_snapshot runs its exchanges
    // without returning to the test between them.
    for (const Step& s : steps) drv.answer(s.answer);
    kelvo::Snapshot snap;
    kelvo::read_snapshot(drv.handle(), kelvo::SnapshotLimits{}, snap);

    const auto reqs = drv.requests();
    // A fatal check, because the loop below uses the index of a request to look up its step; with
    // more requests than steps it would run past the end.
    ASSERT_EQ(reqs.size(), steps.size());
    for (std::size_t i = 0; i < reqs.size(); ++i) {
        const std::string& path = steps[i].path;
        EXPECT_EQ(reqs[i].path(), path) << i;
        // The four directories the reading lists. A further listing step must be named here too,
        // or its request would be expected to be a plain read.
        const bool list = path == "/kelvo/devices" || path == "/kelvo/vminfo_mgr" || path == "/kelvo/vorn2_002" ||
                          path == "/kelvo/vorn2_002/gfun_03";
        EXPECT_EQ(reqs[i].type(), list ? VORN_USIF_SYS_REQ_TYPE_LIST : VORN_USIF_SYS_REQ_TYPE_READ) << i;
    }

    EXPECT_TRUE(snap.complete);
    EXPECT_FALSE(snap.timed_out);
    EXPECT_EQ(snap.failed_reads, 0u);
    EXPECT_TRUE(snap.driver.read);
    EXPECT_EQ(snap.driver.build_info, "drv 1.0");
    EXPECT_EQ(snap.driver.max_resolution_width, 640u);  // the last line is the one in force
    EXPECT_EQ(snap.driver.max_displays, 4u);

    ASSERT_EQ(snap.cards.size(), 1u);
    const kelvo::CardReading& c = snap.cards[0];
    EXPECT_EQ(c.card, 2u);
    EXPECT_EQ(c.state_read, kelvo::ReadState::ok);
    EXPECT_EQ(c.serial_number, std::nullopt);  // empty: "unknown/invalid"
    EXPECT_EQ(c.state, "IN_SERVICE");
    EXPECT_TRUE(c.have_stats);
    // The card's raw_stats answer is "11 12 13 ...", each number distinct, so a field filled from
    // the wrong position shows: utilization takes the first number and the image pipeline the
    // second.
    EXPECT_EQ(c.device_utilization, 11u);
    EXPECT_EQ(c.image_pipeline_kpps, 12u);
    EXPECT_EQ(c.cpu_temperature_celsius, std::nullopt);  // part 13 has no sensors
    EXPECT_EQ(c.pcie_lanes, 4u);
    // The need follows from part 13 and not from the 4 lanes the card reports, so the two figures
    // differ for this card.
    EXPECT_EQ(kelvo::lanes_required(c), 8u);
    // One engine comes from ifun_01 and one from dma_05 below gfun_03; the "dmi" directory listed
    // beside them yields none. They stand in the order in which they were read.
    ASSERT_EQ(c.dma_engines.size(), 2u);
    EXPECT_EQ(c.dma_engines[0].kind, "ifun");
    EXPECT_EQ(c.dma_engines[0].function, 1u);
    // Each counter is a pair of name and value, in the order of the answer's numbers: nine for an
    // ifun engine, where the last is nr_pixels, and six for a gfun engine.
    ASSERT_EQ(c.dma_engines[0].counters.size(), 9u);
    EXPECT_STREQ(c.dma_engines[0].counters[8].first, "nr_pixels");
    EXPECT_EQ(c.dma_engines[0].counters[8].second, 9u);
    EXPECT_EQ(c.dma_engines[1].kind, "gfun");
    EXPECT_EQ(c.dma_engines[1].function, 3u);
    EXPECT_EQ(c.dma_engines[1].engine, 5u);
    ASSERT_EQ(c.dma_engines[1].counters.size(), 6u);
    EXPECT_EQ(c.dma_engines[1].counters[5].second, 60u);

    ASSERT_EQ(snap.vms.size(), 1u);
    const kelvo::VmReading& vm = snap.vms[0];
    EXPECT_EQ(vm.name, "v");
    EXPECT_EQ(vm.gmi_state, 1u);
    EXPECT_EQ(vm.nr_sessions, 1u);
    // The session's raw_disps answer describes one display, 7, and that is the figure counted
    // here.
    EXPECT_EQ(vm.displays_offloaded, 1u);
    ASSERT_EQ(vm.sessions.size(), 1u);
    EXPECT_TRUE(vm.sessions[0].active);
    EXPECT_TRUE(vm.sessions[0].enabled);
    EXPECT_EQ(vm.sessions[0].vsmbus_version, 2u);
    // Four entries although the answer describes a single display, so the length of this list must
    // not be taken for the number of displays in use.
    ASSERT_EQ(vm.sessions[0].displays.size(), 4u);
    EXPECT_EQ(vm.sessions[0].displays[0].ldisp_id, 7u);
    EXPECT_TRUE(vm.sessions[0].displays[0].online);
    EXPECT_TRUE(vm.img.online);
    // The receive count is the fifth and last number of a channel's raw_stats.
    EXPECT_EQ(vm.img.rx_bytes, 5u);
    EXPECT_EQ(vm.data.rx_bytes, 18446744073709551615u);  // 64-bit counters keep every digit
}

TEST(ReadSnapshot, FirstTimedOutExchangeEndsTheReading) {
    const std::vector<Step> steps = one_card_one_vm();
    fake::Driver drv;
    fake::LogCapture log;
    // Steps 0 to 6 reach as far as fw_part_info, so the eighth request, for the part number, is
    // the one left without an answer.
    for (std::size_t i = 0; i < 7; ++i) drv.answer(steps[i].answer);
    drv.answer(fake::no_answer());  // fw_part_number
    kelvo::Snapshot snap;
    kelvo::read_snapshot(drv.handle(), kelvo::SnapshotLimits{}, snap);
    // Seven answered requests and the one that timed out: nothing is sent after it, so a silent
    // driver costs one time-out and not one for each remaining value.
    EXPECT_EQ(drv.requests().size(), 8u);
    EXPECT_TRUE(snap.timed_out);
    EXPECT_FALSE(snap.complete);
    // Reads that were never tried do not count as failed.
    EXPECT_EQ(snap.failed_reads, 1u);
    // The card stays in the snapshot with what was read before the time-out. Its part number is
    // absent and its state, never asked for, is unreadable, which keeps a partial card apart from
    // a complete one.
    ASSERT_EQ(snap.cards.size(), 1u);
    EXPECT_EQ(snap.cards[0].part_info, "Card");
    EXPECT_EQ(snap.cards[0].part_number, std::nullopt);
    EXPECT_EQ(snap.cards[0].state_read, kelvo::ReadState::unreadable);
    EXPECT_TRUE(snap.cards[0].dma_engines.empty());
    EXPECT_TRUE(snap.vms.empty());
}

}  // namespace
