#include "options.h"

#include "listen_address.h"

#include <getopt.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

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
    kTelemetryPath,
    kWebConfig,
    kCollectorFirst,  // collector.NAME, then no-collector.NAME, for each of kCollectors
};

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
    static const option kLong[] = {
        {"listen", required_argument, nullptr, kListen},
        {"textfile", required_argument, nullptr, kTextfile},
        {"interval", required_argument, nullptr, kInterval},
        {"once", no_argument, nullptr, kOnce},
        {"scrape-timeout", required_argument, nullptr, kScrapeTimeout},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {"web.listen-address", required_argument, nullptr, kListen},
        {"web.telemetry-path", required_argument, nullptr, kTelemetryPath},
        {"web.config.file", required_argument, nullptr, kWebConfig},
        {"collector.sessions", no_argument, nullptr, kCollectorFirst + 0},
        {"no-collector.sessions", no_argument, nullptr, kCollectorFirst + 1},
        {"collector.displays", no_argument, nullptr, kCollectorFirst + 2},
        {"no-collector.displays", no_argument, nullptr, kCollectorFirst + 3},
        {"collector.engines", no_argument, nullptr, kCollectorFirst + 4},
        {"no-collector.engines", no_argument, nullptr, kCollectorFirst + 5},
        {"collector.channels", no_argument, nullptr, kCollectorFirst + 6},
        {"no-collector.channels", no_argument, nullptr, kCollectorFirst + 7},
        {nullptr, 0, nullptr, 0},
    };
    bool* const collectors[] = {&opt.collect_sessions, &opt.collect_displays, &opt.collect_engines,
                                &opt.collect_channels};
    bool listen_given = false, interval_given = false;
    optind = 0;  // a full restart of getopt's scan
    opterr = 0;
    for (;;) {
        int c = getopt_long(argc, argv, ":h", kLong, nullptr);
        if (c == -1) break;
        // The option just scanned, for the messages.
        std::string arg = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        if (c == kListen) {
            if (std::string why; !valid_listen_address(optarg, why)) {
                error = std::string("--listen needs ADDR:PORT (a port from 1 to 65535), not \"") + optarg + "\"";
                return false;
            }
            if (!listen_given) opt.listen.clear();
            opt.listen.emplace_back(optarg);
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
        } else if (c == kTelemetryPath) {
            std::string_view p = optarg;
            if (p.size() < 2 || p.front() != '/' || p.find_first_of("?# \t") != std::string_view::npos) {
                error = std::string("--web.telemetry-path needs a path starting with \"/\" other than \"/\", not \"") +
                        optarg + "\"";
                return false;
            }
            opt.telemetry_path = optarg;
        } else if (c == kWebConfig) {
            opt.web_config_file = optarg;
            if (opt.web_config_file.empty()) {
                error = "--web.config.file needs a file name";
                return false;
            }
        } else if (c >= kCollectorFirst && c < kCollectorFirst + 8) {
            *collectors[(c - kCollectorFirst) / 2] = (c - kCollectorFirst) % 2 == 0;
        } else if (c == kOnce) {
            opt.once = true;
        } else if (c == kHelp || c == 'h') {
            opt.help = true;
        } else if (c == kVersion) {
            opt.version = true;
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
