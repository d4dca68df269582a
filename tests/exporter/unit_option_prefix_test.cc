// Every abbreviation of every kelvo-exporter option name ("--" and any
// prefix) resolves as option_prefixes.txt says (tests/common/prefix_table.h).
#include <getopt.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"
#include "prefix_table.h"

namespace kelvo {
namespace {

// Runs single words through getopt_long with the exporter's real option table and compares the
// outcome with a recorded table. prefix_table supplies the abbreviations of each name and calls
// resolve() for the comparison; a second test pins some short forms directly.
const char* const kTable = KELVO_EXPORTER_TEST_DIR "/option_prefixes.txt";

// "= name" for the option the word selects, "! ambiguous" or "! unknown".
std::string resolve(std::string word) {
    // The strings are writable and outlive the call, as argv needs. The "1" serves as the value of
    // options that take one, so these are not refused for lacking it.
    std::string prog = "kelvo-exporter", value = "1";
    char* argv[] = {prog.data(), word.data(), value.data(), nullptr};
    // Setting optind to 0 makes glibc start its scan afresh, which each further call in the same
    // process needs.
    optind = 0;
    opterr = 0;
    int index = -1;
    int c = getopt_long(3, argv, ":h", exporter_getopt_table(), &index);
    // For a long name that is unknown or ambiguous getopt_long leaves optopt at 0. Other errors,
    // and short options, which leave index at -1, count as refused.
    if (c == '?' || c == ':' || index < 0) return c == '?' && optopt == 0 ? "! ambiguous or unknown" : "! refused";
    return std::string("= ") + exporter_getopt_table()[index].name;
}

TEST(ExporterOptionPrefixes, EveryPrefixResolvesAsRecorded) {
    std::vector<prefix_table::NameWords> names;
    for (const option* o = exporter_getopt_table(); o->name != nullptr; ++o)
        names.push_back({o->name, prefix_table::prefixes(o->name, false)});
    prefix_table::check(kTable, names, resolve);
}

TEST(ExporterOptionPrefixes, OldNamesKeepTheirShortForms) {
    EXPECT_EQ(resolve("--l"), "= listen");
    EXPECT_EQ(resolve("--s"), "= scrape-timeout");
    EXPECT_EQ(resolve("--web.l"), "= web.listen-address");
    EXPECT_EQ(resolve("--web.c"), "= web.config.file");
    EXPECT_EQ(resolve("--no-collector.d"), "= no-collector.displays");
    EXPECT_EQ(resolve("--collector.s"), "= collector.sessions");
    // "--web." begins both web.listen-address and web.config.file, so one more letter is needed to
    // decide.
    EXPECT_EQ(resolve("--web."), "! ambiguous or unknown");
    EXPECT_EQ(resolve("--no"), "! ambiguous or unknown");
}

}  // namespace
}  // namespace kelvo
