// F's progress line: drawn on standard error when that is a terminal (run
// through a pseudo-terminal), cleared at the end; never in a pipe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "e2e_util.h"
#include "run_helpers.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

const char* const kScenario = R"({"cards": [{"bus": 0}, {"bus": 3}]})";

struct Files {
    std::string image = e2e::temp_path(".bin");
    std::string scenario = e2e::temp_path(".json");
    std::string trace = e2e::temp_path(".trace");
    Files() {
        std::ofstream(image, std::ios::binary) << std::string(300000, 'x');
        std::ofstream(scenario) << kScenario;
    }
    ~Files() {
        std::remove(image.c_str());
        std::remove(scenario.c_str());
        std::remove(trace.c_str());
    }
};

std::string info_line(const std::string& image) {
    return "(TS) <INFO> flash.cc:LINE  Writing flash file (" + image + "), (300000) bytes.\n";
}

TEST(FlashProgress, DrawnOnATerminalAndClearedAtTheEnd) {
    Files f;
    auto r = e2e::run_command({e2e::sim_bin(), "run", "--scenario", f.scenario, "--trace", f.trace, "--", ON_PTY_TOOL,
                               e2e::ctrl_bin(), "-d", "3", "-F", f.image});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::normalize_log(r.out), info_line(f.image));  // standard output as without a terminal
    // The first piece and the last are drawn, each over the line before;
    // the line is removed at the end.
    EXPECT_THAT(r.err, StartsWith("\r\033[KFlashing: 2048 of 300000 bytes (0%), "));
    EXPECT_THAT(r.err, HasSubstr("\r\033[KFlashing: 300000 of 300000 bytes (100%), "));
    EXPECT_THAT(r.err, EndsWith("\r\033[K"));
    EXPECT_EQ(r.err.find('\n'), std::string::npos);
    EXPECT_THAT(e2e::slurp(f.trace), HasSubstr("image accepted size 300000 chunks 147"));
}

TEST(FlashProgress, NothingWhenStandardErrorIsNotATerminal) {
    Files f;
    auto r = e2e::run_with(kScenario, {"-d", "3", "-F", f.image});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(e2e::normalize_log(r.out), info_line(f.image));
    EXPECT_EQ(r.err, "");
}

// A failed upload removes the line before its log line.
TEST(FlashProgress, ClearedBeforeAFailure) {
    Files f;
    std::ofstream(f.scenario) << R"({"cards": [{"bus": 3, "flash": {"fail_chunk": 3}}]})";
    auto r = e2e::run_command({e2e::sim_bin(), "run", "--scenario", f.scenario, "--trace", f.trace, "--", ON_PTY_TOOL,
                               e2e::ctrl_bin(), "-d", "3", "-F", f.image});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("Cannot write flash chunk of (2048) bytes!"));
    EXPECT_THAT(r.err, StartsWith("\r\033[KFlashing: 2048 of 300000 bytes (0%), "));
    EXPECT_THAT(r.err, EndsWith("\r\033[K"));
}

}  // namespace
