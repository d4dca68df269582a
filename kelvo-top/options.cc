/*
 * Turns the command line into a ParseResult. The rows of kOptionRows give getopt_long its tables
 * at compile time and the usage text its lines, while store() includes the definitions again to
 * get one case per option. parse_options runs getopt_long, maps what it returns to a row's id,
 * lets store() act on it, and stops at the first refusal or action other than run.
 */
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#define KELVO_OPTIONS_DEF "top_options.def"
#include "kelvo/option_table.h"

namespace ktop {

namespace {

// A whole decimal number without sign or blanks.
std::optional<std::uint64_t> whole_number(const char* text) {
    // The first character must be a digit because strtoull itself skips blanks and takes a sign:
    // "-1" would wrap to a huge number.
    if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // errno catches a number past 64 bits, *end trailing text as in "10x".
    if (errno != 0 || *end != '\0') return std::nullopt;
    return v;
}

ParseResult& refuse(ParseResult& r, std::string message) {
    r.action = ParseResult::Action::refuse;
    r.message = std::move(message);
    return r;
}

constexpr bool one_letter(const char* name) { return name[0] != '\0' && name[1] == '\0'; }

constexpr std::size_t count_long() {
    std::size_t n = 0;
    for (const OptionRow& s : kOptionRows) n += one_letter(s.name) ? 0 : 1;
    return n;
}

// getopt_long's tables from the rows: the one-letter names as short options
// (after ":", so that a missing argument is told apart), the others as long
// ones, in the rows' order.
struct GetoptTables {
    // The leading ':', a letter and perhaps a ':' per name, and the closing null.
    std::array<char, 2 + 2 * kNrOptionNames> shorts{};
    std::array<option, count_long() + 1> longs{};
};

constexpr GetoptTables make_tables() {
    GetoptTables t;
    std::size_t s = 0;
    std::size_t l = 0;
    t.shorts[s++] = ':';
    for (const OptionRow& r : kOptionRows) {
        if (one_letter(r.name)) {
            t.shorts[s++] = r.name[0];
            if (r.has_arg == required_argument) t.shorts[s++] = ':';
        } else {
            // With a null flag getopt_long returns the id itself; ids must lie above 255, as
            // parse_options takes smaller values for letters.
            t.longs[l++] = option{r.name, r.has_arg, nullptr, r.id};
        }
    }
    t.longs[l] = option{nullptr, 0, nullptr, 0};
    return t;
}
constexpr GetoptTables kTables = make_tables();

// The option a short option's letter names, or OPT_END_.
int short_id(int c) {
    for (const OptionRow& r : kOptionRows) {
        if (one_letter(r.name) && r.name[0] == c) return r.id;
    }
    return OPT_END_;
}

std::string make_usage() {
    std::string u =
        "Usage: kelvo-top [-t MS] [-d N] [--log FILE]\n"
        "       kelvo-top --help | --version\n"
        "A live view of the ZOLT6100 driver: every card, VM and session.\n";
    constexpr std::size_t kHelpColumn = 21;
    for (const OptionRow& r : kOptionRows) {
        if (!r.primary) continue;
        char label[128];
        option_label(r, label, sizeof label);
        std::string line = (one_letter(r.name) ? "  " : "      ") + std::string(label);
        // Help starts at column 21, or two blanks after a longer label: a line of 10 characters
        // grows to 21, one of 25 to 27.
        line.resize(std::max(kHelpColumn, line.size() + 2), ' ');
        u += line + r.help + "\n";
    }
    u += "Keys: ? help, q quit, arrows/PgUp/PgDn move, Enter expand a VM, s sort,\n"
         "      / filter VMs by name, d focus a card, p pause.\n";
    return u;
}

// One option's store statements (the rows' last field).
ParseResult& store(int id, const char* arg, ParseResult& r) {
    switch (id) {
#define KELVO_OPTION KELVO_OPTION_STORE_CASE
// An alias adds no case of its own.
#define KELVO_ALIAS(...)
#include KELVO_OPTIONS_DEF
#undef KELVO_OPTION
#undef KELVO_ALIAS
        default: break;
    }
    return r;
}

}  // namespace

const option* long_options() { return kTables.longs.data(); }

std::string usage_text() {
    static const std::string kUsage = make_usage();
    return kUsage;
}

ParseResult parse_options(int argc, char* const argv[]) {
    ParseResult r;
    optind = 0;  // a fresh scan, also when called more than once
    // getopt prints nothing itself; the reason goes into the message.
    opterr = 0;
    for (;;) {
        int long_index = -1;
        int c = getopt_long(argc, argv, kTables.shorts.data(), kTables.longs.data(), &long_index);
        if (c == -1) break;
        if (c == ':') return refuse(r, std::string("option '") + argv[optind - 1] + "' needs an argument");
        // '?' becomes OPT_END_ so that the range check below refuses it, as it does a letter
        // without a row.
        if (c < 256) c = c == '?' ? OPT_END_ : short_id(c);
        if (c <= OPT_FIRST_ || c >= OPT_END_)
            return refuse(r, std::string("unknown option '") + argv[optind - 1] + "'");
        store(c, optarg, r);
        if (r.action != ParseResult::Action::run) return r;
    }
    // GNU getopt_long moves operands behind the options, so the first one left stands at optind.
    if (optind < argc) return refuse(r, std::string("unexpected argument '") + argv[optind] + "'");
    return r;
}

}  // namespace ktop
