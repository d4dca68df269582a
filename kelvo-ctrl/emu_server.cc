// The emu-tool server: a TCP server on the loopback address through which an
// external register tool reads and writes the registers of one card, keeps
// an owner text and resets the card. One thread serves up to 32 clients, one
// request at a time, so mailbox operations never overlap. No client can hold
// the others up: a reply its socket does not take at once waits in that
// client's slot, and its requests are not read until the reply is out.
#include "emu_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ctime>

#include "device_state.h"
#include "emu_mailbox.h"
#include "emu_output.h"
#include "kelvo/vorn_log_hooks.h"
#include "vorn_log.h"

namespace {

// The server's log lines (standard output) and request echoes (standard
// error), through streams that never block it.
EmuOutput g_log_out{STDOUT_FILENO};
EmuOutput g_echo_out{STDERR_FILENO};
FILE* g_log = stdout;
FILE* g_echo = stderr;

// How long the listening socket is left alone after accepting failed for
// want of descriptors (or any other lasting reason).
constexpr int kAcceptPauseMs = 100;

// An owned socket descriptor, closed when it goes out of scope.
struct SockFd {
    int fd = -1;

    SockFd() = default;
    explicit SockFd(int f) : fd(f) {}
    SockFd(const SockFd&) = delete;
    SockFd& operator=(const SockFd&) = delete;
    ~SockFd() { reset(); }

