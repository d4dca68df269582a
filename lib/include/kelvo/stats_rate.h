// Per-second rates of the live statistics reports.
#pragma once

#include <cstdint>

#include "vorn_types.h"

// Rate of a counter between two samples taken `period` milliseconds apart.
// The difference wraps modulo 2^64, so a counter that went backwards gives a
// huge rate, never a negative one. It is taken in single precision, scaled by
// 1000 / period in double precision and the rate rounded to single precision.
inline float stats_rate(UINT64 cur, UINT64 prev, UINT32 period) {
    const double factor = 1000.0 / period;
    const float diff = static_cast<float>(cur - prev);
    return static_cast<float>(diff * factor);
}

// A pixel rate shown as a 32-bit number, truncated toward zero. A rate of
// 2^32 per second or more (a counter that went backwards) shows as the
// largest 32-bit value rather than as some wrapped low number.
inline UINT32 pixel_rate_u32(float rate) {
    if (!(rate > 0.0f)) return 0;
    if (rate >= 4294967296.0f) return UINT32_MAX;
    return static_cast<UINT32>(rate);
}
