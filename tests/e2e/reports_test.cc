// The device and driver summary (I) and the VM and session summary (V)
// against simulated drivers, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "refused_lines.h"
#include "run_helpers.h"
#include "scale_scenario.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using e2e::error_line;
using e2e::refused_request;

// A piece of a JSON object without outer braces, so that scenario() and vms() can splice it
// between other keys. The report made from it is kDriverSection, and the two have to be changed
// together.
const std::string kDriverJson = R"("driver": {"build_info": "HYV driver 2.6", "display_manager": 1,
  "portrait_mode": 0, "resolutions": [[800, 600], [640, 480], [720, 576], [320, 240]],
  "resolution": 1, "max_displays": 4})";

// Tests also use this text as a template: ResolutionListWithoutEntriesShowsUnknown replaces "800 x
// 600" in it. A different resolution here would break that search.
const std::string kDriverSection =
    "\n ZOLT6100 Driver Information:\n"
    "   - HYV driver 2.6\n"
    "   - Display Manager is (ENABLED)\n"
    "   - Display Portrait Mode is (DISABLED)\n"
    "   - Maximum Resolution Supported: 800 x 600\n"
    "   - Number of displays supported: 4\n";

// Zero takes the plural here. The same block is expected when there are no VMs and when the VM
// listing could not be read.
const std::string kNoVmsSection =
    "\n Virtual Machine Summary:\n"
    "  -- (0) Virtual Machines Found\n"
    "  -- (0) Kelvo Sessions Found\n"
    "  -- (0) Kelvo Displays Offloaded\n";

// A card with every entry readable; "extra" adds or overrides keys.
std::string card(int bus, const std::string& extra = "") {
    // The four statistics are given by name and return in the lines built by healthy_block(). The
    // bus number also goes into the serial number, so two cards in one report can be told apart.
    std::string j = R"({"bus": )" + std::to_string(bus) +
                    R"(, "part_info": "ZOLT6100 Card", "fw_build": "FW 3.4", "serial": "SN-)" + std::to_string(bus) +
                    R"(", "stats": {"device_utilization": 23, "pipe_kpps": 4820, "cpu_temperature": 54,
                       "board_temperature": 38})";
    // The extra keys come last, so an override such as an empty "fw_build" is a second key of the
    // same name. The tests depend on the later one taking effect. An empty extra must add no
    // comma, or the object would not be valid JSON.
    if (!extra.empty()) j += ", " + extra;
    return j + "}";
}

// The lines of a healthy card (part 7, 8 lanes, in service).
std::string healthy_block(int bus) {
    // The numbers repeat those in card(): 54 and 38 degrees, 23 for the utilization and 4820 Kpps.
    // The blank before the last line end belongs to the report and is compared too.
    return "     -- ZOLT6100 Card (Bus " + std::to_string(bus) +
           ") (IN_SERVICE)\n"
           "        ++ Serial Number (SN-" +
           std::to_string(bus) +
           ")\n"
           "        ++ FW 3.4\n"
           "        ++ CPU Temperature (54c), Ambient/Board Temperature (38c)\n"
           "        ++ Device Util (23), Image Pipeline (4820) Kpps \n";
}

// Builds a complete scenario. The second argument is one or more top-level sections such as "vms",
// "tree" or "faults", without a leading comma. No cards give an empty array, which makes a report
// with the count 0.
std::string scenario(const std::vector<std::string>& cards, const std::string& more = "") {
    std::string s = "{" + kDriverJson + R"(, "cards": [)";
    for (std::size_t i = 0; i < cards.size(); ++i) s += (i ? ", " : "") + cards[i];
    s += "]";
    if (!more.empty()) s += ", " + more;
    return s + "}";
}

// The plural starts at 2, so 0 reads "(0) ZOLT6100 device present". This differs from the VM
// section, where 0 takes the plural.
std::string devices_header(int n) {
    return "\n ZOLT6100 Device Summary:\n   (" + std::to_string(n) + ") ZOLT6100 device" + (n >= 2 ? "s" : "") +
           " present\n";
}

// Runs the device report unless the caller names other arguments, as the test of -I against -V
// does.
e2e::RunResult info(const std::string& scenario_json, std::vector<std::string> args = {"-I"}) {
    return e2e::run_with(scenario_json, std::move(args));
}

// A macro keeps the caller's line number in a failure message. Its arguments can be evaluated more
// than once, so pass a stored result and not the call that runs the tool. Log time stamps and
// source line numbers are normalized first, and the rest is compared byte for byte.
#define EXPECT_OUT(r, expected)                        \
    EXPECT_EQ(e2e::normalize_log((r).out), (expected)) \
        << e2e::hex_diff((expected), e2e::normalize_log((r).out)) << (r).err

// ---- I: the cards ----

struct CardCase {
    // One card variant: the keys that change it and the text it must print between the device
    // header and the VM section.
    const char* what;
    std::string card_extra;
    std::string block;  // everything printed for the card
};

