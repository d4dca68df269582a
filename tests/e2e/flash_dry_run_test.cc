// F with --dry-run: the checks of the upload and a line saying what would be
// written, nothing written to the card; --dry-run with any other command is
// refused before the driver is opened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "refused_lines.h"
#include "run_helpers.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The state of card 3 is the one quoted in the expected dry-run message. Card 0 exists as well, so
// the refusal of "-d 0" below is not due to a missing card.
const char* const kScenario = R"({"cards": [{"bus": 0}, {"bus": 3, "state": "OUT_OF_SERVICE"}]})";

// A temporary file of the given size, removed with the object, so it must outlive the run that
// reads it. The unnamed stream closes at the end of its statement, which puts the bytes in the
// file before any run starts.
struct Image {
    std::string path = e2e::temp_path(".bin");
    explicit Image(std::size_t size) { std::ofstream(path, std::ios::binary) << std::string(size, 'x'); }
    ~Image() { std::remove(path.c_str()); }
};

TEST(FlashDryRun, SaysWhatWouldBeWrittenAndWritesNothing) {
    // Pieces are rounded up: 5000 is 2048 + 2048 + 904, so 3; 4096 is exactly 2 with no empty
    // piece after it; a single byte still takes 1.
    const std::pair<std::size_t, const char*> cases[] = {{5000, "3"}, {4096, "2"}, {1, "1"}};
    for (const auto& [size, pieces] : cases) {
        SCOPED_TRACE(size);
        Image img(size);
        auto r = e2e::run_with(kScenario, {"-d", "3", "-F", img.path, "--dry-run"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Dry run: would write flash file (" + img.path + "), (" + std::to_string(size) +
                             ") bytes in (" + pieces +
                             ") pieces of (2048) bytes, to card (3) in state (OUT_OF_SERVICE). Nothing was written.\n");
        EXPECT_EQ(r.err, "");
        // The match is exact and ordered, so any further request, such as a write to the card,
        // fails the test.
        EXPECT_THAT(e2e::requests(r), ElementsAre("LIST /kelvo/devices 0", "READ /kelvo/vorn2_003/state 0"));
    }
}

TEST(FlashDryRun, AFailedCheckEndsWithStatus1) {
    Image img(5000);
    Image empty(0);
    // Each case carries its own scenario because the last one needs a card whose state cannot be
    // read. The request list shows how far a run got: the first four end before the state is read,
    // the last one at that read.
    struct Case {
        const char* what;
        std::string scenario;
        std::vector<std::string> args;
        std::string out;
        std::vector<std::string> requests;
    } cases[] = {
        {"no image",
         kScenario,
         {"-d", "3", "-F", "/nonexistent/fw.bin", "--dry-run"},
         e2e::error_line("flash.cc", 0, "Firmware image file (/nonexistent/fw.bin) does not exist!\n"),
         {"LIST /kelvo/devices 0"}},
        {"empty image",
         kScenario,
         {"-d", "3", "-F", empty.path, "--dry-run"},
         e2e::error_line("flash.cc", 0, "Firmare image file (" + empty.path + ") has an invalid size! (0)\n"),
         {"LIST /kelvo/devices 0"}},
        {"a directory",
         kScenario,
         {"-d", "3", "-F", "/tmp", "--dry-run"},
         e2e::error_line("flash_dry_run.cc", -5004, "Cannot read firmware image file (/tmp): Is a directory!\n"),
         {"LIST /kelvo/devices 0"}},
        {"card 0",
         kScenario,
         {"-d", "0", "-F", img.path, "--dry-run"},
         e2e::error_line("flash.cc", 0, "Invalid device specified!  Cannot write flash image!\n"),
         {"LIST /kelvo/devices 0"}},
        {"state unreadable",
         R"({"cards": [{"bus": 3}], "tree": {"vorn2_003/state": null}})",
         {"-d", "3", "-F", img.path, "--dry-run"},
         e2e::refused_request() + e2e::error_line("flash_dry_run.cc", -5004, "Cannot read device (3) 'state'!\n"),
         {"LIST /kelvo/devices 0", "READ /kelvo/vorn2_003/state 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = e2e::run_with(c.scenario, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(e2e::normalize_log(r.out), c.out);
        // Compares whole vectors, so the number and the order of the requests count too.
        EXPECT_EQ(e2e::requests(r), c.requests);
    }
}

// Only F has a dry run: with any other command the run is refused before the
// driver is opened, so it can never pass for a safe mode of a command that
// writes.
TEST(FlashDryRun, RefusedWithEveryOtherCommand) {
    // A usable image, so that the refusal in the cases with -F cannot come from a failed image
    // check.
    Image img(5000);
    // Covers the option alone, before and after the other command, shortened to "--dry", and next
    // to -F when another command is given too.
    const std::vector<std::vector<std::string>> cases = {
        {"--dry-run"},
        {"-d", "3", "-r", "--dry-run"},
        {"--dry-run", "-w", "disp_mgr/enable", "1"},
        {"-D", "1", "--dry"},
        {"--set-max-device-util", "5", "--dry-run"},
        {"-d", "3", "-I", "-F", img.path, "--dry-run"},  // I comes before F
        {"-d", "3", "-F", img.path, "--show-devices", "--dry-run"},
        {"-d", "3", "-E", "-F", img.path, "--dry-run"},
    };
    for (const auto& args : cases) {
        // Names the failing command line in the test output, since the cases have no titles.
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        auto r = e2e::run_with(kScenario, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "--dry-run applies to -F (flash) only!\n");
        // A run without any request passes as well; a request other than the device listing fails.
        for (const auto& req : e2e::requests(r)) EXPECT_EQ(req, "LIST /kelvo/devices 0");  // only the -d check
    }
}

}  // namespace
