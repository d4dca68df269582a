// Helpers for end-to-end runs: a single command under a scenario text,
// several commands under one simulator (so later commands see what earlier
// ones changed: a value set, a property removed, a display switched), and
// filters of what a run did.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e_util.h"

namespace e2e {

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// One kelvo-ctrl command under a scenario given as text.
inline RunResult run_with(const std::string& scenario_json, std::vector<std::string> args) {
    SimRun run;
    run.scenario_json = scenario_json;
    run.args = std::move(args);
    return run_ctrl(run);
}

// Each command's output is followed by a line "[exit N]" with its exit
// status; the result's status is the shell's (0 unless it failed itself).
inline RunResult run_sequence(const std::string& scenario_json, const std::vector<std::vector<std::string>>& commands) {
    char dir_tmpl[] = "/tmp/kelvo-seq-XXXXXX";
    std::string dir = mkdtemp(dir_tmpl) ? dir_tmpl : "/tmp";
    std::string scenario = dir + "/scenario.json";
    std::string trace = dir + "/trace.txt";
    std::ofstream(scenario) << scenario_json;
    std::string script;
    for (const auto& args : commands) {
        script += shell_quote(ctrl_bin());
        for (const auto& a : args) script += " " + shell_quote(a);
        script += "; echo \"[exit $?]\"\n";
    }
    RunResult r =
        run_command({sim_bin(), "run", "--scenario", scenario, "--trace", trace, "--", "/bin/sh", "-c", script});
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) r.trace.push_back(line);
    std::remove(scenario.c_str());
    std::remove(trace.c_str());
    rmdir(dir.c_str());
    return r;
}

// The WRITE request lines of a run's trace.
inline std::vector<std::string> writes(const RunResult& r) {
    std::vector<std::string> w;
    for (const auto& l : requests(r))
        if (l.rfind("WRITE ", 0) == 0) w.push_back(l);
    return w;
}

// The normalized log lines raised in one source file ("offload.cc"), each
// with its line end; an empty line right after one of them (a message that
// ends in two line ends) is kept.
inline std::string lines_from(const std::string& out, const std::string& file) {
    std::string own;
    std::istringstream in(normalize_log(out));
    bool last_own = false;
    for (std::string line; std::getline(in, line);) {
        bool mine = line.find(" " + file + ":") != std::string::npos || (line.empty() && last_own);
        if (mine) own += line + "\n";
        last_own = mine;
    }
    return own;
}

}  // namespace e2e
