// JSON output of an end-to-end run: checked against its schema in docs/json/
// and parsed strictly (tools/check_json.py), then parsed here for the test's
// own expectations.
#pragma once

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace e2e {

// Empty when out is one valid document of the kind (with lines: JSON Lines of
// such documents, an end line last when the loop ended by itself); else what
// is wrong, for the failure message.
inline std::string json_problems(const std::string& out, const std::string& kind, bool lines = false) {
    std::vector<std::string> argv = {"/usr/bin/python3", KELVO_CHECK_JSON, KELVO_JSON_SCHEMAS_DIR, kind};
    if (lines) argv.emplace_back("--lines");
    RunResult r = run_command(argv, out, 120);
    if (r.status == 0) return "";
    return "schema check of '" + kind + "' failed (" + std::to_string(r.status) + "):\n" + r.out + r.err + "output:\n" +
           out.substr(0, 2000);
}

inline nlohmann::json parse_doc(const std::string& out) { return nlohmann::json::parse(out, nullptr, false); }

inline std::vector<nlohmann::json> parse_lines(const std::string& out) {
    std::vector<nlohmann::json> docs;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) docs.push_back(nlohmann::json::parse(line, nullptr, false));
    return docs;
}

}  // namespace e2e
