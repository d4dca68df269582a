#include "label_text.h"

#include "kelvo/utf8_text.h"

namespace kelvo {

std::string label_text(std::string_view raw) {
    // Nearly every value is valid already: one pass, no second for the length.
    if (utf8_valid(raw.data(), raw.size())) return std::string(raw);
    std::string out(utf8_repair(raw.data(), raw.size(), nullptr, 0), '\0');
    out.resize(utf8_repair(raw.data(), raw.size(), out.data(), out.size()));
    return out;
}

}  // namespace kelvo
