// kelvo-exporter: the ZOLT6100 cards, VMs and sessions as Prometheus
// metrics, served over HTTP or written for node_exporter's textfile
// collector. It reads the driver only (READ and LIST requests).
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "http_server.h"
#include "kelvo/log_exchange.h"
#include "kelvo/snapshot_source.h"
#include "log_repeats.h"
#include "metrics.h"
#include "options.h"
#include "scrape.h"
#include "snapshot_checks.h"
#include "textfile.h"
#include "vorn_log.h"

namespace {

using kelvo::ExporterOptions;
using std::chrono::milliseconds;

// The signals that end the exporter, blocked in every thread and taken by
// the main thread when it waits.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Waits up to d for a stop signal; true when one came.
bool stop_within(const sigset_t& set, milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        timespec ts{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
        int sig = sigtimedwait(&set, nullptr, &ts);
        if (sig > 0) return true;
        if (errno != EINTR) return false;
    }
}

int run_textfile(const ExporterOptions& opt, const kelvo::ScrapeCollector& collector, const sigset_t& set) {
    // A path that is a device, directory, FIFO, socket or link is never replaced.
    if (std::string refusal = kelvo::textfile_refusal(opt.textfile); !refusal.empty()) {
        std::fprintf(stderr, "kelvo-exporter: %s\n", refusal.c_str());
        return 1;
    }
    kelvo::remove_stale_temporaries(opt.textfile);
    for (;;) {
        auto start = std::chrono::steady_clock::now();
        std::shared_ptr<const kelvo::Exposition> e = collector.scrape(collector.default_timeout());
        std::string error;
        bool written = kelvo::write_textfile(opt.textfile, kelvo::exposition_text(*e), error);
        if (!written) std::fprintf(stderr, "kelvo-exporter: %s\n", error.c_str());
        if (opt.once) return written ? 0 : 1;
        auto spent = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
        if (stop_within(set, std::max(milliseconds(0), opt.interval - spent))) return 0;
    }
}

int run_http(const ExporterOptions& opt, const kelvo::ScrapeCollector& collector, const sigset_t& set) {
    // The web configuration, checked whole before anything listens.
    std::unique_ptr<kelvo::WebConfigWatch> web;
    if (!opt.web_config_file.empty()) {
        std::string error;
        auto cfg = kelvo::load_web_config(opt.web_config_file, error);
        if (!cfg) {
            std::fprintf(stderr, "kelvo-exporter: web configuration %s: %s\n", opt.web_config_file.c_str(),
                         error.c_str());
            return 1;
        }
        web = std::make_unique<kelvo::WebConfigWatch>(opt.web_config_file, std::move(cfg));
    }
    kelvo::HttpSettings settings;
    settings.listen = opt.listen;
    settings.telemetry_path = opt.telemetry_path;
    settings.web = web.get();
    std::string reason;
    kelvo::HttpServerHandle server = kelvo::start_http_server(settings, collector, reason);
    if (!server) {
        std::string shown = opt.listen.size() == 1 ? opt.listen.front() + ": " + reason : reason;
        std::fprintf(stderr, "kelvo-exporter: Cannot listen on %s!\n", shown.c_str());
        return 1;
    }
    const char* scheme = web && web->current()->tls ? "https" : "http";
    for (const std::string& addr : kelvo::listening_addresses(*server))
        std::fprintf(stderr, "kelvo-exporter: serving %s://%s%s\n", scheme, addr.c_str(), opt.telemetry_path.c_str());
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {}
    return 0;
}

int run(int argc, char** argv) {
    ExporterOptions opt;
    std::string error;
    if (!kelvo::parse_options(argc, argv, opt, error)) {
        std::fprintf(stderr, "kelvo-exporter: %s\n%s", error.c_str(), kelvo::exporter_usage().c_str());
        return 1;
    }
    if (opt.help) {
        std::fputs(kelvo::exporter_usage().c_str(), stdout);
        return 0;
    }
    if (opt.version) {
        std::printf("kelvo-exporter %s\n", KELVO_EXPORTER_VERSION);
        return 0;
    }
    // The reading's own log lines (a failed or timed-out exchange) go to
    // standard error, the service's journal, without the repeats of a
    // failure that every scrape meets.
    kelvo::RepeatedLines lines(stderr);
    std::FILE* log_stream = kelvo::repeated_lines_stream(lines);
    vorn_log_init();
    vorn_log_set_output_file(log_stream != nullptr ? log_stream : stderr);
    log_name_exchanges(true);  // a failed exchange's lines name its request type and path
    signal(SIGPIPE, SIG_IGN);
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    kelvo::DeviceSource driver;
    kelvo::CheckedSource device(driver);
    kelvo::RepeatFilteredSource filtered(device, lines, log_stream);
    kelvo::SnapshotSource& source = log_stream != nullptr ? static_cast<kelvo::SnapshotSource&>(filtered) : device;
    kelvo::Collectors collectors{opt.collect_sessions, opt.collect_displays, opt.collect_engines, opt.collect_channels};
    const bool textfile = !opt.textfile.empty();
    // A textfile reading is bounded by the interval as well.
    milliseconds timeout = !textfile || opt.once ? opt.scrape_timeout : std::min(opt.scrape_timeout, opt.interval);
    kelvo::ScrapeCollector collector(source, timeout, collectors,
                                     textfile && !opt.once ? static_cast<double>(opt.interval.count()) / 1000 : 0);
    int status = textfile ? run_textfile(opt, collector, set) : run_http(opt, collector, set);
    // Lines still buffered in the stream, before it closes.
    vorn_log_set_output_file(stderr);
    if (log_stream != nullptr) std::fclose(log_stream);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvo-exporter: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "kelvo-exporter: unexpected failure\n");
    }
    return 1;
}
