#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sparkline.h"

namespace {

TEST(Sparkline, HeightsRelativeToTheLargestShown) {
    struct Case {
        std::vector<double> values;
        std::size_t cells;
        const char* ascii;
    };
    const Case cases[] = {
        {{}, 4, "    "},                        // nothing yet: blank
        {{0, 0, 0}, 3, "___"},                  // all zero: the lowest glyph
        {{1, 2, 3, 4, 5, 6, 7}, 7, ".-=+*#@"},  // one level per seventh of the top
        {{0, 7}, 4, "  _@"},                    // right-aligned, blanks before
        {{0.001, 1000}, 2, ".@"},               // any value above zero shows above zero
        {{5, 5, 5}, 3, "@@@"},
        // More values than cells: groups of two, each its largest.
        {{1, 7, 0, 0, 3, 1, 7, 7}, 4, "@_=@"},
        // Groups as even as possible: 5 values into 2 cells, 2 and 3.
        {{7, 0, 0, 0, 7}, 2, "@@"},
        {{7, 0, 0, 0, 0}, 2, "@_"},
        {{1, 2, 3}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ascii);
        EXPECT_EQ(ktop::sparkline(c.values, c.cells, false), c.ascii);
    }
}

TEST(Sparkline, BlockGlyphsInUtf8) { EXPECT_EQ(ktop::sparkline({0, 1, 7}, 4, true), " \u2581\u2582\u2588"); }

TEST(History, KeepsTheLastMinute) {
    ktop::History h;
    constexpr std::int64_t s = 1'000'000'000;
    for (int i = 0; i <= 100; ++i) h.push(i * s, i);
    // 40 .. 100: the window reaches back exactly 60 seconds from the newest.
    const auto v = h.values();
    ASSERT_EQ(v.size(), 61u);
    EXPECT_EQ(v.front(), 40);
    EXPECT_EQ(v.back(), 100);
}

TEST(History, StaysBoundedAtShortIntervals) {
    ktop::History h;
    for (std::int64_t t = 0; t < 600'000'000'000; t += 100'000'000) h.push(t, 1);
    EXPECT_LE(h.size(), 601u);
}

}  // namespace
