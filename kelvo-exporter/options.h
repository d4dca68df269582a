// kelvo-exporter's command line.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct option;

namespace kelvo {

struct ExporterOptions {
    std::vector<std::string> listen{"127.0.0.1:9561"};  // --web.listen-address, --listen (repeatable)
    std::string telemetry_path = "/metrics";
    std::string web_config_file;  // empty: plain HTTP, no authentication
    // The collectors (--[no-]collector.NAME): what a reading covers.
    bool collect_sessions = true;
    bool collect_displays = true;
    bool collect_engines = true;
    bool collect_channels = true;
    std::string textfile;  // empty: serve over HTTP
    std::chrono::milliseconds interval{15000};
    std::chrono::milliseconds scrape_timeout{5000};
    bool once = false;
    bool help = false;
    bool version = false;
};

// The usage text, from the option table.
const std::string& exporter_usage();

// The getopt table of the exporter's option names, ended by a zero row.
const struct option* exporter_getopt_table();

// Parses argv (long options, unambiguous abbreviations accepted); false with
// a message naming the fault.
bool parse_options(int argc, char** argv, ExporterOptions& opt, std::string& error);

}  // namespace kelvo
