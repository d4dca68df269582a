// Failed basic-auth attempts on standard error: at most one line a second,
// the attempts held back meanwhile counted on the next line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace kelvo {

class AuthFailureLog {
public:
    using Clock = std::chrono::steady_clock;
    explicit AuthFailureLog(std::FILE* out) : out_(out) {}
    void failed(const std::string& user, const std::string& peer, Clock::time_point now = Clock::now());

private:
    std::FILE* out_;
    std::mutex mutex_;
    Clock::time_point last_{};
    bool any_ = false;
    std::uint64_t held_ = 0;
};

}  // namespace kelvo
