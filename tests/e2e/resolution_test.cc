// Maximum resolution (get-max-resolution, set-max-resolution) and portrait
// mode (enable-portrait-mode, disable-portrait-mode) against the simulated
// driver's settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"
#include "refused_lines.h"
#include "run_helpers.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using e2e::error_line;

// Ends every successful report checked below. The range 1 to 4 is fixed text: ListTextForms
// expects it even where the report offers a single selectable line.
const std::string kInstructions =
    "\nTo select a new resolution, please type the following at the prompt:\n"
    "\n\tkelvo-ctrl --set-max-resolution <selection>\n"
    "\nWhere <selection> is a number between 1 to 4.\n\n";

// A driver whose "max_resolution" holds the text given.
std::string with_list(const std::string& text, const std::string& more = "") {
    // Only line ends are escaped for the JSON string, so the text must hold no quotes, backslashes
    // or other control characters.
    std::string escaped;
    for (char c : text) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    // The value's closing quote is added before `more`, so `more` lands inside the "tree" object
    // and has to start with a comma. The final braces close "tree" and then the whole scenario.
    return R"({"driver": {"max_displays": 4, "portrait_mode": 0}, "tree": {"max_resolution": ")" + escaped + "\"" +
           more + "}}";
}

// With "resolution" at 1, the setting in force is the first pair, 800 X 600, which is also listed
// as a selectable line.
TEST(Resolution, GetShowsTheSelectableLinesAndTheOneInForce) {
    auto r = e2e::run_with(
        R"({"driver": {"resolutions": [[800, 600], [640, 480], [720, 576], [320, 240]], "resolution": 1,
                       "portrait_mode": 0, "max_displays": 4}})",
        {"--get-max-resolution"});
    EXPECT_EQ(r.status, 0);
    const std::string expected =
        "\nZOLT6100 supported maximum resolutions:\n"
        "\t1) 800 X 600\n"
        "\t2) 640 X 480\n"
        "\t3) 720 X 576\n"
        "\t4) 320 X 240\n"
        "\nYour current maximum resolution setting: 800 X 600\n"
        "Display Portrait Mode is (DISABLED)\n"
        "Number of displays supported: 4\n" +
        kInstructions;
    // The output is compared byte for byte without normalize_log, since no log lines are expected.
    // The hex diff is built only when the comparison fails.
    EXPECT_EQ(r.out, expected) << e2e::hex_diff(expected, r.out);
}

// The last line accepted from the text is the setting in force and the ones before it are
// selectable, so n lines give n-1 choices. At most five lines count: with six, "9 10" becomes the
// setting in force and "11 12" is dropped with a log message. Exactly five must not trigger that
// message, even with a line end after the last one.
TEST(Resolution, ListTextForms) {
    struct Case {
        const char* what;
        std::string text;
        std::string log;    // before the report
        std::string lines;  // selection lines and the setting in force
    } cases[] = {
        {"two lines", "800 600\n640 480\n", "",
         "\t1) 800 X 600\n\nYour current maximum resolution setting: 640 X 480\n"},
        {"no final line end", "800 600\n640 480", "",
         "\t1) 800 X 600\n\nYour current maximum resolution setting: 640 X 480\n"},
        {"a third number is ignored", "800 600 32\n640 480\n", "",
         "\t1) 800 X 600\n\nYour current maximum resolution setting: 640 X 480\n"},
        {"six lines: the first five", "1 2\n3 4\n5 6\n7 8\n9 10\n11 12\n",
         error_line("resolution.cc", 0, "Truncating number of resolutions to 5!\n"),
         "\t1) 1 X 2\n\t2) 3 X 4\n\t3) 5 X 6\n\t4) 7 X 8\n\nYour current maximum resolution setting: 9 X 10\n"},
        {"five lines and a final line end are not truncated", "1 2\n3 4\n5 6\n7 8\n9 10\n", "",
         "\t1) 1 X 2\n\t2) 3 X 4\n\t3) 5 X 6\n\t4) 7 X 8\n\nYour current maximum resolution setting: 9 X 10\n"},
        {"a line without numbers ends the list", "800 600\n640 480\nnone\n1 2\n", "",
         "\t1) 800 X 600\n\nYour current maximum resolution setting: 640 X 480\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = e2e::run_with(with_list(c.text), {"--get-max-resolution"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(e2e::normalize_log(r.out), c.log + "\nZOLT6100 supported maximum resolutions:\n" + c.lines +
                                                 "Display Portrait Mode is (DISABLED)\n"
                                                 "Number of displays supported: 4\n" +
                                                 kInstructions);
    }
}

