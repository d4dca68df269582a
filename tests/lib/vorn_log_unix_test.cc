/*
 * Sends lines through vorn_log with varying levels, files, error codes and headers, and checks the
 * exact text that reaches the output stream. The fixture captures that stream and resets the
 * process-wide threshold around each of its tests; reading the capture also empties it, so each
 * check sees just the lines logged since the one before. The assertion tests do not use the
 * fixture: they end in a signal, so they run as death tests in a child process and log to stderr,
 * where gtest looks for the text.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "fake_driver.h"
#include "kelvo/vorn_log_hooks.h"
#include "vorn_log.h"

namespace {

// Captures what the log writes while the fixture lives.
class LogTest : public ::testing::Test {
protected:
    // The threshold belongs to the process and not to the test, so a level set by one test would
    // otherwise filter the lines of the next.
    void SetUp() override { vorn_log_set_default_log_level(VORN_LOG_LVL_DEBUG); }
    // gtest runs this before it destroys the fixture, so the log is shut down while the captured
    // stream still exists.
    void TearDown() override {
        vorn_log_set_default_log_level(VORN_LOG_LVL_DEBUG);
        vorn_log_destroy();
    }
    std::string output() { return capture_.raw(); }
    fake::LogCapture capture_;
};

// The pattern ends with the blank after the time stamp, so a test appends its tag directly. The
// parentheses around the time are literal.
const std::string kTs = R"(\(\d{4}-\d{2}-\d{2}-\d{2}:\d{2}:\d{2}\.\d{3}\) )";

TEST_F(LogTest, LineHoldsTimeTagFileLineCodeAndTwoBlanksBeforeMessage) {
    // The directory of the file is dropped and the line's newline comes from the caller's format,
    // not from the log.
    vorn_log(nullptr, "/some/dir/unit.cc", 42, VORN_LOG_LVL_ERROR, -5004, "failed %d\n", 7);
    EXPECT_TRUE(std::regex_match(output(), std::regex(kTs + R"(<ERROR> unit\.cc:42 rv=\(-5004\)  failed 7\n)")));
}

TEST_F(LogTest, PiecesAreLeftOutWhenAbsent) {
    struct Case {
        const char* file;
        INT32 error;
        // A piece of regular expression and not plain text, which is why the parentheses of the
        // error code are escaped.
        const char* expected;  // after the time stamp
    };
    // A null file drops the line number with it, though 3 is passed in each row, and an error of 0
    // drops the rv piece.
    const Case cases[] = {
        {nullptr, 0, "<INFO>  m\n"},
        {"plain.cc", 0, "<INFO> plain.cc:3  m\n"},
        {nullptr, -1, "<INFO> rv=\\(-1\\)  m\n"},
    };
    for (const auto& c : cases) {
        vorn_log(nullptr, c.file, 3, VORN_LOG_LVL_INFO, c.error, "m\n");
        std::string out = output();
        EXPECT_TRUE(std::regex_match(out, std::regex(kTs + c.expected))) << out;
    }
}

TEST_F(LogTest, TagsForEveryLevelAndUnknownValues) {
    const std::pair<int, const char*> cases[] = {{0, "<CRITICAL>"}, {1, "<ERROR>"}, {2, "<INFO>"}, {3, "<DEBUG>"}};
    for (const auto& [lvl, tag] : cases) {
        vorn_log(nullptr, nullptr, 0, static_cast<eVORN_LOG_LVL>(lvl), 0, "x\n");
        EXPECT_NE(output().find(std::string(tag) + "  x\n"), std::string::npos) << tag;
    }
    // A header with a permissive threshold lets an out-of-range level through
    // only if the process-wide threshold does; it does not, so nothing.
    vorn_log(nullptr, nullptr, 0, static_cast<eVORN_LOG_LVL>(7), 0, "x\n");
    EXPECT_EQ(output(), "");
}

// A lower number is more severe: with the threshold at ERROR (1), levels 0 and 1 pass while 2 and
// 3 are dropped.
TEST_F(LogTest, ThresholdFiltersLessSevereLevels) {
    ASSERT_EQ(vorn_log_set_default_log_level(VORN_LOG_LVL_ERROR), 0);
    vorn_log(nullptr, nullptr, 0, VORN_LOG_LVL_INFO, 0, "info\n");
    vorn_log(nullptr, nullptr, 0, VORN_LOG_LVL_DEBUG, 0, "debug\n");
    EXPECT_EQ(output(), "");
    vorn_log(nullptr, nullptr, 0, VORN_LOG_LVL_CRITICAL, 0, "crit\n");
    vorn_log(nullptr, nullptr, 0, VORN_LOG_LVL_ERROR, 0, "err\n");
    std::string out = output();
    EXPECT_NE(out.find("crit"), std::string::npos);
    EXPECT_NE(out.find("err"), std::string::npos);
}

TEST_F(LogTest, InvalidDefaultLevelIsRefusedAndLogged) {
    // 4 is the first value past DEBUG. The refusal is itself logged at ERROR, so the caller sees
    // both a code and a line.
    EXPECT_EQ(vorn_log_set_default_log_level(static_cast<eVORN_LOG_LVL>(4)), VORN_ERR_GENERAL);
    EXPECT_TRUE(
        std::regex_match(output(), std::regex(kTs + R"(<ERROR>  Invalid default log level specified! \(4\)\n)")));
    // The threshold is unchanged: DEBUG still passes.
    vorn_log(nullptr, nullptr, 0, VORN_LOG_LVL_DEBUG, 0, "d\n");
    EXPECT_NE(output().find("<DEBUG>  d"), std::string::npos);
}

TEST_F(LogTest, HeaderPrefixNameAndThreshold) {
    // Zeroed, so log_prefix is empty and the name is printed; once the prefix has text it takes
    // the name's place.
    vorn_hdr hdr{};
    hdr.log_level = VORN_LOG_LVL_DEBUG;
    std::strcpy(hdr.name, "comp");
    vorn_log(&hdr, nullptr, 0, VORN_LOG_LVL_INFO, 0, "m\n");
    EXPECT_NE(output().find("<INFO> comp:  m\n"), std::string::npos);
    std::strcpy(hdr.log_prefix, "pfx");
    vorn_log(&hdr, nullptr, 0, VORN_LOG_LVL_INFO, 0, "m\n");
    EXPECT_NE(output().find("<INFO> pfx:  m\n"), std::string::npos);
    // The header's own threshold drops the line although the process-wide one is still at DEBUG,
    // so a line with a header must pass the header's level as well.
    hdr.log_level = VORN_LOG_LVL_ERROR;
    vorn_log(&hdr, nullptr, 0, VORN_LOG_LVL_INFO, 0, "m\n");
    EXPECT_EQ(output(), "");
}

TEST_F(LogTest, PrefixIsCutButMessageIsNot) {
    std::string long_file(5000, 'f');
    std::string long_msg(5000, 'm');
    vorn_log(nullptr, long_file.c_str(), 1, VORN_LOG_LVL_INFO, 0, "%s\n", long_msg.c_str());
    std::string out = output();
    // The prefix stops at 2047 characters, then one blank, then the whole message.
    ASSERT_EQ(out.size(), 2047u + 1 + 5000 + 1);
    EXPECT_EQ(out.substr(2048), long_msg + "\n");
}

void dummy_cb() {}

// Null is refused without registering anything, so the first real callback still succeeds and the
// second is told that one exists. From then on lines go to no stream until
// vorn_log_set_output_file names one again.
TEST_F(LogTest, CallbackRegistrationDetachesTheStream) {
    EXPECT_EQ(vorn_log_set_cb(nullptr), VORN_ERR_GENERAL);
    EXPECT_EQ(vorn_log_set_cb(dummy_cb), 0);
    EXPECT_EQ(vorn_log_set_cb(dummy_cb), VORN_ERR_EXISTS);
    vorn_log(nullptr, nullptr, 0, VORN_LOG_LVL_ERROR, 0, "lost\n");
    EXPECT_EQ(output(), "");
    vorn_log_set_output_file(capture_.file());
    vorn_log(nullptr, nullptr, 0, VORN_LOG_LVL_ERROR, 0, "back\n");
    EXPECT_NE(output().find("back"), std::string::npos);
}

TEST(LogDeathTest, AssertionLogsConditionAndFramesThenRaisesSignal11) {
    // In this style gtest starts the test binary anew for the child and does not merely fork, so
    // the child does not inherit threads caught in mid-work.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            vorn_log_set_output_file(stderr);
            VORN_ASSERT(1 + 1 == 3);
        },
        ::testing::KilledBySignal(SIGSEGV),
        "<CRITICAL> vorn_log_unix\\.cc:[0-9]+  Condition \\(1 \\+ 1 == 3\\) failed at "
        "\\([^)]*vorn_log_unix_test\\.cc:[0-9]+\\)\n"
        "(.|\n)*<CRITICAL> vorn_log_unix\\.cc:[0-9]+  [^\n]*vorn_assert");
}

void assert_hook() { std::fputs("hook ran\n", stderr); }

// The pattern ends in "hook ran" and the end of the text, so the hook's line must follow the
// condition and the frames and nothing may be written after it. The signal still ends the process
// once the hook has returned.
TEST(LogDeathTest, AssertionCallsItsHookAfterTheReportAndBeforeTheSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            vorn_log_set_output_file(stderr);
            vorn_assert_set_hook(assert_hook);
            VORN_ASSERT(1 + 1 == 3);
        },
        ::testing::KilledBySignal(SIGSEGV),
        "<CRITICAL> vorn_log_unix\\.cc:[0-9]+  Condition \\(1 \\+ 1 == 3\\) failed at "
        "[^\n]*\n(.|\n)*vorn_assert[^\n]*\n(.|\n)*hook ran\n$");
}

}  // namespace
