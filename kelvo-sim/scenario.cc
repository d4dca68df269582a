/*
 * Turns scenario text into a filled Sim and a list of faults. File and string input both reach
 * build_scenario, which checks the keys before anything is built and lays the "tree" section over
 * the nodes the builders made. The tree is walked by two functions calling each other: apply_level
 * takes an object's members, apply_node finds the node each key names and goes down again for a
 * directory. Errors travel as exceptions, and the load functions put the scenario's name in front.
 * The Sim is changed in place, so an error halfway leaves it partly built.
 */
#include "scenario.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "behaviours.h"
#include "protocol.h"
#include "scenario_json.h"
#include "sim_model.h"
#include "vorn_usif_sys_msg.h"

namespace ksim {

const char* const kDefaultScenario = R"json({
  "tree": {
    "build_info": "ZOLT6100 simulated driver (kelvo-sim built-in scenario)",
    "disp_mgr": {"enable": "1"},
    "devices": {"vorn2_bus_0": {}}
  }
})json";

namespace {

// The "tree" row names no member rows, so the key check stops at its type and node names are free.
// The "faults" row sends the check of its elements to the rows whose place is "faults[]".
constexpr ScenarioKey kKeys[] = {
    {"", "tree", kObject, "", "raw nodes of the root, applied after the behaviours built theirs (see `tree`)"},
    {"", "long_paths", kBool, "`false`",
     "let `tree` hold paths longer than the driver's 255 bytes, which no driver can have (for tests of a "
     "reader's own limits)"},
    {"", "faults", kArray, "", "faults applied to the answers (see `faults`)", "faults[]"},
};

// Being noreturn lets scalar_value end in a call to it without a return statement.
[[noreturn]] void tree_error(const std::string& key, std::string_view what) {
    throw std::runtime_error("\"tree\" key \"" + key + "\": " + std::string(what));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string from_hex(const std::string& hex, const std::string& key) {
    // An even length also keeps hex[i + 1] inside the string in the loop. Both letter cases are
    // taken: "4a6F" gives the bytes 0x4a and 0x6f.
    if (hex.size() % 2) tree_error(key, "\"hex\" needs an even number of digits");
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) tree_error(key, "\"hex\" holds a character that is not a hex digit");
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// An object that holds only "value" or "hex", and optionally "pmask".
bool is_entry_object(const nlohmann::ordered_json& v) {
    // Everything else is a directory: {} is an empty one, and {"value": "1", "x": "2"} is one with
    // two entries, because of the extra key.
    if (!v.is_object() || !(v.contains("value") || v.contains("hex"))) return false;
    const auto items = v.items();
    return std::all_of(items.begin(), items.end(), [](const auto& item) {
        const std::string& k = item.key();
        return k == "value" || k == "hex" || k == "pmask";
    });
}

// A string is taken as it is and an integer as its decimal text, so 42 and "42" give the same
// entry. Fractions, booleans, arrays and null are refused.
std::string scalar_value(const nlohmann::ordered_json& v, const std::string& key) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return v.dump();
    tree_error(key, "an entry's value is a string or a whole number");
}

// All checks come before the parent is touched, so a refused value leaves the old node in place.
// An object given here must have passed is_entry_object, which ensures that "value" exists when
// "hex" does not; reading a missing key of a const object is not allowed.
void set_entry(Dir& parent, const std::string& name, const nlohmann::ordered_json& v, const std::string& key) {
    std::string value;
    std::uint32_t pmask = 0;
    if (v.is_object()) {
        if (v.contains("value") && v.contains("hex")) tree_error(key, "give \"value\" or \"hex\", not both");
        if (v.contains("hex")) {
            if (!v["hex"].is_string()) tree_error(key, "\"hex\" is a string of hex digits");
            value = from_hex(v["hex"].get<std::string>(), key);
        } else {
            value = scalar_value(v["value"], key);
        }
        if (v.contains("pmask")) {
            const auto& m = v["pmask"];
            // Compared as 64 bits before it is narrowed, so 4294967296 is refused instead of
            // becoming 0. Negative numbers and fractions fail the first test.
            if (!m.is_number_unsigned() || m.get<std::uint64_t>() > UINT32_MAX)
                tree_error(key, "\"pmask\" is a whole number from 0 to 4294967295");
            pmask = m.get<std::uint32_t>();
        }
    } else {
        value = scalar_value(v, key);
    }
    if (value.size() > kMaxData) tree_error(key, "a value holds at most 64000 bytes");
    // A directory of the same name goes first, so that the name stands for one node only. The
    // hooks are cleared below so that none set by a behaviour stays attached to the new value.
    parent.remove_dir(name);
    Entry& e = parent.entry(name);
    e.value = std::move(value);
    e.pmask = pmask;
    e.on_read = nullptr;
    e.on_write = nullptr;
}

void apply_level(const nlohmann::ordered_json& tree, Dir& dir, const std::string& prefix, bool long_paths);

// A node's path as the driver is asked for it, /kelvo/KEY, fits the request's
// zero-terminated path field: 255 bytes.
constexpr std::size_t kMaxPath = VORN_USIF_PATH_LEN - 1;

// key_levels is relative to parent, while key is the whole path from the root, used for messages
// and the length check. For {"a": {"b/c": "1"}} the inner call gets key_levels "b/c" and key
// "a/b/c".
void apply_node(Dir& parent, std::string_view key_levels, const nlohmann::ordered_json& v, const std::string& key,
                bool long_paths) {
    const std::string path = std::string(VORN_USIF_ROOT) + "/" + key;
    // "/kelvo/" takes 7 of the 255 bytes, so a key may have up to 248.
    if (!long_paths && path.size() > kMaxPath)
        tree_error(key,
                   "its path " + path + " is longer than the driver's 255 bytes (" + std::to_string(path.size()) + ")");
    std::vector<std::string_view> levels;
    for (std::size_t pos = 0;;) {
        std::size_t cut = key_levels.find('/', pos);
        std::string_view level = key_levels.substr(pos, cut == std::string_view::npos ? cut : cut - pos);
        // Catches an empty key, a leading or trailing slash and a doubled one, since each leaves
        // an empty piece between cuts.
        if (level.empty()) tree_error(key, "a name is not empty and holds no \"//\"");
        levels.push_back(level);
        if (cut == std::string_view::npos) break;
        pos = cut + 1;
    }
    Dir* d = &parent;
    // Walks all levels but the last, making directories on the way and replacing an entry that
    // stands where a directory is needed. The null test comes first so that a removal does not
    // create the directories leading to a missing node.
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
        if (v.is_null() && !d->find_dir(levels[i])) return;  // nothing to remove
        d->remove_entry(levels[i]);
        d = &d->dir(levels[i]);
    }
    const std::string name(levels.back());
    // The name may belong to a directory or an entry, so both are removed.
    if (v.is_null()) {
        d->remove_dir(name);
        d->remove_entry(name);
    } else if (v.is_object() && !is_entry_object(v)) {
        d->remove_entry(name);
        // dir(name) is called even when the object has no members, which is how {} gets its
        // directory.
        apply_level(v, d->dir(name), key + "/", long_paths);
    } else {
        set_entry(*d, name, v, key);
    }
}

