// The last minute of one rate, and its sparkline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace ktop {

constexpr std::int64_t kHistoryWindowNs = 60'000'000'000;

// Samples of one rate taken at refreshes, the oldest dropped once they are
// older than the window before the newest.
class History {
public:
    void push(std::int64_t t_ns, double value, std::int64_t window_ns = kHistoryWindowNs);
    std::vector<double> values() const;
    std::size_t size() const { return samples_.size(); }

private:
    struct Sample {
        std::int64_t t_ns;
        double value;
    };
    std::deque<Sample> samples_;
};

// Exactly `cells` glyphs (one column each) for the values, oldest first.
// With no more values than cells each value has its cell, right-aligned
// (blank cells before them); with more, consecutive values are grouped into
// the cells as evenly as possible and each cell shows its group's largest.
// Heights are relative to the largest value shown: zero is the lowest glyph,
// any value above zero at least the second. UTF-8 block glyphs, or ASCII.
std::string sparkline(const std::vector<double>& values, std::size_t cells, bool utf8);

}  // namespace ktop
