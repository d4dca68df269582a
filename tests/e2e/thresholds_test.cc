// Encoder mode-switch thresholds, maximum device utilisation and maximum
// activity threshold against the simulated driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "e2e_util.h"
#include "run_helpers.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using json = nlohmann::json;

namespace {

// One card and no settings, so the encoder thresholds start out as not set.
const char* const kScenario = R"({"cards": [{"bus": 0}]})";

// The packed word is enable << 16 plus disable; each threshold is 0 to 65535
// (the front end refuses the rest).
TEST(Thresholds, PackingAndReadingBack) {
    struct Case {
        const char* arg;
        const char* written;
        const char* shown;
    };
    // 300 * 65536 + 200 = 19661000. Only the word 0 counts as not set, so "0 65535" is shown with
    // an enable of 0. An enable below the disable value, as in "3 5", is accepted, and the largest
    // pair gives 2^32 - 1, which fills all 32 bits unsigned.
    const Case cases[] = {
        {"300 200", "19661000", "Encoder mode switch thresholds -- enable: 300 kbps disable: 200 kbps\n"},
        {"0 0", "0", "Encoder mode switch thresholds are not set\n"},
        {"0 65535", "65535", "Encoder mode switch thresholds -- enable: 0 kbps disable: 65535 kbps\n"},
        {"3 5", "196613", "Encoder mode switch thresholds -- enable: 3 kbps disable: 5 kbps\n"},
        {"65535 65535", "4294967295", "Encoder mode switch thresholds -- enable: 65535 kbps disable: 65535 kbps\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        // Both commands run against the same simulated driver, so the second reads what the first
        // wrote. The two thresholds travel as one argument, "300 200".
        auto r = e2e::run_sequence(
            kScenario, {{"--set-encoder-mode-switch-thresholds", c.arg}, {"--get-encoder-mode-switch-thresholds"}});
        EXPECT_EQ(r.out, std::string("[exit 0]\n") + c.shown + "[exit 0]\n") << r.err;
        const std::string text = c.written;
        // The trace gives the length before the text, 8 for "19661000". It equals the number of
        // digits, so no newline or zero byte is sent along.
        EXPECT_THAT(e2e::writes(r),
                    ElementsAre("WRITE /kelvo/client_cap_thresh " + std::to_string(text.size()) + " \"" + text + "\""));
    }
}

TEST(Thresholds, DriverTextInOtherBasesIsRead) {
    // 0x12c00c8 holds 0x12c = 300 above 0x00c8 = 200, and the leading 0 of 0113000310 marks the
    // same word in octal. Text that is no number counts as 0, which shows as not set and still
    // gives status 0.
    const std::pair<const char*, const char*> cases[] = {
        {"0x12c00c8", "Encoder mode switch thresholds -- enable: 300 kbps disable: 200 kbps\n"},
        {"0113000310", "Encoder mode switch thresholds -- enable: 300 kbps disable: 200 kbps\n"},
        {"junk", "Encoder mode switch thresholds are not set\n"},
    };
    for (const auto& [text, shown] : cases) {
        SCOPED_TRACE(text);
        // The setting puts the text into the driver's entry directly, past the set command. Braced
        // key and value pairs make a JSON object, and the extra braces around it make the array of
        // one card.
        json scenario = {{"cards", {{{"bus", 0}}}}, {"settings", {{"client_cap_thresh", text}}}};
        auto r = e2e::run_with(scenario.dump(), {"--get-encoder-mode-switch-thresholds"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, shown);
    }
}

// Numbers that are not plain digits in range are refused before the driver
// is opened: the earlier value stays.
TEST(Thresholds, UtilisationAndActivityPassThrough) {
    // Unlike the encoder thresholds, an activity threshold of 0 is shown as a number, not as
    // unset.
    auto r = e2e::run_sequence(R"({"cards": [{"bus": 0}], "settings": {"max_dev_util": 80, "max_activity_thresh": 0}})",
                               {
                                   {"--get-max-device-util"},
                                   {"--get-max-activity-threshold"},
                                   {"--set-max-device-util", "-5"},
                                   {"--get-max-device-util"},
                                   {"--set-max-activity-threshold", "abc"},
                                   {"--set-max-activity-threshold", "250"},
                                   {"--get-max-activity-threshold"},
                               });
    EXPECT_EQ(r.out,
              "Current max. device utilization: 80\n[exit 0]\n"
              "Current max. activity threshold: 0\n[exit 0]\n"
              "[exit 1]\n"
              "Current max. device utilization: 80\n[exit 0]\n"
              "[exit 1]\n[exit 0]\n"
              "Current max. activity threshold: 250\n[exit 0]\n")
        << r.err;
    // Three set commands but one write: -5 and abc do not reach the driver.
    EXPECT_THAT(e2e::writes(r), ElementsAre(R"(WRITE /kelvo/max_activity_thresh 3 "250")"));
}

// A refused read or write: one ERROR line of the command with the driver's
// code, nothing on standard output but log lines, status 1.
TEST(Thresholds, RefusedRequestsFail) {
    struct Case {
        std::vector<std::string> args;
        const char* entry;
        const char* fail;
        const char* line;
    };
    // The get commands need the read refused and the set commands the write; both kinds end with
    // the same code, -5004.
    const Case cases[] = {
        {{"--get-encoder-mode-switch-thresholds"},
         "client_cap_thresh",
         "read",
         "Cannot read encoder mode switch thresholds\n"},
        {{"--set-encoder-mode-switch-thresholds", "1 2"},
         "client_cap_thresh",
         "write",
         "Unable to set encoder mode switch thresholds!\n"},
        {{"--get-max-device-util"}, "max_dev_util", "read", "Cannot read max. device utilization\n"},
        {{"--set-max-device-util", "5"}, "max_dev_util", "write", "Unable to set max. device utilization!\n"},
        {{"--get-max-activity-threshold"}, "max_activity_thresh", "read", "Cannot read max. activity threshold\n"},
        {{"--set-max-activity-threshold", "5"},
         "max_activity_thresh",
         "write",
         "Unable to set max. activity threshold!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        json scenario = {{"cards", {{{"bus", 0}}}},
                         {"faults", {{{"path", std::string("/kelvo/") + c.entry}, {"fail", c.fail}}}}};
        auto r = e2e::run_with(scenario.dump(), c.args);
        EXPECT_EQ(r.status, 1);
        // Has to come before the checks, as (TS) and LINE are what it puts in place of times and
        // line numbers.
        std::string out = e2e::normalize_log(r.out);
        EXPECT_THAT(out, HasSubstr(std::string("<ERROR> thresholds.cc:LINE rv=(-5004)  ") + c.line));
        // Every line on standard output is a log line.
        std::istringstream lines(out);
        // rfind with position 0 matches only at the start of the line.
        for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("(TS) ", 0), 0u) << line;
    }
}

TEST(Thresholds, OnlyTheFirstSelectedCommandRuns) {
    // The single read shows that the utilisation command is dropped without any output or request
    // of its own.
    auto r = e2e::run_with(kScenario, {"--get-encoder-mode-switch-thresholds", "--get-max-device-util"});
    EXPECT_EQ(r.out, "Encoder mode switch thresholds are not set\n");
    EXPECT_THAT(e2e::requests(r), ElementsAre("READ /kelvo/client_cap_thresh 0"));

    // Both options fill the same value field; the utilisation command wins.
    r = e2e::run_with(kScenario,
                      {"--set-max-device-util", "50", "--enable-portrait-mode", "--get-max-activity-threshold"});
    EXPECT_EQ(r.status, 0);
    // --enable-portrait-mode has replaced the 50 by its own 1 by the time the command runs, so the
    // driver gets the one-byte text "1".
    EXPECT_THAT(e2e::writes(r), ElementsAre(R"(WRITE /kelvo/max_dev_util 1 "1")"));
}

}  // namespace
