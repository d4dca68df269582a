// The HTTP endpoint: /metrics (the exposition of one scrape) and a short
// page at / that links to it. Anything else is 404.
#pragma once

#include <memory>
#include <string>

#include "scrape.h"

namespace kelvo {

class HttpServer;

struct HttpServerDeleter {
    void operator()(HttpServer* server) const;
};
using HttpServerHandle = std::unique_ptr<HttpServer, HttpServerDeleter>;

// Starts serving on listen ("ADDR:PORT", "[ADDR6]:PORT"); the collector must
// outlive the server. nullptr with the system's reason when the port cannot
// be opened.
HttpServerHandle start_http_server(const std::string& listen, const ScrapeCollector& collector, std::string& reason);

// The scrape's bound: the default, lowered to the scraper's own time-out
// (X-Prometheus-Scrape-Timeout-Seconds) less a margin for the answer's
// transfer when that is shorter. header may be null.
std::chrono::milliseconds scrape_timeout(std::chrono::milliseconds configured, const char* header);

}  // namespace kelvo
