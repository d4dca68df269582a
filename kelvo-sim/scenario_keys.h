// The keys a scenario may hold. Each behaviour has one table of its keys
// (where each sits in the document, its name, the JSON kinds it takes, its
// default and meaning). The tables together check a scenario before anything
// is built from it, and render the key tables of scenarios/README.md.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ksim {

// The JSON kinds a key takes, or-ed together.
enum KeyKind : unsigned {
    kText = 1U << 0,
    kWhole = 1U << 1,    // a whole number of 0 or more
    kInteger = 1U << 2,  // any whole number
    kNumber = 1U << 3,   // any number, fractions allowed
    kBool = 1U << 4,
    kObject = 1U << 5,
    kArray = 1U << 6,
    kNull = 1U << 7,
};

struct ScenarioKey {
    // The object the key belongs to, as its path in the document with "[]"
    // for any element of an array and "<...>" for any member of a map: ""
    // (the top level), "cards[]", "cards[].gfun.<n>".
    const char* place;
    const char* name;
    unsigned kinds;
    const char* fallback;  // the default as the README shows it; "" for none
    const char* meaning;
    // The place of the key's own members: of the object it holds, of each
    // object element of the array it holds, or (`map`) of each object member
    // of the map it holds. nullptr: not looked into.
    const char* members = nullptr;
    bool map = false;
};

struct KeyTable {
    const char* behaviour;
    std::span<const ScenarioKey> keys;
};

// Checks every object of the document the tables know against their keys.
// Throws std::runtime_error "<path>: unknown key" or "<path>: must be ...",
// the path as in `cards[1].serail` (a top-level key by its name alone).
void check_scenario_keys(const nlohmann::json& doc, std::span<const KeyTable* const> tables);

// One table as the README shows it: a Markdown table of key, type, default
// and meaning, one line per key.
std::string key_table_markdown(const KeyTable& table);

}  // namespace ksim
