/*
 * Each pass of the loop takes in a resize, new log lines and a newer reading, decides whether the
 * values are stale, draws, and then sleeps in poll. The reader thread hands readings over through
 * take_newer and ends the sleep through the waker. Keys are handled after the sleep, so their
 * effect shows at the next pass's draw.
 */
#include "app.h"

#include <curses.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "screen.h"
#include "terminal.h"
#include "view.h"

namespace ktop {

namespace {

std::string wall_clock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char buf[16] = "";
    if (localtime_r(&now, &local) != nullptr) std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return buf;
}

std::string host_name() {
    char buf[256] = "";
    if (gethostname(buf, sizeof buf - 1) != 0) return "?";
    buf[sizeof buf - 1] = '\0';
    return buf;
}

// How long a reading may take before its values are shown as stale.
std::int64_t late_after_ns(std::int64_t interval_ns) { return std::max<std::int64_t>(interval_ns, 1'000'000'000); }

}  // namespace

AppResult run_app(const Options& options, SnapshotSource& source, LogSink& log, const Waker& waker) {
    const std::int64_t interval_ns = options.interval_ms * 1'000'000;
    Reader reader(source, interval_ns, [&waker] { waker.wake(); });
    const ScreenStyle style = init_style();
    ViewState view;
    view.host = host_name();
    KeyState keys;
    keys.focus = options.card;
    std::uint64_t log_lines = 0;
    // Counts as a start, so that a first reading that never begins also becomes late.
    std::int64_t last_started = monotonic_ns();
    reader.start();

    while (!keys.quit && termination_signal() == 0) {
        if (take_resize()) resize_screen();
        if (log.lines() != log_lines) {
            log_lines = log.lines();
            view.log_line = log.last_line();
            view.log_event = log.last_event();
        }
        Reading reading;
        if (!keys.paused && reader.take_newer(view.seq, reading)) {
            // Both fields are copied out before the reading is moved into the view.
            view.seq = reading.seq;
            last_started = reading.started_ns;
            take_reading(view, std::move(reading), wall_clock());
        }
        // A reading under way for too long, or the next one not even
        // begun in time: the values shown are stale.
        int timeout_ms = -1;
        if (!keys.paused) {
            const std::int64_t busy = reader.busy_since();
            // With a 2 s interval an idle reader is late 4 s after the last start (2 + 2); with
            // 500 ms, after 1.5 s, as the allowance is at least 1 s.
            const std::int64_t due = (busy != 0 ? busy : last_started + interval_ns) + late_after_ns(interval_ns);
            const std::int64_t now = monotonic_ns();
            view.late = now >= due;
            // Rounded up so that poll does not wake just before the deadline: 2.5 ms left gives 3.
            if (!view.late) timeout_ms = static_cast<int>((due - now) / 1'000'000 + 1);
        }
        const std::size_t page = draw_screen(view, keys, interval_ns, style);

        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {waker.fd(), POLLIN, 0}};
        const int rc = poll(fds, 2, timeout_ms);
        if (rc < 0 && errno != EINTR) break;
        // Undrained, the pipe would stay readable and poll would return at once on every pass.
        if (rc > 0 && (fds[1].revents & POLLIN) != 0) waker.drain();
        if (rc > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) break;  // the terminal went away
        for (int key = getch(); key != ERR && !keys.quit; key = getch()) {
            if (key == KEY_RESIZE) continue;
            handle_key(keys, view, key, page);
        }
    }
    AppResult result;
    // Also 0 when the loop ended on a poll error or a lost terminal.
    result.signal = termination_signal();
    // A reading waiting for the driver is not waited for beyond a moment.
    result.reader_ended = reader.stop(100'000'000);
    return result;
}

}  // namespace ktop