// The lane warning depends on the lane count alone, and anything but 8 triggers it. The "disabled"
// lines and the slot advice need a card that is out of service as well. All cases end with status
// 0, since these states are findings and not failures of the report.
TEST(Info, CardLinesAndLaneWarnings) {
    const std::string id =
        "        ++ Serial Number (SN-0)\n"
        "        ++ FW 3.4\n";
    const std::string temps = "        ++ CPU Temperature (54c), Ambient/Board Temperature (38c)\n";
    const std::string util = "        ++ Device Util (23), Image Pipeline (4820) Kpps \n";
    // The texts carry a fixed 4, so they serve just the cases with 4 lanes. The case with 16 lanes
    // spells out its own warning.
    const std::string warn =
        "        ****** !!! WARNING !!! ******\n"
        "        ****** This device has only (4) PCIe lanes negotiated!\n";
    const std::string disabled =
        "        ****** This device has been disabled because only (4) PCIe lanes\n"
        "        ****** are available.\n";
    // Parts 7 and 13 get this Gen-1 x8 advice at 4 lanes, while part 25 gets the Gen-2 x4 line.
    const std::string gen1 =
        "        ****** This ZOLT6100 card must be inserted into a PCIe Gen-1 x8 or higher slot.\n";
    const std::string gen2 =
        "        ****** This ZOLT6100 card must be inserted into a PCIe Gen-2 x4 or higher slot.\n";
    const std::string consult =
        "        ****** Please consult your server documentation to identify a suitable slot.\n";
    const std::string in = "     -- ZOLT6100 Card (Bus 0) (IN_SERVICE)\n";
    const std::string out = "     -- ZOLT6100 Card (Bus 0) (OUT_OF_SERVICE)\n";

    const CardCase cases[] = {
        {"complete link", "", in + id + temps + util},
        {"part 13 has no temperature line", R"("part_number": 13)", in + id + util},
        {"part 25 out of service at 4 lanes", R"("part_number": 25, "lanes": 4, "state": "OUT_OF_SERVICE")",
         out + id + temps + util + warn + disabled + gen2 + consult},
        {"part 7 out of service at 4 lanes", R"("part_number": 7, "lanes": 4, "state": "OUT_OF_SERVICE")",
         out + id + temps + util + warn + disabled + gen1 + consult},
        {"in service at 4 lanes", R"("lanes": 4)", in + id + temps + util + warn},
        {"16 lanes is not complete either", R"("lanes": 16)",
         in + id + temps + util +
             "        ****** !!! WARNING !!! ******\n"
             "        ****** This device has only (16) PCIe lanes negotiated!\n"},
        {"any state text but IN_SERVICE counts as not in service",
         R"("part_number": 13, "lanes": 4, "state": "in_service")",
         "     -- ZOLT6100 Card (Bus 0) (in_service)\n" + id + util + warn + disabled + gen1 + consult},
    };
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = info(scenario({card(0, c.card_extra)}));
        EXPECT_EQ(r.status, 0);
        EXPECT_OUT(r, kDriverSection + devices_header(1) + c.block + kNoVmsSection);
    }
}

// A missing serial number neither skips the card nor fails the run, unlike the entries in the next
// test. The refused read shows up before the card's first line, so the serial number is read
// before anything of the card is printed.
TEST(Info, MissingSerialNumberIsShownAsUnknown) {
    auto r = info(scenario({card(0)}, R"("tree": {"vorn2_000/serial_number": null})"));
    EXPECT_EQ(r.status, 0);
    std::string block = healthy_block(0);
    // The 4 is the length of "SN-0". The parentheses around it stay, which gives "Serial Number
    // (unknown/invalid)".
    block.replace(block.find("SN-0"), 4, "unknown/invalid");
    // The client's lines of the refused read are the only trace of it.
    EXPECT_OUT(r, kDriverSection + devices_header(1) + refused_request() + block + kNoVmsSection);
}

