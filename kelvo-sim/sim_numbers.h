// Numbers as the simulated driver reads them: texts written to its entries
// and the numbers a scenario gives as JSON numbers or texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ksim {

enum class NumberBase {
    decimal,   // digits 0-9 only
    prefixed,  // "0x" hexadecimal, a leading "0" octal, else decimal
};

// The whole text as an unsigned 64-bit number; nothing for an empty text,
// any other character (no sign, no blanks) or a value beyond 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text, NumberBase base);

// A scenario's 32-bit number: a JSON whole number or a text such as "0x100".
// Throws std::runtime_error "<what>: must be a whole number from 0 to
// 4294967295" otherwise.
std::uint32_t json_u32(const nlohmann::json& j, const std::string& what);

}  // namespace ksim