void apply_level(const nlohmann::ordered_json& tree, Dir& dir, const std::string& prefix, bool long_paths) {
    for (const auto& [k, v] : tree.items()) apply_node(dir, k, v, prefix + k, long_paths);
}

}  // namespace

const KeyTable kScenarioKeys = {"scenario", kKeys};

// build_scenario accepts only keys found in these tables, so a behaviour whose table is not listed
// here has its keys refused as unknown.
const KeyTable* const kAllScenarioKeys[] = {&kScenarioKeys, &kFaultKeys,      &kDriverCardsVmsKeys,
                                            &kSettingsKeys, &kStatisticsKeys, &kMailboxKeys};

void apply_tree(const nlohmann::ordered_json& tree, Sim& sim, bool long_paths) {
    if (!tree.is_object()) throw std::runtime_error("\"tree\" must be an object");
    apply_level(tree, sim.root, "", long_paths);
}

std::vector<Fault> build_scenario(const nlohmann::ordered_json& doc, Sim& sim) {
    if (!doc.is_object()) throw std::runtime_error("a scenario is a JSON object");
    // The key check and the builders take the plain JSON type, which sorts object keys. The tree
    // is therefore read from doc, where file order survives.
    const nlohmann::json plain(doc);
    // Runs before sim is touched, and settles the types that later reads rely on, such as
    // "long_paths" being a bool.
    check_scenario_keys(plain, kAllScenarioKeys);
    load_model(plain, sim.model);
    build_driver_cards_vms(sim, plain);
    build_settings(sim, plain);
    build_statistics(sim, plain);
    build_mailbox(sim, plain);
    // Comes after all builders; earlier, they could build over the nodes set here.
    if (doc.contains("tree")) apply_tree(doc["tree"], sim, plain.value("long_paths", false));
    if (plain.contains("faults")) return parse_faults(plain["faults"]);
    return {};
}

std::vector<Fault> load_scenario_text(const std::string& text, const std::string& name, Sim& sim) {
    // The JSON library's own exceptions derive from std::exception too, so they leave here as
    // std::runtime_error with the same prefix.
    try {
        return build_scenario(parse_scenario_json(text), sim);
    } catch (const std::exception& e) {
        throw std::runtime_error("scenario " + name + ": " + e.what());
    }
}

std::vector<Fault> load_scenario_file(const std::string& path, Sim& sim) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("scenario " + path + ": cannot be read: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return load_scenario_text(text.str(), path, sim);
}

}  // namespace ksim
