/*
 * Draws one status line that overwrites itself while a transfer of known size runs. Reports of
 * sent bytes add to a running count and may redraw the line; clearing erases it so that other
 * output can take its place. Construction starts the clock and decides once whether the output is
 * a terminal; if it is not, nothing is counted or drawn.
 */
#include "flash_progress.h"

#include <time.h>
#include <unistd.h>

namespace {

constexpr INT64 kNsPerSec = 1000000000;
constexpr INT64 kRedrawNs = kNsPerSec / 10;  // at most ten redraws a second

INT64 now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<INT64>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

}  // namespace

FlashProgress::FlashProgress(UINT64 total, std::FILE* out)
    : out_(out), on_(isatty(fileno(out)) == 1), total_(total), start_ns_(now_ns()) {}

void FlashProgress::sent(UINT64 n) {
    if (!on_) return;
    done_ += n;
    INT64 now = now_ns();
    // The first draw, a draw after clear() and the one that reaches total_ bypass the rate limit,
    // so the last state shown is the complete one.
    if (done_ < total_ && drawn_ && now - last_draw_ns_ < kRedrawNs) return;
    draw(now);
}

void FlashProgress::draw(INT64 now) {
    last_draw_ns_ = now;
    double secs = static_cast<double>(now - start_ns_) / kNsPerSec;
    double rate = secs > 0 ? static_cast<double>(done_) / secs : 0;  // bytes per second
    unsigned pct = total_ > 0 ? static_cast<unsigned>(done_ * 100 / total_) : 100;
    std::fprintf(out_, "\r\033[KFlashing: %llu of %llu bytes (%u%%), %.1f KiB/s",
                 static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_), pct, rate / 1024);
    if (rate > 0 && done_ < total_) {
        const double left_secs = static_cast<double>(total_ - done_) / rate;
        auto left = static_cast<unsigned long long>(left_secs);
        // With 89.6 s left, 89 becomes 90 and prints as 1:30.
        if (left_secs - static_cast<double>(left) >= 0.5) ++left;  // to the nearest second
        std::fprintf(out_, ", %llu:%02llu left", left / 60, left % 60);
    }
    std::fflush(out_);
    drawn_ = true;
}

void FlashProgress::clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    drawn_ = false;
}
