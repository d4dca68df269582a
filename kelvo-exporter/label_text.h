// Label values read from the driver, made valid UTF-8 for the exposition.
#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// The text with each byte that is not part of a valid UTF-8 sequence
// replaced by U+FFFD, as the JSON output writes it.
std::string label_text(std::string_view raw);

}  // namespace kelvo