// Card 0 fails a step and is left; card 1 and the VM section follow.
TEST(Info, FailingCardIsSkippedWithItsErrorLine) {
    // These lines appear together once the description, part number, firmware build and state have
    // been read. A failure in one of those four therefore prints no line of the card, and a
    // failure in the statistics comes after them.
    const std::string id =
        "     -- ZOLT6100 Card (Bus 0) (IN_SERVICE)\n"
        "        ++ Serial Number (SN-0)\n"
        "        ++ FW 3.4\n";
    const std::string rest =
        "        ++ CPU Temperature (54c), Ambient/Board Temperature (38c)\n"
        "        ++ Device Util (23), Image Pipeline (4820) Kpps \n";
    // "missing" and "empty" take different paths. A removed entry makes the driver refuse the
    // read, so the client's lines and code -5004 appear. An empty entry is read without error, and
    // the report rejects it itself, with no "rv=" part.
    struct Case {
        const char* what;
        std::string extra;    // card 0's keys
        std::string more;     // scenario sections
        std::string printed;  // what card 0 gets
    } cases[] = {
        {"part description missing", "", R"("tree": {"vorn2_000/fw_part_info": null})",
         refused_request() + error_line("report_info.cc", -5004, "Cannot read device (0) 'fw_part_info'!\n")},
        {"part description empty", R"("part_info": "")", "",
         error_line("report_info.cc", 0, "Cannot read device (0) 'fw_part_info'!\n")},
        {"part number missing", "", R"("tree": {"vorn2_000/fw_part_number": null})",
         refused_request() + error_line("report_info.cc", -5004, "Cannot read device (0) 'fw_part_number'!\n")},
        {"firmware build empty", R"("fw_build": "")", "",
         error_line("report_info.cc", 0, "Cannot read device (0) 'fw_build_info'!\n")},
        {"state missing", "", R"("tree": {"vorn2_000/state": null})",
         refused_request() + error_line("report_info.cc", -5004, "Cannot read device (0) 'state'!\n")},
        {"statistics missing", "", R"("tree": {"vorn2_000/raw_stats": null})",
         id + refused_request() + error_line("report_info.cc", -5004, "Cannot read device (0) 'raw_stats'!\n")},
        {"statistics empty", R"("stats": "")", "",
         id + error_line("report_info.cc", 0, "Cannot read device (0) 'raw_stats'!\n")},
        {"eight statistics", R"("stats": "1 2 3 4 5 6 7 8\n")", "",
         id + error_line("report_info.cc", 0, "Failed to parse raw_stats for device (vorn2_000)!\n")},
        {"lane count missing: no warning", "", R"("tree": {"vorn2_000/pci_lane_count": null})",
         id + rest + refused_request() +
             error_line("report_info.cc", -5004, "Cannot read device (0) 'pci_lane_count'!\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Card 1 is healthy, and its whole block must follow the failure of card 0. The status is
        // 1 all the same, so one failed card is remembered up to the end of the run.
        auto r = info(scenario({card(0, c.extra), card(1)}, c.more));
        EXPECT_EQ(r.status, 1);
        EXPECT_OUT(r, kDriverSection + devices_header(2) + c.printed + healthy_block(1) + kNoVmsSection);
    }
}

// The tree removes the regular directory and adds two others. The header counts both, so it says 2
// although bus_x yields no card. The "01" is read as the number 1, which leads to card 1's entries
// under their usual path.
TEST(Info, UnparsableDeviceDirectoryIsReportedAndTheLoopGoesOn) {
    // The listing holds bus_x, then vorn2_bus_01 (card 1 with a leading zero).
    auto r =
        info(scenario({card(1)}, R"("tree": {"devices": {"vorn2_bus_1": null, "bus_x": {}, "vorn2_bus_01": {}}})"));
    EXPECT_EQ(r.status, 1);
    EXPECT_OUT(r, kDriverSection + devices_header(2) +
                      error_line("report_info.cc", 0, "Cannot parse device entry (bus_x)\n") + healthy_block(1) +
                      kNoVmsSection);
}

// Each failure of the driver section or of the device listing ends the
// report where it happened.
TEST(Info, DriverSectionFailureEndsTheReport) {
    // These pieces are in the order of the report. Each step prints its line before the next entry
    // is read, so the expected output grows by one piece from failure to failure.
    const std::string build = "\n ZOLT6100 Driver Information:\n   - HYV driver 2.6\n";
    const std::string dm = "   - Display Manager is (ENABLED)\n";
    const std::string pm = "   - Display Portrait Mode is (DISABLED)\n";
    const std::string res = "   - Maximum Resolution Supported: 800 x 600\n";
    // The heading is held back until build_info has been read, so the first two cases show no
    // heading. A failed resolution list logs two lines, one from resolution.cc and one from its
    // caller. With 17 devices the listing fails in the client for lack of room, which gives -5001
    // instead of -5004.
    struct Case {
        const char* what;
        std::string more;
        std::string out;
    } cases[] = {
        {"build_info missing", R"("tree": {"build_info": null})",
         refused_request() + error_line("report_info.cc", -5004, "Cannot read 'build_info'!\n")},
        {"build_info empty", R"("tree": {"build_info": ""})",
         error_line("report_info.cc", 0, "Cannot read 'build_info'!\n")},
        {"display manager state missing", R"("tree": {"disp_mgr/enable": null})",
         build + refused_request() + error_line("report_info.cc", -5004, "Cannot read 'disp_mgr/enable'!\n")},
        {"display manager state empty", R"("tree": {"disp_mgr/enable": ""})",
         build + error_line("report_info.cc", 0, "Cannot read 'disp_mgr/enable'!\n")},
        {"portrait mode missing", R"("tree": {"portrait_mode": null})",
         build + dm + refused_request() + error_line("report_info.cc", -5004, "Cannot read Portrait Mode\n")},
        {"resolution list missing", R"("tree": {"max_resolution": null})",
         build + dm + pm + refused_request() +
             error_line("resolution.cc", -5004, "Cannot read max. resolution (64000 bytes read)!\n") +
             error_line("report_info.cc", -5004, "Cannot read max. display resolution\n")},
        {"number of displays missing", R"("tree": {"disp_mgr/max_disps": null})",
         build + dm + pm + res + refused_request() +
             error_line("report_info.cc", -5004, "Cannot read number of displays supported\n")},
        {"devices missing", R"("tree": {"devices": null})",
         kDriverSection + refused_request() + error_line("report_info.cc", -5004, "Cannot get directory listing!\n")},
        {"17 devices", R"("faults": [{"path": "/kelvo/devices", "extra_dirs": 17}])",
         kDriverSection +
             e2e::log_line("INFO", "vorn_usif_userspace.cc", 0, "Not enough room to return all directories!\n") +
             error_line("report_info.cc", -5001, "Cannot get directory listing!\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No cards are needed, since each case ends before the first one. Neither a device header
        // nor a VM section may follow the error line.
        auto r = info(scenario({}, c.more));
        EXPECT_EQ(r.status, 1);
        EXPECT_OUT(r, c.out);
    }
}

// The text is read as a number with an optional blank and sign in front, up to the first character
// that does not fit. " +7 on" gives 7 and counts as enabled. "on" gives no number and counts as
// disabled, as -1 does.
TEST(Info, DisplayManagerStateIsASignedNumber) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {{"1", "ENABLED"}, {"0", "DISABLED"}, {"-1", "DISABLED"}, {" +7 on", "ENABLED"}, {"on", "DISABLED"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = info(scenario({}, std::string(R"("tree": {"disp_mgr/enable": ")") + c.text + "\"}"));
        EXPECT_EQ(r.status, 0);
        EXPECT_THAT(r.out, HasSubstr(std::string("   - Display Manager is (") + c.shown + ")\n"));
    }
}

TEST(Info, PortraitModeAndResolutionInForce) {
    // Portrait mode 2 shows that a value other than 1 also enables it. The resolution text ends
    // with a repeated "1024 768", and that pair is shown rather than the 800 600 at its start.
    auto r = info(scenario({}, R"("tree": {"portrait_mode": "2", "max_resolution": "800 600\n1024 768\n1024 768"})"));
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("   - Display Portrait Mode is (ENABLED)\n"
                                 "   - Maximum Resolution Supported: 1024 x 768\n"));
}

// A list that can be read but holds no pair of numbers is not a failure. The line stays with
// "unknown" in it, and the report goes on to its end with status 0.
TEST(Info, ResolutionListWithoutEntriesShowsUnknown) {
    auto r = info(scenario({}, R"("tree": {"max_resolution": "no resolution\n"})"));
    EXPECT_EQ(r.status, 0);
    std::string expected = kDriverSection;
    // The 9 is the length of "800 x 600".
    expected.replace(expected.find("800 x 600"), 9, "unknown");
    EXPECT_OUT(r, expected + devices_header(0) + kNoVmsSection);
}

// The VM section: counts from the quiet VM summary, singular only for 1.
TEST(Info, VmCountsAndDeviceCountForms) {
    // The VM has two displays, but just the first is online, so the report counts one offloaded
    // display.
    const std::string one_vm = R"("vms": [{"name": "vm1", "sessions": [{"displays": [
        {"width": 800, "height": 600, "online": true}, {"width": 640, "height": 480}]}]}])";
    // Despite its name this holds three VMs. Sessions: vm1 has one and vm2 has a and b, while its
    // closed c is not counted, which makes 3. Displays online: one in vm1 and one in vm2's session
    // a, which makes 2. vm3 is not ready and adds to the VM count alone.
    const std::string two_vms = R"("vms": [
        {"name": "vm1", "sessions": [{"displays": [{"width": 800, "height": 600, "online": true}]}]},
        {"name": "vm2", "sessions": [{"name": "a", "displays": [{"width": 800, "height": 600, "online": true}]},
                                     {"name": "b"}, {"name": "c", "open": false}]},
        {"name": "vm3", "gmi_state": 0}])";
    auto one = info(scenario({card(0)}, one_vm));
    EXPECT_EQ(one.status, 0);
    EXPECT_OUT(one, kDriverSection + devices_header(1) + healthy_block(0) +
                        "\n Virtual Machine Summary:\n"
                        "  -- (1) Virtual Machine Found\n"
                        "  -- (1) Kelvo Session Found\n"
                        "  -- (1) Kelvo Display Offloaded\n");
    auto two = info(scenario({card(0), card(1)}, two_vms));
    EXPECT_EQ(two.status, 0);
    EXPECT_OUT(two, kDriverSection + devices_header(2) + healthy_block(0) + healthy_block(1) +
                        "\n Virtual Machine Summary:\n"
                        "  -- (3) Virtual Machines Found\n"
                        "  -- (3) Kelvo Sessions Found\n"
                        "  -- (2) Kelvo Displays Offloaded\n");
    // The same counts with V as the detailed form gives them.
    auto v = e2e::run_with(scenario({card(0), card(1)}, two_vms), {"-V"});
    // Both reports must agree on the VMs and the displays. The session total is missing here
    // because the detailed form prints none.
    EXPECT_THAT(v.out, HasSubstr(" (3) VMs found!\n"));
    EXPECT_THAT(v.out, HasSubstr(" (2) Displays Offloaded\n"));
}

