#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <vector>

namespace kelvo {

const char* const kExporterUsage =
    "usage: kelvo-exporter [--listen ADDR:PORT] [--scrape-timeout SECONDS]\n"
    "       kelvo-exporter --textfile PATH [--interval SECONDS | --once] [--scrape-timeout SECONDS]\n"
    "       kelvo-exporter --help | --version\n"
    "\n"
    "Serves the ZOLT6100 cards, VMs and sessions as Prometheus metrics, read from\n"
    "/dev/kelvo with read and list requests only.\n"
    "\n"
    "  --listen ADDR:PORT        serve /metrics over HTTP there (default 127.0.0.1:9561;\n"
    "                            [ADDR]:PORT for IPv6)\n"
    "  --textfile PATH           write the metrics to PATH for node_exporter's textfile\n"
    "                            collector instead (through a temporary file and a rename)\n"
    "  --interval SECONDS        with --textfile: time between writes (default 15)\n"
    "  --once                    with --textfile: write once and exit\n"
    "  --scrape-timeout SECONDS  bound of one reading of the driver (default 5; lowered to\n"
    "                            a scraper's X-Prometheus-Scrape-Timeout-Seconds)\n"
    "  --[no-]collector.NAME     read and show NAME (default: all on): sessions,\n"
    "                            displays, engines (DMA engines), channels (VM channels)\n"
    "  --help                    this text\n"
    "  --version                 the exporter's version\n";

namespace {

enum Opt {
    kListen = 256,
    kTextfile,
    kInterval,
    kOnce,
    kScrapeTimeout,
    kHelp,
    kVersion,
    kCollectorOn,  // + 2 * index of the collector; kCollectorOff = kCollectorOn + 1
};

constexpr const char* kCollectorNames[] = {"sessions", "displays", "engines", "channels"};

bool ExporterOptions::*collector_field(int index) {
    static constexpr bool ExporterOptions::*kFields[] = {
        &ExporterOptions::collect_sessions, &ExporterOptions::collect_displays, &ExporterOptions::collect_engines,
        &ExporterOptions::collect_channels};
    return kFields[index];
}

bool seconds(const char* text, const char* option, std::chrono::milliseconds& out, std::string& error) {
    errno = 0;
    char* end = nullptr;
    double s = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(s) || s < 0.001 || s > 86400) {
        error = std::string(option) + " needs a number of seconds from 0.001 to 86400, not \"" + text + "\"";
        return false;
    }
    out = std::chrono::milliseconds(std::llround(s * 1000));
    return true;
}

// "HOST:PORT" or "[HOST6]:PORT" with a port from 1 to 65535; civetweb's own
// suffixes (s, r) and a bare port, which would listen on every address, are
// refused.
bool valid_listen(std::string_view a) {
    auto colon = a.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view host = a.substr(0, colon), port = a.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    unsigned long n = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (n == 0 || n > 65535) return false;
    if (host.front() == '[') return host.size() > 2 && host.back() == ']';
    return host.find(':') == std::string_view::npos;
}

// What is wrong with the options given together; empty when nothing.
std::string combination_error(const ExporterOptions& opt, bool listen_given, bool interval_given) {
    if (listen_given && !opt.textfile.empty()) return "--listen and --textfile cannot be given together";
    if (opt.textfile.empty() && (interval_given || opt.once))
        return std::string(interval_given ? "--interval" : "--once") + " needs --textfile";
    if (interval_given && opt.once) return "--interval and --once cannot be given together";
    return "";
}

}  // namespace

bool parse_options(int argc, char** argv, ExporterOptions& opt, std::string& error) {
    static const std::vector<std::string> kCollectorOptions = [] {
        std::vector<std::string> v;
        for (const char* n : kCollectorNames) {
            v.push_back(std::string("collector.") + n);
            v.push_back(std::string("no-collector.") + n);
        }
        return v;
    }();
    static const std::vector<option> kLong = [] {
        std::vector<option> v = {
            {"listen", required_argument, nullptr, kListen},
            {"textfile", required_argument, nullptr, kTextfile},
            {"interval", required_argument, nullptr, kInterval},
            {"once", no_argument, nullptr, kOnce},
            {"scrape-timeout", required_argument, nullptr, kScrapeTimeout},
            {"help", no_argument, nullptr, kHelp},
            {"version", no_argument, nullptr, kVersion},
        };
        for (std::size_t i = 0; i < kCollectorOptions.size(); ++i)
            v.push_back({kCollectorOptions[i].c_str(), no_argument, nullptr, kCollectorOn + static_cast<int>(i)});
        v.push_back({nullptr, 0, nullptr, 0});
        return v;
    }();
    bool listen_given = false, interval_given = false;
    optind = 0;  // a full restart of getopt's scan
    opterr = 0;
    for (;;) {
        int c = getopt_long(argc, argv, ":h", kLong.data(), nullptr);
        if (c == -1) break;
        // The option just scanned, for the messages.
        std::string arg = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        if (c == kListen) {
            if (!valid_listen(optarg)) {
                error = std::string("--listen needs ADDR:PORT (a port from 1 to 65535), not \"") + optarg + "\"";
                return false;
            }
            opt.listen = optarg;
            listen_given = true;
        } else if (c == kTextfile) {
            opt.textfile = optarg;
            if (opt.textfile.empty() || opt.textfile.back() == '/') {
                error = std::string("--textfile needs a file name, not \"") + optarg + "\"";
                return false;
            }
        } else if (c == kInterval) {
            if (!seconds(optarg, "--interval", opt.interval, error)) return false;
            interval_given = true;
        } else if (c == kScrapeTimeout) {
            if (!seconds(optarg, "--scrape-timeout", opt.scrape_timeout, error)) return false;
        } else if (c == kOnce) {
            opt.once = true;
        } else if (c == kHelp || c == 'h') {
            opt.help = true;
        } else if (c == kVersion) {
            opt.version = true;
        } else if (c >= kCollectorOn && c < kCollectorOn + 2 * static_cast<int>(std::size(kCollectorNames))) {
            opt.*collector_field((c - kCollectorOn) / 2) = (c - kCollectorOn) % 2 == 0;
        } else if (c == ':') {
            error = "option " + arg + " needs a value";
            return false;
        } else {
            error = "unknown option \"" + arg + "\"";
            return false;
        }
    }
    if (optind < argc) {
        error = std::string("unexpected argument \"") + argv[optind] + "\"";
        return false;
    }
    if (opt.help || opt.version) return true;
    error = combination_error(opt, listen_given, interval_given);
    return error.empty();
}

}  // namespace kelvo
