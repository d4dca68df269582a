// The progress line of a firmware upload: on standard error, only when that
// is a terminal, redrawn in place (bytes sent, per cent, rate, time left) and
// cleared when the upload ends, whichever way. Scripts and logs see nothing.
#pragma once

#include <cstdio>

#include "vorn_types.h"

class FlashProgress {
public:
    // total: the image's size in bytes; out: where the line goes, drawn only
    // when it is a terminal.
    explicit FlashProgress(UINT64 total, std::FILE* out = stderr);
    ~FlashProgress() { clear(); }
    FlashProgress(const FlashProgress&) = delete;
    FlashProgress& operator=(const FlashProgress&) = delete;

    // n more bytes were sent.
    void sent(UINT64 n);
    // Removes the line (before a log line, and at the end).
    void clear();

private:
    void draw(INT64 now_ns);

    std::FILE* out_;
    bool on_;
    bool drawn_ = false;
    UINT64 total_;
    UINT64 done_ = 0;
    INT64 start_ns_;
    INT64 last_draw_ns_ = 0;
};
