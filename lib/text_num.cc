#include "kelvo/text_num.h"

#include <cctype>
#include <climits>
#include <cstdlib>

namespace {

// Magnitude and sign of the next decimal number, saturated at max_mag.
bool scan_decimal(const char*& pos, UINT64 max_mag, UINT64& mag, bool& negative) {
    const char* p = pos;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    // A decimal digit is '0' to '9' in every locale, as isdigit has it.
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!digit(*p)) return false;
    // Nineteen digits fit in 64 bits: those are taken as they come, and the
    // magnitude is checked once after them, then at every digit beyond.
    mag = 0;
    for (int n = 0; n < 19 && digit(*p); ++n, ++p) mag = mag * 10 + static_cast<UINT64>(*p - '0');
    bool saturated = mag > max_mag;
    for (; digit(*p); ++p) {
        UINT64 d = static_cast<UINT64>(*p - '0');
        if (saturated || mag > (max_mag - d) / 10) {
            saturated = true;
        } else {
            mag = mag * 10 + d;
        }
    }
    pos = p;
    if (saturated) {
        negative = false;  // an out-of-range magnitude reads as the largest value
        mag = max_mag;
    }
    return true;
}

}  // namespace

bool scan_u64(const char*& pos, UINT64& out) {
    UINT64 mag = 0;
    bool neg = false;
    if (!scan_decimal(pos, UINT64_MAX, mag, neg)) {
        out = 0;
        return false;
    }
    out = neg ? UINT64{0} - mag : mag;
    return true;
}

bool scan_u32(const char*& pos, UINT32& out) {
    UINT64 mag = 0;
    bool neg = false;
    if (!scan_decimal(pos, UINT32_MAX, mag, neg)) {
        out = 0;
        return false;
    }
    UINT32 v = static_cast<UINT32>(mag);
    out = neg ? UINT32{0} - v : v;
    return true;
}

INT32 parse_i32_saturating(const char* text) {
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<INT32>(v);
}

UINT32 parse_u32_base0(const char* text) {
    unsigned long long v = std::strtoull(text, nullptr, 0);
    if (v > UINT32_MAX) return UINT32_MAX;
    return static_cast<UINT32>(v);
}

bool parse_plain_decimal(const char* begin, const char* end, UINT64 hi, UINT64& out) {
    if (begin == end) return false;
    UINT64 v = 0;
    for (const char* p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9') return false;
        UINT64 d = static_cast<UINT64>(*p - '0');
        if (v > (hi - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

bool display_manager_on(const char* text) { return std::strtol(text, nullptr, 10) > 0; }
