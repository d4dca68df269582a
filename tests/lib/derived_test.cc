// The one rule of each value derived from what the driver returned.
#include "kelvo/derived.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

using reading::LaneVerdict;
using reading::RateState;

// Part 25 is the one row that needs 4 lanes and part 13 the one known part without temperatures,
// so neither rule can be derived from the other. An absent part gives an absent need; it must not
// fall back to the 8 that part 0 gives.
TEST(Derived, LanesRequiredAndTemperaturesByPartNumber) {
    struct Case {
        std::optional<UINT32> part;
        std::optional<UINT32> lanes_required;
        bool temperatures;
    };
    const Case cases[] = {
        {25, 4, true},
        {13, 8, false},
        {7, 8, true},
        {0, 8, true},
        {std::nullopt, std::nullopt, false},  // unknown part: unknown need, no temperatures
    };
    for (const Case& c : cases) {
        // 999 stands for an absent part in the failure text; no row uses it as a part number.
        EXPECT_EQ(reading::lanes_required(c.part), c.lanes_required) << c.part.value_or(999);
        EXPECT_EQ(reading::shows_temperatures(c.part), c.temperatures) << c.part.value_or(999);
    }
}

// A count of 8 gives complete even out of service. Any other known count in the table, 16
// included, is judged by the service flag, so the test is equality with 8 and not a minimum.
TEST(Derived, LaneVerdictOnlyEightIsComplete) {
    struct Case {
        std::optional<UINT32> lanes;
        bool in_service;
        LaneVerdict verdict;
    };
    const Case cases[] = {
        {8, true, LaneVerdict::complete},           {8, false, LaneVerdict::complete},
        {4, true, LaneVerdict::incomplete},         {16, true, LaneVerdict::incomplete},
        {4, false, LaneVerdict::disabled},          {0, false, LaneVerdict::disabled},
        {std::nullopt, true, LaneVerdict::unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reading::lane_verdict(c.lanes, c.in_service), c.verdict) << c.lanes.value_or(999) << c.in_service;
}

// The interval is judged first, then the direction of the counter, and only then is a rate formed:
// (300 - 100) / 2.0 = 100.
TEST(Derived, NoRateAcrossAResetOrWithoutAnInterval) {
    struct Case {
        std::uint64_t prev, cur;
        double interval_s;
        RateState state;
        double per_second;
    };
    const Case cases[] = {
        {100, 300, 2.0, RateState::ok, 100.0},
        {5, 5, 0.5, RateState::ok, 0.0},
        {0, UINT64_MAX, 1.0, RateState::ok, 18446744073709551615.0},
        {100000, 0, 0.5, RateState::counter_reset, 0},  // went backwards: never a wrapped figure
        {UINT64_MAX, 0, 1.0, RateState::counter_reset, 0},
        {1, 2, 0.0, RateState::no_interval, 0},
        {1, 2, -1.0, RateState::no_interval, 0},
        {2, 1, 0.0, RateState::no_interval, 0},  // no interval wins: nothing to compare over
    };
    for (const Case& c : cases) {
        const reading::Rate r = reading::counter_rate(c.prev, c.cur, c.interval_s);
        EXPECT_EQ(r.state, c.state) << c.prev << " " << c.cur;
        // The exact comparison of doubles holds because 100, 0 and 2^64 are representable:
        // UINT64_MAX and the literal in the table both round to 2^64. A refused rate must read 0.
        EXPECT_EQ(r.per_second, c.per_second) << c.prev << " " << c.cur;
    }
    EXPECT_STREQ(reading::rate_reason(RateState::counter_reset), "counter_reset");
}

}  // namespace
