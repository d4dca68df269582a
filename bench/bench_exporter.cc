// The parts of one kelvo-exporter scrape in one process, against the bare
// exchanges of its reading; run inside `kelvo-sim run` by scripts/bench.sh.
//
//   bench_exporter parts REPS MESSAGES
//       Alternately, REPS times each after one of each not counted: the
//       messages written to the device and their responses read, nothing
//       else (the floor); the same with the file position set to 0 before
//       each write and each read, as the client's transport does; the
//       exporter's reading (the device source and its checks, with the
//       limits a scrape reads with); the exposition of that reading; and one
//       whole scrape of the exporter's collector (the hand-over to its reader
//       thread, the reading and the exposition), without HTTP, and of it the
//       reading's own time as the collector took it. Prints the medians and
//       minima in milliseconds as JSON.
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kelvo/snapshot_source.h"
#include "metrics.h"
#include "replay_messages.h"
#include "scrape.h"
#include "snapshot_checks.h"
#include "vorn_log.h"
#include "vorn_usif_sys_msg.h"

namespace {

using bench::die;
using bench::load_messages;
using bench::replay;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Series {
    const char* name;
    std::vector<double> ms;
    double median() const {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    double min() const { return *std::min_element(ms.begin(), ms.end()); }
};

// The reading's own time in a scrape's exposition (kelvo_scrape_duration_seconds).
double reading_seconds(const std::string& text) {
    static constexpr char kName[] = "\nkelvo_scrape_duration_seconds ";
    const std::size_t at = text.find(kName);
    return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + sizeof kName - 1, nullptr);
}

int parts_bench(int reps, const char* messages) {
    const std::vector<std::string> msgs = load_messages(messages);
    FILE* log = std::fopen("/dev/null", "w");
    vorn_log_init();
    vorn_log_set_output_file(log);
    const int fd = open(VORN_USIF_CHDEV_PATH, O_RDWR);
    if (fd < 0) die(VORN_USIF_CHDEV_PATH);

    // The reading as a scrape makes it (scrape.cc): a deadline far enough
    // not to cut it, every collector on, the offline channels quiet.
    kelvo::DeviceSource driver;
    kelvo::CheckedSource source(driver);
    kelvo::SnapshotLimits limits;
    limits.quiet_probes = true;
    kelvo::ScrapeOutcome outcome;
    outcome.up = true;
    // The collector's reader thread keeps its descriptors to itself: it reads
    // through a connection of its own.
    kelvo::DeviceSource collector_driver;
    kelvo::CheckedSource collector_source(collector_driver);
    kelvo::ScrapeCollector collector(collector_source, std::chrono::seconds(60));
    std::size_t bytes = 0;  // of the last exposition: the room the next one reserves, as the collector does

    Series floor{"floor", {}}, rewound{"floor_rewound", {}}, reading{"reading", {}}, exposition{"exposition", {}},
        scrape{"scrape", {}}, collector_reading{"collector_reading", {}};
    for (int i = -1; i < reps; ++i) {  // the first round is not counted
        auto t0 = Clock::now();
        replay(fd, msgs);
        const double f = ms_since(t0);
        t0 = Clock::now();
        replay(fd, msgs, true);
        const double fr = ms_since(t0);
        kelvo::Snapshot snap;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        limits.deadline_ns = (std::int64_t{now.tv_sec} + 60) * 1000000000 + now.tv_nsec;
        t0 = Clock::now();
        if (!source.read(limits, snap)) die("reading");
        const double r = ms_since(t0);
        t0 = Clock::now();
        const std::string text = kelvo::render_exposition(snap, outcome, bytes + bytes / 16);
        const double e = ms_since(t0);
        bytes = text.size();
        t0 = Clock::now();
        const std::string& served = kelvo::exposition_text(*collector.scrape(std::chrono::seconds(60)));
        const double s = ms_since(t0);
        if (served.size() < bytes / 2) die("the collector's scrape read less");
        if (i < 0) continue;
        floor.ms.push_back(f);
        rewound.ms.push_back(fr);
        reading.ms.push_back(r);
        exposition.ms.push_back(e);
        scrape.ms.push_back(s);
        collector_reading.ms.push_back(reading_seconds(served) * 1000);
    }
    close(fd);
    vorn_log_set_output_file(stderr);
    std::fclose(log);
    std::printf("{\"exchanges\": %zu, \"bytes\": %zu, \"reps\": %d", msgs.size(), bytes, reps);
    for (const Series* s : {&floor, &rewound, &reading, &exposition, &scrape, &collector_reading})
        std::printf(", \"%s_ms\": %.3f, \"%s_min_ms\": %.3f", s->name, s->median(), s->name, s->min());
    std::printf(", \"reading_ratio\": %.4f, \"scrape_ratio\": %.4f}\n", reading.median() / floor.median(),
                scrape.median() / floor.median());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "parts") == 0) return parts_bench(std::atoi(argv[2]), argv[3]);
    std::fprintf(stderr, "usage: %s parts REPS MESSAGES\n", argv[0]);
    return 2;
}
