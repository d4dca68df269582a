// Rates of the driver's counters over the interval actually measured between
// two readings, and their compact text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ktop {

// Per-second rate of a counter read `interval_ns` apart. None when there is
// no interval or the counter went back (the card's counters were reset):
// that interval's amount is unknown.
std::optional<double> counter_rate(std::uint64_t prev, std::uint64_t cur, std::int64_t interval_ns);

// The sum of two rates; none only when both are none.
std::optional<double> add_rates(std::optional<double> a, std::optional<double> b);

// "0", "999", "1.0K", "1.5M", "250M", "18E": at most four characters for
// any rate; "-" for none.
std::string format_rate(std::optional<double> rate);

// The measured interval: "1.00s", "0.10s", "12.3s".
std::string format_interval(std::int64_t interval_ns);

}  // namespace ktop
