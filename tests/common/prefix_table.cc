/*
 * Compares a resolver of abbreviated words with a tab-separated table, both ways: each row must
 * resolve as written, and each word the caller derives from its names must have a row. check()
 * loads the rows, then keeps one set of known words through both passes, so the second pass sees
 * what the first one read.
 */
#include "prefix_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace prefix_table {

namespace {

// word -> expected result, in file order; comments and blank lines skipped.
std::vector<std::pair<std::string, std::string>> read_rows(const char* path) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // The first tab splits the row, so the expected text may hold further tabs.
        const auto tab = line.find('\t');
        if (tab == std::string::npos) {
            ADD_FAILURE() << "malformed line: " << line;
            continue;
        }
        rows.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return rows;
}

}  // namespace

std::vector<std::string> prefixes(const std::string& name, bool one_dash) {
    std::vector<std::string> words;
    for (std::size_t n = 1; n <= name.size(); ++n) {
        if (one_dash) words.push_back("-" + name.substr(0, n));
        words.push_back("--" + name.substr(0, n));
    }
    return words;
}

void check(const char* table_path, const std::vector<NameWords>& names,
           const std::function<std::string(const std::string&)>& resolve) {
    const bool append = std::getenv("KELVO_PREFIX_TABLE_APPEND") != nullptr;
    const auto rows = read_rows(table_path);
    // A table that cannot be opened reads as no rows, which fails here unless appending may fill
    // it.
    ASSERT_TRUE(append || !rows.empty()) << table_path;
    std::set<std::string> known;
    for (const auto& [word, expected] : rows) {
        EXPECT_TRUE(known.insert(word).second) << "listed twice: " << word;
        EXPECT_EQ(resolve(word), expected) << word;
    }
    std::ofstream out;
    if (append) out.open(table_path, std::ios::app);
    for (const NameWords& n : names) {
        bool header = false;
        for (const std::string& word : n.words) {
            // The insert also drops words shared by names: for help and host, "--h" goes under the
            // first only.
            if (!known.insert(word).second) continue;
            if (!append) {
                ADD_FAILURE() << "not in the table: " << word;
                continue;
            }
            if (!header) out << "# " << n.name << '\n';
            header = true;
            out << word << '\t' << resolve(word) << '\n';
        }
    }
}

}  // namespace prefix_table
