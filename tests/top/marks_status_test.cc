// What kelvo-top marks (by the shipped alert rule's thresholds) and the
// status line's words for a failed exchange.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "alert_thresholds.h"
#include "frame.h"
#include "status_line.h"

namespace {

using ktop::kBoardHotCelsius;
using ktop::kCpuHotCelsius;

kelvo::Snapshot one_card(std::uint32_t cpu, std::uint32_t board, std::optional<std::uint32_t> lanes, const char* state,
                         std::uint32_t part) {
    kelvo::Snapshot s;
    s.complete = true;
    kelvo::CardReading c;
    c.card = 3;
    c.state_read = kelvo::ReadState::ok;
    c.state = state;
    c.have_stats = true;
    c.cpu_temperature_celsius = cpu;
    c.board_temperature_celsius = board;
    c.pcie_lanes = lanes;
    c.part_number = part;
    s.cards.push_back(c);
    return s;
}

TEST(Marks, TemperaturesAtOrAboveTheAlertRulesThresholdLanesAndState) {
    struct Case {
        std::uint32_t cpu, board;
        std::optional<std::uint32_t> lanes;
        const char* state;
        std::uint32_t part;
        bool cpu_hot, board_hot, lanes_marked, in_service;
    };
    // Lanes are marked by the lane verdict, as the device summary warns and
    // KelvoCardLanesBelowRequired fires: any count but a complete link, even
    // one the part is built for (part number 25 needs 4), and a count not read.
    const std::vector<Case> cases = {
        {kCpuHotCelsius - 1, kBoardHotCelsius - 1, 8, "IN_SERVICE", 7, false, false, false, true},
        {kCpuHotCelsius, kBoardHotCelsius - 1, 8, "IN_SERVICE", 7, true, false, false, true},
        {kCpuHotCelsius - 1, kBoardHotCelsius, 8, "IN_SERVICE", 7, false, true, false, true},
        {92, 41, 4, "OUT_OF_SERVICE", 7, true, false, true, false},
        {50, 40, 4, "OUT_OF_SERVICE", 25, false, false, true, false},
        {50, 40, 4, "IN_SERVICE", 25, false, false, true, true},
        {50, 40, 16, "IN_SERVICE", 7, false, false, true, true},
        {50, 40, std::nullopt, "IN_SERVICE", 7, false, false, true, true},
        {50, 40, 8, "IN_SERVICE", 25, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cpu) + "/" + std::to_string(c.board) + " x" +
                     std::to_string(c.lanes.value_or(0)) + " " + c.state + " part " + std::to_string(c.part));
        const ktop::Frame f = ktop::build_frame(nullptr, one_card(c.cpu, c.board, c.lanes, c.state, c.part), 0);
        ASSERT_EQ(f.cards.size(), 1u);
        EXPECT_EQ(f.cards[0].cpu_hot, c.cpu_hot);
        EXPECT_EQ(f.cards[0].board_hot, c.board_hot);
        EXPECT_EQ(f.cards[0].lanes_marked, c.lanes_marked);
        EXPECT_EQ(f.cards[0].in_service, c.in_service);
    }
}

TEST(Marks, SessionsBelowTheCountThatWereNotReportedAreClosed) {
    kelvo::Snapshot s;
    kelvo::VmReading v;
    v.dir_name = "VMINFO-(vm1)";
    v.nr_sessions = 4;
    for (std::uint32_t n : {0u, 2u}) {
        kelvo::SessionReading sess;
        sess.number = n;
        sess.active = true;
        v.sessions.push_back(sess);
    }
    s.vms.push_back(v);
    // A lone session that is not active is closed too; a refused count reads none.
    kelvo::VmReading lone;
    lone.dir_name = "VMINFO-(vm2)";
    lone.nr_sessions = 1;
    lone.sessions.push_back(kelvo::SessionReading{});
    s.vms.push_back(lone);
    kelvo::VmReading refused;
    refused.dir_name = "VMINFO-(vm3)";
    refused.nr_sessions = 5000;
    refused.nr_sessions_valid = false;
    s.vms.push_back(refused);

    const ktop::Frame f = ktop::build_frame(nullptr, s, 0);
    ASSERT_EQ(f.vms.size(), 3u);
    EXPECT_EQ(f.vms[0].closed_sessions, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(f.vms[1].closed_sessions, (std::vector<std::uint32_t>{0}));
    EXPECT_TRUE(f.vms[2].closed_sessions.empty());
}

TEST(StatusLine, SaysWhatFailedAndWhereWithinTheWidth) {
    const std::string long_path =
        "/kelvo/vminfo_mgr/VMINFO-(design-02)/GMI-design-02/GMI-design-02-sess_0000/vsmbus/data/raw_stats";
    struct Case {
        ktop::LogLine line;
        std::size_t width;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {{"ERROR", "Cannot send USIF request!", "READ", "/kelvo/vorn2_003/state", ETIMEDOUT},
         79,
         "read failed (timed out): vorn2_003/state"},
        {{"ERROR", "Cannot send USIF request!", "READ", long_path, ENOENT},
         79,
         "read failed (no such entry): .../GMI-design-02-sess_0000/vsmbus/data/raw_stats"},
        // Narrower: directories next to the root are kept once the entry's fit.
        {{"ERROR", "Cannot send USIF request!", "READ", long_path, ENOENT},
         60,
         "read failed (no such entry): .../vsmbus/data/raw_stats"},
        // Without an errno the line's own text is the reason, cut to leave the path room.
        {{"ERROR", "Cannot write (1) to (disp_mgr/enable)", "WRITE", "/kelvo/disp_mgr/enable", 0},
         79,
         "write failed (Cannot write (1) to (disp_mgr...): disp_mgr/enable"},
        // Too narrow even for the last name: the end is cut.
        {{"ERROR", "x", "LIST", "/kelvo/vminfo_mgr", EIO}, 20, "list failed (I/O ..."},
        // A line about no exchange: its level and text, cut to fit.
        {{"ERROR", std::string(100, 'a'), "", "", 0}, 79, "error: " + std::string(69, 'a') + "..."},
        {{"INFO", "Message to large for buffer!\xff", "", "", 0}, 79, "info: Message to large for buffer!?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string s = ktop::status_line(c.line, c.width);
        EXPECT_EQ(s, c.shown);
        EXPECT_LE(s.size(), c.width);
    }
}

}  // namespace
