// One driver exchange: the client's read, write and list against a bare
// write/select/read loop that sends the same request over the same device.
// Runs inside `kelvo-sim run` (scripts/bench.sh); the scenario must hold the
// root entry "bench_value" (read and written) and the directory "devices".
//
// Every allocation of the process is counted (malloc, calloc and realloc
// are interposed here); each benchmark reports the allocations made inside
// its timed loop per exchange as the counter "allocs".
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <benchmark/benchmark.h>

#include "json_doc.h"
#include "kelvo_app.h"
#include "statistics.h"
#include "usif_wire.h"
#include "vorn_log.h"
#include "vorn_usif_sys_msg.h"
#include "vorn_usif_userspace.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<unsigned long> g_allocs{0};

}  // namespace

extern "C" {
void* malloc(size_t size) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
}

namespace {

constexpr const char* kEntry = "bench_value";
constexpr const char* kListDir = "devices";
constexpr char kValue[] = "12345";

// Counts the allocations of the timed loop that follows its creation.
struct AllocCounter {
    benchmark::State& state;
    unsigned long start = g_allocs.load();
    ~AllocCounter() {
        state.counters["allocs"] =
            benchmark::Counter(static_cast<double>(g_allocs.load() - start), benchmark::Counter::kAvgIterations);
    }
};

// ---- the floor: one message written, one awaited and read -----------------

struct Bare {
    int fd = -1;
    unsigned char req[VORN_USIF_SYS_REQ_HDR_LEN + VORN_USIF_MAXDATALEN] = {};
    unsigned char rsp[VORN_USIF_SYS_RSP_HDR_LEN + VORN_USIF_MAXDATALEN] = {};
    std::size_t req_len = 0;
};

Bare& bare_request(UINT32 type, const char* path, const char* data) {
    static Bare b;
    if (b.fd < 0) b.fd = open(VORN_USIF_CHDEV_PATH, O_RDWR);
    if (b.fd < 0) {
        std::perror(VORN_USIF_CHDEV_PATH);
        std::exit(1);
    }
    b.req_len = wire::put_request(b.req, type, 0, path, data);
    return b;
}

void bare_exchange(Bare& b, benchmark::State& state) {
    if (write(b.fd, b.req, b.req_len) != static_cast<ssize_t>(b.req_len)) state.SkipWithError("write");
    fd_set rfds;
    FD_ZERO(&rfds);
    FD_SET(b.fd, &rfds);
    timeval tv{2, 0};
    if (select(b.fd + 1, &rfds, nullptr, nullptr, &tv) != 1) state.SkipWithError("select");
    if (read(b.fd, b.rsp, sizeof b.rsp) <= 0) state.SkipWithError("read");
}

void BM_floor_read(benchmark::State& state) {
    Bare& b = bare_request(VORN_USIF_SYS_REQ_TYPE_READ, "/kelvo/bench_value", "");
    AllocCounter count{state};
    for (auto _ : state) bare_exchange(b, state);
}

void BM_floor_write(benchmark::State& state) {
    Bare& b = bare_request(VORN_USIF_SYS_REQ_TYPE_WRITE, "/kelvo/bench_value", kValue);
    AllocCounter count{state};
    for (auto _ : state) bare_exchange(b, state);
}

void BM_floor_list(benchmark::State& state) {
    Bare& b = bare_request(VORN_USIF_SYS_REQ_TYPE_LIST, "/kelvo/devices", "");
    AllocCounter count{state};
    for (auto _ : state) bare_exchange(b, state);
}

// ---- the client ------------------------------------------------------------

hVORN_USIF_DESCR client() {
    static hVORN_USIF_DESCR h = [] {
        vorn_log_init();
        hVORN_USIF_DESCR c = nullptr;
        if (vorn_usif_user_open(&c) != 0) std::exit(1);
        return c;
    }();
    return h;
}

void BM_client_read(benchmark::State& state) {
    static char buf[VORN_USIF_VALUE_BUF_LEN];
    hVORN_USIF_DESCR h = client();
    AllocCounter count{state};
    for (auto _ : state) {
        UINT32 nr = VORN_USIF_MAXDATALEN;
        if (vorn_usif_user_read_data(h, "", kEntry, buf, &nr) != 0) state.SkipWithError("read");
    }
}

void BM_client_write(benchmark::State& state) {
    hVORN_USIF_DESCR h = client();
    AllocCounter count{state};
    for (auto _ : state)
        if (vorn_usif_user_write_data(h, "", kEntry, kValue, sizeof kValue - 1) != 0) state.SkipWithError("write");
}

void BM_client_list(benchmark::State& state) {
    static sVORN_USIF_DIR_ENTRY dirs[16];
    static sVORN_USIF_USER_ENTRY entries[16];
    hVORN_USIF_DESCR h = client();
    AllocCounter count{state};
    for (auto _ : state) {
        UINT32 nr_dirs = 16;
        UINT32 nr_entries = 16;
        if (vorn_usif_user_list(h, kListDir, &nr_dirs, dirs, &nr_entries, entries) != 0) state.SkipWithError("list");
    }
}

// ---- what the client does beyond the floor ---------------------------------

// One clear of a value-sized buffer: the measure of what clearing the whole
// request or response buffer per exchange would cost the client.
void BM_zero_fill_64000(benchmark::State& state) {
    static unsigned char buf[VORN_USIF_MAXDATALEN];
    for (auto _ : state) {
        std::memset(buf, 0, sizeof buf);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
}

// The file position set to 0 before the send and before the receive.
void BM_lseek(benchmark::State& state) {
    Bare& b = bare_request(VORN_USIF_SYS_REQ_TYPE_READ, "/kelvo/bench_value", "");
    for (auto _ : state) benchmark::DoNotOptimize(lseek(b.fd, 0, SEEK_SET));
}

// ---- the JSON loop ---------------------------------------------------------

// One sample of `-d 1 -i --json -f` (four engine reads, the sample's document
// written as a line to /dev/null), the first one before the timed loop: its
// allocations are those of every sample after the first.
void BM_json_sample(benchmark::State& state) {
    static sVORN_APP app{};
    static char prog[] = "kelvo-ctrl";
    static char* argv[] = {prog, nullptr};
    vorn_app_set_defaults(&app, prog);
    app.hndl = client();
    app.dev_idx = 1;
    app.ifun = 1;
    app.json = 1;
    app.follow = 1;
    app.count = 1;
    app.period = 1;
    static FILE* null_out = std::fopen("/dev/null", "w");
    json_doc_set_output(null_out);
    json_doc_begin("i", 1, argv);
    if (run_stats_loop(&app) != 0) state.SkipWithError("sample");
    AllocCounter count{state};
    for (auto _ : state) {
        json_sample_begin();
        if (run_stats_loop(&app) != 0) state.SkipWithError("sample");
    }
}

}  // namespace

// Each client benchmark right after its floor, so that both see the device
// in the same state.
BENCHMARK(BM_floor_read);
BENCHMARK(BM_client_read);
BENCHMARK(BM_floor_write);
BENCHMARK(BM_client_write);
BENCHMARK(BM_floor_list);
BENCHMARK(BM_client_list);
BENCHMARK(BM_zero_fill_64000);
BENCHMARK(BM_lseek);
BENCHMARK(BM_json_sample);

BENCHMARK_MAIN();
