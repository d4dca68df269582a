// The HTTP(S) endpoint: the telemetry path (the exposition of one scrape), a
// landing page at / that links to it; 404 for any other path, 405 for a
// method other than GET and HEAD; gzip when the client accepts it; basic
// authentication, TLS and extra headers from the web configuration.
//
// libmicrohttpd serves every connection from one event thread (epoll). A
// request that needs a reading, or a bcrypt check, is suspended and handed
// to a thread of its own, then resumed with its answer: the event loop never
// waits on a reading, and a reading never waits on a connection. Each
// connection has a deadline to deliver a whole request (from its start, or
// from the end of its previous answer), however slowly it trickles bytes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "scrape.h"
#include "web_config.h"

namespace kelvo {

class HttpServer;

struct HttpServerDeleter {
    void operator()(HttpServer* server) const;
};
using HttpServerHandle = std::unique_ptr<HttpServer, HttpServerDeleter>;

struct HttpSettings {
    std::vector<std::string> listen{"127.0.0.1:9561"};
    std::string telemetry_path = "/metrics";
    WebConfigWatch* web = nullptr;  // null: plain HTTP, no authentication
    // How long a connection may take to deliver a request's headers, from
    // its start or from its previous answer (idle keep-alive).
    std::chrono::milliseconds request_deadline{10000};
    unsigned connection_limit = 512;  // per listening socket
    unsigned per_peer_limit = 32;     // connections from one peer address, per listening socket
};

// The addresses actually listened on, for the start-up line.
std::vector<std::string> listening_addresses(const HttpServer& server);

// Starts serving; the collector (and settings.web) must outlive the server.
// nullptr with the reason ("ADDR: why") when an address cannot be opened.
HttpServerHandle start_http_server(const HttpSettings& settings, const ScrapeCollector& collector, std::string& reason);
HttpServerHandle start_http_server(const std::string& listen, const ScrapeCollector& collector, std::string& reason);

// The scrape's bound: the default, lowered to the scraper's own time-out
// (X-Prometheus-Scrape-Timeout-Seconds) less a margin for the answer's
// transfer when that is shorter. header may be null.
std::chrono::milliseconds scrape_timeout(std::chrono::milliseconds configured, const char* header);

// Whether an Accept-Encoding value accepts gzip (a q of 0 refuses it).
bool accepts_gzip(const char* accept_encoding);

}  // namespace kelvo
