// The interface's loop: waits on the keys and on the reading thread with
// poll (no timer while nothing happens), draws, and ends on q or a signal.
#pragma once

#include "log_sink.h"
#include "options.h"
#include "reader.h"
#include "waker.h"

namespace ktop {

struct AppResult {
    int signal = 0;            // the signal that ended it, or 0 for q
    bool reader_ended = true;  // false: the reading thread is still inside a reading
};

// Runs until q or SIGINT/SIGTERM/SIGHUP. The screen must be up.
AppResult run_app(const Options& options, SnapshotSource& source, LogSink& log, const Waker& waker);

}  // namespace ktop
