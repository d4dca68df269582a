#include "log_sink.h"

#include <utility>

namespace ktop {

namespace {

ssize_t sink_write(void* cookie, const char* data, std::size_t size) {
    static_cast<LogSink*>(cookie)->write(data, size);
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
    if (stream_ != nullptr) std::fclose(stream_);
}

void LogSink::write(const char* data, std::size_t size) {
    bool woke = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        partial_.append(data, size);
        std::size_t start = 0;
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
