// One request of the register tool, as a TCP client may send it, handled
// by the server against a card whose mailbox answers at once.
//
// Input: one byte of settings (bit 0: the card refuses the address and value
// writes; bit 1: the card has no value to deliver), four bytes of the
// register value the card reads (little-endian), then up to three requests
// of one client, separated by 0x1e; of each the server takes at most 1023
// bytes, as one read of its socket would. (A read of 2048 words is some
// ten thousand exchanges: more requests would only slow the fuzzer down.)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "emu_server.h"
#include "fuzz_device.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

fuzzdev::Tree card(std::uint8_t settings, std::uint32_t value) {
    fuzzdev::Tree t;
    for (const char* e : {"host_read_idx", "fw_read_idx", "host_write_idx", "fw_write_idx", "device_reset"})
        t.set(std::string("vorn2_000/") + e, "0");
    if ((settings & 2) == 0) t.set("vorn2_000/host_read_value", std::to_string(value));
    if ((settings & 1) != 0) t.set("?fail_writes", "host_read_addr,host_write_addr,host_write_value");
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static sVORN_APP app;
    static char req[EMU_REQ_BUF_LEN];
    static char rsp[EMU_RSP_BUF_LEN];
    fuzzdev::Served& dev = fuzzdev::served_device();
    if (size < 5) return 0;
    std::uint32_t value = 0;
    std::memcpy(&value, data + 1, 4);
    fuzzdev::Tree tree = card(data[0], value);
    std::string_view requests(reinterpret_cast<const char*>(data) + 5, size - 5);

    std::memset(&app, 0, sizeof app);
    app.hndl = dev.pair.hndl;
    app.dev_idx = 0;
    dev.responder->serve(&tree);
    for (int n = 0; n < 3; ++n) {
        std::size_t end = requests.find('\x1e');
        const std::size_t req_len = std::min(requests.substr(0, end).size(), std::size_t{EMU_REQ_BUF_LEN - 1});
        std::memcpy(req, requests.data(), req_len);
        req[req_len] = '\0';
        std::memset(rsp, 0x5A, sizeof rsp);
        int rsp_len = -1;
        process_emu_request(&app, -1, req, static_cast<int>(req_len), rsp, &rsp_len);

        // A reply is formed within its buffer and is one text ending in
        // CR LF; the owner text stays terminated within its field.
        check(rsp_len >= 2 && rsp_len < EMU_RSP_BUF_LEN);
        check(rsp[rsp_len - 2] == '\r' && rsp[rsp_len - 1] == '\n');
        check(std::memchr(app.emu_owner, '\0', sizeof app.emu_owner) != nullptr);
        if (end == std::string_view::npos) break;
        requests.remove_prefix(end + 1);
    }
    dev.responder->serve(nullptr);
    std::fflush(stdout);
    return 0;
}
