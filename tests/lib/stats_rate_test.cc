/*
 * Checks how two counter samples and a period in milliseconds become a float rate per second, and
 * how a float pixel rate becomes a 32-bit integer. Rates are compared as printed text, and the
 * last pixel case feeds a wrapped stats_rate result into pixel_rate_u32.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kelvo/stats_rate.h"

namespace {

// Widening a float to double is exact, so the text shows the rounding already done in single
// precision.
std::string shown(float rate) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.02f", static_cast<double>(rate));
    return buf;
}

struct RateCase {
    const char* what;
    UINT64 cur;
    UINT64 prev;
    UINT32 period;
    const char* expected;
};

TEST(StatsRate, DifferenceWrappedScaledAndRoundedToSinglePrecision) {
    // In the last row 5 - 10 wraps to 2^64 - 5; doubled for 500 ms it rounds to 2^65.
    const RateCase cases[] = {
        {"first sample against zero", 500, 0, 1000, "500.00"},
        {"half-second period doubles", 1300, 1000, 500, "600.00"},
        {"four-second period quarters", 1300, 1000, 4000, "75.00"},
        {"no change", 77, 77, 1000, "0.00"},
        {"fraction kept to two decimals", 1, 0, 3, "333.33"},
        // 2^24 + 1 has no single-precision value: it becomes 2^24.
        {"difference beyond 2^24 loses precision", (1ull << 24) + 1, 0, 1000, "16777216.00"},
        // The product 5592405333.33 is rounded to the nearest float.
        {"product rounded to single precision", 1ull << 24, 0, 3, "5592405504.00"},
        // A counter that went backwards wraps: never a negative rate.
        {"counter reset wraps modulo 2^64", 0, 1, 1000, "18446744073709551616.00"},
        {"wrapped difference scaled too", 5, 10, 500, "36893488147419103232.00"},
    };
    for (const RateCase& c : cases) {
        EXPECT_EQ(shown(stats_rate(c.cur, c.prev, c.period)), c.expected) << c.what;
    }
}

TEST(StatsRate, PixelRateTruncatesAndSaturates) {
    EXPECT_EQ(pixel_rate_u32(99.9f), 99u);
    EXPECT_EQ(pixel_rate_u32(0.0f), 0u);
    EXPECT_EQ(pixel_rate_u32(4294967040.0f), 4294967040u);  // largest float below 2^32
    // Converting a float of 2^32 or more to UINT32 is undefined in C++, hence the limit.
    EXPECT_EQ(pixel_rate_u32(4294967296.0f), UINT32_MAX);
    EXPECT_EQ(pixel_rate_u32(stats_rate(0, 1, 1000)), UINT32_MAX);  // after a counter reset
}

}  // namespace
