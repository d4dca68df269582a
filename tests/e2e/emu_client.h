// A plain TCP client of the register server for the tests: connects to a
// loopback port, sends one request and reads one reply.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace emu_test {

class EmuClient {
public:
    EmuClient() = default;
    EmuClient(const EmuClient&) = delete;
    EmuClient& operator=(const EmuClient&) = delete;
    EmuClient(EmuClient&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    ~EmuClient() { disconnect(); }

    // A failing server must not hang a test: a reply that does not come
    // within this many seconds counts as none.
    static constexpr int kGuardSeconds = 30;

    bool connect_to(int port) {
        disconnect();
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return false;
        timeval tv{kGuardSeconds, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            disconnect();
            return false;
        }
        return true;
    }

    void disconnect() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    bool send_text(const std::string& req) {
        size_t done = 0;
        while (done < req.size()) {
            ssize_t n = send(fd_, req.data() + done, req.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until the text received ends in a carriage return and line feed
    // (every reply does), the server closes, or the guard time passes.
    std::string read_reply() {
        std::string r;
        char buf[65536];
        while (r.size() < 2 || r.compare(r.size() - 2, 2, "\r\n") != 0) {
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            r.append(buf, static_cast<size_t>(n));
        }
        return r;
    }

    std::string request(const std::string& req) { return send_text(req) ? read_reply() : "<send failed>"; }

    // True when the server closed the connection (end of file or a reset).
    bool closed_by_server() {
        char c;
        for (;;) {
            ssize_t n = recv(fd_, &c, 1, 0);
            if (n < 0 && errno == EINTR) continue;
            return n == 0 || (n < 0 && errno == ECONNRESET);
        }
    }

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace emu_test