// At least two lines are needed, one to select and one in force. The report is printed piece by
// piece, so a failure in a later read leaves the earlier pieces in the output, followed by the log
// lines, and the exit status is 1.
TEST(Resolution, GetFailures) {
    // The part already printed when the portrait mode or the number of displays can't be read.
    const std::string list =
        "\nZOLT6100 supported maximum resolutions:\n\t1) 800 X 600\n"
        "\nYour current maximum resolution setting: 640 X 480\n";
    struct Case {
        const char* what;
        std::string scenario;
        std::string out;
    } cases[] = {
        {"one line", with_list("800 600\n"), error_line("resolution.cc", 0, "Invalid number of entries (1) found!\n")},
        {"no line with two numbers", with_list("none\n"),
         error_line("resolution.cc", 0, "Invalid number of entries (0) found!\n")},
        {"empty list", with_list(""), error_line("resolution.cc", 0, "Cannot read max. resolution (0 bytes read)!\n")},
        {"list missing", R"({"driver": {}, "tree": {"max_resolution": null}})",
         e2e::refused_request() +
             error_line("resolution.cc", -5004, "Cannot read max. resolution (64000 bytes read)!\n")},
        {"portrait mode missing", with_list("800 600\n640 480\n", R"(, "portrait_mode": null)"),
         list + e2e::refused_request() + error_line("resolution.cc", -5004, "Cannot read Portrait Mode\n")},
        {"number of displays missing", with_list("800 600\n640 480\n", R"(, "disp_mgr": {"max_disps": null})"),
         list + "Display Portrait Mode is (DISABLED)\n" + e2e::refused_request() +
             error_line("resolution.cc", -5004, "Cannot read number of displays supported\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = e2e::run_with(c.scenario, {"--get-max-resolution"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(e2e::normalize_log(r.out), c.out);
    }
}

TEST(Resolution, SetWritesTheSelection) {
    // Both commands run under one simulator, so the second reads the list as the first one left
    // it.
    auto r = e2e::run_sequence(R"({"driver": {"resolutions": [[800, 600], [640, 480], [720, 576], [320, 240]]}})",
                               {{"--set-max-resolution", "4"}, {"-c", "/max_resolution"}});
    // The text read back holds the four selectable pairs and then the one in force, so 320 240
    // appears twice after selecting 4.
    EXPECT_EQ(r.out,
              "\nYou have selected resolution set #4. These changes will be in effect shortly.\n[exit 0]\n"
              "800 600\n640 480\n720 576\n320 240\n320 240\n\n[exit 0]\n");
    EXPECT_THAT(e2e::writes(r), ElementsAre(R"(WRITE /kelvo/max_resolution 1 "4")"));
}

TEST(Resolution, SetOutOfRangeWritesNothing) {
    // 0 and 5 lie just outside the range, "00" is zero in another spelling, and 2147483647 is the
    // largest 32-bit signed value.
    for (const char* value : {"0", "5", "00", "2147483647"}) {
        SCOPED_TRACE(value);
        auto r = e2e::run_with(R"({"driver": {}})", {"--set-max-resolution", value});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "\nInvalid selection, the selection must be in the range of 1 to 4\n");
        // The range check comes before any write, so the driver never sees a bad selection.
        EXPECT_THAT(e2e::writes(r), IsEmpty());
    }
}

// The command's own check accepts 1 to 4 whatever the driver lists, so 4 gets as far as the driver
// here. The selection message is printed before the write and therefore appears even though the
// write fails.
TEST(Resolution, SetRefusedByTheDriver) {
    // The driver lists three selectable lines and refuses selection 4.
    auto r = e2e::run_with(R"({"driver": {"resolutions": [[800, 600], [640, 480], [720, 576]]}})",
                           {"--set-max-resolution", "4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(e2e::normalize_log(r.out),
              "\nYou have selected resolution set #4. These changes will be in effect shortly.\n" +
                  e2e::refused_request(1) + error_line("resolution.cc", -5004, "Unable to set max. resolution!\n"));
}

TEST(PortraitMode, EnableAndDisable) {
    struct Case {
        const char* option;
        std::string write;
        std::string line;
    } cases[] = {
        {"--enable-portrait-mode", R"(WRITE /kelvo/portrait_mode 1 "1")", "\nEnabling portrait mode ...\n"},
        {"--disable-portrait-mode", R"(WRITE /kelvo/portrait_mode 1 "0")", "\nDisabling portrait mode ...\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // The mode starts at 1, so enabling rewrites the same value and disabling changes it. The
        // write is expected in both cases.
        auto r = e2e::run_sequence(R"({"driver": {"portrait_mode": 1}})", {{c.option}, {"-c", "/portrait_mode"}});
        // The written value is the character before the closing quote: a write ending in "0" gives
        // 0, which the read back must print.
        std::string held = c.write.substr(c.write.size() - 2, 1);
        EXPECT_EQ(r.out, c.line + "[exit 0]\n" + held + "\n[exit 0]\n");
        EXPECT_THAT(e2e::writes(r), ElementsAre(c.write));

        // A null entry in "tree" makes the driver refuse the property. The exit status becomes 1,
        // yet the enabling or disabling line is still expected, after the log lines.
        auto refused = e2e::run_with(R"({"driver": {}, "tree": {"portrait_mode": null}})", {c.option});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(
            e2e::normalize_log(refused.out),
            e2e::refused_request(1) + error_line("resolution.cc", -5004, "Unable to set portrait mode!\n") + c.line);
    }
}

}  // namespace
