// UTF-8 check and repair, one byte sequence at a time (the check skips
// runs of ASCII four words or a word at a time).
#include "kelvo/utf8_text.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";
constexpr std::size_t kReplacementLen = 3;

bool continuation(unsigned char b) { return (b & 0xC0U) == 0x80U; }

// Length of the valid sequence that starts at data[0], or 0 when the byte
// there starts none.
std::size_t sequence_len(const unsigned char* p, std::size_t left) {
    unsigned char b = p[0];
    if (b < 0x80U) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80U;  // allowed range of the second byte
    unsigned char hi = 0xBFU;
    if (b >= 0xC2U && b <= 0xDFU) {
        n = 2;
    } else if (b >= 0xE0U && b <= 0xEFU) {
        n = 3;
        if (b == 0xE0U) lo = 0xA0U;  // overlong
        if (b == 0xEDU) hi = 0x9FU;  // surrogates
    } else if (b >= 0xF0U && b <= 0xF4U) {
        n = 4;
        if (b == 0xF0U) lo = 0x90U;  // overlong
        if (b == 0xF4U) hi = 0x8FU;  // above U+10FFFF
    } else {
        return 0;
    }
    if (left < n || p[1] < lo || p[1] > hi) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (!continuation(p[i])) return 0;
    return n;
}

}  // namespace

bool utf8_valid(const char* data, std::size_t len) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    for (std::size_t i = 0; i < len;) {
        // Runs of ASCII, the bulk of the driver's text, 32 bytes at a time,
        // then eight.
        std::uint64_t w[4];
        if (len - i >= sizeof w) {
            std::memcpy(w, p + i, sizeof w);
            if (((w[0] | w[1] | w[2] | w[3]) & kHigh) == 0) {
                i += sizeof w;
                continue;
            }
        }
        if (len - i >= sizeof w[0]) {
            std::memcpy(w, p + i, sizeof w[0]);
            if ((w[0] & kHigh) == 0) {
                i += sizeof w[0];
                continue;
            }
        }
        std::size_t n = sequence_len(p + i, len - i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::size_t utf8_repair(const char* data, std::size_t len, char* out, std::size_t cap) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t need = 0;
    for (std::size_t i = 0; i < len;) {
        std::size_t n = sequence_len(p + i, len - i);
        const char* piece = n != 0 ? data + i : kReplacement;
        std::size_t piece_len = n != 0 ? n : kReplacementLen;
        if (need + piece_len <= cap)
            std::memcpy(out + need, piece, piece_len);
        else
            cap = need;  // nothing after a piece that did not fit
        need += piece_len;
        i += n != 0 ? n : 1;
    }
    return need;
}
