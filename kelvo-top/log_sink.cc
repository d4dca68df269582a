/*
 * Collects log output along two paths. Text written to the stream passes through sink_write to
 * write(), which cuts it into lines, while observe_line delivers the same facility's events as
 * data to note(). One mutex guards what both store, and the getters return copies, so another
 * thread can read while lines arrive.
 */
#include "log_sink.h"

#include <utility>

#include "kelvo/log_exchange.h"

namespace ktop {

namespace {

LogSink* g_observer = nullptr;  // the sink the log facility reports lines to

void observe_line(const LogEvent& e) {
    if (g_observer == nullptr) return;
    LogLine line;
    line.level = log_level_name(e.level);
    line.text = e.text;
    while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r')) line.text.pop_back();
    // A null request type or path leaves the line's own default in place.
    if (e.request_type != nullptr) line.request_type = e.request_type;
    if (e.path != nullptr) line.path = e.path;
    line.sys_errno = e.sys_errno;
    g_observer->note(line);
}

ssize_t sink_write(void* cookie, const char* data, std::size_t size) {
    static_cast<LogSink*>(cookie)->write(data, size);
    // Claims every byte as written, so the stream never enters an error state.
    return static_cast<ssize_t>(size);
}

}  // namespace

LogSink::LogSink(FILE* copy, std::function<void()> wake) : copy_(copy), wake_(std::move(wake)) {
    cookie_io_functions_t io{};
    io.write = sink_write;
    stream_ = fopencookie(this, "w", io);
    // Unbuffered: every piece reaches the sink as it is written.
    if (stream_ != nullptr) std::setvbuf(stream_, nullptr, _IONBF, 0);
}

LogSink::~LogSink() {
    // The observer is unregistered before its pointer is cleared. copy_ is not closed here; it
    // stays the caller's.
    if (observing_) {
        log_sink_observe(nullptr);
        g_observer = nullptr;
    }
    if (stream_ != nullptr) std::fclose(stream_);
}

void LogSink::observe() {
    // Set before registering, so that the first event already finds its sink.
    g_observer = this;
    observing_ = true;
    log_sink_observe(observe_line);
}

void LogSink::note(const LogLine& line) {
    std::lock_guard<std::mutex> lock(mu_);
    // Neither counts nor wakes: run_app fetches the event when the line count changes.
    event_ = line;
}

std::optional<LogLine> LogSink::last_event() const {
    std::lock_guard<std::mutex> lock(mu_);
    return event_;
}

void LogSink::write(const char* data, std::size_t size) {
    bool woke = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        partial_.append(data, size);
        std::size_t start = 0;
        // Writing "ab\ncd\nef" counts two lines, keeps "cd" as the last one and leaves "ef" in
        // partial_ until its newline comes.
        for (std::size_t nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n', start)) {
            if (copy_ != nullptr) {
                std::fwrite(partial_.data() + start, 1, nl + 1 - start, copy_);
                std::fflush(copy_);
            }
            last_.assign(partial_, start, nl - start);
            ++count_;
            start = nl + 1;
            woke = true;
        }
        partial_.erase(0, start);
    }
    // Called after the lock is released, so the callback may use the getters without deadlock;
    // several lines in one write give a single wake.
    if (woke && wake_) wake_();
}

std::string LogSink::last_line() const {
    std::lock_guard<std::mutex> lock(mu_);
    return last_;
}

std::uint64_t LogSink::lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
}

}  // namespace ktop
