// Runs the real kelvo-ctrl under kelvo-sim and collects what it did: exit
// status, standard output and error, and the simulator's request trace.
#pragma once

#include <string>
#include <vector>

namespace e2e {

struct RunResult {
    int status = -1;                 // exit status, or 128 + signal number
    std::string out;                 // standard output
    std::string err;                 // standard error
    std::vector<std::string> trace;  // one line per request the simulator received
};

struct SimRun {
    std::string scenario_json;                // inline scenario text (written to a temporary file)
    std::string scenario_file;                // or a file (relative names are under scenarios/)
    bool absent = false;                      // run with no /dev/kelvo at all
    std::vector<std::string> args;            // kelvo-ctrl's arguments (argv[0] is added)
    std::string stdin_data;                   // fed to the command's standard input
    int timeout_s = 120;                      // the run is killed after this
    std::vector<std::string> extra_sim_args;  // more kelvo-sim options before "--"
    // A /bin/sh -c script the command runs under, in which "$0" "$@" is
    // kelvo-ctrl ARGS (redirections, closed descriptors, pipelines).
    std::string shell;
};

// kelvo-sim run [--scenario F] --trace T [--absent] -- kelvo-ctrl ARGS...
RunResult run_ctrl(const SimRun& run);
// Any command, with its output captured and a time limit.
RunResult run_command(const std::vector<std::string>& argv, const std::string& stdin_data = "", int timeout_s = 120);

// Log lines with their time stamp replaced by "(TS)" and the source line
// number after the file name by "LINE", so that expectations survive edits.
std::string normalize_log(const std::string& text);

// A readable dump of two byte strings side by side in hex, for mismatches.
std::string hex_diff(const std::string& expected, const std::string& actual);

// The trace lines that are requests (READ, WRITE, LIST), in order.
std::vector<std::string> requests(const RunResult& r);

// A fresh name under /tmp ending in tag, and a whole file's bytes.
std::string temp_path(const char* tag);
std::string slurp(const std::string& path);

const char* ctrl_bin();
const char* sim_bin();
std::string scenario_path(const std::string& name);

}  // namespace e2e
