/*
 * Turns texts and JSON values into unsigned numbers. json_u32() sends strings through
 * parse_number() and applies one 32-bit range check to both kinds of input.
 */
#include "sim_numbers.h"

#include <stdexcept>

namespace ksim {

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Above both letter digits and every radix used here, so the caller's d >= radix test refuses
    // the character.
    return 99;
}

}  // namespace

std::optional<std::uint64_t> parse_number(std::string_view text, NumberBase base) {
    unsigned radix = 10;
    // The size test keeps a lone "0" decimal. "0x1F" gives 31, "017" gives 15, and "0x" leaves an
    // empty text, refused below.
    if (base == NumberBase::prefixed && text.size() > 1 && text[0] == '0') {
        if (text[1] == 'x' || text[1] == 'X') {
            radix = 16;
            text.remove_prefix(2);
        } else {
            radix = 8;
            text.remove_prefix(1);
        }
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        const auto d = static_cast<unsigned>(digit_value(c));
        // Tested before multiplying: v * radix + d fits in 64 bits only if v is at most
        // (UINT64_MAX - d) / radix.
        if (d >= radix || v > (UINT64_MAX - d) / radix) return std::nullopt;
        v = v * radix + d;
    }
    return v;
}

std::uint32_t json_u32(const nlohmann::json& j, const std::string& what) {
    std::optional<std::uint64_t> v;
    if (j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0))
        v = j.get<std::uint64_t>();
    else if (j.is_string())
        v = parse_number(j.get_ref<const std::string&>(), NumberBase::prefixed);
    if (!v || *v > UINT32_MAX) throw std::runtime_error(what + ": must be a whole number from 0 to 4294967295");
    return static_cast<std::uint32_t>(*v);
}

}  // namespace ksim
