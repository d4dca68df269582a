/*
 * Turns a "HOST:PORT" text into bound, listening TCP sockets. listen_on splits the text, resolves
 * the host and opens a socket for each distinct address; the sockets reach the caller's list only
 * when none of them failed. valid_listen_address does the split alone, so a host name it accepts
 * may still fail to resolve later.
 */
#include "listen_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace kelvo {

namespace {

constexpr int kBacklog = 128;

// Splits addr into host ("" for every address) and port.
bool split(const std::string& addr, std::string& host, std::string& port, std::string& reason) {
    // The last colon, so that "[::1]:9561" splits into "[::1]" and "9561".
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) {
        reason = "no port";
        return false;
    }
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
    unsigned long n = 0;
    // A character that is no digit sets n to 100000, and further digits only raise it: "1x2" ends
    // at 1000002 and is refused. Five characters at most keep n small.
    if (port.empty() || port.size() > 5)
        n = 0;
    else
        for (char c : port) n = (c >= '0' && c <= '9') ? n * 10 + static_cast<unsigned long>(c - '0') : 100000;
    if (n == 0 || n > 65535) {
        reason = "a port from 1 to 65535";
        return false;
    }
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') {
            reason = "an IPv6 address in brackets";
            return false;
        }
        host = host.substr(1, host.size() - 2);
        in6_addr a6{};
        if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) {
            reason = "a numeric IPv6 address in brackets";
            return false;
        }
        return true;
    }
    // An address such as "::1:9561" leaves the host "::1", where the port cannot be told from the
    // address.
    if (host.find_first_of(":[]") != std::string::npos) {
        reason = "an IPv6 address in brackets";
        return false;
    }
    return true;
}

UniqueFd bound_socket(const sockaddr* sa, socklen_t len, bool v6only, std::string& reason) {
    UniqueFd fd(socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        reason = std::strerror(errno);
        return fd;
    }
    int on = 1;
    // Lets a restarted process bind while old connections on the port are still in TIME_WAIT.
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (sa->sa_family == AF_INET6) {
        // ":PORT" binds 0.0.0.0 and :: apart; "[::]:PORT" alone takes both.
        int only = v6only ? 1 : 0;
        setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (bind(fd.get(), sa, len) != 0 || ::listen(fd.get(), kBacklog) != 0) {
        // errno is read before the close, which could change it.
        reason = std::strerror(errno);
        fd.reset();
    }
    return fd;
}

// The numeric address, in brackets for IPv6; listen_on also compares these texts to find
// duplicates.
std::string shown(const sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = "";
    if (sa->sa_family == AF_INET6) {
        const auto* a6 = reinterpret_cast<const sockaddr_in6*>(sa);
        inet_ntop(AF_INET6, &a6->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(a6->sin6_port));
    }
    const auto* a4 = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &a4->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a4->sin_port));
}

}  // namespace

bool valid_listen_address(const std::string& addr, std::string& reason) {
    std::string host, port;
    return split(addr, host, port, reason);
}

bool listen_on(const std::string& addr, std::vector<ListenSocket>& out, std::string& reason) {
    std::string host, port;
    if (!split(addr, host, port, reason)) return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        reason = std::string("cannot resolve \"") + host + "\": " + gai_strerror(rc);
        return false;
    }
    std::vector<ListenSocket> got;
    bool ok = true;
    for (const addrinfo* ai = res; ai != nullptr && ok; ai = ai->ai_next) {
        std::string where = shown(ai->ai_addr);
        bool seen = false;
        // An address met twice, from the resolver or an earlier call, is skipped: binding it again
        // would fail.
        for (const auto& s : got) seen = seen || s.shown == where;
        for (const auto& s : out) seen = seen || s.shown == where;
        if (seen) continue;
        std::string why;
        UniqueFd fd = bound_socket(ai->ai_addr, ai->ai_addrlen, host.empty(), why);
        // Every address of a machine without IPv6: the IPv4 one is enough.
        if (fd.get() < 0 && host.empty() && ai->ai_family == AF_INET6 && why == std::strerror(EAFNOSUPPORT)) continue;
        if (fd.get() < 0) {
            // The address is named only when the host text does not show it already, as when
            // "localhost" stands for 127.0.0.1.
            reason = host.empty() || where.find(host) != std::string::npos ? "" : where + ": ";
            reason += why;
            ok = false;
            break;
        }
        got.push_back({std::move(fd), ai->ai_family == AF_INET6, where});
    }
    freeaddrinfo(res);
    if (!ok) return false;
    // For instance when all addresses were already in out.
    if (got.empty()) {
        reason = "no address to listen on";
        return false;
    }
    for (auto& s : got) out.push_back(std::move(s));
    return true;
}

}  // namespace kelvo
