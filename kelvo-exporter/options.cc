/*
 * Turns the command line into an ExporterOptions and builds the usage text, both from the rows of
 * one option table. parse_options lets getopt_long scan argv and hands each recognised id with its
 * value to store_option. Once the scan is over and no stray argument remains, combination_error
 * judges the options together, with the help of Given. The first fault found ends the parse with
 * its message in error.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "listen_address.h"

#define KELVO_OPTIONS_DEF "exporter_options.def"
#include "kelvo/option_table.h"

namespace kelvo {

namespace {

// What was given, for the rules on options given together.
struct Given {
    // Listen and interval have defaults in ExporterOptions, so the stored values alone cannot show
    // whether the user gave them.
    bool listen = false;
    bool interval = false;
};

// The whole text must be a number: "1.5" gives 1500 ms, while "1.5s" and an empty text are
// refused. The lower limit keeps the result at 1 ms or more, and out is untouched on a refusal.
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

// Sets opt for one option as its row says; false with error on a refusal.
bool store_option(int id, const char* arg, ExporterOptions& opt, Given& given, std::string& error) {
    switch (id) {
#define KELVO_OPTION KELVO_OPTION_STORE_CASE
#define KELVO_ALIAS(ID, name, has_arg)
#include "exporter_options.def"
#undef KELVO_OPTION
#undef KELVO_ALIAS
        default: break;
    }
    return true;
}

// What is wrong with the options given together; empty when nothing.
std::string combination_error(const ExporterOptions& opt, const Given& given) {
    if (given.listen && !opt.textfile.empty()) return "--listen and --textfile cannot be given together";
    // An empty textfile counts as not given. If both options are present without it, the message
    // names --interval.
    if (opt.textfile.empty() && (given.interval || opt.once))
        return std::string(given.interval ? "--interval" : "--once") + " needs --textfile";
    if (given.interval && opt.once) return "--interval and --once cannot be given together";
    return "";
}

constexpr int kLabelWidth = 28;

std::string make_usage() {
    std::string u =
        "usage: kelvo-exporter [--web.listen-address HOST:PORT]... [--web.config.file FILE]\n"
        "                      [--web.telemetry-path PATH] [--scrape-timeout SECONDS] [--[no-]collector.NAME]...\n"
        "       kelvo-exporter --textfile PATH [--interval SECONDS | --once] [--scrape-timeout SECONDS]\n"
        "       kelvo-exporter --help | --version\n"
        "\n"
        "Serves the ZOLT6100 cards, VMs and sessions as Prometheus metrics, read from\n"
        "/dev/kelvo with read and list requests only. Long options may be shortened to\n"
        "any unambiguous prefix.\n";
    for (const GroupTitle& g : kGroupTitles) {
        u += std::string("\n") + g.title + ":\n";
        for (const OptionRow& r : kOptionRows) {
            if (!r.primary || r.group != g.group) continue;
            char label[128];
            int n = static_cast<int>(option_label(r, label, sizeof label));
            std::string lead = "  " + std::string(label);
            // A label of up to 26 characters shares its line with the help, which starts after 30
            // columns: 2 of indent, 26 of label and at least 2 spaces. A longer one gets its own
            // line.
            if (n < kLabelWidth - 1)
                lead.resize(kLabelWidth + 2, ' ');
            else
                u += lead + "\n", lead.assign(kLabelWidth + 2, ' ');
            // The description in lines of at most 80 columns.
            std::string_view help = r.help;
            while (!help.empty()) {
                std::size_t room = 80 - (kLabelWidth + 2);
                std::size_t cut = help.size() <= room ? help.size() : help.rfind(' ', room);
                // A word too long for the 50 columns of room is split there. This also keeps cut
                // above zero, without which the loop would not end.
                if (cut == std::string_view::npos || cut == 0) cut = std::min(help.size(), room);
                u += lead + std::string(help.substr(0, cut)) + "\n";
                help.remove_prefix(cut);
                while (!help.empty() && help.front() == ' ') help.remove_prefix(1);
                lead.assign(kLabelWidth + 2, ' ');
            }
        }
    }
    return u;
}

}  // namespace

const std::string& exporter_usage() {
    static const std::string kUsage = make_usage();
    return kUsage;
}

const option* exporter_getopt_table() { return kGetoptTable.data(); }

// After a refusal, opt keeps what the options before the fault have set.
bool parse_options(int argc, char** argv, ExporterOptions& opt, std::string& error) {
    Given given;
    optind = 0;  // a full restart of getopt's scan
    opterr = 0;
    for (;;) {
        // The leading colon makes a missing value come back as ':' rather than '?', which stands
        // for an unknown or ambiguous name.
        int c = getopt_long(argc, argv, ":h", kGetoptTable.data(), nullptr);
        if (c == -1) break;
        // The option just scanned, for the messages.
        std::string word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        if (c == 'h') {
            opt.help = true;
        } else if (c == ':') {
            error = "option " + word + " needs a value";
            return false;
        } else if (c > OPT_FIRST_ && c < OPT_END_) {
            if (!store_option(c, optarg, opt, given, error)) return false;
        } else {
            error = "unknown option \"" + word + "\"";
            return false;
        }
    }
    if (optind < argc) {
        error = std::string("unexpected argument \"") + argv[optind] + "\"";
        return false;
    }
    // Help and version skip the combination rules, so "-h --once" passes, but a fault met during
    // the scan has already been refused.
    if (opt.help || opt.version) return true;
    error = combination_error(opt, given);
    return error.empty();
}

}  // namespace kelvo
