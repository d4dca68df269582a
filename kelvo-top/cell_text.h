// Text from the driver fitted to a column of the screen: control characters
// made visible (\n, \r, \t, \xHH, as in the log lines), bytes that are no
// valid UTF-8 shown as U+FFFD, the text cut and padded by display width
// (wcwidth: a CJK character takes two cells, a combining mark none), so the
// columns after it stay in place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ktop {

// Exactly `width` cells of `text`. Without a UTF-8 terminal (utf8 false)
// every character beyond ASCII is shown as "?".
std::string cell_text(std::string_view text, std::size_t width, bool utf8);

}  // namespace ktop
