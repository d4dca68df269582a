// Device state control (a, b, r, S, x, e) against the simulated card: the
// one write each makes, its failure line, the precedence of the six, and
// what the card does with the writes.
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

// One card on bus 3, seen in the writes as directory vorn2_003, with resets allowed so that a
// plain -r succeeds.
const char* const kCard3 = R"({"cards": [{"bus": 3, "reset_enable": true}]})";

// Each row runs one argument list and compares the whole list of writes, so a precedence row also
// proves that the losing options wrote nothing.
TEST(DeviceState, EachCommandWritesItsEntryOnce) {
    struct Case {
        std::vector<std::string> args;
        // The expected trace line: the path, the length of the text in bytes, then the text in
        // quotes, so a single digit has length 1.
        std::string write;
    } cases[] = {
        {{"-a", "-d", "3"}, R"(WRITE /kelvo/vorn2_003/device_reset_enable 1 "1")"},
        {{"-b", "-d", "3"}, R"(WRITE /kelvo/vorn2_003/device_reset_enable 1 "0")"},
        {{"-r", "-d", "3"}, R"(WRITE /kelvo/vorn2_003/device_reset 1 "1")"},
        {{"--reset", "-d", "3"}, R"(WRITE /kelvo/vorn2_003/device_reset 1 "1")"},
        {{"-S"}, R"(WRITE /kelvo/close 1 "1")"},
        {{"-x", "-d", "3"}, R"(WRITE /kelvo/vorn2_003/state 1 "0")"},
        {{"-e", "-d", "3"}, R"(WRITE /kelvo/vorn2_003/state 1 "1")"},
        // Precedence: x before e, a before r.
        {{"-e", "-x", "-d", "3"}, R"(WRITE /kelvo/vorn2_003/state 1 "0")"},
        {{"-r", "-a", "-d", "3"}, R"(WRITE /kelvo/vorn2_003/device_reset_enable 1 "1")"},
        {{"-S", "-b", "-x", "-d", "3"}, R"(WRITE /kelvo/vorn2_003/device_reset_enable 1 "0")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = e2e::run_with(kCard3, c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(e2e::writes(r), ElementsAre(c.write));
    }
}

// Covers writes that fail because the entry is absent and one that the card itself refuses; both
// end in exit status 1 and the same form of message.
TEST(DeviceState, FailedWriteIsLoggedOnce) {
    struct Case {
        std::vector<std::string> args;
        // Starts with a comma because it is spliced in after the "driver" member; an empty string
        // selects kCard3 instead.
        const char* more;  // scenario keys
        std::string message;
        int code;
    } cases[] = {
        // Without d the directory is vorn2_-01, which the driver does not have.
        {{"-r"}, "", "Cannot write entry (vorn2_-01/device_reset)\n", -5004},
        {{"-a"}, "", "Cannot write entry (vorn2_-01/device_reset_enable)\n", -5004},
        {{"-b"}, "", "Cannot write entry (vorn2_-01/device_reset_enable)\n", -5004},
        {{"-x"}, "", "Cannot write entry (vorn2_-01/state)\n", -5004},
        {{"-e"}, "", "Cannot write entry (vorn2_-01/state)\n", -5004},
        {{"-S"}, R"(, "tree": {"close": null})", "Cannot write entry (close)\n", -5004},
        // The card refuses a reset while resets are forbidden.
        {{"-r", "-d", "3"},
         R"(, "cards": [{"bus": 3, "reset_enable": false}])",
         "Cannot write entry (vorn2_003/device_reset)\n",
         -5004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // For -S this gives {"driver": {}, "tree": {"close": null}}, which takes the close entry
        // away.
        const std::string scenario = std::string(R"({"driver": {})") + c.more + "}";
        auto r = e2e::run_with(c.more[0] == '\0' ? kCard3 : scenario, c.args);
        EXPECT_EQ(r.status, 1);
        // The output is compared whole, so a second error line would fail the test.
        EXPECT_EQ(e2e::normalize_log(r.out),
                  e2e::refused_request(1) + e2e::error_line("device_state.cc", c.code, c.message));
        // The trace holds the failed attempt too; a count of one shows that it is not retried.
        EXPECT_EQ(e2e::writes(r).size(), 1u);
    }
}

// The card starts with resets forbidden, so -a has to come before -r. Its starting state,
// ERROR_WAIT, differs from what -x and -e leave behind, so reading it at the end shows that the
// reset took effect.
TEST(DeviceState, CardFollowsTheWrites) {
    auto r = e2e::run_sequence(R"({"cards": [{"bus": 3, "reset_enable": false, "state": "ERROR_WAIT"}]})",
                               {
                                   {"-x", "-d", "3"},
                                   {"-c", "vorn2_003/state"},
                                   {"-e", "-d", "3"},
                                   {"-c", "vorn2_003/state"},
                                   {"-a", "-d", "3"},
                                   {"-r", "-d", "3"},
                                   {"-c", "vorn2_003/state"},
                               });
    // Each command's output is followed by its exit line; the state changes print nothing, so only
    // the -c reads add text.
    EXPECT_EQ(r.out,
              "[exit 0]\nOUT_OF_SERVICE\n[exit 0]\n"
              "[exit 0]\nIN_SERVICE\n[exit 0]\n"
              "[exit 0]\n[exit 0]\n"
              // A reset brings the card back in the state it started in.
              "ERROR_WAIT\n[exit 0]\n")
        << r.err;
    EXPECT_THAT(r.trace, ::testing::Contains("NOTE vorn2_003: reset #1"));
}

TEST(DeviceState, ShutdownTakesEveryCardOutOfService) {
    auto r = e2e::run_sequence(R"({"cards": [{"bus": 0}, {"bus": 1}]})", {{"-S"}, {"-I"}});
    // These nine characters are the exit line of -S, which must succeed silently before the -I
    // listing begins.
    EXPECT_EQ(r.out.substr(0, 9), "[exit 0]\n");
    EXPECT_THAT(r.out, HasSubstr("(Bus 0) (OUT_OF_SERVICE)\n"));
    EXPECT_THAT(r.out, HasSubstr("(Bus 1) (OUT_OF_SERVICE)\n"));
}

}  // namespace
