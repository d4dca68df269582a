// What this side adds to the log facility of vorn_log.h (a header shared
// with the driver, which keeps its own interface).
#pragma once

#include "vorn_log.h"

// Called by vorn_assert after its report, before it raises signal 11: what a
// program must undo on that way out (a terminal's modes). Async-signal-safe
// work only; nullptr for none.
typedef void (*fVORN_ASSERT_HOOK)(void);
void vorn_assert_set_hook(fVORN_ASSERT_HOOK hook);

// The threshold vorn_log_set_default_log_level set (DEBUG at start).
eVORN_LOG_LVL vorn_log_default_log_level(void);

// A log line's message is written with its control characters escaped (\n,
// \r, \t, \xHH; a line end that ends it kept), so that text from the driver
// never starts a line of its own. While raw is set, messages are written as
// formatted: the register server's lines quote a client's request as it came.
void vorn_log_set_raw_text(bool raw);
