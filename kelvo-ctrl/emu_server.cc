// The emu-tool server: a TCP server on the loopback address through which an
// external register tool reads and writes the registers of one card, keeps
// an owner text and resets the card. One thread serves up to 32 clients, one
// request at a time, so mailbox operations never overlap.
#include "emu_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "device_state.h"
#include "emu_mailbox.h"
#include "vorn_log.h"

namespace {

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
void flush_output() {
    std::fflush(stdout);
    std::fflush(stderr);
}

// Writes the whole reply, resuming after interruptions and partial writes.
// MSG_NOSIGNAL: a client that has gone yields EPIPE instead of SIGPIPE.
bool send_reply(int fd, const char* data, int len) {
    while (len > 0) {
        ssize_t n = send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            len -= static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Takes a pending connection into the lowest free slot. With every slot in
// use the connection is accepted and closed at once, so the listening socket
// does not stay readable and the connected clients keep being served.
// Returns false when accepting failed.
bool accept_client(int listen_fd, std::array<SockFd, EMU_MAX_CLIENTS>& slots) {
    SockFd* free_slot = nullptr;
    for (auto& s : slots) {
        if (!s.open()) {
            free_slot = &s;
            break;
        }
    }
    if (free_slot == nullptr) {
        VORN_LOG_ERROR(0, "Cannot accept any new connections!\n");
        SockFd refused(accept(listen_fd, nullptr, nullptr));
        return true;
    }
    int fd = accept(listen_fd, nullptr, nullptr);
    if (fd < 0) {
        VORN_LOG_ERROR(0, "Error accepting new connection!\n");
        return false;
    }
    free_slot->reset(fd);
    return true;
}

// Reads one request of a readable client, handles it and sends its reply.
// The slot is freed when the client has closed, the read fails, no reply was
// formed or the reply cannot be written.
void serve_client(sVORN_APP* app, SockFd& client, std::array<char, EMU_REQ_BUF_LEN>& req,
                  std::array<char, EMU_RSP_BUF_LEN>& rsp) {
    ssize_t got = read(client.fd, req.data(), req.size() - 1);
    if (got <= 0) {
        client.reset();
        return;
    }
    int req_len = static_cast<int>(got);
    req[static_cast<size_t>(req_len)] = '\0';
    std::fprintf(stderr, "(%d) %s", req_len, req.data());

    int rsp_len = 0;
    process_emu_request(app, client.fd, req.data(), req_len, rsp.data(), &rsp_len);
    if (rsp_len < 1) {
        VORN_LOG_ERROR(0, "No emu-tool response returned!");
        client.reset();
    }
    // Before the reply: a client that has its answer finds the request's
    // lines written out.
    flush_output();
    if (client.open() && !send_reply(client.fd, rsp.data(), rsp_len)) client.reset();
}

}  // namespace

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
    std::array<SockFd, EMU_MAX_CLIENTS> emu_sockets;
    std::array<char, EMU_REQ_BUF_LEN> req_buffer{};
    std::array<char, EMU_RSP_BUF_LEN> rsp_buffer{};

    for (;;) {
        // The wait set: the listening socket and every open client socket
        // (descriptor 0 included); poll skips the negative ones of free slots.
        std::array<pollfd, 1 + EMU_MAX_CLIENTS> wait_set{};
        wait_set[0] = {listener.fd, POLLIN, 0};
        for (int i = 0; i < EMU_MAX_CLIENTS; ++i) wait_set[1 + i] = {emu_sockets[i].fd, POLLIN, 0};

        int ready = poll(wait_set.data(), wait_set.size(), -1);
        if (ready < 0) {
            VORN_LOG_ERROR(0, "Error select()ing in the EMU sockets!\n");
            std::perror("select()");
            flush_output();
            return VORN_ERR_GENERAL;
        }
        if (ready == 0) continue;

        if ((wait_set[0].revents & POLLIN) != 0) {
            bool accepted = accept_client(listener.fd, emu_sockets);
            flush_output();
            if (!accepted) continue;
        }
        // In slot order; a client accepted in this pass has no events yet.
        for (int i = 0; i < EMU_MAX_CLIENTS; ++i) {
            if (!emu_sockets[i].open() || wait_set[1 + i].revents == 0) continue;
            serve_client(app, emu_sockets[i], req_buffer, rsp_buffer);
        }
    }
}

INT32 emu_tool_server(sVORN_APP* app) {
    int sockfd = create_server_port(app, EMU_TOOL_PORT);
    if (sockfd < 0) {
        VORN_LOG_ERROR(0, "Cannot create EMU-tool ports!\n");
        return VORN_ERR_GENERAL;
    }
    return serve_emu_clients(app, sockfd);
}

void process_emu_request(sVORN_APP* app, int /*sockfd*/, char* req, int req_len, char* rsp,
                         int* rsp_len) {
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
    if (std::sscanf(req, "pm 0x%x 0x%u", &addr, &count) < 2) {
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
    if (std::sscanf(req, "w 0x%x 0x%x", &addr, &val) < 2) {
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
