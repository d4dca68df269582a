// The firmware's collector documents: the metadata index, the listing
// built from it, and the walk of a data snapshot against it.
//
// Input: the metadata's length (two bytes, little-endian), the metadata,
// then the data snapshot. The snapshot lies in a buffer of exactly its own
// length, so a read past the bytes received is caught at once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "collector_docs.h"
#include "collectors.h"
#include "fuzz_device.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

FILE* null_file() {
    static FILE* f = [] {
        fuzzdev::silence_stdout();
        FILE* n = std::fopen("/dev/null", "w");
        if (n == nullptr) std::abort();
        return n;
    }();
    return f;
}

// Every pointer of the index lies wholly inside the metadata received.
void check_index(const sVORN_APP& app, UINT32 len) {
    const char* base = app.metadata_buffer;
    for (UINT32 i = 0; i < VORN_STATS_MAX_COLLECTORS; ++i) {
        const char* c = reinterpret_cast<const char*>(app.collectors[i]);
        if (c == nullptr) {
            check(app.nr_events[i] == 0 && app.events[i][0] == nullptr);
            continue;
        }
        check(c >= base && c + sizeof(sVORN_STATS_COLLECTOR_META_DATA) <= base + len);
        check(app.nr_events[i] <= VORN_STATS_MAX_EVENTS);
        for (UINT32 k = 0; k < VORN_STATS_MAX_EVENTS; ++k) {
            const char* e = reinterpret_cast<const char*>(app.events[i][k]);
            if (k < app.nr_events[i]) {
                check(e != nullptr && e >= base && e + sizeof(sVORN_STATS_EVENT_INFO) <= base + len);
            } else {
                check(e == nullptr);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The context is large (the index alone is a quarter of a megabyte):
    // one, cleared for every input as a run starts with it zero-filled.
    static sVORN_APP app;
    FILE* null = null_file();
    if (size < 2) return 0;
    std::size_t md_len = data[0] | (std::size_t{data[1]} << 8);
    data += 2;
    size -= 2;
    md_len = std::min({md_len, size, std::size_t{VORN_USIF_MAXDATALEN}});

    std::memset(&app, 0, sizeof app);
    app.dev_idx = 0;
    std::memcpy(app.metadata_buffer, data, md_len);
    INT32 rc = index_stats_metadata(&app, static_cast<UINT32>(md_len), null);
    check(rc == 0 || rc == VORN_ERR_GENERAL);
    if (rc != 0) return 0;
    check_index(app, static_cast<UINT32>(md_len));
    output_stats_metadata(&app);

    const std::size_t doc_len = std::min(size - md_len, std::size_t{VORN_USIF_MAXDATALEN});
    std::vector<char> doc(data + md_len, data + md_len + doc_len);
    rc = print_stats_snapshot(&app, doc.data(), static_cast<UINT32>(doc_len), null, null);
    check(rc == 0 || rc == VORN_ERR_GENERAL);
    return 0;
}
