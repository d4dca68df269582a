// The log lines the driver client writes, normalized, when the simulated
// driver refuses a request (a missing entry or directory, a refused value):
// the transport's failed write of the request, then the client's send line.
#pragma once

#include <string>

namespace e2e {

// A READ or LIST request (268 bytes, no data).
inline std::string refused_request(unsigned nr_data_bytes = 0) {
    return "(TS) <ERROR> vorn_usif_userspace_chardev.cc:LINE  Could not write (" + std::to_string(268 + nr_data_bytes) +
           ") bytes to chdev! (-1)\n"
           "(TS) <ERROR> vorn_usif_userspace.cc:LINE rv=(-5004)  Cannot send USIF request!\n";
}

// A log line of the tool's own code, normalized; code 0 has no "rv=" part.
inline std::string log_line(const std::string& level, const std::string& file, int code, const std::string& msg) {
    std::string line = "(TS) <" + level + "> " + file + ":LINE ";
    if (code != 0) line += "rv=(" + std::to_string(code) + ") ";
    return line + " " + msg;
}

inline std::string error_line(const std::string& file, int code, const std::string& msg) {
    return log_line("ERROR", file, code, msg);
}

}  // namespace e2e
