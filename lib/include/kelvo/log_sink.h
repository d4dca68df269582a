// Where log lines go besides their text: in JSON mode every line goes to
// standard error and is handed, as data, to a capture function that puts it
// into the document. The transport notes the errno of a failed system call
// so that the lines about the failure can carry it (the exchange they are
// about: log_exchange.h).
#pragma once

#include "kelvo/log_exchange.h"
#include "vorn_log.h"
#include "vorn_types.h"

// With a function: log lines go to standard error and each is passed to it.
// With nullptr: back to standard output, nothing captured.
void log_sink_capture(LogCaptureFn fn);
LogCaptureFn log_sink_capture_fn();

// The errno of the transport's last failed system call (ETIMEDOUT for a
// wait that timed out); 0 clears it. Every exchange starts by clearing it.
void log_note_errno(int sys_errno);
int log_noted_errno();

// "VORN_ERR_TIMEOUT" for VORN_ERR_TIMEOUT, "VORN_OK" for 0, nullptr for a
// code without a name.
const char* vorn_err_name(INT32 code);
