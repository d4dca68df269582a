#define FUSE_USE_VERSION 35
#include "fuse_device.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace ksim {

namespace {

// One open() of the device.
struct Connection {
    Pending pending;
    fuse_pollhandle* poll_handle = nullptr;  // a poll waiting for a response
    unsigned generation = 0;                 // the device's, when it was opened
};

// The control file (FuseDevice::set_control_file): whether the device is
// away, and its generation, one more at each removal.
struct Control {
    std::string path;
    struct timespec ctime {};
    off_t size = -1;
    bool removed = false;
    unsigned generation = 0;
};
Control g_control;

// Reads the control file again when it changed.
void refresh_control() {
    if (g_control.path.empty()) return;
    struct stat st {};
    bool removed = false;
    if (stat(g_control.path.c_str(), &st) == 0) {
        if (st.st_ctim.tv_sec == g_control.ctime.tv_sec && st.st_ctim.tv_nsec == g_control.ctime.tv_nsec &&
            st.st_size == g_control.size)
            return;
        g_control.ctime = st.st_ctim;
        g_control.size = st.st_size;
        char word[16] = "";
        if (FILE* f = std::fopen(g_control.path.c_str(), "r")) {
            if (std::fscanf(f, "%15s", word) != 1) word[0] = '\0';
            std::fclose(f);
        }
        removed = std::strcmp(word, "removed") == 0;
    } else {
        g_control.size = -1;
    }
    if (removed && !g_control.removed) ++g_control.generation;
    g_control.removed = removed;
}

// The errno of a request on c while the device is away or was since it
// was opened; 0 when it may be served.
int control_refusal(const Connection* c) {
    refresh_control();
    return g_control.removed || c->generation != g_control.generation ? ENOTCONN : 0;
}

// Connections whose response is held back by a delay; the loop tells their
// waiting poll when it becomes readable.
std::vector<Connection*> g_delayed;

void forget_delayed(Connection* c) { std::erase(g_delayed, c); }

// Wakes the poll waiting on a connection whose response became readable.
void notify_readable(Connection* c) {
    if (readable(c->pending) && c->poll_handle) {
        fuse_lowlevel_notify_poll(c->poll_handle);
        fuse_pollhandle_destroy(c->poll_handle);
        c->poll_handle = nullptr;
    }
}

Connection* conn_of(fuse_file_info* fi) { return reinterpret_cast<Connection*>(fi->fh); }
FuseDevice& device_of(fuse_req_t req) { return *static_cast<FuseDevice*>(fuse_req_userdata(req)); }

// Bytes a read pads an oversized response with; reads never ask for more
// than the kernel's largest transfer.
constexpr std::size_t kPadMax = 1 << 20;
std::uint8_t g_zeros[kPadMax];

struct timespec g_start;
mode_t g_mode = 0666;

void fill_attr(struct stat& st) {
    std::memset(&st, 0, sizeof st);
    st.st_ino = FUSE_ROOT_ID;
    st.st_mode = S_IFREG | g_mode;
    st.st_uid = getuid();
    st.st_gid = getgid();
    st.st_nlink = 1;
    st.st_atim = st.st_mtim = st.st_ctim = g_start;
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    if (ino != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    struct stat st;
    fill_attr(st);
    fuse_reply_attr(req, &st, 3600);
}

// Truncation on open and attribute changes leave the device as it is.
void op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat*, int, fuse_file_info* fi) { op_getattr(req, ino, fi); }

void op_lookup(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, ENOTDIR); }

// Whether the caller may open the device as asked, by the file's mode: as
// owner (this process's user), by its group or supplementary groups, or as
// anyone else; root may always.
bool may_open(fuse_req_t req, int flags) {
    const fuse_ctx* ctx = fuse_req_ctx(req);
    if (ctx->uid == 0) return true;
    const int acc = flags & O_ACCMODE;
    const mode_t want = (acc == O_RDONLY ? 4 : acc == O_WRONLY ? 2 : 6);
    unsigned shift = 0;
    if (ctx->uid == getuid()) {
        shift = 6;
    } else {
        gid_t groups[64];
        int n = fuse_req_getgroups(req, 64, groups);
        bool member = ctx->gid == getgid();
        for (int i = 0; i < n && i < 64 && !member; ++i) member = groups[i] == getgid();
        shift = member ? 3 : 0;
    }
    return ((g_mode >> shift) & want) == want;
}

void op_open(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    if (!may_open(req, fi->flags)) {
        fuse_reply_err(req, EACCES);
        return;
    }
    refresh_control();
    if (g_control.removed) {
        fuse_reply_err(req, ENODEV);
        return;
    }
    auto* c = new (std::nothrow) Connection;
    if (!c) {
        fuse_reply_err(req, ENOMEM);
        return;
    }
    c->generation = g_control.generation;
    fi->fh = reinterpret_cast<std::uint64_t>(c);
    fi->direct_io = 1;
    fi->keep_cache = 0;
    if (fuse_reply_open(req, fi) != 0) delete c;
}

void op_release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    Connection* c = conn_of(fi);
    if (c->poll_handle) fuse_pollhandle_destroy(c->poll_handle);
    forget_delayed(c);
    delete c;
    fuse_reply_err(req, 0);
}

void op_flush(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }

