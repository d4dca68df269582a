// The transport's wait for a response: at most 2 seconds per exchange, and
// never past a deadline set on the connection (a bounded reading's, so that
// the exchange under way when the deadline comes ends with it). The tool's
// own commands set none and keep the 2 s wait.
#pragma once

#include <cstdint>

#include "vorn_usif_userspace.h"

// deadline_ns: CLOCK_MONOTONIC nanoseconds; 0 for none.
void usif_set_response_deadline(hVORN_USIF_DESCR hud, std::int64_t deadline_ns);
