// Every abbreviation of every kelvo-exporter option name ("--" and any
// prefix) must resolve as tests/exporter/option_prefixes.txt says: to the same
// option, or to a refusal. A new name that changes what an existing
// abbreviation means fails here. New names get their lines appended by
// running this test with KELVO_PREFIX_TABLE_APPEND=1; existing lines are
// never rewritten.
#include <getopt.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "options.h"

namespace kelvo {
namespace {

const char* const kTable = KELVO_EXPORTER_TEST_DIR "/option_prefixes.txt";

// "= name" for the option the word selects, "! ambiguous" or "! unknown".
std::string resolve(std::string word) {
    std::string prog = "kelvo-exporter", value = "1";
    char* argv[] = {prog.data(), word.data(), value.data(), nullptr};
    optind = 0;
    opterr = 0;
    int index = -1;
    int c = getopt_long(3, argv, ":h", exporter_getopt_table(), &index);
    if (c == '?' || c == ':' || index < 0) return c == '?' && optopt == 0 ? "! ambiguous or unknown" : "! refused";
    return std::string("= ") + exporter_getopt_table()[index].name;
}

TEST(ExporterOptionPrefixes, EveryPrefixResolvesAsRecorded) {
    bool append = std::getenv("KELVO_PREFIX_TABLE_APPEND") != nullptr;
    std::map<std::string, std::string> recorded;
    std::ifstream in(kTable);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        EXPECT_TRUE(recorded.emplace(line.substr(0, tab), line.substr(tab + 1)).second) << "twice: " << line;
    }
    ASSERT_TRUE(append || !recorded.empty()) << kTable;
    for (const auto& [word, expected] : recorded) EXPECT_EQ(resolve(word), expected) << word;
    std::ofstream out;
    if (append) out.open(kTable, std::ios::app);
    for (const option* o = exporter_getopt_table(); o->name != nullptr; ++o) {
        std::string name = o->name;
        bool header = false;
        for (std::size_t n = 1; n <= name.size(); ++n) {
            std::string word = "--" + name.substr(0, n);
            if (!recorded.emplace(word, "").second) continue;
            if (!append) {
                ADD_FAILURE() << "not in the table: " << word;
                continue;
            }
            if (!header) out << "# " << name << '\n';
            header = true;
            out << word << '\t' << resolve(word) << '\n';
        }
    }
}

TEST(ExporterOptionPrefixes, OldNamesKeepTheirShortForms) {
    EXPECT_EQ(resolve("--l"), "= listen");
    EXPECT_EQ(resolve("--s"), "= scrape-timeout");
    EXPECT_EQ(resolve("--web.l"), "= web.listen-address");
    EXPECT_EQ(resolve("--web.c"), "= web.config.file");
    EXPECT_EQ(resolve("--no-collector.d"), "= no-collector.displays");
    EXPECT_EQ(resolve("--collector.s"), "= collector.sessions");
    EXPECT_EQ(resolve("--web."), "! ambiguous or unknown");
    EXPECT_EQ(resolve("--no"), "! ambiguous or unknown");
}

}  // namespace
}  // namespace kelvo
