/*
 * Wraps a pipe whose read end stays readable from wake() until drain() empties it.
 */
#include "waker.h"

#include <fcntl.h>
#include <unistd.h>

namespace ktop {

Waker::Waker() {
    // Non-blocking, so wake() cannot stall a signal handler and drain() ends at an empty pipe.
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

Waker::~Waker() {
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
}

void Waker::wake() const {
    if (fds_[1] < 0) return;
    const char c = 1;
    // A full pipe already wakes the reader.
    [[maybe_unused]] const ssize_t n = write(fds_[1], &c, 1);
}

void Waker::drain() const {
    char buf[256];
    while (read(fds_[0], buf, sizeof buf) > 0) {}
}

}  // namespace ktop
