// The driver client against any response message: the header checks of the
// transport, the copy of a read value and the decoding of a list.
//
// Input: one byte choosing the operation, one or two bytes choosing the
// caller's capacities, then the response message exactly as the device
// would deliver it (an empty one reads as an end of file).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_device.h"
#include "usif_wire.h"
#include "vorn_usif_sys_msg.h"
#include "vorn_usif_userspace.h"

namespace {

constexpr std::size_t kRspHdr = VORN_USIF_SYS_RSP_HDR_LEN;
constexpr std::size_t kListHdr = VORN_USIF_SYS_LIST_HDR_LEN;
constexpr std::size_t kLargestResponse = kRspHdr + VORN_USIF_MAXDATALEN;

void check(bool ok) {
    if (!ok) std::abort();
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& m, std::size_t off) {
    return off + 4 <= m.size() ? wire::get_u32(m.data() + off) : 0;
}

// The message as the client's buffer holds it: what arrived, zeros after it.
std::vector<std::uint8_t> as_received(const std::uint8_t* msg, std::size_t len) {
    std::vector<std::uint8_t> m(kLargestResponse, 0);
    std::memcpy(m.data(), msg, std::min(len, m.size()));
    return m;
}

// Whether the transport must accept the message: something arrived, no more
// than the largest response, and a header with a known type and a length
// within the largest value.
bool acceptable(const std::uint8_t* msg, std::size_t len) {
    if (len == 0 || len > kLargestResponse) return false;
    std::vector<std::uint8_t> m = as_received(msg, len);
    return u32_at(m, 0) <= VORN_USIF_SYS_REQ_TYPE_LIST && u32_at(m, 8) <= VORN_USIF_MAXDATALEN;
}

fuzzdev::Pair& pair() {
    static fuzzdev::Pair p = [] {
        fuzzdev::silence_stdout();
        return fuzzdev::open_pair();
    }();
    return p;
}

void fuzz_read(const std::uint8_t* msg, std::size_t len, std::uint8_t sel) {
    static constexpr std::uint32_t kCaps[] = {1, 64, 256, 4096, VORN_USIF_MAXDATALEN};
    const std::uint32_t cap = kCaps[sel % (sizeof kCaps / sizeof kCaps[0])];
    std::vector<std::uint8_t> buf(cap + 1, 0xA5);
    std::uint32_t nr = cap;
    fuzzdev::queue_message(pair(), msg, len);
    INT32 rc = vorn_usif_user_read_data(pair().hndl, "dir", "entry", buf.data(), &nr);
    check((rc == 0) == acceptable(msg, len));
    if (rc != 0) {
        check(nr == cap);
        for (std::uint8_t b : buf) check(b == 0xA5);
        return;
    }
    std::vector<std::uint8_t> m = as_received(msg, len);
    check(nr == std::min(u32_at(m, 8), cap));
    check(std::memcmp(buf.data(), m.data() + kRspHdr, nr) == 0);
    check(buf[nr] == 0);
}

void fuzz_word32(const std::uint8_t* msg, std::size_t len) {
    UINT32 word = 0xDEADBEEF;
    fuzzdev::queue_message(pair(), msg, len);
    INT32 rc = vorn_usif_user_read_word32(pair().hndl, "", "entry", &word);
    check((rc == 0) == acceptable(msg, len));
    if (rc != 0) check(word == 0xDEADBEEF);
}

void fuzz_write(const std::uint8_t* msg, std::size_t len, std::uint8_t sel) {
    static const std::vector<std::uint8_t> kValue(VORN_USIF_MAXDATALEN, 'v');
    static constexpr std::uint32_t kLens[] = {0, 1, 10, 63999, VORN_USIF_MAXDATALEN};
    const std::uint32_t n = kLens[sel % (sizeof kLens / sizeof kLens[0])];
    fuzzdev::queue_message(pair(), msg, len);
    INT32 rc = vorn_usif_user_write_data(pair().hndl, "/", "entry", kValue.data(), n);
    check((rc == 0) == acceptable(msg, len));
}

void fuzz_list(const std::uint8_t* msg, std::size_t len, std::uint8_t sel_dirs, std::uint8_t sel_entries) {
    // Capacities up to beyond what one response can carry, so that the
    // bound of the response buffer is reached as well.
    const std::uint32_t cap_dirs = 1 + sel_dirs * 5u;
    const std::uint32_t cap_entries = 1 + sel_entries * 5u;
    std::vector<sVORN_USIF_DIR_ENTRY> dirs(cap_dirs);
    std::vector<sVORN_USIF_USER_ENTRY> entries(cap_entries);
    std::memset(dirs.data(), 0x5A, dirs.size() * sizeof dirs[0]);
    std::memset(entries.data(), 0x5A, entries.size() * sizeof entries[0]);
    UINT32 nr_dirs = cap_dirs;
    UINT32 nr_entries = cap_entries;
    fuzzdev::queue_message(pair(), msg, len);
    INT32 rc = vorn_usif_user_list(pair().hndl, "devices", &nr_dirs, dirs.data(), &nr_entries, entries.data());

    std::vector<std::uint8_t> m = as_received(msg, len);
    const std::uint32_t want_dirs = u32_at(m, 12);
    const std::uint32_t want_entries = u32_at(m, 16);
    const bool fits = want_dirs <= cap_dirs && want_entries <= cap_entries;
    check((rc == 0) == (acceptable(msg, len) && fits));
    if (rc != 0) {
        check(nr_dirs == cap_dirs && nr_entries == cap_entries);
        for (const auto& d : dirs)
            for (char c : d.dir_name) check(c == 0x5A);
        return;
    }
    check(nr_dirs == want_dirs && nr_entries == want_entries);
    // Every record within the first 64000 bytes is copied up to its first
    // zero byte, at most 64 bytes, and zero-filled after it.
    auto check_name = [&](const char* got, std::size_t off) {
        std::size_t n = strnlen(reinterpret_cast<const char*>(m.data() + off), 64);
        check(std::memcmp(got, m.data() + off, n) == 0);
        for (std::size_t i = n; i < 64; ++i) check(got[i] == 0);
    };
    std::size_t off = kListHdr;
    for (std::uint32_t i = 0; i < nr_dirs && off + sizeof(sVORN_USIF_DIR_ENTRY) <= VORN_USIF_MAXDATALEN; ++i) {
        check_name(dirs[i].dir_name, off);
        off += sizeof(sVORN_USIF_DIR_ENTRY);
    }
    if (kListHdr + std::size_t{nr_dirs} * sizeof(sVORN_USIF_DIR_ENTRY) != off) return;
    for (std::uint32_t i = 0; i < nr_entries && off + sizeof(sVORN_USIF_USER_ENTRY) <= VORN_USIF_MAXDATALEN; ++i) {
        check_name(entries[i].name, off);
        off += sizeof(sVORN_USIF_USER_ENTRY);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t op = data[0];
    const std::uint8_t* msg = data + 3;
    const std::size_t len = size - 3;
    switch (op % 4) {
        case 0: fuzz_read(msg, len, data[1]); break;
        case 1: fuzz_list(msg, len, data[1], data[2]); break;
        case 2: fuzz_write(msg, len, data[1]); break;
        default: fuzz_word32(msg, len); break;
    }
    // The requests are not looked at here; drop them so none piles up.
    fuzzdev::drain_requests(pair());
    return 0;
}
