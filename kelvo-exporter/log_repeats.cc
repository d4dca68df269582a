/*
 * Log bytes come in through a stdio stream; write() cuts them into lines, and line() prints or
 * counts each against a table keyed by its unstamped text. end_reading() then drops the entries
 * the reading did not renew and moves on to the next number.
 */
#include "log_repeats.h"

#include <cstdio>

namespace kelvo {

namespace {

// The line without its leading "(date-time) " stamp.
std::string_view unstamped(std::string_view text) {
    if (text.empty() || text.front() != '(') return text;
    auto end = text.find(") ");
    return end == std::string_view::npos ? text : text.substr(end + 2);
}

}  // namespace

void RepeatedLines::write(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    for (;;) {
        auto nl = bytes.find('\n');
        if (nl == std::string_view::npos) break;
        partial_.append(bytes.substr(0, nl + 1));
        line(partial_);
        partial_.clear();
        bytes.remove_prefix(nl + 1);
    }
    partial_.append(bytes);
}

// Called with mutex_ held by write(), so it must not lock it again.
void RepeatedLines::line(const std::string& text) {
    // The key keeps its newline, which ends the report in end_reading().
    auto [it, fresh] = seen_.try_emplace(std::string(unstamped(text)));
    Seen& s = it->second;
    // Lines missing from a reading are forgotten at its end: one known here
    // came in this reading (once is enough) or in the one before.
    if (fresh)
        std::fwrite(text.data(), 1, text.size(), out_);
    else if (s.reading != reading_)
        ++s.held;
    // A line in readings 1 to 3 is written in 1 and held is 2 after 3; if missing from 4, it is
    // reported with 2.
    s.reading = reading_;
}

void RepeatedLines::end_reading() {
    std::lock_guard lock(mutex_);
    for (auto it = seen_.begin(); it != seen_.end();) {
        const Seen& s = it->second;
        if (s.reading == reading_) {
            ++it;
            continue;
        }
        if (s.held > 0)
            std::fprintf(out_, "kelvo-exporter: this line came in %llu more readings, then no longer: %s",
                         static_cast<unsigned long long>(s.held), it->first.c_str());
        it = seen_.erase(it);
    }
    ++reading_;
    std::fflush(out_);
}

std::FILE* repeated_lines_stream(RepeatedLines& lines) {
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* buf, size_t size) -> ssize_t {
        static_cast<RepeatedLines*>(cookie)->write(std::string_view(buf, size));
        return static_cast<ssize_t>(size);
    };
    // The cookie is a bare pointer: lines must outlive the stream, whose closing flush still
    // writes to it.
    std::FILE* f = fopencookie(&lines, "w", io);
    if (f != nullptr) setvbuf(f, nullptr, _IOLBF, 0);
    return f;
}

bool RepeatFilteredSource::read(const SnapshotLimits& limits, Snapshot& out) {
    bool present = inner_.read(limits, out);
    // Text left in the stream's buffer would otherwise count for the next reading.
    std::fflush(stream_);
    lines_.end_reading();
    return present;
}

}  // namespace kelvo
