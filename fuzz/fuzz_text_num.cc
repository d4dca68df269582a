// The number readers of the counter texts and of the driver's numbers,
// against any text: each read stays within the text, moves forward only
// when it found digits, and agrees with a plain reference reading.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kelvo/raw_disps.h"
#include "kelvo/text_num.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Reference for one counter number: white space, an optional sign, decimal
// digits; the magnitude saturates at max, a minus negates modulo 2^bits.
bool reference(const char*& pos, UINT64 max, UINT64& out) {
    const char* p = pos;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        out = 0;
        return false;
    }
    UINT64 mag = 0;
    bool over = false;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        unsigned d = static_cast<unsigned>(*p - '0');
        if (over || mag > (max - d) / 10)
            over = true;
        else
            mag = mag * 10 + d;
    }
    pos = p;
    if (over) {
        out = max;
    } else {
        out = neg ? (0 - mag) & max : mag;
    }
    return true;
}

void walk_u64(const std::string& text) {
    const char* pos = text.c_str();
    const char* ref = pos;
    const char* end = text.c_str() + text.size();
    for (;;) {
        UINT64 got = 1;
        UINT64 want = 2;
        const char* before = pos;
        bool ok = scan_u64(pos, got);
        bool ref_ok = reference(ref, UINT64_MAX, want);
        check(ok == ref_ok && got == want && pos == ref);
        check(pos >= before && pos <= end);
        if (!ok) {
            check(pos == before && got == 0);
            return;
        }
    }
}

void walk_u32(const std::string& text) {
    const char* pos = text.c_str();
    const char* ref = pos;
    for (;;) {
        UINT32 got = 1;
        UINT64 want = 2;
        bool ok = scan_u32(pos, got);
        bool ref_ok = reference(ref, UINT32_MAX, want);
        check(ok == ref_ok && got == want && pos == ref);
        if (!ok) return;
    }
}

void check_base0(const std::string& text) {
    unsigned long long ref = std::strtoull(text.c_str(), nullptr, 0);
    // strtoull wraps a negative value; the driver's numbers have no sign of
    // their own, so only the unsigned readings are compared.
    const char* p = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '-') return;
    UINT32 want = ref > UINT32_MAX ? UINT32_MAX : static_cast<UINT32>(ref);
    check(parse_u32_base0(text.c_str()) == want);
}

void check_display_table(const std::string& text) {
    // Four records in sequence, as the reports read a session's table.
    const char* pos = text.c_str();
    const char* end = pos + text.size();
    for (int d = 0; d < 4; ++d) {
        const char* before = pos;
        sRAW_DISP_RECORD r = scan_raw_disp_record(pos);
        check(pos >= before && pos <= end);
        // A record that starts without digits reads as zeros throughout.
        if (pos == before)
            check(r.ldisp_id == 0 && r.disp_width == 0 && r.disp_height == 0 && r.disp_pixel_count == 0 &&
                  r.disp_nr_updates == 0 && r.disp_is_online == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The texts as the client delivers them: cut at the first zero byte.
    std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    walk_u64(text);
    walk_u32(text);
    check_base0(text);
    (void)parse_i32_saturating(text.c_str());
    check_display_table(text);
    return 0;
}
