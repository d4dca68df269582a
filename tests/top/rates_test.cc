/*
 * Checks the arithmetic and the text of the displayed rates. Two counter values and the time
 * between them give an optional rate, two such rates can be added, and the result is formatted in
 * a few characters. A missing rate stays distinct from a rate of zero along the way: it ends as
 * "-", not "0".
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "rates.h"

namespace {

TEST(CounterRate, OverTheMeasuredInterval) {
    struct Case {
        std::uint64_t prev, cur;
        std::int64_t interval_ns;
        std::optional<double> rate;
    };
    // The case near the top needs the subtraction done in integers: as doubles both counters round
    // to 2^64 and the difference of 10 would become 0.
    const Case cases[] = {
        {100, 100, 1'000'000'000, 0.0},
        {0, 1536000, 1'000'000'000, 1536000.0},
        {0, 1536000, 2'000'000'000, 768000.0},  // a late refresh: twice the time, half the rate
        {1000, 1250, 250'000'000, 1000.0},      // a quarter second
        {0, 1, 3'000'000'000, 1.0 / 3.0},
        {UINT64_MAX - 10, UINT64_MAX, 1'000'000'000, 10.0},  // near the top: exact difference
        {5000, 10, 1'000'000'000, std::nullopt},             // the counters were reset
        {0, 10, 0, std::nullopt},                            // no interval yet
        {0, 10, -5, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.prev << " -> " << c.cur << " in " << c.interval_ns);
        const auto r = ktop::counter_rate(c.prev, c.cur, c.interval_ns);
        // Must be an ASSERT: the comparison below dereferences both optionals after testing only
        // one.
        ASSERT_EQ(r.has_value(), c.rate.has_value());
        if (r) {
            EXPECT_DOUBLE_EQ(*r, *c.rate);
        }
    }
}

// A missing rate beside a known one counts as nothing, so 2.0 and none give 2.0.
TEST(AddRates, NoneOnlyWhenBothAreNone) {
    EXPECT_EQ(ktop::add_rates(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(ktop::add_rates(2.0, std::nullopt), 2.0);
    EXPECT_EQ(ktop::add_rates(std::nullopt, 3.0), 3.0);
    EXPECT_EQ(ktop::add_rates(2.0, 3.0), 5.0);
}

TEST(FormatRate, AtMostFourCharacters) {
    struct Case {
        std::optional<double> rate;
        const char* text;
    };
    // Units step by 1000, so 307200 is 307K and not 300K. The unit is chosen after rounding: 999.6
    // would round to 1000 and becomes 1.0K, and 9960 would be 10.0K, five characters, so it loses
    // its decimal. A negative rate is shown like a missing one.
    const Case cases[] = {
        {std::nullopt, "-"},   {0.0, "0"},         {0.4, "0"},         {1.0 / 3.0, "0"},
        {30.0, "30"},          {999.0, "999"},     {999.4, "999"},     {999.6, "1.0K"},
        {1000.0, "1.0K"},      {1536.0, "1.5K"},   {9940.0, "9.9K"},   {9960.0, "10K"},
        {307200.0, "307K"},    {999400.0, "999K"}, {999600.0, "1.0M"}, {1536000.0, "1.5M"},
        {248832000.0, "249M"}, {6.25e9, "6.2G"},   {1.8e19, "18E"},    {-1.0, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ktop::format_rate(c.rate), c.text);
    }
}

// 1.0049 s rounds to 1.00s, and from ten seconds on one decimal is left, so 12.34 s gives 12.3s.
TEST(FormatInterval, SecondsWithTwoDecimalsBelowTen) {
    EXPECT_EQ(ktop::format_interval(1'000'000'000), "1.00s");
    EXPECT_EQ(ktop::format_interval(100'000'000), "0.10s");
    EXPECT_EQ(ktop::format_interval(1'004'900'000), "1.00s");
    EXPECT_EQ(ktop::format_interval(12'340'000'000), "12.3s");
}

}  // namespace
