// The status line's words for the last log line of the reading: what failed
// and where, fitted to the width. The full line is in --log.
#pragma once

#include <cstddef>
#include <string>

namespace ktop {

// A log line as data (kelvo-ctrl/log_exchange.h's LogEvent, kept).
struct LogLine {
    std::string level;         // "ERROR", "INFO", ...
    std::string text;          // the message, without its line end
    std::string request_type;  // "READ", "WRITE", "LIST"; empty for a line about no exchange
    std::string path;          // the failed exchange's driver path
    int sys_errno = 0;         // the transport's errno, 0 when none
};

// "read failed (timed out): vorn2_003/state" for a failed exchange (the
// reason: the errno in words, else the line's text; the driver path without
// the /kelvo/ all paths share), "error: TEXT" for another line. Beyond
// `width` columns the path leaves out directories in its middle ("..."),
// keeping those nearest its entry first and its last name always. ASCII
// only, so a byte is a column.
std::string status_line(const LogLine& line, std::size_t width);

}  // namespace ktop
