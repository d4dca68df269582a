// USIF transport over the driver's character device: one request written and
// one response read per exchange, the response awaited for at most 2 seconds
// (less when the connection has a deadline, usif_wait.h).
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kelvo/log_sink.h"
#include "kelvo/usif_descriptor.h"
#include "kelvo/usif_wait.h"
#include "vorn_log.h"
#include "vorn_usif_userspace_impl.h"

namespace {

long usec_between(const timespec& from, const timespec& to) {
    return (to.tv_sec - from.tv_sec) * 1000000L + (to.tv_nsec - from.tv_nsec) / 1000L;
}

long remaining_usec(const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return usec_between(now, deadline);
}

// When the wait for a response that starts at now ends: the fixed bound
// from now, or the connection's deadline (a bounded reading's) when that
// comes first.
timespec response_deadline(hVORN_USIF_DESCR hud, const timespec& now) {
    timespec deadline = now;
    deadline.tv_sec += VORN_USIF_RSP_TIMEOUT_SEC;
    deadline.tv_nsec += VORN_USIF_RSP_TIMEOUT_USEC * 1000L;
    if (hud->rsp_deadline_ns != 0) {
        const timespec bound{static_cast<time_t>(hud->rsp_deadline_ns / 1000000000),
                             static_cast<long>(hud->rsp_deadline_ns % 1000000000)};
        if (bound.tv_sec < deadline.tv_sec || (bound.tv_sec == deadline.tv_sec && bound.tv_nsec < deadline.tv_nsec))
            deadline = bound;
    }
    return deadline;
}

}  // namespace

void usif_set_response_deadline(hVORN_USIF_DESCR hud, std::int64_t deadline_ns) { hud->rsp_deadline_ns = deadline_ns; }

sVORN_USIF_CHDEV* vorn_usif_user_impl_alloc() {
    return static_cast<sVORN_USIF_CHDEV*>(std::aligned_alloc(alignof(sVORN_USIF_CHDEV), sizeof(sVORN_USIF_CHDEV)));
}

void usif_init_descriptor(hVORN_USIF_DESCR hud, int fd) {
    std::memset(hud->hdr.req_buf, 0, VORN_USIF_SYS_REQ_HDR_LEN);
    hud->fd = fd;
    hud->rsp_used = sizeof hud->hdr.rsp_buf;  // nothing of it is known to be zero yet
    hud->rsp_deadline_ns = 0;
}

INT32 vorn_usif_user_impl_open(hVORN_USIF_DESCR* phud) {
    VORN_ASSERT(phud != nullptr);
    sVORN_USIF_CHDEV* chdev = vorn_usif_user_impl_alloc();
    if (chdev == nullptr) {
        VORN_LOG_ERROR(0, "Cannot allocate USIF descriptor!\n");
        return VORN_ERR_NO_MEMORY;
    }
    usif_init_descriptor(chdev, open(VORN_USIF_CHDEV_PATH, O_RDWR));
    if (chdev->fd < 0) {
        log_note_errno(errno);
        VORN_LOG_ERROR(0, "Cannot open (%s)!\n", VORN_USIF_CHDEV_PATH);
        std::free(chdev);
        return VORN_ERR_IO;
    }
    *phud = chdev;
    return 0;
}

INT32 vorn_usif_user_impl_close(hVORN_USIF_DESCR hud) {
    VORN_ASSERT(hud != nullptr);
    if (hud->fd >= 0) close(hud->fd);
    std::free(hud);
    return 0;
}

INT32 vorn_usif_user_impl_send(hVORN_USIF_DESCR hud, sVORN_USIF_SYS_REQ* req) {
    VORN_ASSERT(hud != nullptr && req != nullptr);
    if (hud->fd < 0) {
        VORN_LOG_ERROR(0, "USIF character device is not open!\n");
        return VORN_ERR_GENERAL;
    }
    lseek(hud->fd, 0, SEEK_SET);
    std::size_t len = VORN_USIF_SYS_REQ_HDR_LEN + req->nr_bytes;
    ssize_t n = write(hud->fd, req, len);
    if (n != static_cast<ssize_t>(len)) {
        log_note_errno(n < 0 ? errno : EIO);
        VORN_LOG_ERROR(0, "Could not write (%d) bytes to chdev! (%d)\n", static_cast<int>(len), static_cast<int>(n));
        return VORN_ERR_IO;
    }
    return 0;
}

INT32 vorn_usif_user_impl_rcv(hVORN_USIF_DESCR hud, sVORN_USIF_SYS_RSP* rsp) {
    VORN_ASSERT(hud != nullptr && rsp != nullptr);
    if (hud->fd < 0) {
        VORN_LOG_ERROR(0, "USIF character device is not open!\n");
        return VORN_ERR_GENERAL;
    }
    UINT8* buf = reinterpret_cast<UINT8*>(rsp);
    lseek(hud->fd, 0, SEEK_SET);

    if (hud->fd >= FD_SETSIZE) {
        VORN_LOG_ERROR(0, "Error on select()!\n");
        return VORN_ERR_IO;
    }
    // One bounded wait; a wait cut short by a stop/continue goes on for the
    // time that is left. The clock is read once for a wait that is not cut.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline = response_deadline(hud, now);
    for (long left = usec_between(now, deadline);; left = remaining_usec(deadline)) {
        if (left < 0) left = 0;
        timeval tv{left / 1000000L, left % 1000000L};
        fd_set rfds;
        FD_ZERO(&rfds);
        FD_SET(hud->fd, &rfds);
        int rc = select(hud->fd + 1, &rfds, nullptr, nullptr, &tv);
        if (rc > 0) break;
        if (rc == 0 || (errno == EINTR && remaining_usec(deadline) <= 0)) {
            log_note_errno(ETIMEDOUT);
            return VORN_ERR_TIMEOUT;
        }
        if (errno == EINTR) continue;
        log_note_errno(errno);
        VORN_LOG_ERROR(0, "Error on select()!\n");
        return VORN_ERR_IO;
    }

    // Ask for one byte more than the largest response so that an oversized
    // one shows as such instead of being cut.
    ssize_t n = read(hud->fd, buf, VORN_USIF_RSP_BUF_LEN + 1);
    if (n < 0) log_note_errno(errno);
    // Whatever part of the buffer this response did not fill reads as zero,
    // as if the whole buffer had been cleared before the read.
    UINT32 filled = n > 0 ? static_cast<UINT32>(n) : 0;
    if (filled < hud->rsp_used) std::memset(buf + filled, 0, hud->rsp_used - filled);
    hud->rsp_used = filled;
    if (n == 0) return VORN_ERR_IO;
    if (n < 0 || n > static_cast<ssize_t>(VORN_USIF_RSP_BUF_LEN)) {
        VORN_LOG_ERROR(0, "USIF response too large! (%d) bytes!\n", n < 0 ? -1 : static_cast<int>(n));
        return VORN_ERR_IO;
    }

    INT32 result = 0;
    if (rsp->type > VORN_USIF_SYS_REQ_TYPE_LIST) {
        VORN_LOG_ERROR(0, "Invalid response received!  type=(%d)\n", static_cast<int>(rsp->type));
        result = VORN_ERR_GENERAL;
    }
    if (rsp->nr_bytes > VORN_USIF_MAXDATALEN) {
        VORN_LOG_ERROR(0, "Invalid response received!  nr_bytes=(%d)\n", static_cast<int>(rsp->nr_bytes));
        result = VORN_ERR_GENERAL;
    }
    return result;
}
