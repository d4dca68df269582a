/*
 * Checks a scenario document against tables of permitted keys and prints such a table as Markdown,
 * so the check and the documentation share one source. The check goes back and forth between two
 * methods of Checker: object looks up each member's row, and value tests its type and returns to
 * object for nested members. Nothing is changed on the way, and the first mismatch ends the check
 * with an exception naming the key's path.
 */
#include "scenario_keys.h"

#include <stdexcept>

namespace ksim {

namespace {

// Returns every kind the value satisfies, so a row can ask for the widest it accepts: 5 is whole,
// integer and number, -5 is integer and number, 5.0 is a number only.
unsigned kinds_of(const nlohmann::json& v) {
    if (v.is_string()) return kText;
    if (v.is_boolean()) return kBool;
    if (v.is_object()) return kObject;
    if (v.is_array()) return kArray;
    if (v.is_null()) return kNull;
    // The second half covers a value of 0 or more that is stored as a signed integer.
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0))
        return kWhole | kInteger | kNumber;
    if (v.is_number_integer()) return kInteger | kNumber;
    return kNumber;
}

struct KindName {
    unsigned kind;
    const char* text;        // in a message
    const char* short_name;  // in a README table
};

constexpr KindName kKindNames[] = {
    {kText, "a text", "text"},
    {kWhole, "a whole number of 0 or more", "number >= 0"},
    {kInteger, "a whole number", "whole number"},
    {kNumber, "a number", "number"},
    {kBool, "true or false", "bool"},
    {kObject, "an object", "object"},
    {kArray, "an array", "array"},
    {kNull, "null", "null"},
};

// left holds the kinds not yet written; when it reaches 0 the last name is due and gets " or "
// before it. Text, object and array give "a text, an object or an array", or "text, object, array"
// with short names.
std::string kinds_text(unsigned kinds, bool short_names) {
    std::string out;
    unsigned left = kinds;
    for (const KindName& k : kKindNames) {
        if ((kinds & k.kind) == 0) continue;
        left &= ~k.kind;
        if (!out.empty()) out += left == 0 ? (short_names ? ", " : " or ") : ", ";
        out += short_names ? k.short_name : k.text;
    }
    return out;
}

std::string member_path(const std::string& path, std::string_view name) {
    return path.empty() ? std::string(name) : path + "." + std::string(name);
}

class Checker {
public:
    explicit Checker(std::span<const KeyTable* const> tables) : tables_(tables) {}

    // place selects the table rows and path is for messages: an element of "faults" has place
    // "faults[]" but path "faults[0]".
    void object(const nlohmann::json& obj, std::string_view place, const std::string& path) const {
        for (const auto& [name, value] : obj.items()) {
            const std::string where = member_path(path, name);
            const ScenarioKey* key = find(place, name);
            if (key == nullptr) throw std::runtime_error(where + ": unknown key");
            // this-> is needed because the loop variable named value hides the method.
            this->value(value, *key, where);
        }
    }

private:
    const ScenarioKey* find(std::string_view place, std::string_view name) const {
        for (const KeyTable* t : tables_)
            for (const ScenarioKey& k : t->keys)
                if (k.place == place && k.name == name) return &k;
        return nullptr;
    }

    void value(const nlohmann::json& v, const ScenarioKey& key, const std::string& path) const {
        // One shared kind is enough, as a row may accept several.
        if ((kinds_of(v) & key.kinds) == 0)
            throw std::runtime_error(path + ": must be " + kinds_text(key.kinds, false));
        // Without member rows the contents are not looked at, whatever keys they hold.
        if (key.members == nullptr) return;
        if (v.is_array()) {
            // Elements that are not objects are passed over here without an error.
            for (std::size_t i = 0; i < v.size(); ++i)
                if (v[i].is_object()) object(v[i], key.members, path + "[" + std::to_string(i) + "]");
        } else if (v.is_object() && key.map) {
            // In a map the names are free and not looked up; only the objects under them are
            // checked, all against the same rows.
            for (const auto& [name, member] : v.items())
                if (member.is_object()) object(member, key.members, member_path(path, name));
        } else if (v.is_object()) {
            object(v, key.members, path);
        }
    }

    std::span<const KeyTable* const> tables_;
};

}  // namespace

// The empty place matches the rows of top-level keys.
void check_scenario_keys(const nlohmann::json& doc, std::span<const KeyTable* const> tables) {
    Checker(tables).object(doc, "", "");
}

// Fallback and meaning go in unescaped, so they may carry Markdown such as backticks, but a "|" in
// them would split the cell.
std::string key_table_markdown(const KeyTable& table) {
    std::string out = "| Key | Type | Default | Meaning |\n|---|---|---|---|\n";
    for (const ScenarioKey& k : table.keys) {
        out += "| `" + member_path(k.place, k.name) + "` | " + kinds_text(k.kinds, true) + " | " + k.fallback + " | " +
               k.meaning + " |\n";
    }
    return out;
}

}  // namespace ksim
