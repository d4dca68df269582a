// Text helpers shared by the unit and end-to-end tests: log lines made
// comparable across runs, and a readable dump of two byte strings.
#pragma once

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>

namespace test_text {

// Log lines with their time stamp replaced by "(TS)" and the source line
// number after the file name by "LINE".
inline std::string normalize_log(const std::string& text) {
    static const std::regex ts(R"(\(\d{4}-\d{2}-\d{2}-\d{2}:\d{2}:\d{2}\.\d{3}\) )");
    static const std::regex line(R"((<(CRITICAL|ERROR|INFO|DEBUG|UNKNOWN)> [^ :]+):\d+ )");
    return std::regex_replace(std::regex_replace(text, ts, "(TS) "), line, "$1:LINE ");
}

// Two byte strings side by side in hex, 16 bytes a row, differing rows
// marked. In long dumps equal rows away from a difference are elided.
inline std::string hex_diff(const std::string& expected, const std::string& actual) {
    auto row = [](const std::string& s, size_t off) {
        std::string t;
        char b[4];
        for (size_t i = off; i < off + 16; ++i) {
            if (i < s.size()) {
                std::snprintf(b, sizeof b, "%02x ", static_cast<unsigned char>(s[i]));
                t += b;
            } else {
                t += "   ";
            }
        }
        return t;
    };
    auto differs = [&](size_t r) { return row(expected, r * 16) != row(actual, r * 16); };
    std::ostringstream o;
    o << "expected " << expected.size() << " bytes, actual " << actual.size() << " bytes\n";
    size_t rows = (std::max(expected.size(), actual.size()) + 15) / 16;
    bool elided = false;
    for (size_t r = 0; r < rows; ++r) {
        bool near = rows <= 16 || differs(r) || (r > 0 && differs(r - 1)) || (r + 1 < rows && differs(r + 1));
        if (!near) {
            if (!elided) o << "...\n";
            elided = true;
            continue;
        }
        elided = false;
        std::string e = row(expected, r * 16), a = row(actual, r * 16);
        char head[32];
        std::snprintf(head, sizeof head, "%06zx ", r * 16);
        o << head << e << "| " << a << (e == a ? "" : " <<") << "\n";
    }
    return o.str();
}

}  // namespace test_text
