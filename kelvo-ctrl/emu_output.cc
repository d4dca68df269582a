#include "emu_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Writes what the descriptor takes now: it is made non-blocking for this
// write only, as the descriptor is shared with whoever started the server.
std::size_t write_now(int fd, const char* data, std::size_t n) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return 0;
    if ((flags & O_NONBLOCK) == 0) (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, data + done, n - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if ((flags & O_NONBLOCK) == 0) (void)fcntl(fd, F_SETFL, flags);
    return done;
}

ssize_t write_or_drop(void* cookie, const char* data, size_t n) {
    auto* out = static_cast<EmuOutput*>(cookie);
    std::size_t done = emu_output_writable(*out) ? write_now(out->fd, data, n) : 0;
    out->dropped_bytes += n - done;
    // Whatever was dropped counts as written: the stream never fails.
    return static_cast<ssize_t>(n);
}

}  // namespace

bool emu_output_writable(const EmuOutput& out) {
    pollfd p{out.fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

FILE* open_emu_output(EmuOutput* out) {
    cookie_io_functions_t io{};
    io.write = write_or_drop;
    FILE* f = fopencookie(out, "w", io);
    if (f != nullptr) (void)setvbuf(f, nullptr, _IOFBF, 1 << 16);
    return f;
}
