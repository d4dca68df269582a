// Where the log facility writes while the screen is up: a stream whose
// lines are kept for the status line and, with --log, appended to a file.
// Nothing reaches the terminal. The last line is also kept as data (its
// failed exchange's request type and path), for the status line's words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "status_line.h"

namespace ktop {

class LogSink {
public:
    // `copy` (may be null) receives every line as written; `wake` is called
    // after each line.
    LogSink(FILE* copy, std::function<void()> wake);
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // The stream to hand to the log facility; null when it could not be made.
    FILE* stream() const { return stream_; }

    // The last whole line (without its line end) and how many lines came so far.
    std::string last_line() const;
    std::uint64_t lines() const;
    // The last line the log facility reported as data while this sink
    // observed it (observe()); none before.
    std::optional<LogLine> last_event() const;

    // Makes this sink the log facility's observer of lines as data, until
    // it is destroyed. One sink at a time.
    void observe();
    void note(const LogLine& line);

    // Called by the stream with each piece written.
    void write(const char* data, std::size_t size);

private:
    FILE* stream_ = nullptr;
    FILE* copy_;
    std::function<void()> wake_;
    mutable std::mutex mu_;
    std::string partial_;
    std::string last_;
    std::uint64_t count_ = 0;
    std::optional<LogLine> event_;
    bool observing_ = false;
};

}  // namespace ktop
