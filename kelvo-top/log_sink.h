// Where the log facility writes while the screen is up: a stream whose
// lines are kept for the status line and, with --log, appended to a file.
// Nothing reaches the terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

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
};

}  // namespace ktop
