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
