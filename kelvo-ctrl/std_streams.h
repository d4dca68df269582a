// The process's standard descriptors and the fate of its standard output.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// the device and sockets opened later never take those numbers. Standard
// output is opened for reading only: whatever is printed to it fails, and is
// then reported as output that could not be written. False when a missing
// descriptor could not be supplied.
bool open_missing_std_descriptors();

#include <cstdio>

// Writes out what the stream holds; false when that or any earlier write to
// it failed. The first failure's error is kept for the report.
bool flush_output(std::FILE* out);
inline bool flush_std_output() { return flush_output(stdout); }

// The exit status of a run whose command ended with status: the stream (the
// run's output) is written out, and when it could not be, the failure is told
// in one line on standard error and the status is 1.
int output_status(std::FILE* out, int status);
inline int std_output_status(int status) { return output_status(stdout, status); }
