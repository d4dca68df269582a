// Standard descriptors supplied at start-up and the check of standard output
// at the end of a run.
#include "std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The error of the first failed write to standard output; 0 while none failed.
int g_output_errno = 0;

}  // namespace

bool open_missing_std_descriptors() {
    // In order: open() takes the lowest free number, which is then the one
    // found closed.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int flags = (fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        const int got = open("/dev/null", flags);
        if (got == fd) continue;
        if (got >= 0) close(got);
        return false;
    }
    return true;
}

bool flush_output(std::FILE* out) {
    if (std::fflush(out) != 0 && g_output_errno == 0) g_output_errno = errno != 0 ? errno : EIO;
    if (std::ferror(out) == 0) return true;
    // A failure of an earlier implicit flush, whose error went unrecorded.
    if (g_output_errno == 0) g_output_errno = EIO;
    return false;
}

int output_status(std::FILE* out, int status) {
    if (flush_output(out)) return status;
    std::fprintf(stderr, "Cannot write the output! (%s)\n", std::strerror(g_output_errno));
    return 1;
}
