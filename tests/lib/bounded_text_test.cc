// The paths' text builder against snprintf, which it stands in for: the same
// bytes in the field, the same cut at the field's size less one, and nothing
// written past the terminator.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kelvo/bounded_text.h"

namespace {

// Runs each BoundedText chain and the equivalent snprintf call on equal fields and compares the
// whole fields afterwards. field_after() always makes 16 bytes but tells the writer only the
// case's cap, so with a cap of 8 the last eight bytes must still be '#'. A new case needs a pair
// of writers that should give the same text, and a cap of at most this size.
constexpr std::size_t kField = 16;

// The field after each writer, pre-filled with '#': every byte of it.
std::string field_after(const std::function<void(char*, std::size_t)>& write, std::size_t cap) {
    std::string f(kField, '#');
    write(f.data(), cap);
    return f;
}

TEST(BoundedText, WritesWhatSnprintfWrites) {
    struct Case {
        const char* what;
        std::size_t cap;
        std::function<void(char*, std::size_t)> mine;
        std::function<void(char*, std::size_t)> printf;
    };
    // The cap includes the terminator. With 8, "abcdefg" just fits and "abcdefgh" loses its last
    // letter; "dev_123456" is cut inside the number to "dev_123". With 6, "abcde" fills the field
    // and the later puts must add nothing.
    const std::vector<Case> cases = {
        {"texts", kField, [](char* o, std::size_t c) { BoundedText(o, c).put("/kelvo").put("/").put("x"); },
         [](char* o, std::size_t c) { std::snprintf(o, c, "%s/%s", "/kelvo", "x"); }},
        {"empty", kField, [](char* o, std::size_t c) { BoundedText(o, c).put(""); },
         [](char* o, std::size_t c) { std::snprintf(o, c, "%s", ""); }},
        {"exactly full", 8, [](char* o, std::size_t c) { BoundedText(o, c).put("abc").put("defg"); },
         [](char* o, std::size_t c) { std::snprintf(o, c, "%s%s", "abc", "defg"); }},
        {"one over", 8, [](char* o, std::size_t c) { BoundedText(o, c).put("abcd").put("efgh"); },
         [](char* o, std::size_t c) { std::snprintf(o, c, "%s%s", "abcd", "efgh"); }},
        {"cut in a number", 8, [](char* o, std::size_t c) { BoundedText(o, c).put("dev_").put_unsigned(123456, 4); },
         [](char* o, std::size_t c) { std::snprintf(o, c, "dev_%04u", 123456u); }},
        {"cut, then more", 6,
         [](char* o, std::size_t c) { BoundedText(o, c).put("abcdefgh").put("ij").put_signed(-7); },
         [](char* o, std::size_t c) { std::snprintf(o, c, "abcdefghij%d", -7); }},
        {"field of one", 1, [](char* o, std::size_t c) { BoundedText(o, c).put("abc"); },
         [](char* o, std::size_t c) { std::snprintf(o, c, "abc"); }},
        {"precision", kField, [](char* o, std::size_t c) { BoundedText(o, c).put_at_most("abcdefgh", 5).put("|"); },
         [](char* o, std::size_t c) { std::snprintf(o, c, "%.5s|", "abcdefgh"); }},
        {"precision past the end", kField, [](char* o, std::size_t c) { BoundedText(o, c).put_at_most("ab", 64); },
         [](char* o, std::size_t c) { std::snprintf(o, c, "%.64s", "ab"); }},
        {"unsigned widths", kField,
         [](char* o, std::size_t c) {
             // The width is a minimum filled with zeros, not a limit: the pieces are "0", "07",
             // "123" and "0005", together "0071230005".
             BoundedText(o, c).put_unsigned(0).put_unsigned(7, 2).put_unsigned(123, 2).put_unsigned(5, 4);
         },
         [](char* o, std::size_t c) { std::snprintf(o, c, "%u%02u%02u%04u", 0u, 7u, 123u, 5u); }},
        {"largest unsigned", kField, [](char* o, std::size_t c) { BoundedText(o, c).put_unsigned(UINT32_MAX, 3); },
         [](char* o, std::size_t c) { std::snprintf(o, c, "%03u", UINT32_MAX); }},
        {"signed widths", kField,
         [](char* o, std::size_t c) {
             // The sign counts towards the width, so -1 at width 3 gives "-01", while -100 and
             // 1234 are longer and stay whole. The result "003-01-1001234" has 14 characters and
             // fits.
             BoundedText(o, c).put_signed(3, 3).put_signed(-1, 3).put_signed(-100, 3).put_signed(1234, 3);
         },
         [](char* o, std::size_t c) { std::snprintf(o, c, "%03d%03d%03d%03d", 3, -1, -100, 1234); }},
        {"smallest signed", kField, [](char* o, std::size_t c) { BoundedText(o, c).put_signed(INT_MIN, 3); },
         [](char* o, std::size_t c) { std::snprintf(o, c, "%03d", INT_MIN); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing std::string objects covers all 16 bytes, embedded terminators included, so a
        // stray write behind the text fails as well.
        EXPECT_EQ(field_after(c.mine, c.cap), field_after(c.printf, c.cap));
    }
}

}  // namespace
