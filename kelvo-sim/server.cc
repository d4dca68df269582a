/*
 * Turns one request message into one pending response. handle() decodes the message, applies the
 * configured faults and leaves the actual work to serve(), which looks the path up in the tree and
 * encodes the answer into the connection's buffer. A response is marked ready only after serve()
 * has succeeded, so a failed write leaves nothing to read. take_response() later hands the answer
 * out once.
 */
#include "server.h"

#include <cerrno>
#include <cstring>

namespace ksim {

int Server::handle(std::span<const std::uint8_t> msg, Pending& p, bool untraced) {
    // The buffer keeps its old bytes; clearing ready is what drops an unread response, even when
    // this request then fails.
    p.len = 0;
    p.ready = false;
    p.withheld = false;
    p.read_err = 0;
    p.oversize = false;
    p.ready_at = {};

    Request req;
    std::string problems = decode_request(msg, req);
    if (!problems.empty()) {
        sim_.violation(problems);
        return EINVAL;
    }
    FaultEffects fx;
    if (!untraced) {
        if (sim_.trace_sink) {
            format_request(line_, req);
            sim_.trace_sink(line_);
        }
        fx = match_faults(faults_, req.path);
        // A failed request has no effect.
        if (fx.write_err) return fx.write_err;
    }
    if (int err = serve(req, fx, p)) return err;

    // The overrides patch the encoded header in place. p.len stays as encoded, so a changed
    // nr_bytes can disagree with the bytes that follow.
    if (fx.type) std::memcpy(p.buf.get() + offsetof(sVORN_USIF_SYS_RSP, type), &*fx.type, sizeof *fx.type);
    if (fx.nr_bytes)
        std::memcpy(p.buf.get() + offsetof(sVORN_USIF_SYS_RSP, nr_bytes), &*fx.nr_bytes, sizeof *fx.nr_bytes);
    p.read_err = fx.read_err;
    p.oversize = fx.oversize;
    p.withheld = fx.withhold;
    p.ready = !fx.withhold;
    if (fx.delay_ms) p.ready_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(fx.delay_ms);
    return 0;
}

int Server::serve(const Request& req, const FaultEffects& fx, Pending& p) {
    std::string_view where = tree_path(req.path);
    switch (req.type) {
        case VORN_USIF_SYS_REQ_TYPE_READ: {
            Entry* e = sim_.find_entry(where);
            if (!e) return ENOENT;
            std::string_view value = e->value;
            if (e->on_read) {
                // Still holds the text of the last hook that ran.
                value_.clear();
                if (HookResult r = e->on_read(sim_, *e, value_); r.err) return r.err;
                value = value_;
            }
            if (value.size() > kMaxData)
                sim_.note("value of " + std::string(req.path) + " cut from " + std::to_string(value.size()) +
                          " to 64000 bytes");
            p.len = encode_read(p.buf.get(), req, value);
            return 0;
        }
        case VORN_USIF_SYS_REQ_TYPE_WRITE: {
            Entry* e = sim_.find_entry(where);
            if (!e) return ENOENT;
            if (e->on_write) {
                if (HookResult r = e->on_write(sim_, *e, req.data); r.err) return r.err;
            } else {
                e->value.assign(req.data);
            }
            p.len = encode_write(p.buf.get(), req);
            return 0;
        }
        default: {
            Dir* d = sim_.find_dir(where);
            if (!d) return ENOENT;
            p.len = encode_list(p.buf.get(), req, *d, fx.extra_dirs, fx.extra_entries);
            return 0;
        }
    }
}

ReadOut take_response(Pending& p, std::size_t size, std::chrono::steady_clock::time_point now) {
    ReadOut out;
    if (!readable(p, now)) return out;
    // Cleared before the error check, so a read that fails with read_err uses up the response too.
    p.ready = false;
    if (p.read_err) {
        out.err = p.read_err;
        return out;
    }
    // A short read loses the rest: of 100 bytes, size 40 returns 40 and the next read finds
    // nothing. With oversize and size 4096 the same response gives len 100 and pad 3996.
    out.len = p.len < size ? p.len : size;
    if (p.oversize) out.pad = size - out.len;
    return out;
}

}  // namespace ksim
