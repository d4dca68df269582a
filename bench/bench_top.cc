// kelvo-top's refresh against the bare exchanges of its reading, run inside
// `kelvo-sim run` by scripts/bench_top.sh.
//
//   bench_top read
//       Takes one reading as kelvo-top does (for the request trace that
//       `bench_cmd compile` turns into the messages below).
//   bench_top refresh REPS MESSAGES
//       Alternately, REPS times each: the messages written to the device and
//       their responses read, nothing else (the floor); and one whole refresh
//       of kelvo-top: the reading through the client, the copy handed to the
//       interface, the rows, rates and histories, and the screen drawn with
//       curses (200x60, to /dev/null). Prints the medians and minima in
//       milliseconds and the median ratio refresh/floor as JSON.
#include <curses.h>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelvo/snapshot.h"
#include "reader.h"
#include "replay_messages.h"
#include "screen.h"
#include "view.h"
#include "vorn_log.h"
#include "vorn_usif_sys_msg.h"
#include "vorn_usif_userspace.h"

namespace {

using bench::die;
using bench::load_messages;
using bench::replay;
using Clock = std::chrono::steady_clock;

// What kelvo-top does per refresh, on one thread: the reading thread's
// part, then the interface's.
struct Refresher {
    hVORN_USIF_DESCR hndl = nullptr;
    ktop::ViewState view;
    ktop::KeyState keys;
    ktop::ScreenStyle style;
    std::uint64_t seq = 0;
    // Milliseconds of each part of the last refresh: the reading, the copy
    // the interface takes, the rows and histories, the drawing.
    double parts[4] = {};

    void refresh() {
        std::int64_t t[5];
        t[0] = ktop::monotonic_ns();
        ktop::Reading latest;
        latest.started_ns = t[0];
        latest.driver = true;
        kelvo::SnapshotLimits limits;
        limits.deadline_ns = latest.started_ns + 60'000'000'000;
        kelvo::read_snapshot(hndl, limits, latest.snapshot);
        latest.finished_ns = t[1] = ktop::monotonic_ns();
        latest.seq = ++seq;
        ktop::Reading taken = latest;  // the interface takes a copy of the one published
        t[2] = ktop::monotonic_ns();
        ktop::take_reading(view, std::move(taken), "00:00:00");
        t[3] = ktop::monotonic_ns();
        (void)ktop::draw_screen(view, keys, 1'000'000'000, style);
        t[4] = ktop::monotonic_ns();
        for (int i = 0; i < 4; ++i) parts[i] = static_cast<double>(t[i + 1] - t[i]) / 1e6;
    }
};

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int refresh_bench(int reps, const char* messages) {
    const std::vector<std::string> msgs = load_messages(messages);
    std::setlocale(LC_ALL, "C.UTF-8");
    setenv("TERM", "xterm-256color", 1);
    setenv("COLUMNS", "200", 1);
    setenv("LINES", "60", 1);
    FILE* out = std::fopen("/dev/null", "w");
    FILE* in = std::fopen("/dev/null", "r");
    if (out == nullptr || in == nullptr || newterm(nullptr, out, in) == nullptr) die("newterm");
    FILE* log = std::fopen("/dev/null", "w");
    vorn_log_set_output_file(log);

    const int fd = open(VORN_USIF_CHDEV_PATH, O_RDWR);
    if (fd < 0) die(VORN_USIF_CHDEV_PATH);
    Refresher r;
    if (vorn_usif_user_open(&r.hndl) != 0) die("vorn_usif_user_open");
    r.style = ktop::init_style();
    r.keys.sort = ktop::SortKey::rate;

    // Not counted: two refreshes (the second has rates and histories) and a replay.
    r.refresh();
    r.refresh();
    replay(fd, msgs);
    std::vector<double> floor;
    std::vector<double> tool;
    std::vector<double> parts[4];
    for (int i = 0; i < reps; ++i) {
        auto t0 = Clock::now();
        replay(fd, msgs);
        floor.push_back(ms_since(t0));
        t0 = Clock::now();
        r.refresh();
        tool.push_back(ms_since(t0));
        for (int k = 0; k < 4; ++k) parts[k].push_back(r.parts[k]);
    }
    endwin();
    vorn_usif_user_close(r.hndl);
    close(fd);
    vorn_log_set_output_file(nullptr);
    std::fclose(log);

    const double mf = median(floor);
    const double mt = median(tool);
    std::printf(
        "{\"exchanges\": %zu, \"base_ms\": %.3f, \"tool_ms\": %.3f, \"base_min_ms\": %.3f, \"tool_min_ms\": %.3f, "
        "\"ratio\": %.4f, \"read_ms\": %.3f, \"copy_ms\": %.3f, \"view_ms\": %.3f, \"draw_ms\": %.3f, "
        "\"reps\": %d, \"vms\": %zu, \"complete\": %s}\n",
        msgs.size(), mf, mt, *std::min_element(floor.begin(), floor.end()), *std::min_element(tool.begin(), tool.end()),
        mt / mf, median(parts[0]), median(parts[1]), median(parts[2]), median(parts[3]), reps, r.view.frame.vms.size(),
        r.view.shown.snapshot.complete ? "true" : "false");
    return 0;
}

int read_once() {
    hVORN_USIF_DESCR hndl = nullptr;
    if (vorn_usif_user_open(&hndl) != 0) die("vorn_usif_user_open");
    kelvo::Snapshot s;
    kelvo::read_snapshot(hndl, kelvo::SnapshotLimits{}, s);
    vorn_usif_user_close(hndl);
    std::printf("%zu cards, %zu VMs, complete %d\n", s.cards.size(), s.vms.size(), s.complete ? 1 : 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "read") == 0) return read_once();
    if (argc == 4 && std::strcmp(argv[1], "refresh") == 0) return refresh_bench(std::atoi(argv[2]), argv[3]);
    std::fprintf(stderr, "usage: %s read | refresh REPS MESSAGES\n", argv[0]);
    return 2;
}
