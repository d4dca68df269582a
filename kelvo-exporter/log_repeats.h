// The reading's log lines on standard error without a flood: a driver that
// fails the same request at every scrape would log the same lines each time
// (an offline channel, a missing node). A line is written when it first
// comes, or comes again after a reading without it; while it comes at every
// reading it is held back and counted, and the count is written when it
// stops coming. Lines are compared without their time stamp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kelvo/snapshot_source.h"

namespace kelvo {

class RepeatedLines {
public:
    explicit RepeatedLines(std::FILE* out) : out_(out) {}

    // Bytes of log lines, in pieces of any size.
    void write(std::string_view bytes);
    // Ends a reading: a held-back line that did not come in it is reported
    // with the number of readings it was held back in.
    void end_reading();

private:
    struct Seen {
        std::uint64_t reading = 0;  // the last reading it came in
        std::uint64_t held = 0;     // readings it was held back in since last written
    };
    void line(const std::string& text);

    std::FILE* out_;
    std::mutex mutex_;
    std::string partial_;
    std::uint64_t reading_ = 1;  // the reading under way
    std::unordered_map<std::string, Seen> seen_;
};

// A stream for vorn_log_set_output_file whose lines go through `lines`;
// nullptr when the C library cannot make one.
std::FILE* repeated_lines_stream(RepeatedLines& lines);

// A source whose readings end the filter's readings.
class RepeatFilteredSource final : public SnapshotSource {
public:
    RepeatFilteredSource(SnapshotSource& inner, RepeatedLines& lines, std::FILE* stream)
        : inner_(inner), lines_(lines), stream_(stream) {}
    bool read(const SnapshotLimits& limits, Snapshot& out) override;
    void close() override { inner_.close(); }

private:
    SnapshotSource& inner_;
    RepeatedLines& lines_;
    std::FILE* stream_;
};

}  // namespace kelvo
