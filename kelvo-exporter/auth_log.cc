/*
 * Writes failed logins to the given stream under a mutex, escaping the user name and merging
 * bursts into a count.
 */
#include "auth_log.h"

namespace kelvo {

namespace {

// A name as the client sent it, made safe for one log line.
std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s.substr(0, 64)) {
        // A line break becomes \x0a, so a name cannot start a new log line; those four characters
        // and the terminator fill buf.
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

void AuthFailureLog::failed(const std::string& user, const std::string& peer, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Held attempts leave last_ alone, so a steady stream still logs about once a second.
    if (any_ && now - last_ < std::chrono::seconds(1)) {
        ++held_;
        return;
    }
    std::string more = held_ > 0 ? " (" + std::to_string(held_) + " more failed attempts held back)" : "";
    std::fprintf(out_, "kelvo-exporter: <WARN> authentication failed for user \"%s\" from %s%s\n",
                 printable(user).c_str(), peer.c_str(), more.c_str());
    std::fflush(out_);
    any_ = true;
    last_ = now;
    held_ = 0;
}

}  // namespace kelvo