// The error line stands above the summary heading, so the counting is finished before the section
// is printed. Unlike a failed device listing, this failure does not cut the report short: the
// counts appear as 0 and the status is 1.
TEST(Info, FailedVmListingStillPrintsTheCounts) {
    auto r = info(scenario({}, R"("tree": {"vminfo_mgr": null})"));
    EXPECT_EQ(r.status, 1);
    EXPECT_OUT(r, kDriverSection + devices_header(0) + refused_request() +
                      error_line("report_vm.cc", -5004, "Cannot get directory listing!\n") + kNoVmsSection);
}

// The output is the same as for -I alone even though -V comes first on the line. "VM found"
// appears in the detailed report but not in the summary, which writes "Virtual Machine Found".
TEST(Info, WinsOverTheVmReport) {
    const std::string s = scenario({card(0)}, R"("vms": [{"name": "vm1", "sessions": [{}]}])");
    auto i = info(s);
    auto iv = info(s, {"-V", "-I"});
    EXPECT_EQ(iv.status, 0);
    EXPECT_EQ(iv.out, i.out);
    EXPECT_THAT(iv.out, HasSubstr("  -- (1) Kelvo Session Found\n"));
    EXPECT_THAT(iv.out, Not(HasSubstr("VM found")));
}

// ---- V ----

