#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace ktop {

namespace {

// A whole decimal number without sign or blanks.
std::optional<std::uint64_t> whole_number(const char* text) {
    if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return v;
}

}  // namespace

std::string usage_text() {
    return "Usage: kelvo-top [-t MS] [-d N] [--log FILE]\n"
           "       kelvo-top --help | --version\n"
           "A live view of the ZOLT6100 driver: every card, VM and session.\n"
           "  -t, --interval MS  refresh every MS milliseconds (100 or more; default 1000)\n"
           "  -d, --device N     start focused on card N\n"
           "      --log FILE     append the log lines of the reading to FILE\n"
           "  -h, --help         this text\n"
           "      --version      the program's version\n"
           "Keys: ? help, q quit, arrows/PgUp/PgDn move, Enter expand a VM, s sort,\n"
           "      / filter VMs by name, d focus a card, p pause.\n";
}

ParseResult parse_options(int argc, char* const argv[]) {
    enum { kLog = 256, kVersion };
    static const option kLong[] = {
        {"interval", required_argument, nullptr, 't'}, {"device", required_argument, nullptr, 'd'},
        {"log", required_argument, nullptr, kLog},     {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},   {nullptr, 0, nullptr, 0},
    };
    ParseResult r;
    optind = 0;  // a fresh scan, also when called more than once
    opterr = 0;
    for (;;) {
        int long_index = -1;
        const int c = getopt_long(argc, argv, ":t:d:h", kLong, &long_index);
        if (c == -1) break;
        switch (c) {
            case 't': {
                const auto ms = whole_number(optarg);
                if (!ms || *ms < static_cast<std::uint64_t>(kMinIntervalMs) || *ms > 86'400'000) {
                    r.action = ParseResult::Action::refuse;
                    r.message = std::string(
                                    "the refresh interval must be a number of milliseconds from 100 "
                                    "to 86400000, not '") +
                                optarg + "'";
                    return r;
                }
                r.options.interval_ms = static_cast<std::int64_t>(*ms);
                break;
            }
            case 'd': {
                const auto n = whole_number(optarg);
                if (!n || *n > UINT32_MAX) {
                    r.action = ParseResult::Action::refuse;
                    r.message = std::string("the card number must be a whole number, not '") + optarg + "'";
                    return r;
                }
                r.options.card = static_cast<std::uint32_t>(*n);
                break;
            }
            case kLog: r.options.log_file = optarg; break;
            case 'h': r.action = ParseResult::Action::help; return r;
            case kVersion: r.action = ParseResult::Action::version; return r;
            case ':':
                r.action = ParseResult::Action::refuse;
                r.message = std::string("option '") + argv[optind - 1] + "' needs an argument";
                return r;
            default:
                r.action = ParseResult::Action::refuse;
                r.message = std::string("unknown option '") + argv[optind - 1] + "'";
                return r;
        }
    }
    if (optind < argc) {
        r.action = ParseResult::Action::refuse;
        r.message = std::string("unexpected argument '") + argv[optind] + "'";
    }
    return r;
}

}  // namespace ktop
