// Driver text made safe for UTF-8 output: valid UTF-8 is kept as it is,
// every byte that does not belong to a valid sequence becomes U+FFFD. Used
// for the JSON documents and the exporter's label values; no dependencies.
#pragma once

#include <cstddef>

// True when the bytes are valid UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). A zero byte is valid (U+0000).
bool utf8_valid(const char* data, std::size_t len);

// Writes the bytes with each invalid byte replaced by U+FFFD (EF BF BD) to
// out, at most cap bytes and never a partial sequence; returns the length the
// whole result needs, which is at most 3 * len. No terminating zero.
std::size_t utf8_repair(const char* data, std::size_t len, char* out, std::size_t cap);