std::string vms(const std::string& list, const std::string& more = "") {
    // The counterpart of scenario() for the VM report, without a "cards" key. The list is a
    // complete JSON array, and the further sections follow the same rule of no leading comma.
    return "{" + kDriverJson + R"(, "vms": )" + list + (more.empty() ? "" : ", " + more) + "}";
}

// vm1 gives no gmi_state and counts as ready. Four slots are printed whatever the session has, and
// unused ones show N/A. "**" marks a display that is online, and those marks are what the last
// line counts. A display that is offline still shows its size.
TEST(VmReport, TwoVmsOneReadyOneSearching) {
    auto r = e2e::run_with(vms(R"([
        {"name": "vm1", "sessions": [{"state": 1, "version": 3, "displays": [
            {"width": 800, "height": 600, "online": true}, {"width": 640, "height": 480, "online": false}]}]},
        {"name": "vm2", "gmi_state": 0}])"),
                           {"-V"});
    EXPECT_EQ(r.status, 0);
    EXPECT_OUT(r,
               " (2) VMs found!\n"
               "   ++ (vm1)[3][E] **[0](800x600) --[1](640x480) --[2](N/A) --[3](N/A) \n"
               "   -- (vm2) Searching\n"
               " (1) Displays Offloaded\n");
}

// The VM count takes the plural for 0 and the singular for 1, while "Displays Offloaded" keeps the
// plural for any count.
TEST(VmReport, EmptyAndSingleVmForms) {
    auto none = e2e::run_with(vms("[]"), {"-V"});
    EXPECT_EQ(none.status, 0);
    EXPECT_OUT(none, " (0) VMs found!\n (0) Displays Offloaded\n");
    auto one = e2e::run_with(vms(R"([{"name": "vm1", "gmi_state": 2}])"), {"-V"});
    EXPECT_EQ(one.status, 0);
    EXPECT_OUT(one, " (1) VM found!\n   -- (vm1) Unavailable\n (0) Displays Offloaded\n");
}

TEST(VmReport, GmiStates) {
    // VMs a and b print no line of their own but are part of the 4 in the header. The refused
    // state read of c leaves the status at 0.
    auto r = e2e::run_with(vms(R"([{"name": "a", "gmi_state": 3}, {"name": "b", "gmi_state": 7},
                                  {"name": "c"}, {"name": "d", "gmi_state": 0}])",
                               R"("tree": {"vminfo_mgr/VMINFO-(c)/GMI-c/state": null})"),
                           {"-V"});
    EXPECT_EQ(r.status, 0);
    // States 3 and above print nothing; an unreadable state is unavailable.
    EXPECT_OUT(r, " (4) VMs found!\n" + refused_request() +
                      "   -- (c) Unavailable\n"
                      "   -- (d) Searching\n"
                      " (0) Displays Offloaded\n");
}

// A report of one VM: its JSON, more scenario sections, and its lines.
struct OneVmCase {
    const char* what;
    std::string vm;
    std::string more;
    std::string out;
};

void expect_one_vm(const OneVmCase& c) {
    SCOPED_TRACE(c.what);
    auto r = e2e::run_with(vms("[" + c.vm + "]", c.more), {"-V"});
    EXPECT_EQ(r.status, 0);
    int offloaded = 0;
    // The expected number of offloaded displays is taken from the expected text itself by counting
    // its "**" marks, so a case need not state it twice. Moving on by 2 keeps one mark from being
    // counted twice.
    for (std::size_t at = c.out.find("**"); at != std::string::npos; at = c.out.find("**", at + 2)) ++offloaded;
    EXPECT_OUT(r, " (1) VM found!\n" + c.out + " (" + std::to_string(offloaded) + ") Displays Offloaded\n");
}

