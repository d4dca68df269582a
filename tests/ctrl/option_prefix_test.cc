// Every abbreviation of every option name, with one dash and with two, must
// resolve as the committed table says: to the same option, or to the same
// refusal. A new name that changes what an existing abbreviation means fails
// here. New names get their lines appended by running this test with
// KELVO_PREFIX_TABLE_APPEND=1; lines already in the table are never rewritten.
#include <getopt.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frontend.h"

namespace {

const char* const kTablePath = KELVO_UNIT_DATA_DIR "/option_prefixes.txt";

// "= name" for the option the word selects, "! text" for the parser's refusal.
std::string resolve(const std::string& word) {
    std::string w = word;
    std::string prog = "kelvo-ctrl";
    std::string value = "1";
    char* argv[] = {prog.data(), w.data(), value.data(), nullptr};
    optind = 0;
    opterr = 1;
    int index = -1;
    testing::internal::CaptureStderr();
    int c = getopt_long_only(3, argv, "", frontend_options(), &index);
    std::string err = testing::internal::GetCapturedStderr();
    if (c == '?' || c == ':' || index < 0) {
        if (!err.empty() && err.back() == '\n') err.pop_back();
        return "! " + err;
    }
    return std::string("= ") + frontend_options()[index].name;
}

// Each name's words in table order, one dash then two for each prefix length.
std::vector<std::pair<std::string, std::vector<std::string>>> words_by_name() {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const option* o = frontend_options(); o->name != nullptr; ++o) {
        std::string name = o->name;
        std::vector<std::string> words;
        for (std::size_t n = 1; n <= name.size(); ++n) {
            words.push_back("-" + name.substr(0, n));
            words.push_back("--" + name.substr(0, n));
        }
        out.emplace_back(name, words);
    }
    return out;
}

// word -> expected result, in file order.
std::vector<std::pair<std::string, std::string>> read_table() {
    std::vector<std::pair<std::string, std::string>> rows;
    std::ifstream in(kTablePath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto tab = line.find('\t');
        if (tab == std::string::npos) {
            ADD_FAILURE() << "malformed line: " << line;
            continue;
        }
        rows.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return rows;
}

TEST(OptionPrefixes, EveryPrefixResolvesAsRecorded) {
    bool append = std::getenv("KELVO_PREFIX_TABLE_APPEND") != nullptr;
    auto rows = read_table();
    ASSERT_TRUE(append || !rows.empty()) << kTablePath;
    std::set<std::string> known;
    for (const auto& [word, expected] : rows) {
        EXPECT_TRUE(known.insert(word).second) << "listed twice: " << word;
        EXPECT_EQ(resolve(word), expected) << word;
    }

    std::ofstream out;
    if (append) out.open(kTablePath, std::ios::app);
    for (const auto& [name, words] : words_by_name()) {
        bool header = false;
        for (const auto& word : words) {
            if (known.count(word) != 0) continue;
            known.insert(word);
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

// Spot checks that the table itself is meaningful: an exact name wins over
// longer names, a shared prefix is refused with its possibilities.
TEST(OptionPrefixes, ExactNamesWinAndSharedPrefixesAreRefused) {
    EXPECT_EQ(resolve("-c"), "= c");
    EXPECT_EQ(resolve("--ca"), "= cat");
    EXPECT_EQ(resolve("-r"), "= r");
    EXPECT_EQ(resolve("-get-max-r"), "= get-max-resolution");
    EXPECT_EQ(resolve("--get-max"),
              "! kelvo-ctrl: option '--get-max' is ambiguous; possibilities: "
              "'--get-max-resolution' '--get-max-device-util' "
              "'--get-max-activity-threshold'");
}

}  // namespace
