/*
 * Turns arbitrary bytes into text of a fixed display width. The input is first repaired to valid
 * UTF-8, then decoded to code points, and each one becomes a piece with its own cell count. Pieces
 * are added until one does not fit, and spaces fill the rest.
 */
#include "cell_text.h"

#include <cwchar>

#include "kelvo/utf8_text.h"

namespace ktop {

namespace {

// The code points of valid UTF-8.
std::u32string decode(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        // The lead byte gives the length and the top bits, each following byte six more: C3 A9
        // gives n = 2, then (3 << 6) | 0x29 = 0xE9.
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1FU) : n == 3 ? (b & 0x0FU) : (b & 0x07U);
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3FU);
        out.push_back(cp);
        i += n;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

// How a control character is shown.
std::string visible_control(char32_t cp) {
    switch (cp) {
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: {
            static const char kDigits[] = "0123456789abcdef";
            // Two hex digits are enough because is_control accepts nothing above 0x9F; 0x1B
            // becomes \x1b.
            return std::string("\\x") + kDigits[(cp >> 4) & 0xF] + kDigits[cp & 0xF];
        }
    }
}

}  // namespace

std::string cell_text(std::string_view text, std::size_t width, bool utf8) {
    // U+FFFD takes three bytes, so there is room even if every input byte is replaced by one.
    std::string valid(3 * text.size(), '\0');
    valid.resize(utf8_repair(text.data(), text.size(), valid.data(), valid.size()));
    std::string out;
    std::size_t used = 0;
    for (char32_t cp : decode(valid)) {
        std::string piece;
        std::size_t cells = 0;
        // Tested first, since 0x80 to 0x9F would otherwise fall through to the branches for
        // characters beyond ASCII.
        if (is_control(cp)) {
            piece = visible_control(cp);
            cells = piece.size();
        } else if (cp < 0x80) {
            piece.push_back(static_cast<char>(cp));
            cells = 1;
        } else if (!utf8) {
            piece.push_back('?');
            cells = 1;
        } else {
            // wcwidth follows the locale's LC_CTYPE and is negative for what it cannot print; that
            // is replaced by a one-cell U+FFFD.
            const int w = wcwidth(static_cast<wchar_t>(cp));
            if (w < 0) cp = 0xFFFD;
            append_utf8(piece, cp);
            cells = w < 0 ? 1 : static_cast<std::size_t>(w);
        }
        // A wide character is never split: at width 3, "ab" and a two-cell character give "ab" and
        // one space. A zero-width mark still fits when the cells are full.
        if (used + cells > width) break;
        out += piece;
        used += cells;
    }
    // The check above keeps used at or below width, so the subtraction cannot wrap.
    out.append(width - used, ' ');
    return out;
}

}  // namespace ktop
