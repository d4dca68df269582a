// Every abbreviation of every kelvo-top long option name ("--" and any
// prefix) resolves as option_prefixes.txt says (tests/common/prefix_table.h).
#include <getopt.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"
#include "prefix_table.h"

namespace {

const char* const kTable = KELVO_TOP_TEST_DIR "/option_prefixes.txt";

// "= name" for the long option the word selects, "! ambiguous or unknown" or
// "! refused" (a missing argument).
std::string resolve(const std::string& word) {
    std::string prog = "kelvo-top";
    std::string w = word;
    std::string value = "1";
    char* argv[] = {prog.data(), w.data(), value.data(), nullptr};
    optind = 0;
    opterr = 0;
    int index = -1;
    const int c = getopt_long(3, argv, ":", ktop::long_options(), &index);
    if (c == '?' || c == ':' || index < 0) return c == '?' && optopt == 0 ? "! ambiguous or unknown" : "! refused";
    return std::string("= ") + ktop::long_options()[index].name;
}

TEST(TopOptionPrefixes, EveryPrefixResolvesAsRecorded) {
    std::vector<prefix_table::NameWords> names;
    for (const option* o = ktop::long_options(); o->name != nullptr; ++o)
        names.push_back({o->name, prefix_table::prefixes(o->name, false)});
    prefix_table::check(kTable, names, resolve);
}

}  // namespace
