/*
 * Wraps the driver client's reads and listings so that one Ctx carries the deadline, the stop flag
 * and the failure count through a whole reading. Each wrapper first asks may_start, then makes its
 * exchange and passes the result to account, which records a failure. Once stopped is set here,
 * later calls return NOT_STARTED without reaching the driver.
 */
#include "kelvo/reading.h"

#include <ctime>

#include "kelvo/usif_wait.h"
#include "kelvo/vorn_log_hooks.h"

namespace reading {

namespace {

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before the multiplication so that the product is computed in 64 bits.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// False when no exchange may start.
bool may_start(Ctx& ctx) {
    // A deadline of 0 means none. Passing it latches stopped, so the clock is not consulted again.
    if (!ctx.stopped && ctx.deadline_ns != 0 && now_ns() >= ctx.deadline_ns) {
        ctx.stopped = true;
        ctx.timed_out = true;
    }
    if (ctx.stopped) {
        // A refused read counts as failed, but on_failed is not called since no exchange took
        // place.
        ++ctx.failed_reads;
        return false;
    }
    // The exchange's wait for its response ends at the deadline too (none: the 2 s wait alone).
    if (ctx.hndl != nullptr) usif_set_response_deadline(ctx.hndl, ctx.deadline_ns);
    return true;
}

// entry is null when the exchange was a listing.
INT32 account(Ctx& ctx, INT32 rc, const char* dir, const char* entry) {
    if (rc == 0) return rc;
    ++ctx.failed_reads;
    if (ctx.on_failed != nullptr) ctx.on_failed(ctx.on_failed_arg, dir, entry, rc);
    if (rc == VORN_ERR_TIMEOUT && ctx.stop_on_timeout) {
        ctx.stopped = true;
        ctx.timed_out = true;
    }
    return rc;
}

}  // namespace

INT32 read_data(Ctx& ctx, const char* dir, const char* entry, char* buf, UINT32* nr_bytes) {
    if (!may_start(ctx)) return NOT_STARTED;
    return account(ctx, vorn_usif_user_read_data(ctx.hndl, dir, entry, buf, nr_bytes), dir, entry);
}

INT32 probe_data(Ctx& ctx, const char* dir, const char* entry, char* buf, UINT32* nr_bytes) {
    if (!may_start(ctx)) return NOT_STARTED;
    INT32 rc = 0;
    if (ctx.quiet_probes) {
        // The threshold belongs to the log facility, not to this call, so the old level is saved
        // and put back straight after the read.
        const eVORN_LOG_LVL level = vorn_log_default_log_level();
        vorn_log_set_default_log_level(VORN_LOG_LVL_CRITICAL);
        rc = vorn_usif_user_read_data(ctx.hndl, dir, entry, buf, nr_bytes);
        vorn_log_set_default_log_level(level);
    } else {
        rc = vorn_usif_user_read_data(ctx.hndl, dir, entry, buf, nr_bytes);
    }
    // Other failures are an answer to the probe and go back uncounted; a timeout is accounted and
    // may end the reading.
    return rc == VORN_ERR_TIMEOUT ? account(ctx, rc, dir, entry) : rc;
}

INT32 read_word32(Ctx& ctx, const char* dir, const char* entry, UINT32* word) {
    if (!may_start(ctx)) return NOT_STARTED;
    return account(ctx, vorn_usif_user_read_word32(ctx.hndl, dir, entry, word), dir, entry);
}

INT32 list(Ctx& ctx, const char* dir, UINT32* nr_dirs, sVORN_USIF_DIR_ENTRY* dirs, UINT32* nr_entries,
           sVORN_USIF_USER_ENTRY* entries) {
    if (!may_start(ctx)) return NOT_STARTED;
    return account(ctx, vorn_usif_user_list(ctx.hndl, dir, nr_dirs, dirs, nr_entries, entries), dir, nullptr);
}

bool read_text(Ctx& ctx, const char* dir, const char* entry, char* buf, UINT32 cap, INT32& rv, State& state) {
    UINT32 nr_bytes = cap;
    rv = read_data(ctx, dir, entry, buf, &nr_bytes);
    if (rv != 0) {
        state = State::unreadable;
        return false;
    }
    // An empty value returns false with rv still 0, so callers need their own error code for that
    // case.
    state = nr_bytes > 0 ? State::ok : State::invalid;
    return nr_bytes > 0;
}

}  // namespace reading