// One session is shown on the VM's own line, with the version in the first brackets and E or D for
// the state in the second. A count that is 0 or cannot be read leads to the same form for
// sess_0000. An unreadable version shows as 0 and an unreadable state as D, and neither fails the
// run.
TEST(VmReport, SingleSessionForm) {
    // The raw table has six numbers per display: the second and third are the size and the sixth
    // is the online flag. "7 1024 768 5 6 1" fills slot 0 in spite of its leading 7, so the
    // position in the table decides the slot. In the last case the second record breaks off at
    // "x", and slot 1 stays N/A. A size with a zero in it also shows as N/A.
    const OneVmCase cases[] = {
        {"closed session", R"({"name": "v", "sessions": [{"open": false}]})", "", "   -- (v) Kelvo Session Closed\n"},
        {"no session node at all", R"({"name": "v"})", "", refused_request() + "   -- (v) Kelvo Session Closed\n"},
        {"nr_sessions unreadable: sess_0000", R"({"name": "v", "sessions": [{"state": 0, "version": 2}]})",
         R"("tree": {"vminfo_mgr/VMINFO-(v)/GMI-v/nr_sessions": null})",
         refused_request() + "   ++ (v)[2][D] --[0](N/A) --[1](N/A) --[2](N/A) --[3](N/A) \n"},
        {"nr_sessions 0: sess_0000", R"({"name": "v", "nr_sessions": 0, "sessions": [{"version": 2}]})", "",
         "   ++ (v)[2][E] --[0](N/A) --[1](N/A) --[2](N/A) --[3](N/A) \n"},
        {"version and state unreadable", R"({"name": "v", "sessions": [{"version": 9}]})",
         R"("tree": {"vminfo_mgr/VMINFO-(v)/GMI-v/GMI-v-sess_0000/vsmbus/version": null,
                     "vminfo_mgr/VMINFO-(v)/GMI-v/GMI-v-sess_0000/state": null})",
         refused_request() + refused_request() + "   ++ (v)[0][D] --[0](N/A) --[1](N/A) --[2](N/A) --[3](N/A) \n"},
        {"slot forms", R"({"name": "v", "sessions": [{"version": 1, "displays": [
            {"width": 800, "height": 600, "online": true}, {"width": 800, "height": 600, "online": false},
            {"width": 640, "height": 0, "online": true}, {"width": 0, "height": 480, "online": true}]}]})",
         "", "   ++ (v)[1][E] **[0](800x600) --[1](800x600) --[2](N/A) --[3](N/A) \n"},
        {"a table of one record", R"({"name": "v", "sessions": [{"version": 1}]})",
         R"("tree": {"vminfo_mgr/VMINFO-(v)/GMI-v/GMI-v-sess_0000/ifun_proto/raw_disps": "7 1024 768 5 6 1"})",
         "   ++ (v)[1][E] **[0](1024x768) --[1](N/A) --[2](N/A) --[3](N/A) \n"},
        {"malformed table: numbers stop at the first non-number", R"({"name": "v", "sessions": [{"version": 1}]})",
         R"("tree": {"vminfo_mgr/VMINFO-(v)/GMI-v/GMI-v-sess_0000/ifun_proto/raw_disps":
                     "1 800 600 0 0 1 2 640 x 480 0 0 1"})",
         "   ++ (v)[1][E] **[0](800x600) --[1](N/A) --[2](N/A) --[3](N/A) \n"},
    };
    for (const OneVmCase& c : cases) expect_one_vm(c);
}

// With more than one session the VM line carries just the version, and each active session gets
// its own line below. The VM line is printed when the first active session is found, so a later
// session's version does not change it.
TEST(VmReport, MultiSessionForm) {
    // The slots of a session without displays, shared by most of the cases.
    const std::string na = "--[0](N/A) --[1](N/A) --[2](N/A) --[3](N/A) \n";
    // In the fourth case the numbers 0, 4 and 9 leave gaps of three and four nodes, hence three
    // and four refused reads. In the last case the first version cannot be read and the header
    // shows the starting value 0. Session b's 3 comes too late, as the header is already out.
    const OneVmCase cases[] = {
        {"header once with the first active session's version",
         R"({"name": "v", "sessions": [{"name": "a", "version": 4, "displays": [{"width": 800, "height": 600,
             "online": true}]}, {"name": "b", "state": 0, "version": 6}]})",
         "",
         "   ++ (v)[4]\n"
         "      ++ (a)[E] **[0](800x600) --[1](N/A) --[2](N/A) --[3](N/A) \n"
         "      ++ (b)[D] " +
             na},
        {"only session 2 of 3 active",
         R"({"name": "v", "sessions": [{"name": "a", "open": false}, {"name": "b", "open": false},
             {"name": "c", "version": 5}]})",
         "", "   ++ (v)[5]\n      ++ (c)[E] " + na},
        {"none active", R"({"name": "v", "sessions": [{"open": false}, {"open": false}]})", "",
         "   -- (v) No Active Kelvo Sessions Found\n"},
        {"sessions 0, 4 and 9 of 10", R"({"name": "v", "sessions": [{"name": "s0", "version": 1},
             {"name": "s4", "number": 4}, {"name": "s9", "number": 9, "state": 0}]})",
         "",
         // Sessions without a node cost their display-table read and nothing else.
         "   ++ (v)[1]\n      ++ (s0)[E] " + na + refused_request() + refused_request() + refused_request() +
             "      ++ (s4)[E] " + na + refused_request() + refused_request() + refused_request() + refused_request() +
             "      ++ (s9)[D] " + na},
        {"unreadable name: the node name, shown disabled",
         R"({"name": "v", "sessions": [{"name": "a", "version": 2}, {"name": "b", "version": 3}]})",
         R"("tree": {"vminfo_mgr/VMINFO-(v)/GMI-v/GMI-v-sess_0001/name": null})",
         "   ++ (v)[2]\n      ++ (a)[E] " + na + refused_request() + "      ++ (GMI-v-sess_0001)[D] " + na},
        {"unreadable version keeps the previous one",
         R"({"name": "v", "sessions": [{"name": "a", "version": 2}, {"name": "b", "version": 3}]})",
         R"("tree": {"vminfo_mgr/VMINFO-(v)/GMI-v/GMI-v-sess_0000/vsmbus/version": null})",
         refused_request() + "   ++ (v)[0]\n      ++ (a)[E] " + na + "      ++ (b)[E] " + na},
    };
    for (const OneVmCase& c : cases) expect_one_vm(c);
}

