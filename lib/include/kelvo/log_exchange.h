// The exchange a log line is about, and log lines as data. The client notes
// each exchange with the driver as it starts and whether it failed; a line
// logged while a failed exchange is the last of its thread is about it, and
// says so: in JSON mode as members of the message, in the logs of kelvo-top
// and kelvo-exporter as " [READ /kelvo/...]" at the end of the line.
// kelvo-ctrl's text lines stay as they are.
#pragma once

#include <cstddef>

#include "vorn_log.h"
#include "vorn_types.h"

struct LogEvent {
    eVORN_LOG_LVL level;
    INT32 code;        // the rv of the line, 0 when none
    const char* file;  // base name of the source file, or nullptr
    const char* text;  // the formatted message, line ends included
    int sys_errno;     // errno of the transport's failed call, 0 when none
    // The exchange the line is about (one under way or one that failed and
    // is the last of its thread): "READ", "WRITE" or "LIST" and the driver
    // path; both nullptr for a line about no exchange.
    const char* request_type;
    const char* path;
};
using LogCaptureFn = void (*)(const LogEvent& event);

// A function that sees every line as data besides its text, wherever the
// text goes (the live view's status line); nullptr for none. Called on the
// thread that logs.
void log_sink_observe(LogCaptureFn fn);
LogCaptureFn log_sink_observe_fn();

// The exchange that failed. The client notes each exchange as it starts
// (log_note_exchange), and clears the note when it succeeds; so from its
// start until the next exchange of the same thread, a failed exchange is the
// one the lines logged are about. Per thread: the live view and the exporter
// read on threads of their own.
struct LogExchange {
    const char* request_type = nullptr;  // "READ", "WRITE", "LIST"; nullptr when none
    char path[256] = {};
    INT32 code = 0;     // the client's result, 0 while under way
    int sys_errno = 0;  // the transport's errno, 0 when none
};
void log_note_exchange(const char* request_type, const char* path);
// The exchange ended: with 0 the note is cleared; else it is kept as the
// failure, with the code and the transport's errno, and is also the run's
// last failed exchange.
void log_end_exchange(INT32 code);
// The exchange the lines logged now are about, or nullptr.
const LogExchange* log_failed_exchange();
// Lines logged from now on are about no exchange (a reading ended and its
// reader's own checks follow); the last failed one is kept.
void log_clear_exchange();
// The last exchange of this thread that failed, kept after later ones
// succeed, until log_forget_failed_exchanges(); nullptr when none.
const LogExchange* log_last_failed_exchange();
void log_forget_failed_exchanges();
// "READ /kelvo/vorn2_003/state" for the exchange, into out (cap bytes, at
// least 1); the length written.
std::size_t log_exchange_text(const LogExchange& x, char* out, std::size_t cap);
// With true, each line the log facility writes about a failed exchange ends
// with " [READ /kelvo/...]" (the live view's and the exporter's own logs);
// kelvo-ctrl's text lines stay as they are (false, the default).
void log_name_exchanges(bool on);
bool log_names_exchanges();

// "ERROR" for VORN_LOG_LVL_ERROR, and so on.
const char* log_level_name(eVORN_LOG_LVL level);
