// The number readers: counter texts, command-line numbers and driver numbers.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "kelvo/text_num.h"

namespace {

template <typename T>
struct ScanCase {
    const char* text;
    bool found;
    T value;
    size_t consumed;  // characters the read position moved
};

// The element type is a parameter so that the 64-bit and the 32-bit reader are held to the same
// checks of result, value and read position.
template <typename T>
void check_scan(const std::vector<ScanCase<T>>& cases, bool (*scan)(const char*&, T&)) {
    for (const auto& c : cases) {
        const char* pos = c.text;
        // Starts at 99, which no case expects, so a failed scan must be seen to store 0 and not
        // leave the variable alone.
        T v = 99;
        EXPECT_EQ(scan(pos, v), c.found) << '"' << c.text << '"';
        EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        EXPECT_EQ(static_cast<size_t>(pos - c.text), c.consumed) << '"' << c.text << '"';
    }
}

// A minus sign wraps a number that fits, so "-1" gives the largest value; one that is too large
// gives the largest value whatever its sign. Leading zeros do not count towards the size. On
// failure the position stays at the start, even past blanks: "   " consumes 0.
TEST(TextNum, ScanU64) {
    const std::vector<ScanCase<UINT64>> cases = {
        {"123", true, 123, 3},
        {" \t\n42 7", true, 42, 5},
        {"+5", true, 5, 2},
        {"-1", true, UINT64_MAX, 2},
        {"-0", true, 0, 2},
        {"12abc", true, 12, 2},
        {"18446744073709551615", true, UINT64_MAX, 20},
        {"18446744073709551616", true, UINT64_MAX, 20},
        {"9999999999999999999", true, 9999999999999999999u, 19},
        {"99999999999999999999", true, UINT64_MAX, 20},
        {"000000000000000000000000018446744073709551615", true, UINT64_MAX, 45},
        {"-18446744073709551616", true, UINT64_MAX, 21},  // too large: the largest value, sign or not
        {"", false, 0, 0},
        {"   ", false, 0, 0},
        {"abc", false, 0, 0},
        {"-", false, 0, 0},
        {"- 5", false, 0, 0},
        {"+-5", false, 0, 0},
    };
    check_scan(cases, scan_u64);
}

// The limit applies to the 32-bit magnitude before the sign: "-4294967295" fits and wraps to 1,
// while "-4294967296" does not and gives the largest value.
TEST(TextNum, ScanU32) {
    const std::vector<ScanCase<UINT32>> cases = {
        {"4294967295", true, 4294967295u, 10},
        {"4294967296", true, 4294967295u, 10},
        {"99999999999", true, 4294967295u, 11},
        {"0000000000000000000004294967295", true, 4294967295u, 31},
        {"0000000000000000004294967296", true, 4294967295u, 28},
        {"-1", true, 4294967295u, 2},
        {"-4294967295", true, 1, 11},
        {"-4294967296", true, 4294967295u, 11},
        {" 7x", true, 7, 2},
        {"x7", false, 0, 0},
    };
    check_scan(cases, scan_u32);
}

// The fourth call meets "x", fails and leaves the position before the blank, so the fifth and
// sixth fail at the same place. The 4 behind it is never reached, and each missing number reads as
// 0.
TEST(TextNum, ScanStopsForGoodAtTheFirstMissingNumber) {
    const char* text = "1 2\n 3 x 4";
    const char* pos = text;
    std::vector<UINT64> got;
    for (int i = 0; i < 6; ++i) {
        UINT64 v = 99;
        scan_u64(pos, v);
        got.push_back(v);
    }
    EXPECT_EQ(got, (std::vector<UINT64>{1, 2, 3, 0, 0, 0}));
    EXPECT_EQ(std::string(pos), " x 4");
}

// Out-of-range text stops at the nearer limit and does not wrap. A leading 0 does not select
// octal, so "010" is 10, and "0x10" ends at the x with 0.
TEST(TextNum, ParseI32Saturating) {
    const std::vector<std::pair<const char*, INT32>> cases = {
        {"250", 250},
        {"  250", 250},
        {"+7", 7},
        {"-1", -1},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"0x10", 0},  // decimal only
        {"010", 10},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999", INT32_MAX},
        {"-99999999999999999999999", INT32_MIN},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_i32_saturating(text), expected) << '"' << text << '"';
}

// Here the prefix does select the base: "017" is 1 * 8 + 7 = 15, and "08" is 0 because 8 is no
// octal digit. "0x" without a digit also gives 0.
TEST(TextNum, ParseU32Base0) {
    const std::vector<std::pair<const char*, UINT32>> cases = {
        {"0x1F", 31},
        {"017", 15},
        {"08", 0},
        {"0x", 0},
        {" 10", 10},
        {"abc", 0},
        {"", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"0xFFFFFFFFF", 4294967295u},
        {"-1", 4294967295u},
        {"-0", 0},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_u32_base0(text), expected) << '"' << text << '"';
}

}  // namespace
