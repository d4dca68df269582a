// --version and --full-help: no driver needed, they win over every command on
// the line, and the full help names every option of the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "kelvo/option_table.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

e2e::RunResult run_absent(std::vector<std::string> args) {
    e2e::SimRun r;
    r.absent = true;
    r.args = std::move(args);
    return e2e::run_ctrl(r);
}

TEST(OptionHelp, VersionNeedsNoDriverAndWinsOverEveryCommand) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"-I", "--version"}, {"--version", "-E", "-F", "x"}, {"--vers", "--full-help"}}) {
        SCOPED_TRACE(args[0]);
        auto r = run_absent(args);
        EXPECT_EQ(r.status, 0);
        // The project's version, its dots taken literally.
        const std::string version = std::regex_replace(KELVO_PROJECT_VERSION, std::regex("\\."), "\\.");
        EXPECT_TRUE(
            std::regex_match(r.out, std::regex("kelvo-ctrl " + version + " \\(revision [0-9a-f]{7,}(-dirty)?\\)\n")))
            << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(e2e::requests(r), IsEmpty());
    }
}

TEST(OptionHelp, FullHelpNeedsNoDriverAndNamesEveryOption) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--full-help"}, {"-V", "-h", "--full"}}) {
        auto r = run_absent(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const OptionRow& s : kOptionRows) {
            std::string name = (std::string(s.name).size() == 1 ? "-" : "--") + std::string(s.name);
            EXPECT_TRUE(std::regex_search(r.out, std::regex("(^|[ ,])" + name + "([ ,\\[]|\n)"))) << name;
            if (s.primary) {
                EXPECT_THAT(r.out, HasSubstr(s.help)) << name;
            }
        }
        EXPECT_THAT(r.out, HasSubstr("\nExamples:\n"));
    }
}

// A full help line: the label column, then the description.
TEST(OptionHelp, LabelsCarryEveryNameAndTheArgument) {
    auto r = run_absent({"--full-help"});
    EXPECT_THAT(r.out, HasSubstr("\n  -v, --vm-name VM              Select the VM"));
    EXPECT_THAT(r.out, HasSubstr("\n  -C[=CATEGORY]                 Print the firmware log"));
    EXPECT_THAT(r.out, HasSubstr("\n  -D, --enable-disable-disp-mgr STATE\n                                Switch"));
}

// A refused option still ends the run before either is handled.
TEST(OptionHelp, RefusalsComeFirst) {
    auto r = run_absent({"--version", "-zz"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("unrecognized option '-zz'"));
}

}  // namespace
