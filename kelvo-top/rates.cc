/*
 * Turns counter readings into optional per-second rates and formats rates and intervals for narrow
 * columns; a missing rate stays distinct from zero.
 */
#include "rates.h"

#include <cstdio>

#include "kelvo/derived.h"

namespace ktop {

std::optional<double> counter_rate(std::uint64_t prev, std::uint64_t cur, std::int64_t interval_ns) {
    const reading::Rate r = reading::counter_rate(prev, cur, static_cast<double>(interval_ns) / 1e9);
    if (!r.ok()) return std::nullopt;
    return r.per_second;
}

std::optional<double> add_rates(std::optional<double> a, std::optional<double> b) {
    if (!a) return b;
    if (!b) return a;
    return *a + *b;
}

std::string format_rate(std::optional<double> rate) {
    if (!rate || *rate < 0) return "-";
    static constexpr const char* kSuffixes = "KMGTPE";
    double v = *rate;
    // -1 means no suffix; 999,600 becomes 999.6, then 1.0 with scale 1: "1.0M".
    int scale = -1;
    // Scale while the number would round to four digits.
    while (v >= 999.5 && scale < 5) {
        v /= 1000.0;
        ++scale;
    }
    char buf[32];
    // From 9.95 on, one decimal would print "10.0", five characters with the suffix, so the
    // decimal goes.
    if (scale < 0)
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else if (v < 9.95)
        std::snprintf(buf, sizeof buf, "%.1f%c", v, kSuffixes[scale]);
    else
        std::snprintf(buf, sizeof buf, "%.0f%c", v, kSuffixes[scale]);
    return buf;
}

std::string format_interval(std::int64_t interval_ns) {
    const double s = static_cast<double>(interval_ns) / 1e9;
    char buf[32];
    // 9.996 would print as "10.00s", so it gets one decimal: "10.0s".
    std::snprintf(buf, sizeof buf, s < 9.995 ? "%.2fs" : "%.1fs", s);
    return buf;
}

}  // namespace ktop
