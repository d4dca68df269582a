// kelvo-exporter's command line.
#pragma once

#include <chrono>
#include <string>

namespace kelvo {

struct ExporterOptions {
    std::string listen = "127.0.0.1:9561";
    std::string textfile;  // empty: serve over HTTP
    std::chrono::milliseconds interval{15000};
    std::chrono::milliseconds scrape_timeout{5000};
    // --[no-]collector.NAME: what a reading reads and the exposition shows.
    bool collect_sessions = true;
    bool collect_displays = true;
    bool collect_engines = true;
    bool collect_channels = true;
    bool once = false;
    bool help = false;
    bool version = false;
};

extern const char* const kExporterUsage;

// Parses argv (long options, unambiguous abbreviations accepted); false with
// a message naming the fault.
bool parse_options(int argc, char** argv, ExporterOptions& opt, std::string& error);

}  // namespace kelvo
