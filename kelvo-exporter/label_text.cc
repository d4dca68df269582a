#include "label_text.h"

#include "utf8_text.h"

namespace kelvo {

std::string label_text(std::string_view raw) {
    std::string out(utf8_repair(raw.data(), raw.size(), nullptr, 0), '\0');
    out.resize(utf8_repair(raw.data(), raw.size(), out.data(), out.size()));
    return out;
}

}  // namespace kelvo
