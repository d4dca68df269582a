// Driver text fitted to a column: control characters visible, invalid UTF-8
// as U+FFFD, cut and padded by display cells.
#include "cell_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

TEST(CellText, FitsByDisplayCells) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    struct Case {
        const char* text;
        std::size_t width;
        bool utf8;
        const char* shown;
    };
    const Case cases[] = {
        {"vm1", 6, true, "vm1   "},
        {"finance-01", 4, true, "fina"},
        {"i\nnewline", 12, true, "i\\nnewline  "},
        {"j\rCR", 6, true, "j\\rCR "},
        {"t\tb\bx", 12, true, "t\\tb\\x08x   "},
        {"esc\x1b[2J", 10, true, "esc\\x1b[2J"},
        {"c1\xc2\x9b", 6, true, "c1\\x9b"},
        // Two cells a character; one that does not fit whole leaves a blank.
        {"ab\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2", 7, true, "ab\xe6\xbc\xa2\xe5\xad\x97 "},
        {"ab\xe6\xbc\xa2\xe5\xad\x97", 8, true, "ab\xe6\xbc\xa2\xe5\xad\x97  "},
        // A combining mark takes no cell.
        {"e\xcc\x81t\xc3\xa9", 4, true, "e\xcc\x81t\xc3\xa9 "},
        // Invalid bytes: one U+FFFD each.
        {"bad\xff\xfe!", 7, true, "bad\xef\xbf\xbd\xef\xbf\xbd! "},
        {"\xe6\xbc", 2, true, "\xef\xbf\xbd\xef\xbf\xbd"},
        // Without a UTF-8 terminal, ASCII only.
        {"ab\xe6\xbc\xa2\xff", 5, false, "ab?? "},
        {"", 3, true, "   "},
        {"x", 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ktop::cell_text(c.text, c.width, c.utf8), c.shown);
    }
}

}  // namespace
