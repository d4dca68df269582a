// The UTF-8 check and repair of driver text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvo/utf8_text.h"

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct Case {
    std::string in;
    bool valid;
    std::string repaired;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> kCases = {
        {"", true, ""},
        {"ZOLT6100 rev B", true, "ZOLT6100 rev B"},
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
        {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},  // é
        {"\xE2\x82\xAC", true, "\xE2\x82\xAC"},            // €
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},    // U+1F600
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},    // U+10FFFF
        {"\xFF", false, kFffd},
        {"a\x80z", false, "a" + kFffd + "z"},                        // lone continuation
        {"\xC0\xAF", false, kFffd + kFffd},                          // overlong "/"
        {"\xE0\x80\xAF", false, kFffd + kFffd + kFffd},              // overlong
        {"\xED\xA0\x80", false, kFffd + kFffd + kFffd},              // surrogate
        {"\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
        {"\xE2\x82", false, kFffd + kFffd},                          // cut at the end
        {"\xE2\x82"
         "A",
         false, kFffd + kFffd + "A"},  // cut inside
        {"x\xC3", false, "x" + kFffd},
    };
    return kCases;
}

TEST(Utf8Text, ValidKeptInvalidBytesReplacedOneByOne) {
    for (const auto& c : cases()) {
        EXPECT_EQ(utf8_valid(c.in.data(), c.in.size()), c.valid) << testing::PrintToString(c.in);
        std::string out(3 * c.in.size() + 1, '#');
        std::size_t n = utf8_repair(c.in.data(), c.in.size(), out.data(), out.size());
        EXPECT_EQ(out.substr(0, n), c.repaired) << testing::PrintToString(c.in);
        EXPECT_TRUE(utf8_valid(out.data(), n));
    }
}

// The check skips ASCII in blocks: each sequence is judged alike wherever it
// falls among them, at the start, across a block's end, at the very end.
TEST(Utf8Text, ASequenceIsJudgedAlikeAnywhereInALongAsciiText) {
    for (const auto& c : cases()) {
        for (std::size_t at = 0; at <= 72; ++at) {
            std::string in(at, 'a');
            in += c.in;
            in.append(72 - at, 'z');
            EXPECT_EQ(utf8_valid(in.data(), in.size()), c.valid) << testing::PrintToString(c.in) << " at " << at;
        }
    }
}

TEST(Utf8Text, RepairIntoSmallRoomStopsAtAWholeSequence) {
    const std::string in =
        "ab\xFF"
        "cd";
    char out[4] = {'#', '#', '#', '#'};
    // "ab" fits, U+FFFD does not: the result needs 7 bytes, 2 were written.
    EXPECT_EQ(utf8_repair(in.data(), in.size(), out, sizeof out), 7U);
    EXPECT_EQ(std::string(out, 4), "ab##");
}

}  // namespace
