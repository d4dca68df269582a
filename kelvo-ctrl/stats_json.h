// The JSON view of the live statistics: one sample's members of the document
// (a document per sample with f).
#pragma once

#include <sys/time.h>

#include "kelvo/read_sample.h"
#include "kelvo_app.h"

// The sample being taken. Rates are taken over the interval measured on the
// monotonic clock since the previous sample; the first sample has none.
struct SampleClock {
    UINT32 number;  // from 1
    bool has_prev;
    double interval_s;  // since the previous sample
};
void set_sample_clock(const SampleClock& clock);

// "sample", "sample_time", "interval_seconds" and "card".
void put_sample_header(const sVORN_APP* app, const timeval& tv);

// One unbounded sample of sel into the document: counters as read, rates over
// the measured interval; the previous values are app's, as the text view
// keeps them. Returns read_sample's result.
INT32 put_sample(sVORN_APP* app, const StatsSelection& sel);
