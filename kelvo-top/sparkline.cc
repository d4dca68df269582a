/*
 * Keeps a time-bounded queue of samples and draws a list of values as a fixed-width text graph.
 * History::push() appends and trims, and values() copies the queue out in push order. sparkline()
 * reduces its input to at most one value per cell, scales by the largest and pads on the left.
 */
#include "sparkline.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ktop {

// Trimming stops at the first sample young enough, so times must not go backwards; a sample
// exactly window_ns old stays.
void History::push(std::int64_t t_ns, double value, std::int64_t window_ns) {
    samples_.push_back({t_ns, value});
    while (!samples_.empty() && samples_.front().t_ns < t_ns - window_ns) samples_.pop_front();
}

std::vector<double> History::values() const {
    std::vector<double> out;
    out.reserve(samples_.size());
    for (const Sample& s : samples_) out.push_back(s.value);
    return out;
}

std::string sparkline(const std::vector<double>& values, std::size_t cells, bool utf8) {
    static constexpr std::array<const char*, 8> kBlocks = {"\u2581", "\u2582", "\u2583", "\u2584",
                                                           "\u2585", "\u2586", "\u2587", "\u2588"};
    static constexpr std::array<char, 8> kAscii = {'_', '.', '-', '=', '+', '*', '#', '@'};
    if (cells == 0) return {};

    // One value per cell: the values themselves, or each group's largest.
    std::vector<double> shown;
    const std::size_t n = values.size();
    if (n <= cells) {
        shown = values;
    } else {
        shown.reserve(cells);
        for (std::size_t c = 0; c < cells; ++c) {
            // With n > cells no group is empty, so max_element has a value to return: 5 values in
            // 2 cells split into 0-1 and 2-4.
            const std::size_t begin = c * n / cells;
            const std::size_t end = (c + 1) * n / cells;
            shown.push_back(*std::max_element(values.begin() + static_cast<std::ptrdiff_t>(begin),
                                              values.begin() + static_cast<std::ptrdiff_t>(end)));
        }
    }
    double top = 0;
    for (double v : shown) top = std::max(top, v);

    std::string out(cells - shown.size(), ' ');
    for (double v : shown) {
        std::size_t level = 0;
        // With top 10, a value of 5 gives ceil(3.5) = level 4. The 1e-9 absorbs rounding noise
        // just above a whole level, and the clamp lifts tiny values to 1.
        if (v > 0 && top > 0)
            level = std::clamp<std::size_t>(static_cast<std::size_t>(std::ceil(v / top * 7 - 1e-9)), 1, 7);
        if (utf8)
            out += kBlocks[level];
        else
            out += kAscii[level];
    }
    return out;
}

}  // namespace ktop
