// The floor of a whole command, run as a child process by `bench_cmd compare`
// inside `kelvo-sim run`:
//
//   bench_replay MESSAGES [BYTES]
//
// makes the command's exchanges and nothing else: each request of MESSAGES
// (as `bench_cmd compile` writes them: a 32-bit length, then the message)
// written to the device, its response awaited with select and read; then
// BYTES bytes written to standard output, as many as the tool wrote.
//
// It is built and linked as kelvo-ctrl is (the same hardening, no exception
// support, -rdynamic) and calls nothing but the C library, so its process
// starts as the tool's does: the dynamic loader maps libc.so.6 alone. A
// program that loads the C++ runtime libraries costs a few hundred
// microseconds more to start, which is most of a one-exchange command.
#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vorn_usif_sys_msg.h"

namespace {

constexpr std::size_t kMaxRequest = VORN_USIF_SYS_REQ_HDR_LEN + VORN_USIF_MAXDATALEN;
constexpr std::size_t kMaxResponse = VORN_USIF_SYS_RSP_HDR_LEN + VORN_USIF_MAXDATALEN;
unsigned char g_req[kMaxRequest];
unsigned char g_rsp[kMaxResponse];

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

// The whole file, in a buffer from malloc; its size in *size.
unsigned char* load(const char* path, std::size_t* size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) die(path);
    *size = static_cast<std::size_t>(st.st_size);
    auto* buf = static_cast<unsigned char*>(std::malloc(*size + 1));
    if (buf == nullptr) die("malloc");
    for (std::size_t got = 0; got < *size;) {
        ssize_t n = read(fd, buf + got, *size - got);
        if (n <= 0) die(path);
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    return buf;
}

void await_response(int fd) {
    fd_set rfds;
    FD_ZERO(&rfds);
    FD_SET(fd, &rfds);
    timeval tv{2, 0};
    if (select(fd + 1, &rfds, nullptr, nullptr, &tv) != 1) die("select");
    if (read(fd, g_rsp, sizeof g_rsp) <= 0) die("read");
}

void replay(int fd, const unsigned char* msgs, std::size_t size) {
    while (size >= sizeof(std::uint32_t)) {
        std::uint32_t len = 0;
        std::memcpy(&len, msgs, sizeof len);
        msgs += sizeof len;
        size -= sizeof len;
        if (len > sizeof g_req || len > size) die("replay");
        std::memcpy(g_req, msgs, len);
        msgs += len;
        size -= len;
        // A request for a node the device does not have fails its write, for
        // the tool as here: there is no response to await.
        if (write(fd, g_req, len) != static_cast<ssize_t>(len)) {
            if (errno != ENOENT) die("write");
            continue;
        }
        await_response(fd);
    }
}

// The output: bytes from the response buffer, a buffer's worth per write.
void put_bytes(std::size_t left) {
    while (left > 0) {
        std::size_t n = left < sizeof g_rsp ? left : sizeof g_rsp;
        ssize_t k = write(STDOUT_FILENO, g_rsp, n);
        if (k <= 0) die("output");
        left -= static_cast<std::size_t>(k);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s MESSAGES [BYTES]\n", argv[0]);
        return 2;
    }
    std::size_t size = 0;
    const unsigned char* msgs = load(argv[1], &size);
    int fd = open(VORN_USIF_CHDEV_PATH, O_RDWR);
    if (fd < 0) die(VORN_USIF_CHDEV_PATH);
    replay(fd, msgs, size);
    put_bytes(argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 0);
    return 0;
}