// VM a's name entry is missing, which is refused with -5004, and VM b's is empty, which the report
// rejects without a code. Both still count in the header, VM c is shown after them, and the status
// is 1.
TEST(VmReport, UnreadableVmNameSkipsTheVm) {
    auto r = e2e::run_with(vms(R"([{"name": "a"}, {"name": "b", "gmi_state": 0}, {"name": "c", "gmi_state": 0}])",
                               R"("tree": {"vminfo_mgr/VMINFO-(a)/name": null, "vminfo_mgr/VMINFO-(b)/name": ""})"),
                           {"-V"});
    EXPECT_EQ(r.status, 1);
    EXPECT_OUT(r, " (3) VMs found!\n" + refused_request() +
                      error_line("report_vm.cc", -5004, "Cannot read VM info (vminfo_mgr/VMINFO-(a))!\n") +
                      error_line("report_vm.cc", 0, "Cannot read VM info (vminfo_mgr/VMINFO-(b))!\n") +
                      "   -- (c) Searching\n (0) Displays Offloaded\n");
}

// A session count above 1024 read from the driver is refused for its VM: no
// request on its session nodes, the next VM still shown, status 1; 1024 is
// still walked.
TEST(VmReport, SessionCountAbove1024IsRefusedForItsVm) {
    // VM v has a display online on purpose: if its sessions were walked after all, the total would
    // be 1 and not 0. VM w proves that the loop goes on.
    const std::string list = R"([{"name": "v", "sessions": [{"name": "s0", "version": 1, "displays": [
        {"width": 800, "height": 600, "online": true}]}]}, {"name": "w", "sessions": [{"version": 2}]}])";
    const std::string w_line = "   ++ (w)[2][E] --[0](N/A) --[1](N/A) --[2](N/A) --[3](N/A) \n";
    // The count is handled as an unsigned 32-bit number, so "-1" becomes 4294967295. "99999999999"
    // does not fit and is held at the same largest value. 1025 is the first count above the limit.
    struct Case {
        const char* text;  // nr_sessions as the driver gives it
        const char* shown;
    } cases[] = {{"-1", "4294967295"}, {"4294967295", "4294967295"}, {"1025", "1025"}, {"99999999999", "4294967295"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string more =
            std::string(R"("tree": {"vminfo_mgr/VMINFO-(v)/GMI-v/nr_sessions": ")") + c.text + "\"}";
        const std::string refusal =
            error_line("report_vm.cc", 0, std::string("Invalid number of sessions (") + c.shown + ") for vm (v)!\n");
        auto r = e2e::run_with(vms(list, more), {"-V"});
        EXPECT_EQ(r.status, 1);
        EXPECT_OUT(r, " (2) VMs found!\n" + refusal + w_line + " (0) Displays Offloaded\n");
        // The refusal must come before the walk. A count taken at its word would send billions of
        // requests.
        for (const auto& req : e2e::requests(r)) EXPECT_THAT(req, Not(HasSubstr("GMI-v-sess_")));

        // The summary uses the same walk, so the refusal is logged there too, above its heading.
        // VM v still counts as found, and the one session is w's. The status is 1 here as well.
        auto i = info(scenario({}, R"("vms": )" + list + ", " + more), {"-I"});
        EXPECT_EQ(i.status, 1);
        EXPECT_OUT(i, kDriverSection + devices_header(0) + refusal +
                          "\n Virtual Machine Summary:\n"
                          "  -- (2) Virtual Machines Found\n"
                          "  -- (1) Kelvo Session Found\n"
                          "  -- (0) Kelvo Displays Offloaded\n");
        for (const auto& req : e2e::requests(i)) EXPECT_THAT(req, Not(HasSubstr("GMI-v-sess_")));
    }

    // 1024 is the largest count accepted. It switches v to the form for several sessions although
    // just sess_0000 exists.
    auto r = e2e::run_with(vms(list, R"("tree": {"vminfo_mgr/VMINFO-(v)/GMI-v/nr_sessions": "1024"})"), {"-V"});
    EXPECT_EQ(r.status, 0);
    std::string absent;
    // Starts at 1 because sess_0000 exists. The other 1023 nodes each cost one refused read of the
    // display table.
    for (int s = 1; s < 1024; ++s) absent += refused_request();
    EXPECT_OUT(r, " (2) VMs found!\n   ++ (v)[1]\n      ++ (s0)[E] **[0](800x600) --[1](N/A) --[2](N/A) --[3](N/A) \n" +
                      absent + w_line + " (1) Displays Offloaded\n");
    int last = 0;
    for (const auto& req : e2e::requests(r)) {
        // The last node, 1023, must be tried exactly once, and 1024 not at all. Together the two
        // checks pin the end of the loop.
        if (req.find("GMI-v-sess_1023/ifun_proto/raw_disps") != std::string::npos) ++last;
        EXPECT_THAT(req, Not(HasSubstr("sess_1024")));
    }
    EXPECT_EQ(last, 1);
}