    bool open() const { return fd >= 0; }
    void reset(int f = -1) {
        if (fd >= 0) close(fd);
        fd = f;
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// The part of a reply that the client's socket did not take without
// blocking. Its buffer is allocated when first needed and kept for the slot.
struct Unsent {
    char* data = nullptr;  // EMU_RSP_BUF_LEN bytes
    int at = 0;
    int len = 0;

    Unsent() = default;
    Unsent(const Unsent&) = delete;
    Unsent& operator=(const Unsent&) = delete;
    ~Unsent() { std::free(data); }

    bool empty() const { return at >= len; }
    void clear() { at = len = 0; }
    // Keeps n bytes; false when no buffer could be had.
    bool keep(const char* bytes, int n) {
        if (data == nullptr) data = static_cast<char*>(std::malloc(EMU_RSP_BUF_LEN));
        if (data == nullptr) return false;
        std::memcpy(data, bytes, static_cast<size_t>(n));
        at = 0;
        len = n;
        return true;
    }
};

// One client slot: the socket and the rest of its last reply.
struct Client {
    SockFd sock;
    Unsent unsent;

    void drop() {
        sock.reset();
        unsent.clear();
    }
};
using Clients = std::array<Client, EMU_MAX_CLIENTS>;

// Formats a whole reply into rsp, whose size is EMU_RSP_BUF_LEN.
__attribute__((format(printf, 3, 4))) void set_reply(char* rsp, int* rsp_len, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(rsp, EMU_RSP_BUF_LEN, fmt, ap);
    va_end(ap);
    *rsp_len = n < 0 ? 0 : (n < EMU_RSP_BUF_LEN ? n : EMU_RSP_BUF_LEN - 1);
}

// Appends to a reply of *rsp_len bytes, bounded by the buffer.
__attribute__((format(printf, 3, 4))) void append_reply(char* rsp, int* rsp_len, const char* fmt, ...) {
    int room = EMU_RSP_BUF_LEN - *rsp_len;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(rsp + *rsp_len, static_cast<size_t>(room), fmt, ap);
    va_end(ap);
    if (n > 0) *rsp_len += n < room ? n : room - 1;
}

void reply_error(char* rsp, int* rsp_len) { set_reply(rsp, rsp_len, "ERROR\r\n"); }

// The log lines and request echoes of a long-running server go to files or
// journals: make each request's output appear at once.
// Output that cannot be written at once (a log reader gone or stopped, a full
// disk) is dropped: the server goes on serving. Once a stream takes writes
// again, one line says how much of it was dropped.
void flush_output() {
    if (g_log_out.dropped_bytes > 0 && emu_output_writable(g_log_out)) {
        const unsigned long n = g_log_out.dropped_bytes;
        g_log_out.dropped_bytes = 0;
        VORN_LOG_INFO(0, "The log could not be written at once: %lu bytes of it were dropped.\n", n);
    }
    if (g_echo_out.dropped_bytes > 0 && emu_output_writable(g_echo_out)) {
        const unsigned long n = g_echo_out.dropped_bytes;
        g_echo_out.dropped_bytes = 0;
        std::fprintf(g_echo, "(the echo could not be written at once: %lu bytes of it were dropped)\n", n);
    }
    std::fflush(g_log);
    std::fflush(g_echo);
    std::clearerr(g_log);
    std::clearerr(g_echo);
}

// Log and echo through the non-blocking streams while serving; the process's
// own streams when they cannot be made.
void use_nonblocking_output() {
    static bool done = false;
    if (done) return;
    done = true;
    std::fflush(stdout);
    std::fflush(stderr);
    if (FILE* f = open_emu_output(&g_log_out)) {
        g_log = f;
        vorn_log_set_output_file(f);
    }
    if (FILE* f = open_emu_output(&g_echo_out)) g_echo = f;
}

long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Sends as much of data as the socket takes without blocking, resuming after
// interruptions; returns the number of bytes sent, or -1 when the connection
// has failed. MSG_NOSIGNAL: a client that has gone yields EPIPE instead of
// SIGPIPE.
int send_some(int fd, const char* data, int len) {
    int done = 0;
    while (done < len) {
        ssize_t n = send(fd, data + done, static_cast<size_t>(len - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            return -1;
        }
    }
    return done;
}

// Sends a reply; what the socket does not take now is kept for later. The
// slot is freed when the connection has failed.
void deliver(Client& client, const char* data, int len) {
    int sent = send_some(client.sock.fd, data, len);
    if (sent < 0 || (sent < len && !client.unsent.keep(data + sent, len - sent))) client.drop();
}

// Sends more of a kept reply to a client whose socket has room again.
void resume_reply(Client& client) {
    Unsent& u = client.unsent;
    int sent = send_some(client.sock.fd, u.data + u.at, u.len - u.at);
    if (sent < 0) {
        client.drop();
        return;
    }
    u.at += sent;
    if (u.empty()) u.clear();
}

// Takes every pending connection, each into the lowest free slot. With every
// slot in use a connection is accepted and closed at once, so the listening
// socket does not stay readable and the connected clients keep being served.
// The listening socket does not block: the pass ends when none is pending.
// Returns false when accepting failed for a reason that lasts (no descriptor
// left): the caller then leaves the listening socket alone for a while.
bool accept_clients(int listen_fd, Clients& clients, bool& failing) {
    for (;;) {
        Client* free_slot = nullptr;
        for (auto& c : clients) {
            if (!c.sock.open()) {
                free_slot = &c;
                break;
            }
        }
        SockFd fd(accept(listen_fd, nullptr, nullptr));
        if (!fd.open()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // A failure with nobody waiting (EMFILE is checked before the
            // queue) ends the pass as an empty queue does.
            pollfd pending{listen_fd, POLLIN, 0};
            if (errno == EAGAIN || errno == EWOULDBLOCK || poll(&pending, 1, 0) == 0) {
                if (failing) VORN_LOG_INFO(0, "New connections are accepted again.\n");
                failing = false;
                return true;
            }
            // Said once while it lasts (EMFILE: the clients hold every
            // descriptor the process may have).
            if (!failing) VORN_LOG_ERROR(0, "Error accepting new connection!\n");
            failing = true;
            return false;
        }
        if (free_slot == nullptr) {
            VORN_LOG_ERROR(0, "Cannot accept any new connections!\n");
            continue;
        }
        int sndbuf = EMU_CLIENT_SNDBUF;
        (void)setsockopt(fd.fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        free_slot->sock.reset(fd.release());
    }
}

// Reads one request of a readable client, handles it and sends its reply.
// The slot is freed when the client has closed, the read fails, no reply was
// formed or the connection fails.
void serve_client(sVORN_APP* app, Client& client, std::array<char, EMU_REQ_BUF_LEN>& req,
                  std::array<char, EMU_RSP_BUF_LEN>& rsp) {
    ssize_t got = read(client.sock.fd, req.data(), req.size() - 1);
    if (got <= 0) {
        client.drop();
        return;
    }
    int req_len = static_cast<int>(got);
    req[static_cast<size_t>(req_len)] = '\0';
    std::fprintf(g_echo, "(%d) %s", req_len, req.data());
    std::fflush(g_echo);  // the echo comes before the request is served, as standard error's did

    int rsp_len = 0;
    process_emu_request(app, client.sock.fd, req.data(), req_len, rsp.data(), &rsp_len);
    if (rsp_len < 1) {
        VORN_LOG_ERROR(0, "No emu-tool response returned!");
        client.drop();
    }
    // Before the reply: a client that has its answer finds the request's
    // lines written out.
    flush_output();
    if (client.sock.open()) deliver(client, rsp.data(), rsp_len);
}

// True when the number text of a request, read in base, fits 32 bits. It is
// read as the request's pattern reads it (blanks, a sign, for base 16 an
// optional "0x"); a minus sign negates modulo 2^32 as the pattern does, so
// what must fit is the magnitude, which the pattern's conversion would wrap.
bool fits_u32(const char* text, int base) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool negative = *p == '-';
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, base);
    if (negative) v = 0ULL - v;
    return errno != ERANGE && v <= 0xffffffffULL;
}

}  // namespace

// Handles one request (below process_emu_request, which sets how it logs).
static void handle_emu_request(sVORN_APP* app, char* req, int req_len, char* rsp, int* rsp_len);

int create_server_port(sVORN_APP* /*app*/, int port) {
    SockFd sock(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!sock.open()) {
        VORN_LOG_ERROR(0, "Cannot create USIF socket!\n");
        return -1;
    }
    int reuse = 1;
    if (setsockopt(sock.fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
        VORN_LOG_ERROR(0, "Cannot set SO_REUSEADDR socket option!\n");
        return -1;
    }
    // Loopback only: the server grants unauthenticated register access, so
    // other hosts reach it only through a tunnel the administrator sets up.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(sock.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        VORN_LOG_ERROR(0, "Cannot bind to USIF socket!\n");
        return -1;
    }
    if (listen(sock.fd, EMU_BACKLOG) != 0) {
        VORN_LOG_ERROR(0, "Cannot listen to USIF socket!\n");
        return -1;
    }
    return sock.release();
}

INT32 serve_emu_clients(sVORN_APP* app, int emu_server_sockfd) {
    SockFd listener(emu_server_sockfd);
    int flags = fcntl(listener.fd, F_GETFL);
    if (flags >= 0) (void)fcntl(listener.fd, F_SETFL, flags | O_NONBLOCK);
    use_nonblocking_output();
    Clients clients;
    std::array<char, EMU_REQ_BUF_LEN> req_buffer{};
    std::array<char, EMU_RSP_BUF_LEN> rsp_buffer{};
    bool accept_failing = false;
    long long listen_again_at = 0;  // while accepting fails: when to try again

    for (;;) {
        // The wait set holds only what is open (poll refuses a set larger
        // than the descriptor limit): the listening socket unless accepting
        // is paused, then every open client socket (descriptor 0 included),
        // slot_of saying whose. A client with a reply still to send is waited
        // on for room to send, not for requests.
        std::array<pollfd, 1 + EMU_MAX_CLIENTS> wait_set{};
        std::array<int, 1 + EMU_MAX_CLIENTS> slot_of{};
        nfds_t n = 0;
        int timeout = -1;
        const bool listening = !accept_failing || now_ms() >= listen_again_at;
        if (listening) {
            slot_of[n] = -1;
            wait_set[n++] = {listener.fd, POLLIN, 0};
        } else {
            timeout = static_cast<int>(listen_again_at - now_ms());
        }
        for (int i = 0; i < EMU_MAX_CLIENTS; ++i) {
            const Client& c = clients[i];
            if (!c.sock.open()) continue;
            slot_of[n] = i;
            wait_set[n++] = {c.sock.fd, static_cast<short>(c.unsent.empty() ? POLLIN : POLLOUT), 0};
        }

        int ready = poll(wait_set.data(), n, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            VORN_LOG_ERROR(0, "Error select()ing in the EMU sockets!\n");
            std::fprintf(g_echo, "select(): %s\n", std::strerror(err));
            flush_output();
            return VORN_ERR_GENERAL;
        }
        if (ready == 0) continue;

        if (listening && (wait_set[0].revents & POLLIN) != 0) {
            if (!accept_clients(listener.fd, clients, accept_failing)) listen_again_at = now_ms() + kAcceptPauseMs;
            flush_output();
        }
        // In slot order; a client accepted in this pass has no events yet.
        for (nfds_t k = listening ? 1 : 0; k < n; ++k) {
            Client& c = clients[slot_of[k]];
            if (!c.sock.open() || wait_set[k].revents == 0) continue;
            if (c.unsent.empty())
                serve_client(app, c, req_buffer, rsp_buffer);
            else
                resume_reply(c);
        }
    }
}

INT32 emu_tool_server(sVORN_APP* app) {
    // A long-running server outlives its log reader: a closed log pipe makes
    // the log writes fail instead of ending the process.
    (void)std::signal(SIGPIPE, SIG_IGN);
    int sockfd = create_server_port(app, EMU_TOOL_PORT);
    if (sockfd < 0) {
        VORN_LOG_ERROR(0, "Cannot create EMU-tool ports!\n");
        return VORN_ERR_GENERAL;
    }
    return serve_emu_clients(app, sockfd);
}

void process_emu_request(sVORN_APP* app, int /*sockfd*/, char* req, int req_len, char* rsp, int* rsp_len) {
    // The request's log lines quote it as it came, line ends included.
    vorn_log_set_raw_text(true);
    handle_emu_request(app, req, req_len, rsp, rsp_len);
    vorn_log_set_raw_text(false);
}

static void handle_emu_request(sVORN_APP* app, char* req, int req_len, char* rsp, int* rsp_len) {
    if (std::strncmp(req, "pm", 2) == 0) {
        do_emu_read_req(app, req, req_len, rsp, rsp_len);
    } else if (req[0] == 'w') {
        do_emu_write_req(app, req, req_len, rsp, rsp_len);
    } else if (req[0] == 'l') {
        // The owner keeps everything from the third character on, line end
        // included, cut to the field.
        std::snprintf(app->emu_owner, sizeof app->emu_owner, "%s", req_len >= 3 ? req + 2 : "");
        set_reply(rsp, rsp_len, "OK\r\n");
    } else if (req[0] == 'o') {
        set_reply(rsp, rsp_len, "OK %s\r\n", app->emu_owner);
    } else if (req[0] == 's') {
        (void)reset_device(app);
        set_reply(rsp, rsp_len, "OK\r\n");
    } else {
        VORN_LOG_ERROR(0, "Invalid EMU-tool command (%d):(%s)", req_len, req);
        reply_error(rsp, rsp_len);
    }
}

void do_emu_read_req(sVORN_APP* app, char* req, int /*req_len*/, char* rsp, int* rsp_len) {
    UINT32 addr = 0;
    UINT32 count = 0;
    int addr_at = 0;
    int count_at = 0;
    if (std::sscanf(req, "pm 0x%n%x 0x%n%u", &addr_at, &addr, &count_at, &count) < 2 || !fits_u32(req + addr_at, 16) ||
        !fits_u32(req + count_at, 10)) {
        VORN_LOG_ERROR(0, "Invalid read request string! (%s)\n", req);
        reply_error(rsp, rsp_len);
        return;
    }
    if (count > EMU_MAX_READ_WORDS) {
        VORN_LOG_ERROR(0, "Too many words requested for reading! (%d)", static_cast<int>(count));
        reply_error(rsp, rsp_len);
        return;
    }
    set_reply(rsp, rsp_len, "0x%x : ", addr);
    for (UINT32 i = 0; i < count; ++i) {
        UINT32 val = 0;
        if (do_emu_one_read_req(app, addr + EMU_WORD_STEP * i, &val) != 0) {
            reply_error(rsp, rsp_len);
            return;
        }
        append_reply(rsp, rsp_len, "0x%x ", val);
    }
    append_reply(rsp, rsp_len, "\r\n");
}

void do_emu_write_req(sVORN_APP* app, char* req, int /*req_len*/, char* rsp, int* rsp_len) {
    UINT32 addr = 0;
    UINT32 val = 0;
    int addr_at = 0;
    int val_at = 0;
    if (std::sscanf(req, "w 0x%n%x 0x%n%x", &addr_at, &addr, &val_at, &val) < 2 || !fits_u32(req + addr_at, 16) ||
        !fits_u32(req + val_at, 16)) {
        VORN_LOG_ERROR(0,
                       "Invalid write request string! (%s)  Multiple write requests not supported "
                       "at this time!",
                       req);
        reply_error(rsp, rsp_len);
        return;
    }
    if (do_emu_one_write_req(app, addr, val) == 0)
        set_reply(rsp, rsp_len, "OK\r\n");
    else
        reply_error(rsp, rsp_len);
}
