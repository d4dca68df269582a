// The check behind each program's option-prefix test: every word of a
// committed table resolves as the table says (to the same option, or to the
// same refusal), and every abbreviation of every option name is in the table,
// so that a new name cannot quietly change what an existing abbreviation
// means. With KELVO_PREFIX_TABLE_APPEND set, the words a new name brings are
// appended under a "# name" header; lines already in the table are never
// rewritten.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace prefix_table {

// One option name and its words, in the order they are appended.
struct NameWords {
    std::string name;
    std::vector<std::string> words;
};

// "--" and each prefix of `name`; with `one_dash`, "-" and the prefix before
// each of those.
std::vector<std::string> prefixes(const std::string& name, bool one_dash);

// Runs the check with gtest's failures; `resolve` gives a word's result in
// the table's own words ("= name", "! why").
void check(const char* table_path, const std::vector<NameWords>& names,
           const std::function<std::string(const std::string&)>& resolve);

}  // namespace prefix_table