// The client has room for 256 directories and 16 entries, and one more of either makes the listing
// fail with -5001. The report then ends without its header or totals, whereas -I prints zero
// counts after a failed listing.
TEST(VmReport, ListingFailureEndsTheReport) {
    struct Case {
        const char* what;
        std::string fault;
        std::string info_line;
    } cases[] = {
        {"257 VMs", R"({"path": "/kelvo/vminfo_mgr", "extra_dirs": 257})",
         "Not enough room to return all directories!\n"},
        {"17 entries", R"({"path": "/kelvo/vminfo_mgr", "extra_entries": 17})",
         "Not enough room to return all directory entries!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = e2e::run_with(vms("[]", R"("faults": [)" + c.fault + "]"), {"-V"});
        EXPECT_EQ(r.status, 1);
        EXPECT_OUT(r, e2e::log_line("INFO", "vorn_usif_userspace.cc", 0, c.info_line) +
                          error_line("report_vm.cc", -5001, "Cannot get directory listing!\n"));
    }
}

// ---- the demo and the scale scenarios ----

TEST(Reports, DemoShowsEveryKindOfLine) {
    e2e::SimRun run;
    run.scenario_file = "demo.json";
    run.args = {"-I"};
    auto r = e2e::run_ctrl(run);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* line : {
             "   - Display Manager is (ENABLED)\n",
             "   (2) ZOLT6100 devices present\n",
             "(IN_SERVICE)\n",
             "(OUT_OF_SERVICE)\n",
             "        ****** This ZOLT6100 card must be inserted into a PCIe Gen-2 x4 or higher slot.\n",
             "  -- (3) Virtual Machines Found\n",
             "  -- (3) Kelvo Sessions Found\n",
             "  -- (4) Kelvo Displays Offloaded\n",
         })
        EXPECT_THAT(r.out, HasSubstr(line));
    // Changing the arguments alone keeps the same scenario for the second report.
    run.args = {"-V"};
    auto v = e2e::run_ctrl(run);
    EXPECT_EQ(v.status, 0);
    EXPECT_THAT(v.out, HasSubstr("   -- (build-03) Searching\n"));
    EXPECT_THAT(v.out, HasSubstr("   ++ (design-02)[4]\n"));
    // A display that has a size but is not online, the one slot form that the lines above do not
    // cover.
    EXPECT_THAT(v.out, HasSubstr("--[1](1920x1200) "));
}

// Runs the reports at the largest sizes the listings take, 16 devices and 256 VMs, where one more
// of either would be refused.
TEST(Reports, ScaleScenarioRunsThroughEveryReport) {
    const std::string path = e2e::write_scale_scenario();
    // Ends the test here when the scenario could not be written, as the runs below would have
    // nothing to load.
    ASSERT_FALSE(path.empty());
    e2e::SimRun run;
    run.scenario_file = path;

    run.args = {"-I"};
    auto i = e2e::run_ctrl(run);
    EXPECT_EQ(i.status, 0) << i.err;
    EXPECT_THAT(i.out, HasSubstr("   (16) ZOLT6100 devices present\n"));
    EXPECT_THAT(i.out, HasSubstr("  -- (256) Virtual Machines Found\n"));
    // 240 ready VMs of 4 sessions.
    EXPECT_THAT(i.out, HasSubstr("  -- (960) Kelvo Sessions Found\n"));

    run.args = {"-V"};
    auto v = e2e::run_ctrl(run);
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_THAT(v.out, HasSubstr(" (256) VMs found!\n"));
    EXPECT_THAT(v.out, HasSubstr("   ++ (vm255)[3]\n      ++ (vm255-user0)[E] "));

    // The tree listing fails for the levels that are too large but still prints the others. The
    // checks below therefore expect status 1 together with output from deep and wide parts of the
    // tree.
    run.args = {"-l"};
    auto l = e2e::run_ctrl(run);
    // "vminfo_mgr" (256 VMs) and "disp_mgr" (a display manager node per
    // session) hold more than a level of the listing has room for.
    EXPECT_EQ(l.status, 1);
    // Here std::string(255, ' ') is a run of 255 blanks, so the line belongs to a directory nested
    // very deep. The next check shows the step: a child is indented three blanks more than its
    // parent.
    EXPECT_THAT(l.out, HasSubstr(std::string(255, ' ') + " + d\n"));
    EXPECT_THAT(l.out, HasSubstr("       + wide_031\n          + sub_000\n"));
    // The EXPECT checks above do not leave the function when they fail, so the file is removed in
    // that case too.
    std::remove(path.c_str());
}

}  // namespace
