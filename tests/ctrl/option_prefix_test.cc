// Every abbreviation of every option name, with one dash and with two,
// resolves as option_prefixes.txt says (tests/common/prefix_table.h).
#include <getopt.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend.h"
#include "prefix_table.h"

namespace {

const char* const kTablePath = KELVO_UNIT_DATA_DIR "/option_prefixes.txt";

// "= name" for the option the word selects, "! text" for the parser's refusal.
std::string resolve(const std::string& word) {
    std::string w = word;
    std::string prog = "kelvo-ctrl";
    std::string value = "1";
    char* argv[] = {prog.data(), w.data(), value.data(), nullptr};
    optind = 0;
    opterr = 1;
    int index = -1;
    testing::internal::CaptureStderr();
    int c = getopt_long_only(3, argv, "", frontend_options(), &index);
    std::string err = testing::internal::GetCapturedStderr();
    if (c == '?' || c == ':' || index < 0) {
        if (!err.empty() && err.back() == '\n') err.pop_back();
        return "! " + err;
    }
    return std::string("= ") + frontend_options()[index].name;
}

TEST(OptionPrefixes, EveryPrefixResolvesAsRecorded) {
    std::vector<prefix_table::NameWords> names;
    for (const option* o = frontend_options(); o->name != nullptr; ++o)
        names.push_back({o->name, prefix_table::prefixes(o->name, true)});
    prefix_table::check(kTablePath, names, resolve);
}

// Spot checks that the table itself is meaningful: an exact name wins over
// longer names, a shared prefix is refused with its possibilities.
TEST(OptionPrefixes, ExactNamesWinAndSharedPrefixesAreRefused) {
    EXPECT_EQ(resolve("-c"), "= c");
    EXPECT_EQ(resolve("--ca"), "= cat");
    EXPECT_EQ(resolve("-r"), "= r");
    EXPECT_EQ(resolve("-get-max-r"), "= get-max-resolution");
    EXPECT_EQ(resolve("--get-max"),
              "! kelvo-ctrl: option '--get-max' is ambiguous; possibilities: "
              "'--get-max-resolution' '--get-max-device-util' "
              "'--get-max-activity-threshold'");
}

}  // namespace