void op_write(fuse_req_t req, fuse_ino_t, const char* buf, size_t size, off_t, fuse_file_info* fi) {
    FuseDevice& dev = device_of(req);
    Connection* c = conn_of(fi);
    const bool untraced = fuse_req_ctx(req)->pid == dev.untraced_pid;
    int err = control_refusal(c);
    if (err) {
        fuse_reply_err(req, err);
        return;
    }
    try {
        err = dev.server.handle({reinterpret_cast<const std::uint8_t*>(buf), size}, c->pending, untraced);
    } catch (const std::exception& e) {
        // A behaviour's fault must not take the device down with it.
        std::fprintf(stderr, "kelvo-sim: internal error while serving a request: %s\n", e.what());
        err = EIO;
    }
    if (err) {
        fuse_reply_err(req, err);
        return;
    }
    fuse_reply_write(req, size);
    if (delayed(c->pending, std::chrono::steady_clock::now())) {
        if (std::find(g_delayed.begin(), g_delayed.end(), c) == g_delayed.end()) g_delayed.push_back(c);
        return;
    }
    notify_readable(c);
}

// Milliseconds until the next delayed response becomes readable (-1: none),
// after waking the polls of those that have.
int serve_delayed() {
    const auto now = std::chrono::steady_clock::now();
    int wait = -1;
    std::erase_if(g_delayed, [&](Connection* c) {
        if (delayed(c->pending, now)) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(c->pending.ready_at - now).count();
            if (wait < 0 || left < wait) wait = static_cast<int>(left);
            return false;
        }
        notify_readable(c);
        return true;
    });
    return wait;
}

void op_read(fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info* fi) {
    Connection* c = conn_of(fi);
    if (int err = control_refusal(c)) {
        fuse_reply_err(req, err);
        return;
    }
    ReadOut out = take_response(c->pending, size);
    if (out.err) {
        fuse_reply_err(req, out.err);
        return;
    }
    if (out.pad > kPadMax) out.pad = kPadMax;
    iovec iov[2] = {{c->pending.buf.get(), out.len}, {g_zeros, out.pad}};
    fuse_reply_iov(req, iov, out.pad ? 2 : 1);
}

void op_poll(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, fuse_pollhandle* ph) {
    Connection* c = conn_of(fi);
    unsigned revents = POLLOUT | POLLWRNORM;
    if (readable(c->pending)) revents |= POLLIN | POLLRDNORM;
    if (ph) {
        // Keep the newest handle only while there is something to wait for.
        if (c->poll_handle) fuse_pollhandle_destroy(c->poll_handle);
        c->poll_handle = nullptr;
        if (revents & POLLIN)
            fuse_pollhandle_destroy(ph);
        else
            c->poll_handle = ph;
    }
    fuse_reply_poll(req, revents);
}

const fuse_lowlevel_ops kOps = [] {
    fuse_lowlevel_ops ops{};
    ops.lookup = op_lookup;
    ops.getattr = op_getattr;
    ops.setattr = op_setattr;
    ops.open = op_open;
    ops.read = op_read;
    ops.write = op_write;
    ops.flush = op_flush;
    ops.release = op_release;
    ops.poll = op_poll;
    return ops;
}();

}  // namespace

FuseDevice::FuseDevice(Server& srv, const std::string& path, pid_t untraced, unsigned mode)
    : server(srv), untraced_pid(untraced) {
    clock_gettime(CLOCK_REALTIME, &g_start);
    g_mode = static_cast<mode_t>(mode & 07777);
    char arg0[] = "kelvo-sim";
    char arg1[] = "-o";
    // Root's device is for every user of the namespace (as its mode allows);
    // an ordinary user's, in its own user namespace, for that user only.
    char arg2_all[] = "allow_other,fsname=kelvo,subtype=kelvo";
    char arg2_own[] = "fsname=kelvo,subtype=kelvo";
    char* argv[] = {arg0, arg1, geteuid() == 0 ? arg2_all : arg2_own, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    se_ = fuse_session_new(&args, &kOps, sizeof kOps, this);
    fuse_opt_free_args(&args);
    if (!se_) throw std::runtime_error("cannot create the FUSE session");
    if (fuse_session_mount(se_, path.c_str()) != 0) {
        fuse_session_destroy(se_);
        se_ = nullptr;
        throw std::runtime_error("cannot mount the FUSE device on " + path);
    }
    mounted_ = true;
}

void FuseDevice::set_control_file(const std::string& path) {
    g_control = Control{};
    g_control.path = path;
    refresh_control();
}

FuseDevice::~FuseDevice() {
    if (!se_) return;
    if (mounted_) fuse_session_unmount(se_);
    fuse_session_destroy(se_);
}

void FuseDevice::serve() {
    // The session loop of libfuse, with a bounded wait for the next delayed
    // response in between requests.
    fuse_buf buf{};
    const int fd = fuse_session_fd(se_);
    while (!fuse_session_exited(se_)) {
        pollfd pfd{fd, POLLIN, 0};
        int rc = poll(&pfd, 1, serve_delayed());
        if (rc < 0 && errno != EINTR) break;
        if (rc <= 0) continue;
        int n = fuse_session_receive_buf(se_, &buf);
        if (n == -EINTR || n == -EAGAIN) continue;
        if (n <= 0) break;
        fuse_session_process_buf(se_, &buf);
    }
    std::free(buf.mem);
}

}  // namespace ksim
