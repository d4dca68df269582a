// Draws the whole screen from the view's state with curses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "view.h"

namespace ktop {

constexpr int kMinColumns = 80;
constexpr int kMinRows = 24;

struct ScreenStyle {
    bool colour = false;  // the terminal has colours (else plain attributes)
    bool utf8 = false;    // block glyphs for the sparklines
};

// Sets up the colour pairs when the terminal has colours.
ScreenStyle init_style();

// Draws everything; returns the number of VM lines shown (a page for
// PgUp/PgDn) and moves keys.scroll so that the cursor's VM is in view.
std::size_t draw_screen(const ViewState& view, KeyState& keys, std::int64_t interval_ns, const ScreenStyle& style);

}  // namespace ktop
