// --show-devices: one line per card from "devices" and each card's entries up
// to "state", with I's rules for a card that fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"
#include "refused_lines.h"
#include "run_helpers.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Builds one card object of a scenario. The bus number also forms the serial, so card(3) carries
// SN-3; serial=false leaves that key out. The extra text goes in after "state", so an extra
// "state" is a duplicate key, and the tests rely on the later one winning.
std::string card(int bus, const std::string& extra = "", bool serial = true) {
    return "{\"bus\": " + std::to_string(bus) + ", \"part_info\": \"ZOLT6100 Card\", \"part_number\": 7, " +
           (serial ? "\"serial\": \"SN-" + std::to_string(bus) + "\", " : "") + "\"state\": \"IN_SERVICE\"" +
           (extra.empty() ? "" : ", " + extra) + "}";
}

TEST(ShowDevices, OneLinePerCardReadingOnlyTheIdentification) {
    auto r = e2e::run_with("{\"cards\": [" + card(0) + ", " + card(3, R"("state": "OUT_OF_SERVICE")") + "]}",
                           {"--show-devices"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Card 0: IN_SERVICE, ZOLT6100 Card (part number 7), serial number SN-0\n"
              "Card 3: OUT_OF_SERVICE, ZOLT6100 Card (part number 7), serial number SN-3\n");
    EXPECT_EQ(r.err, "");
    // The trace is compared whole and in order: one listing, then five reads for each card, with
    // bus 3 giving the node vorn2_003. A read of anything more, such as a temperature, would fail
    // here. The closing 0 is the size of the data sent with the request.
    std::vector<std::string> expected = {"LIST /kelvo/devices 0"};
    for (const char* node : {"vorn2_000", "vorn2_003"}) {
        for (const char* entry : {"fw_part_info", "fw_part_number", "fw_build_info", "serial_number", "state"})
            expected.push_back(std::string("READ /kelvo/") + node + "/" + entry + " 0");
    }
    EXPECT_EQ(e2e::requests(r), expected);
}

// It comes before every command of the dispatch.
TEST(ShowDevices, ComesBeforeTheCommands) {
    auto r = e2e::run_with("{\"cards\": [" + card(0) + "]}", {"-E", "-d", "0", "-I", "--show-devices"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Card 0: IN_SERVICE, ZOLT6100 Card (part number 7), serial number SN-0\n");
}

// A null under "tree" takes away a node that "cards" would have made. Only a missing serial keeps
// status 0, as its card is still shown. A missing state or a bad directory name gives status 1,
// yet the next card is printed. In the directory case vorn2_bus_01 stands in for vorn2_bus_1 and
// still reads as card 1.
TEST(ShowDevices, AFailingCardIsSkippedWithItsErrorLineAndStatus1) {
    struct Case {
        const char* what;
        std::string scenario;
        std::string out;
        int status;
    } cases[] = {
        {"serial missing is shown as I shows it", "{\"cards\": [" + card(0, "", false) + "]}",
         e2e::refused_request() + "Card 0: IN_SERVICE, ZOLT6100 Card (part number 7), serial number unknown/invalid\n",
         0},
        {"state missing", "{\"cards\": [" + card(0) + ", " + card(1) + "], \"tree\": {\"vorn2_000/state\": null}}",
         e2e::refused_request() + e2e::error_line("report_info.cc", -5004, "Cannot read device (0) 'state'!\n") +
             "Card 1: IN_SERVICE, ZOLT6100 Card (part number 7), serial number SN-1\n",
         1},
        {"unparsable directory",
         "{\"cards\": [" + card(1) +
             "], \"tree\": {\"devices\": {\"vorn2_bus_1\": null, \"bus_x\": {}, "
             "\"vorn2_bus_01\": {}}}}",
         e2e::error_line("report_info.cc", 0, "Cannot parse device entry (bus_x)\n") +
             "Card 1: IN_SERVICE, ZOLT6100 Card (part number 7), serial number SN-1\n",
         1},
        {"no cards", R"({"cards": []})", "No ZOLT6100 card is listed by the driver.\n", 0},
        {"listing refused", R"({"cards": [], "tree": {"devices": null}})",
         e2e::refused_request() + e2e::error_line("report_info.cc", -5004, "Cannot get directory listing!\n"), 1},
    };
    // Error lines are compared after normalize_log, and SCOPED_TRACE names the case that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = e2e::run_with(c.scenario, {"--show-devices"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(e2e::normalize_log(r.out), c.out);
    }
}

// With no device the command fails on opening the interface, before any listing: the error line
// goes to standard output and the advice to standard error.
TEST(ShowDevices, WithoutADriverTheUsualAdvice) {
    e2e::SimRun run;
    run.absent = true;
    run.args = {"--show-devices"};
    auto r = e2e::run_ctrl(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("Cannot open USIF interface!"));
    EXPECT_THAT(r.err, HasSubstr("The ZOLT6100 driver is not installed."));
}

}  // namespace
