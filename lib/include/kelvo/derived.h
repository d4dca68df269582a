// The values derived from what the driver returned, one rule each, used by
// every view: the text reports, the JSON documents, the snapshot (and so the
// exporter and the live view). A view shows an unknown value its own way
// (null with a reason, no sample, "?"), but never decides it differently.
#pragma once

#include <cstdint>
#include <optional>

#include "vorn_types.h"

namespace reading {

constexpr UINT32 PART_NO_TEMPERATURE = 13;  // a part without temperature sensors
constexpr UINT32 PART_GEN2_X4 = 25;         // a part that needs 4 lanes
constexpr UINT32 FULL_LANES = 8;            // a link is complete at 8 lanes, whatever the part

// PCIe lanes the part needs: 4 for part number 25, 8 for any other; unknown
// while the part number is.
constexpr std::optional<UINT32> lanes_required(std::optional<UINT32> part_number) {
    if (!part_number) return std::nullopt;
    return *part_number == PART_GEN2_X4 ? 4 : FULL_LANES;
}

// Whether the card's temperatures are shown: a known part with sensors.
constexpr bool shows_temperatures(std::optional<UINT32> part_number) {
    return part_number && *part_number != PART_NO_TEMPERATURE;
}

// The verdict on a card's link. Only 8 lanes make it complete (the device
// summary warns about any other count); a card not in service with such a
// link has been disabled for it. Unknown while the lane count is.
enum class LaneVerdict : std::uint8_t { unknown, complete, incomplete, disabled };

constexpr LaneVerdict lane_verdict(std::optional<UINT32> lanes, bool in_service) {
    if (!lanes) return LaneVerdict::unknown;
    if (*lanes == FULL_LANES) return LaneVerdict::complete;
    return in_service ? LaneVerdict::incomplete : LaneVerdict::disabled;
}

// Whether the verdict is one the device summary warns about: an incomplete
// link, or a card disabled for it.
constexpr bool lane_warning(LaneVerdict v) { return v == LaneVerdict::incomplete || v == LaneVerdict::disabled; }

// A rate between two samples of a counter. A counter that went backwards
// was reset: the amount of that interval is unknown, so there is no rate (as
// Prometheus' rate() treats a reset). The text reports keep their own
// wrapped figure (stats_rate.h); every other view takes this one.
enum class RateState : std::uint8_t {
    ok,
    no_interval,    // no previous sample, or no time between the two
    counter_reset,  // the counter went backwards
};

struct Rate {
    RateState state = RateState::no_interval;
    double per_second = 0;  // when ok
    [[nodiscard]] bool ok() const { return state == RateState::ok; }
};

constexpr Rate counter_rate(std::uint64_t prev, std::uint64_t cur, double interval_seconds) {
    if (!(interval_seconds > 0)) return {RateState::no_interval, 0};
    if (cur < prev) return {RateState::counter_reset, 0};
    return {RateState::ok, static_cast<double>(cur - prev) / interval_seconds};
}

// The reason a view gives for no rate ("<key>_reason" in JSON).
constexpr const char* rate_reason(RateState s) {
    switch (s) {
        case RateState::ok: break;
        case RateState::no_interval: return "no_interval";
        case RateState::counter_reset: return "counter_reset";
    }
    return "";
}

}  // namespace reading
