// Driver and firmware log levels (L, C) against the simulated driver and
// card firmware.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e_util.h"
#include "run_helpers.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using json = nlohmann::json;

namespace {

// Runs the control program with its L and C options against a simulated driver, then checks the
// exit status, the printed lines and the requests the driver received. Every test starts from this
// scenario, in which only the card on bus 2 is given firmware log levels; tests that need a
// refused request parse it and add "faults". Expected log text is written in normalized form, with
// TS and LINE standing for the parts that vary.
const char* const kScenario =
    R"({"cards": [{"bus": 0}, {"bus": 2, "fw_log_levels": {"HOST": 2, "cat1": 1, "DMA": 0}}]})";
// Ordered by category in byte order, capitals first, whereas the scenario gives HOST, cat1, DMA.
// The final line end is left to the caller.
const char* const kFwList = "DMA 0\nHOST 2\ncat1 1";

std::string invalid_level_block(const std::string& shown) {
    return "(TS) <ERROR> log_levels.cc:LINE  Invalid log level specified! (" + shown +
           ")\n"
           "(TS) <ERROR> log_levels.cc:LINE  Valid log levels:\n"
           "(TS) <ERROR> log_levels.cc:LINE    -- 0 - CRITICAL\n"
           "(TS) <ERROR> log_levels.cc:LINE    -- 1 - ERROR\n"
           "(TS) <ERROR> log_levels.cc:LINE    -- 2 - INFO\n"
           "(TS) <ERROR> log_levels.cc:LINE    -- 3 - DEBUG\n";
}

// The help text quotes the path the program was started by, so it is taken from ctrl_bin(). The
// blank line after DEBUG belongs to that message and has no prefix of its own.
std::string invalid_arguments_block() {
    const std::string prog = e2e::ctrl_bin();
    return "(TS) <ERROR> log_levels.cc:LINE  Invalid arguments specified!\n"
           "(TS) <ERROR> log_levels.cc:LINE    To set the firmware log level:\n"
           "(TS) <ERROR> log_levels.cc:LINE       " +
           prog +
           " -d <device> --C=<CATEGORY> -L <LEVEL>\n"
           "(TS) <ERROR> log_levels.cc:LINE            -- 0 - CRITICAL\n"
           "(TS) <ERROR> log_levels.cc:LINE            -- 1 - ERROR\n"
           "(TS) <ERROR> log_levels.cc:LINE            -- 2 - INFO\n"
           "(TS) <ERROR> log_levels.cc:LINE            -- 3 - DEBUG\n\n"
           "(TS) <ERROR> log_levels.cc:LINE    To see all firmware categories:\n"
           "(TS) <ERROR> log_levels.cc:LINE       " +
           prog + " -d <device> -C\n";
}

TEST(LogLevels, DriverDefaultLevelIsWritten) {
    // Each pair is the argument and the request it must cause; the 1 before the quoted text is its
    // length in bytes.
    const std::pair<const char*, const char*> cases[] = {
        {"2", R"(WRITE /kelvo/default_log_level 1 "2")"},
        {"0", R"(WRITE /kelvo/default_log_level 1 "0")"},
        {"3", R"(WRITE /kelvo/default_log_level 1 "3")"},
    };
    for (const auto& [level, line] : cases) {
        SCOPED_TRACE(level);
        auto r = e2e::run_with(kScenario, {"-L", level});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(e2e::writes(r), ElementsAre(line));
    }
}

// Unlike a refused firmware level, which log_levels.cc reports itself, a refused driver level
// shows up only through the client's lines.
TEST(LogLevels, RefusedDriverLevelFailsWithoutALineOfItsOwn) {
    json scenario = json::parse(kScenario);
    scenario["faults"] = {{{"path", "/kelvo/default_log_level"}, {"fail", "write"}}};
    auto r = e2e::run_with(scenario.dump(), {"-L", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("<ERROR>"));  // the client's lines
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("log_levels.cc")));
}

// The level check comes first, with C as well; nothing is written.
TEST(LogLevels, LevelAboveDebugIsRefused) {
    // The highest accepted level is 3, and negative values are refused too. The last case names a
    // valid category and device, so the level alone can cause the failure.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-L", "4"}, "4"},
        {{"-L", "-1"}, "-1"},
        {{"-L", "7", "--C=cat1", "-d", "2"}, "7"},
    };
    for (const auto& [args, shown] : cases) {
        SCOPED_TRACE(shown);
        auto r = e2e::run_with(kScenario, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(e2e::normalize_log(r.out), invalid_level_block(shown));
        EXPECT_THAT(e2e::writes(r), IsEmpty());
    }
}

TEST(LogLevels, FirmwareCategoryLevelIsSetAndListed) {
    // The three commands share one simulated driver, so the last listing shows what the second
    // command wrote.
    auto r = e2e::run_sequence(kScenario, {
                                              {"-d", "2", "-C"},
                                              {"-L", "3", "--C=cat1", "-d", "2"},
                                              {"-d", "2", "--C=HOST"},  // the category plays no part here
                                          });
    // Each command's output is followed by its exit line. Setting a level prints nothing, hence
    // two exit lines in a row; only cat1 changes, from 1 to 3.
    EXPECT_EQ(r.out, std::string(kFwList) + "\n[exit 0]\n[exit 0]\nDMA 0\nHOST 2\ncat1 3\n[exit 0]\n") << r.err;
    EXPECT_THAT(e2e::writes(r), ElementsAre(R"(WRITE /kelvo/vorn2_002/dmi/fw_log_level 6 "cat1 3")"));
}

TEST(LogLevels, FailuresAndHelpBlocks) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        json faults;
        std::string own;  // this command's lines, normalized
        // True when a write request was sent, even if it failed: an unknown category is refused
        // only after the write.
        bool wrote;
    };
    const Case cases[] = {
        {"unknown category",
         {"-L", "3", "--C=nosuch", "-d", "2"},
         json::array(),
         "(TS) <ERROR> log_levels.cc:LINE  Failed to write firmware log level (nosuch:3)\n",
         true},
        {"no category", {"-L", "3", "-C", "-d", "2"}, json::array(), invalid_arguments_block(), false},
        {"no device", {"-L", "3", "--C=cat1"}, json::array(), invalid_arguments_block(), false},
        {"list refused",
         {"-d", "2", "-C"},
         json::array({{{"path", "/kelvo/vorn2_002/dmi/fw_log_level"}, {"fail", "read"}}}),
         "(TS) <ERROR> log_levels.cc:LINE  Failed to read firmware log levels!\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json scenario = json::parse(kScenario);
        // Set on a fresh parse for each case, so no fault carries over to the next.
        scenario["faults"] = c.faults;
        auto r = e2e::run_with(scenario.dump(), c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(e2e::lines_from(r.out, "log_levels.cc"), c.own);
        EXPECT_EQ(e2e::writes(r).size(), c.wrote ? 1u : 0u);
    }
}

TEST(LogLevels, ListingNeedsADevice) {
    auto r = e2e::run_with(kScenario, {"-C"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(e2e::normalize_log(r.out),
                HasSubstr("<ERROR> frontend.cc:LINE  You must specify the device number!\n"));
    // Checks requests of every kind, not just writes: the command must stop before it reaches the
    // driver.
    EXPECT_THAT(e2e::requests(r), IsEmpty());
}

}  // namespace
