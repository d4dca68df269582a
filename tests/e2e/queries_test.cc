// The setting queries: each reads back what its setter wrote, with one READ
// and no WRITE, as text and as JSON; a failed read fails the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"
#include "json_check.h"
#include "refused_lines.h"
#include "run_helpers.h"

using ::testing::ElementsAre;

namespace {

const char* const kScenario =
    R"({"driver": {"display_manager": true}, "settings": {"default_log_level": 2},
        "cards": [{"bus": 3, "reset_enable": true}]})";

// A setter, then its query: the query shows what was set.
TEST(Queries, EachShowsWhatItsSetterWrote) {
    struct Case {
        std::vector<std::string> set;
        std::vector<std::string> query;
        const char* before;
        const char* after;
        const char* read;  // the query's one request (after d's check of the devices listing)
    };
    const Case cases[] = {
        {{"-D", "0"},
         {"--query-display-manager"},
         "Display Manager is (ENABLED)\n",
         "Display Manager is (DISABLED)\n",
         "READ /kelvo/disp_mgr/enable 0"},
        {{"-L", "3"},
         {"--query-log-level"},
         "Default log level: 2 (INFO)\n",
         "Default log level: 3 (DEBUG)\n",
         "READ /kelvo/default_log_level 0"},
        {{"-d", "3", "-b"},
         {"-d", "3", "--query-reset-permission"},
         "Resets of card 3 are (ALLOWED)\n",
         "Resets of card 3 are (FORBIDDEN)\n",
         "READ /kelvo/vorn2_003/device_reset_enable 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        auto r = e2e::run_sequence(kScenario, {c.query, c.set, c.query});
        EXPECT_EQ(r.out, std::string(c.before) + "[exit 0]\n[exit 0]\n" + c.after + "[exit 0]\n") << r.err;
        auto alone = e2e::run_with(kScenario, c.query);
        EXPECT_EQ(alone.status, 0);
        std::vector<std::string> requests = e2e::requests(alone);
        if (c.query.size() > 1) {
            ASSERT_FALSE(requests.empty());
            EXPECT_EQ(requests.front(), "LIST /kelvo/devices 0");
            requests.erase(requests.begin());
        }
        EXPECT_THAT(requests, ElementsAre(c.read));
    }
}

// The driver's texts are read by the rules of the other views: the display
// manager on for a number above 0, the level by base, a level beyond DEBUG
// named UNKNOWN.
TEST(Queries, DriverTextsAndJson) {
    struct Case {
        const char* scenario;
        std::vector<std::string> args;
        const char* key;
        std::string value;  // the member's JSON text
    };
    const Case cases[] = {
        {R"({"driver": {"display_manager": "0"}})", {"--query-display-manager"}, "display_manager_enabled", "false"},
        {R"({"driver": {"display_manager": "-1"}})", {"--query-display-manager"}, "display_manager_enabled", "false"},
        {R"({"driver": {"display_manager": "7"}})", {"--query-display-manager"}, "display_manager_enabled", "true"},
        {R"({"settings": {"default_log_level": "0x1"}})", {"--query-log-level"}, "default_log_level", "1"},
        {R"({"settings": {"default_log_level": 9}})", {"--query-log-level"}, "default_log_level_name", "\"UNKNOWN\""},
        {R"({"cards": [{"bus": 3, "reset_enable": false}]})",
         {"-d", "3", "--query-reset-permission"},
         "resets_allowed",
         "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        std::vector<std::string> args = c.args;
        args.emplace_back("--json");
        auto r = e2e::run_with(c.scenario, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(e2e::json_problems(r.out, "settings"), "");
        EXPECT_EQ(e2e::parse_doc(r.out)[c.key].dump(), c.value);
    }
}

TEST(Queries, AFailedReadFailsTheRun) {
    struct Case {
        std::vector<std::string> args;
        const char* missing;  // the entry the scenario removes
        std::string message;
    };
    const Case cases[] = {
        {{"--query-display-manager"}, R"("disp_mgr/enable": null)", "Cannot read 'disp_mgr/enable'!\n"},
        {{"--query-log-level"}, R"("default_log_level": null)", "Cannot read default log level\n"},
        {{"-d", "3", "--query-reset-permission"},
         R"("vorn2_003/device_reset_enable": null)",
         "Cannot read entry (vorn2_003/device_reset_enable)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string scenario = std::string(R"({"cards": [{"bus": 3}], "tree": {)") + c.missing + "}}";
        auto r = e2e::run_with(scenario, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(e2e::normalize_log(r.out), e2e::refused_request() + e2e::error_line("queries.cc", -5004, c.message));
        EXPECT_TRUE(e2e::writes(r).empty());
    }
    // Without a card there is nothing to read.
    auto r = e2e::run_with(kScenario, {"--query-reset-permission"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(e2e::normalize_log(r.out), e2e::error_line("queries.cc", 0, "You must specify the device number!\n"));
    EXPECT_TRUE(e2e::requests(r).empty());
}

}  // namespace
