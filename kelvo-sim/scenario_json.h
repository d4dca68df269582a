// The scenario file's JSON, read without recursion and in time linear in its
// size: keys keep their order, a key given twice keeps its first place and
// its last value, and nesting deeper than kMaxScenarioDepth is refused.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace ksim {

// Deeper than any tree a driver path of 255 bytes can name.
constexpr std::size_t kMaxScenarioDepth = 256;

// Throws std::runtime_error with the parser's message or the depth refusal.
nlohmann::ordered_json parse_scenario_json(const std::string& text);

}  // namespace ksim
