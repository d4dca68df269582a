// Runs started with standard descriptors closed, and output that cannot be
// written: the device never takes descriptor 0, 1 or 2, and a report or a
// sample loop whose output is lost ends with status 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "run_helpers.h"

using ::testing::IsEmpty;

namespace {

const char* const kScenario = R"({"cards": [{"bus": 0, "serial": "Z61-0001", "ifun": [{}, {}, {}, {}]}]})";
const std::vector<std::string> kInfo = {"-I"};
const std::vector<std::string> kFollow = {"-d", "0", "-i", "-t", "100", "-f"};
const std::vector<std::string> kInfoJson = {"-I", "--json"};
const std::vector<std::string> kFollowJson = {"-d", "0", "-i", "-t", "100", "-f", "--json"};
const std::vector<std::string> kVersion = {"--version"};
const std::string kSample = "READ /kelvo/vorn2_000/ifun_00/ifdma_00/raw_stats 0";

e2e::RunResult run_under(const std::string& shell, const std::vector<std::string>& args, const char* stop_after = "") {
    e2e::SimRun run;
    run.scenario_json = kScenario;
    run.shell = shell;
    run.args = args;
    if (stop_after[0] != '\0') run.extra_sim_args = {"--stop-after", stop_after};
    return e2e::run_ctrl(run);
}

// What the device received that was not a read: writes, and bytes that
// are no request at all (violations of the protocol).
std::vector<std::string> unasked(const e2e::RunResult& r) {
    std::vector<std::string> v;
    for (const auto& l : r.trace)
        if (l.rfind("WRITE ", 0) == 0 || l.rfind("VIOLATION ", 0) == 0) v.push_back(l);
    return v;
}

long count_of(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

// Output that cannot be written: the command's status follows "[exit N]".
TEST(StdStreams, OutputThatCannotBeWrittenFailsTheRun) {
    // A pipe whose reader has gone before the command starts.
    const std::string mark = e2e::temp_path("reader-gone");
    const std::string closed_pipe = "(while [ ! -e " + mark + " ]; do sleep 0.01; done; \"$0\" \"$@\"; " +
                                    "echo \"[exit $?]\" >&2) | (exec 0<&-; : >" + mark + ")";
    struct Case {
        const char* name;
        std::string shell;
        std::string err;
    };
    const Case cases[] = {
        {"stdout closed", "exec 1>&-; \"$0\" \"$@\"; echo \"[exit $?]\" >&2",
         "Cannot write the output! (Bad file descriptor)\n[exit 1]\n"},
        {"full disk", "\"$0\" \"$@\" >/dev/full; echo \"[exit $?]\" >&2",
         "Cannot write the output! (No space left on device)\n[exit 1]\n"},
        {"closed pipe, SIGPIPE ignored", "trap '' PIPE; " + closed_pipe,
         "Cannot write the output! (Broken pipe)\n[exit 1]\n"},
        // As any command in a pipeline ends when its reader has gone.
        {"closed pipe", closed_pipe, "[exit 141]\n"},
    };
    for (const auto& c : cases) {
        for (const auto* args : {&kInfo, &kFollow, &kInfoJson, &kFollowJson, &kVersion}) {
            SCOPED_TRACE(std::string(c.name) + ", " + args->front() + " " + args->back());
            std::remove(mark.c_str());
            e2e::RunResult r = run_under(c.shell, *args);
            EXPECT_EQ(r.err, c.err);
            EXPECT_THAT(unasked(r), IsEmpty());
            // The loop ends with the first sample it cannot write.
            if (args == &kFollow || args == &kFollowJson) {
                EXPECT_EQ(count_of(e2e::requests(r), kSample), 1);
            }
        }
    }
    std::remove(mark.c_str());
}

// With standard input or error closed the commands run as with all three
// open, and the device receives nothing the command did not ask for.
TEST(StdStreams, ClosedInputOrErrorChangesNothing) {
    const e2e::RunResult plain = run_under("", kInfo);
    ASSERT_EQ(plain.status, 0);
    for (const char* closing : {"exec 0<&-; ", "exec 2>&-; ", "exec 0<&- 2>&-; "}) {
        SCOPED_TRACE(closing);
        const std::string shell = std::string(closing) + "exec \"$0\" \"$@\"";
        e2e::RunResult info = run_under(shell, kInfo);
        EXPECT_EQ(info.status, 0);
        EXPECT_EQ(e2e::normalize_log(info.out), e2e::normalize_log(plain.out));
        EXPECT_EQ(e2e::requests(info), e2e::requests(plain));
        EXPECT_THAT(unasked(info), IsEmpty());

        e2e::RunResult follow = run_under(shell, kFollow, "1");
        EXPECT_EQ(follow.status, 130);  // ended by the interrupt
        EXPECT_GE(count_of(e2e::requests(follow), kSample), 2) << follow.out;
        EXPECT_THAT(follow.out, ::testing::HasSubstr(" IFUN_DMA[0]\n"));
        EXPECT_THAT(unasked(follow), IsEmpty());
    }
}

}  // namespace
