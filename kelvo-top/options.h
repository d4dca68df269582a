// kelvo-top's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct option;

namespace ktop {

struct Options {
    std::int64_t interval_ms = 1000;    // -t
    std::optional<std::uint32_t> card;  // -d: the card focused at start
    std::string log_file;               // --log
};

struct ParseResult {
    enum class Action { run, help, version, refuse } action = Action::run;
    Options options;
    std::string message;  // refuse: the reason, one line without its line end
};

// Reads the arguments (argv[0] is the program). Never prints.
ParseResult parse_options(int argc, char* const argv[]);

// getopt_long's table of the long names, ending in a row of nulls.
const option* long_options();

// The usage text, ending in a line end.
std::string usage_text();

constexpr std::int64_t kMinIntervalMs = 100;

}  // namespace ktop
