// The floor of the in-process benchmarks (bench_top, bench_exporter): the
// request messages of a reading, as `bench_cmd compile` writes them, replayed
// on the device with nothing else around each exchange.
#pragma once

#include <sys/select.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vorn_usif_sys_msg.h"

namespace bench {

[[noreturn]] inline void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

// The messages of `bench_cmd compile`: a 4-byte length, then the message.
inline std::vector<std::string> load_messages(const char* path) {
    FILE* in = std::fopen(path, "rb");
    if (in == nullptr) die(path);
    std::vector<std::string> msgs;
    std::uint32_t len = 0;
    while (std::fread(&len, sizeof len, 1, in) == 1) {
        std::string m(len, '\0');
        if (std::fread(m.data(), 1, len, in) != len) die("messages");
        msgs.push_back(std::move(m));
    }
    std::fclose(in);
    return msgs;
}

// Writes each message, waits for its response with select and reads it. The
// device refuses a request for a node that is not there (an offline channel)
// at the write, as it does the client's: no response to wait for then. With
// rewind, the file position is set to 0 before the write and before the
// read, as the client's transport does.
inline void replay(int fd, const std::vector<std::string>& msgs, bool rewind = false) {
    static unsigned char rsp[VORN_USIF_SYS_RSP_HDR_LEN + VORN_USIF_MAXDATALEN];
    for (const std::string& m : msgs) {
        if (rewind) lseek(fd, 0, SEEK_SET);
        if (write(fd, m.data(), m.size()) != static_cast<ssize_t>(m.size())) continue;
        if (rewind) lseek(fd, 0, SEEK_SET);
        fd_set rfds;
        FD_ZERO(&rfds);
        FD_SET(fd, &rfds);
        timeval tv{2, 0};
        if (select(fd + 1, &rfds, nullptr, nullptr, &tv) != 1) die("select");
        if (read(fd, rsp, sizeof rsp) <= 0) die("read");
    }
}

}  // namespace bench
