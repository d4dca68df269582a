#include "http_server.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "metrics.h"

namespace kelvo {

class HttpServer {
public:
    explicit HttpServer(const ScrapeCollector& collector) : collector(collector) {}
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer() {
        if (ctx != nullptr) mg_stop(ctx);
    }
    const ScrapeCollector& collector;
    mg_context* ctx = nullptr;
};

void HttpServerDeleter::operator()(HttpServer* server) const { delete server; }

namespace {

constexpr std::string_view kIndexPage =
    "<!DOCTYPE html>\n"
    "<html><head><title>kelvo-exporter</title></head>\n"
    "<body><h1>kelvo-exporter</h1>\n"
    "<p>Metrics of the ZOLT6100 display-offload cards, their VMs and sessions.</p>\n"
    "<p><a href=\"/metrics\">Metrics</a></p>\n"
    "</body></html>\n";

constexpr std::chrono::milliseconds kTransferMargin{250};

void send(mg_connection* conn, int status, const char* type, std::string_view body, bool head) {
    mg_response_header_start(conn, status);
    mg_response_header_add(conn, "Content-Type", type, -1);
    mg_response_header_add(conn, "Content-Length", std::to_string(body.size()).c_str(), -1);
    mg_response_header_add(conn, "Cache-Control", "no-store", -1);
    mg_response_header_send(conn);
    if (!head) mg_write(conn, body.data(), body.size());
}

int handle(mg_connection* conn, void* data) {
    const auto* server = static_cast<const HttpServer*>(data);
    const mg_request_info* ri = mg_get_request_info(conn);
    std::string_view method = ri->request_method != nullptr ? ri->request_method : "";
    std::string_view uri = ri->local_uri != nullptr ? ri->local_uri : "";
    bool head = method == "HEAD";
    try {
        if (uri != "/" && uri != "/metrics") {
            send(conn, 404, "text/plain; charset=utf-8", "Not found.\n", head);
            return 404;
        }
        if (method != "GET" && !head) {
            send(conn, 405, "text/plain; charset=utf-8", "Only GET and HEAD are served.\n", false);
            return 405;
        }
        if (uri == "/") {
            send(conn, 200, "text/html; charset=utf-8", kIndexPage, head);
            return 200;
        }
        auto timeout = scrape_timeout(server->collector.default_timeout(),
                                      mg_get_header(conn, "X-Prometheus-Scrape-Timeout-Seconds"));
        // Sent from the reading's own text, which the scrapes that shared it share.
        std::shared_ptr<const Exposition> exposition = server->collector.scrape(timeout);
        send(conn, 200, "text/plain; version=0.0.4; charset=utf-8", exposition_text(*exposition), head);
        return 200;
    } catch (const std::exception& e) {
        send(conn, 500, "text/plain; charset=utf-8", std::string("Scrape failed: ") + e.what() + "\n", head);
    } catch (...) {
        send(conn, 500, "text/plain; charset=utf-8", "Scrape failed.\n", head);
    }
    return 500;
}

// civetweb's own log lines stay out of the exporter's output: failures that
// matter reach the caller through mg_start2's error text.
int listen_on(int fd) { return ::listen(fd, 1); }

int quiet_log(const mg_connection* /*conn*/, const char* /*message*/) { return 1; }

// Why the address cannot be listened on, found by binding it as civetweb
// would (whose own error text does not say); empty when it can.
std::string bind_problem(const std::string& listen) {
    auto colon = listen.rfind(':');
    std::string host = listen.substr(0, colon);
    int port = std::atoi(listen.c_str() + colon + 1);
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (host.size() > 2 && host.front() == '[') {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a6->sin6_addr) != 1)
            return "not a numeric IPv6 address";
        len = sizeof *a6;
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, host.c_str(), &a4->sin_addr) != 1) return "not a numeric IPv4 address";
        len = sizeof *a4;
    }
    int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    std::string problem;
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen_on(fd) != 0) problem = std::strerror(errno);
    close(fd);
    return problem;
}

}  // namespace

std::chrono::milliseconds scrape_timeout(std::chrono::milliseconds configured, const char* header) {
    if (header == nullptr) return configured;
    errno = 0;
    char* end = nullptr;
    double s = std::strtod(header, &end);
    if (end == header || *end != '\0' || errno != 0 || !std::isfinite(s) || s <= 0) return configured;
    auto asked = std::chrono::milliseconds(static_cast<long long>(std::min(s, 1e6) * 1000));
    if (asked > kTransferMargin * 2) asked -= kTransferMargin;
    return std::min(configured, asked);
}

HttpServerHandle start_http_server(const std::string& listen, const ScrapeCollector& collector, std::string& reason) {
    reason = bind_problem(listen);
    if (!reason.empty()) return nullptr;
    HttpServerHandle server(new HttpServer(collector));
    const char* options[] = {"listening_ports", listen.c_str(),      "num_threads", "4",    "request_timeout_ms",
                             "30000",           "enable_keep_alive", "yes",         nullptr};
    mg_callbacks callbacks{};
    callbacks.log_message = quiet_log;
    mg_init_data init{};
    init.callbacks = &callbacks;
    init.user_data = server.get();
    init.configuration_options = options;
    char text[256] = "";
    unsigned code = 0;
    mg_error_data error{};
    error.code = &code;
    error.text = text;
    error.text_buffer_size = sizeof text;
    server->ctx = mg_start2(&init, &error);
    if (server->ctx == nullptr) {
        reason = text[0] != '\0' ? text : "the server did not start";
        return nullptr;
    }
    mg_set_request_handler(server->ctx, "/", handle, server.get());
    return server;
}

}  // namespace kelvo
