// The tree listing (l) against simulated driver trees. Every scenario's
// root holds the driver's own nodes too, so each test looks at the block of
// lines of its own sub-tree "zz".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e_util.h"
#include "refused_lines.h"
#include "run_helpers.h"
#include "scale_scenario.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

e2e::RunResult list(const std::string& tree_json, const std::string& more = "") {
    return e2e::run_with(R"({"tree": {"zz": )" + tree_json + "}" + (more.empty() ? "" : ", " + more) + "}", {"-l"});
}

TEST(Lstree, DepthFirstWithEntriesAfterSubDirectories) {
    auto r = list(R"({"build_info": "x", "devices": {"vorn2_bus_0": {"state": "1"}}, "empty": {}, "last": "y"})");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("    + zz\n"
                                 "       + devices\n"
                                 "          + vorn2_bus_0\n"
                                 "             - state\n"
                                 "       + empty\n"
                                 "       - build_info\n"
                                 "       - last\n"));
    // The listing requests of the walk, each path formed from its parent's.
    auto req = e2e::requests(r);
    EXPECT_EQ(req.front(), "LIST /kelvo 0");
    EXPECT_THAT(req, ::testing::Contains("LIST /kelvo/zz/devices/vorn2_bus_0 0"));
}

TEST(Lstree, UnlistableDirectoryKeepsItsLineAndTheWalkGoesOn) {
    std::string big = "{";
    for (int i = 0; i < 129; ++i) big += (i ? ", " : "") + std::string("\"e") + std::to_string(i) + "\": \"0\"";
    big += "}";
    auto r = list(R"({"big": )" + big + R"(, "gone": {"x": "1"}, "after": {"x": "1"}})",
                  R"("faults": [{"path": "/kelvo/zz/gone", "fail": "write", "errno": "EIO"}])");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find(" - e0\n"), std::string::npos);
    EXPECT_THAT(
        e2e::normalize_log(r.out),
        HasSubstr(
            "    + zz\n"
            "       + big\n" +
            e2e::log_line("INFO", "vorn_usif_userspace.cc", 0, "Not enough room to return all directory entries!\n") +
            e2e::error_line("lstree.cc", -5001, "Cannot get directory listing!\n") + "       + gone\n" +
            e2e::refused_request() + e2e::error_line("lstree.cc", -5004, "Cannot get directory listing!\n") +
            "       + after\n"
            "          - x\n"));
}

TEST(Lstree, RootThatCannotBeListedPrintsOnlyTheLogLine) {
    auto r = e2e::run_with(R"({"faults": [{"path": "/kelvo", "fail": "write", "errno": "EIO"}]})", {"-l"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(e2e::normalize_log(r.out),
              e2e::refused_request() + e2e::error_line("lstree.cc", -5004, "Cannot get directory listing!\n"));
}

// A chain of directories "a": from level 86 on the indentation stays at
// 255 blanks. Past 255 characters the path is cut, and once it is cut back
// to itself the walk stops descending instead of listing the same directory
// without end.
TEST(Lstree, DeepTreeCapsIndentationAndEnds) {
    std::string chain = "{}";
    for (int i = 0; i < 150; ++i) chain = R"({"a": )" + chain + "}";
    // Deeper than a driver's paths go: the tool's own limit ends the listing.
    auto r = e2e::run_with(R"({"long_paths": true, "tree": )" + chain + "}", {"-l"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (int level = 1; level <= 129; ++level) expected += std::string(level <= 85 ? 3 * level : 255, ' ') + " + a\n";
    const std::size_t at = r.out.find("    + a\n");
    ASSERT_NE(at, std::string::npos);
    // Level 129 has the path of 255 characters, "/a" 127 times and "/".
    EXPECT_EQ(r.out.substr(at, expected.size()), expected);
    EXPECT_THAT(r.out.substr(at + expected.size()), Not(HasSubstr(" + a\n")));
    EXPECT_THAT(r.out, Not(HasSubstr("Cannot get directory listing")));
}

TEST(Lstree, ScaleTreeFinishes) {
    // Few enough VMs for "vminfo_mgr" and "disp_mgr" to be listed too.
    const std::string path = e2e::write_scale_scenario({"--vms", "8"});
    ASSERT_FALSE(path.empty());
    e2e::SimRun run;
    run.scenario_file = path;
    run.args = {"-l"};
    auto r = e2e::run_ctrl(run);
    EXPECT_EQ(r.status, 0) << r.err;
    // Directories of exactly 128 sub-directories and 128 entries are listed whole.
    EXPECT_THAT(r.out, HasSubstr("          + sub_127\n          - entry_000\n"));
    EXPECT_THAT(r.out, HasSubstr(std::string(255, ' ') + " - value_99\n"));
    std::remove(path.c_str());
}

}  // namespace
