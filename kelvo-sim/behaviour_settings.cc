// Driver settings that an administrator changes: the property stores
// (global and per VM) with their manufacturing defaults, the encoder and
// utilisation thresholds, the display manager's per-session offload
// switches, the card's flash upload and the log levels.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "behaviours.h"
#include "sim_numbers.h"

namespace ksim {

namespace {

// Type mask of a property created by a write (the scenario's defaults carry
// their own, 0x1 unless given).
constexpr std::uint32_t kUserPropertyType = 0x2;
constexpr std::uint32_t kDefaultPropertyType = 0x1;
// A flash chunk carries 1 to 2048 bytes.
constexpr std::size_t kMaxFlashChunk = 2048;
// The highest level a write to `fw_log_level` may set: 3 passes, 4 is refused with EINVAL.
constexpr std::uint32_t kMaxLogLevel = 3;

// ---- scenario keys -------------------------------------------------------

constexpr ScenarioKey kKeys[] = {
    {"", "properties", kArray, "none", "the global set's manufacturing defaults, in order", "properties[]"},
    {"properties[]", "name", kText, "required", "the property's name (one word)"},
    {"properties[]", "value", kWhole, "`0`", "its value (unsigned 32-bit)"},
    {"properties[]", "type", kWhole, "`1`", "the mask `list_properties` shows"},
    {"vms[]", "properties", kArray, "none", "that VM's defaults", "vms[].properties[]"},
    {"vms[].properties[]", "name", kText, "required", "the property's name (one word)"},
    {"vms[].properties[]", "value", kWhole, "`0`", "its value (unsigned 32-bit)"},
    {"vms[].properties[]", "type", kWhole, "`1`", "unused"},
    {"", "settings", kObject, "", "initial values of root entries: a number, or a text kept as is (hexadecimal, junk)",
     "settings"},
    {"settings", "client_cap_thresh", kText | kWhole, "`0`", "root `client_cap_thresh`"},
    {"settings", "max_dev_util", kText | kWhole, "`100`", "root `max_dev_util`"},
    {"settings", "max_activity_thresh", kText | kWhole, "`0`", "root `max_activity_thresh`"},
    {"settings", "default_log_level", kText | kWhole, "`2`", "root `default_log_level`"},
    {"cards[]", "flash", kObject, "", "the flash upload", "cards[].flash"},
    {"cards[].flash", "fail_chunk", kWhole, "none",
     "the n-th `flash_chunk` write (from 1) of each upload is refused with EIO"},
    {"cards[]", "fw_log_levels", kObject, "none", "the firmware's categories (one word each) and their levels"},
};

}  // namespace

const KeyTable kSettingsKeys = {"settings", kKeys};

namespace {

// ---- small text helpers -------------------------------------------------

// Splits at runs of blanks (and the other white-space characters).
std::vector<std::string_view> words(std::string_view text) {
    // The words are views into `text`, not copies, so they are valid only as long as the caller's
    // buffer. Empty or all-blank text gives an empty vector, which callers must check before
    // indexing.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !blank(text[i])) ++i;
        // Trailing blanks leave `start` at the end of the text with nothing after it; the test
        // keeps that from adding an empty word.
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// Unsigned decimal digits only, at most 2^32 - 1.
bool parse_u32(std::string_view text, std::uint32_t& out) {
    const auto v = parse_number(text, NumberBase::decimal);
    // On failure `out` keeps its old value, so callers must test the result before using the
    // number.
    if (!v || *v > UINT32_MAX) return false;
    out = static_cast<std::uint32_t>(*v);
    return true;
}

// Fixed width, with leading zeros kept: 0x1f becomes 14 zeros and then "1f". The buffer holds the
// 16 digits and the terminating null.
std::string hex64(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
    return buf;
}

// ---- properties ---------------------------------------------------------

struct Property {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t type = kDefaultPropertyType;
};

// One property set (the global one or a VM's), with the manufacturing
// defaults that a reset restores. Properties keep their creation order.
struct PropertyStore {
    // Filled once while the scenario is built and only copied from afterwards; writes change
    // `props` alone, which is what lets a reset be repeated.
    std::vector<Property> defaults;
    std::vector<Property> props;

    // The first match wins. The pointer refers into `props`, so adding or removing a property
    // invalidates it; use it at once and don't keep it.
    Property* find(std::string_view name) {
        for (auto& p : props)
            if (p.name == name) return &p;
        return nullptr;
    }
    // Gives one line such as "a 1 b 2", with no trailing blank or newline; an empty set gives an
    // empty string. The type mask is left out here and appears only in `list_properties`.
    std::string pairs() const {
        std::string out;
        for (const auto& p : props) {
            if (!out.empty()) out += ' ';
            out += p.name;
            out += ' ';
            out += std::to_string(p.value);
        }
        return out;
    }
};

// "properties": [{"name": N, "value": V, "type": T}, ...]
std::vector<Property> parse_properties(const nlohmann::json& j, const std::string& where) {
    std::vector<Property> out;
    // Callers pass null when the scenario has no "properties" key, which means an empty set rather
    // than an error.
    if (j.is_null()) return out;
    if (!j.is_array())
        throw std::runtime_error(where + ": \"properties\" is an array of {\"name\", \"value\", \"type\"}");
    for (const auto& item : j) {
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string())
            throw std::runtime_error(where + ": every property needs its \"name\"");
        Property p;
        p.name = item["name"].get<std::string>();
        // A single word is not enough: its length must also equal the name's, which rejects blanks
        // at either end. " ab" yields one word of 2 characters against a name of 3. Writes split
        // at blanks, so a name containing one could never be set or removed through the entry.
        if (p.name.empty() || words(p.name).size() != 1 || words(p.name)[0].size() != p.name.size())
            throw std::runtime_error(where + ": property name \"" + p.name + "\" must be one word");
        if (item.contains("value")) p.value = json_u32(item["value"], where + ": property \"" + p.name + "\" value");
        if (item.contains("type")) p.type = json_u32(item["type"], where + ": property \"" + p.name + "\" type");
        out.push_back(std::move(p));
    }
    return out;
}

// Write forms: "name value" creates or sets, "name" removes.
HookResult write_property(PropertyStore& store, std::string_view data) {
    auto w = words(data);
    if (w.size() == 1) {
        for (auto it = store.props.begin(); it != store.props.end(); ++it) {
            if (it->name == w[0]) {
                // `erase` invalidates the iterator, so the loop must not go on after it.
                store.props.erase(it);
                return HookResult::ok();
            }
        }
        return HookResult::refuse(EINVAL);  // no such property to remove
    }
    std::uint32_t value = 0;
    // The word count is tested first because `w[1]` exists only with two words; this also refuses
    // an empty write. Both checks come before the store is touched, so a refused write leaves the
    // set as it was.
    if (w.size() != 2 || !parse_u32(w[1], value)) return HookResult::refuse(EINVAL);
    if (Property* p = store.find(w[0])) {
        // Only the value changes: an existing property keeps its type mask and its place in the
        // order, so a default that is overwritten still shows its own mask.
        p->value = value;
    } else {
        // The name is copied because `w[0]` only points into the written data.
        store.props.push_back(Property{std::string(w[0]), value, kUserPropertyType});
    }
    return HookResult::ok();
}

// Both hooks hold the store by shared pointer, so it outlives the builder and a read sees what the
// last write left. The entry's own value is not used; the text is made afresh from the store on
// each read.
void attach_store(Entry& e, const std::shared_ptr<PropertyStore>& store) {
    e.on_read = [store](Sim&, Entry&, std::string& out) {
        out = store->pairs();
        return HookResult::ok();
    };
    e.on_write = [store](Sim&, Entry&, std::string_view data) { return write_property(*store, data); };
}

void build_properties(Sim& sim, const nlohmann::json& scenario) {
    // Collects the global store and each VM's store for the reset hook below; a store missing from
    // this list would not be reset.
    std::vector<std::shared_ptr<PropertyStore>> all;

    auto global = std::make_shared<PropertyStore>();
    global->defaults = parse_properties(scenario.value("properties", nlohmann::json()), "properties");
    // The live set starts as a copy of the defaults, so the state at start and the state after a
    // reset are the same.
    global->props = global->defaults;
    attach_store(sim.put("vm_properties", ""), global);
    all.push_back(global);

    for (const auto& vm : sim.model.vms) {
        auto store = std::make_shared<PropertyStore>();
        // A named null value lets both branches of the conditional be references, so `raw` binds
        // without copying. The `contains` test must come first, because indexing a const JSON
        // object with an absent key is undefined.
        const nlohmann::json none;
        const nlohmann::json& raw = vm.raw.is_object() && vm.raw.contains("properties") ? vm.raw["properties"] : none;
        store->defaults = parse_properties(raw, "VM \"" + vm.name + "\"");
        store->props = store->defaults;
        attach_store(sim.put("vminfo_mgr/" + vm.dir_name + "/vm_properties", ""), store);
        all.push_back(store);
    }

    // Every global property with its type mask: "0x<mask> <name> <value>".
    sim.put("list_properties", "").on_read = [global](Sim&, Entry&, std::string& out) {
        out.clear();
        for (const auto& p : global->props) {
            char mask[16];
            std::snprintf(mask, sizeof mask, "0x%x", static_cast<unsigned>(p.type));
            out += mask;
            out += ' ';
            out += p.name;
            out += ' ';
            out += std::to_string(p.value);
            out += '\n';
        }
        return HookResult::ok();
    };

    // Writing 0 restores the manufacturing defaults everywhere.
    sim.put("reset_properties", "").on_write = [all](Sim& s, Entry&, std::string_view data) {
        std::uint32_t v = 0;
        // Only the number 0 is accepted; anything else is refused before a store changes.
        if (!parse_u32(data, v) || v != 0) return HookResult::refuse(EINVAL);
        // Whole lists are replaced: properties created by writes disappear, removed defaults
        // return, and type masks and order are restored too. With default "a 1", writing "a 5" and
        // "b 2" and then resetting leaves just "a 1".
        for (const auto& store : all) store->props = store->defaults;
        s.note("properties reset to the manufacturing defaults");
        return HookResult::ok();
    };
}

// ---- thresholds and the driver's log level --------------------------------

void build_root_numbers(Sim& sim, const nlohmann::json& scenario) {
    const nlohmann::json settings = scenario.value("settings", nlohmann::json::object());
    if (!settings.is_object()) throw std::runtime_error("\"settings\" is an object");
    const std::pair<const char*, const char*> entries[] = {
        {"client_cap_thresh", "0"},
        {"max_dev_util", "100"},
        {"max_activity_thresh", "0"},
        {"default_log_level", "2"},
    };
    for (const auto& [name, initial] : entries) {
        std::string value = initial;
        if (settings.contains(name)) {
            const auto& j = settings[name];
            if (j.is_string()) {
                value = j.get<std::string>();  // as given, e.g. hexadecimal text
            } else {
                // Values that are not text are range-checked by `json_u32` and stored as decimal
                // digits, unlike the text form above, which is taken unchecked.
                value = std::to_string(json_u32(j, std::string("settings.") + name));
            }
        }
        sim.put(name, value);  // holds what is written
    }
}

// ---- display offload switches ---------------------------------------------

// The offload entries of one session's display-manager directory switch the
// display whose id is written; an id that the session does not show is
// refused.
HookResult switch_offload(Sim& s, Entry& self, std::string_view data, std::size_t vi, std::size_t si, bool enable) {
    std::uint32_t id = 0;
    if (!parse_u32(data, id)) return HookResult::refuse(EINVAL);
    // The VM and session are found by position on each write, so the switch acts on the live model
    // and not on a copy made at build time.
    Vm& v = s.model.vms[vi];
    Session& ses = v.sessions[si];
    const nlohmann::json none;
    // Without a "displays" key this is null, whose size is 0; the loop then does not run and the
    // id is refused.
    const nlohmann::json& slots = ses.raw.is_object() && ses.raw.contains("displays") ? ses.raw["displays"] : none;
    // `slots` and `displays` are matched by index, so the walk stops at the shorter of the two.
    for (std::size_t k = 0; k < ses.displays.size() && k < slots.size(); ++k) {
        // A null slot shows no display, so it is passed over even if the id stored at that index
        // equals the written one.
        if (slots[k].is_null() || ses.displays[k].id != id) continue;
        ses.displays[k].online = enable;
        self.value = std::string(data);
        s.note("offload " + std::string(enable ? "on" : "off") + ": VM " + v.name + " session " + ses.name +
               " display " + std::to_string(id) + " (slot " + std::to_string(k) + ")");
        return HookResult::ok();
    }
    return HookResult::refuse(EINVAL);
}

// The hooks capture indices by value, so the model's VMs and sessions must keep their order once
// this has run.
void build_offload(Sim& sim) {
    for (std::size_t vi = 0; vi < sim.model.vms.size(); ++vi) {
        const Vm& vm = sim.model.vms[vi];
        for (std::size_t si = 0; si < vm.sessions.size(); ++si) {
            // The VM id is printed as a signed number, so 0xffffffff appears as -1 in the
            // directory name.
            std::string dir = "disp_mgr/DISP_MGR-" + std::to_string(static_cast<std::int32_t>(vm.vmid)) + "-" +
                              std::to_string(vm.sessions[si].number);
            for (bool enable : {true, false}) {
                Entry& e = sim.put(dir + (enable ? "/offload_enable" : "/offload_disable"), "");
                e.on_write = [vi, si, enable](Sim& s, Entry& self, std::string_view data) {
                    return switch_offload(s, self, data, vi, si, enable);
                };
            }
        }
    }
}

// ---- flash upload -----------------------------------------------------------

// 64-bit FNV-1a, the checksum the card reports for a received image.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// One card's upload state, shared by the `flash_ctrl` and `flash_chunk` hooks. A non-zero size
// written to `flash_ctrl` opens an upload, chunks add to it, and a 0 closes and judges it. `card`
// and `fail_chunk` stay fixed; the other fields start over with each opening.
struct FlashUpload {
    std::string card;         // "vorn2_003", for the notes
    unsigned fail_chunk = 0;  // the n-th chunk (from 1) is refused; 0: none
    bool open = false;
    std::uint32_t size = 0;
    // Wider than `size`, so adding a chunk's length to it cannot wrap before the comparison with
    // the announced size.
    std::uint64_t received = 0;
    unsigned chunks = 0;
    std::uint64_t checksum = kFnvOffset;
};

void build_flash(Sim& sim, const Card& card, const std::string& dmi, const std::string& card_dir) {
    auto up = std::make_shared<FlashUpload>();
    up->card = card_dir;
    if (card.raw.is_object() && card.raw.contains("flash")) {
        const auto& f = card.raw["flash"];
        if (!f.is_object()) throw std::runtime_error(card_dir + ": \"flash\" is an object");
        if (f.contains("fail_chunk")) up->fail_chunk = json_u32(f["fail_chunk"], card_dir + ": flash.fail_chunk");
    }

    sim.put(dmi + "/flash_ctrl", "").on_write = [up](Sim& s, Entry&, std::string_view data) {
        std::uint32_t v = 0;
        if (!parse_u32(data, v)) return HookResult::refuse(EINVAL);
        if (v != 0) {
            // Opening again while an upload is open is allowed; it drops what was received and
            // starts from zero.
            if (up->open) s.note("flash " + up->card + " upload restarted");
            up->open = true;
            up->size = v;
            up->received = 0;
            up->chunks = 0;
            up->checksum = kFnvOffset;
            s.note("flash " + up->card + " upload opened size " + std::to_string(v));
            return HookResult::ok();
        }
        if (!up->open) {
            s.note("flash " + up->card + " completion without an upload");
            return HookResult::refuse(EINVAL);
        }
        // Closed before the size check, so a rejected image cannot be topped up: the host must
        // announce a size again, and a second 0 is refused as a completion without an upload.
        up->open = false;
        // The byte count must match exactly. For an announced 5000 bytes, chunks of 2048, 2048 and
        // 904 are accepted; stopping after two leaves 4096 and gives EIO.
        if (up->received != up->size) {
            s.note("flash " + up->card + " image rejected: received " + std::to_string(up->received) + " of " +
                   std::to_string(up->size) + " bytes");
            return HookResult::refuse(EIO);
        }
        s.note("flash " + up->card + " image accepted size " + std::to_string(up->size) + " chunks " +
               std::to_string(up->chunks) + " fnv1a64 " + hex64(up->checksum));
        return HookResult::ok();
    };

    sim.put(dmi + "/flash_chunk", "").on_write = [up](Sim& s, Entry&, std::string_view data) {
        if (data.empty() || data.size() > kMaxFlashChunk) {
            s.violation("flash chunk of " + std::to_string(data.size()) + " bytes (1 to 2048 allowed)");
            return HookResult::refuse(EINVAL);
        }
        if (!up->open) {
            s.note("flash " + up->card + " chunk without an upload");
            return HookResult::refuse(EINVAL);
        }
        // Counted before the checks below, so refused chunks use up a number too. With
        // `fail_chunk` 2 the second write fails and its repeat is number 3, which goes through.
        // Counting from 1 also means a `fail_chunk` of 0 matches nothing.
        ++up->chunks;
        if (up->chunks == up->fail_chunk) {
            s.note("flash " + up->card + " chunk " + std::to_string(up->chunks) + " refused");
            return HookResult::refuse(EIO);
        }
        // The chunk is taken whole or not at all, and the upload stays open. With 2048 of 3000
        // bytes received, 952 more fit, while 1000 would make 3048 and are refused.
        if (up->received + data.size() > up->size) {
            s.note("flash " + up->card + " chunk beyond the announced size");
            return HookResult::refuse(EINVAL);
        }
        for (char c : data) {
            // The cast stops a byte of 0x80 or above from being sign-extended where `char` is
            // signed, which would flip the upper bits too. The running value carries over between
            // chunks, so the result depends on the bytes and not on how they were divided.
            up->checksum ^= static_cast<unsigned char>(c);
            up->checksum *= kFnvPrime;
        }
        up->received += data.size();
        return HookResult::ok();
    };

    // Records and notes the number only; an upload in progress keeps its state.
    sim.put(dmi + "/flash_reset", "").on_write = [card_dir](Sim& s, Entry& self, std::string_view data) {
        std::uint32_t v = 0;
        if (!parse_u32(data, v)) return HookResult::refuse(EINVAL);
        self.value = std::string(data);
        s.note("flash " + card_dir + " reset " + std::to_string(v));
        return HookResult::ok();
    };
}

// ---- firmware log levels ----------------------------------------------------

// "fw_log_level": one "CATEGORY LEVEL" line per category of the scenario;
// a write "CATEGORY LEVEL" sets one, an unknown category is refused.
void build_fw_log_levels(Sim& sim, const Card& card, const std::string& dmi, const std::string& card_dir) {
    // The map lists categories sorted by name, whatever their order in the scenario. Both hooks
    // share it, so a read shows earlier writes.
    auto levels = std::make_shared<std::map<std::string, std::uint32_t>>();
    if (card.raw.is_object() && card.raw.contains("fw_log_levels")) {
        const auto& j = card.raw["fw_log_levels"];
        if (!j.is_object()) throw std::runtime_error(card_dir + ": \"fw_log_levels\" is an object CATEGORY: level");
        for (const auto& [cat, lvl] : j.items()) {
            if (words(cat).size() != 1 || words(cat)[0].size() != cat.size())
                throw std::runtime_error(card_dir + ": firmware log category \"" + cat + "\" must be one word");
            (*levels)[cat] = json_u32(lvl, card_dir + ": fw_log_levels." + cat);
        }
    }
    Entry& e = sim.put(dmi + "/fw_log_level", "");
    e.on_read = [levels](Sim&, Entry&, std::string& out) {
        out.clear();
        for (const auto& [cat, lvl] : *levels) {
            // The newline goes between lines, so the text does not end in one, and no categories
            // gives an empty string.
            if (!out.empty()) out += '\n';
            out += cat + " " + std::to_string(lvl);
        }
        return HookResult::ok();
    };
    e.on_write = [levels](Sim&, Entry&, std::string_view data) {
        auto w = words(data);
        std::uint32_t lvl = 0;
        if (w.size() != 2 || !parse_u32(w[1], lvl) || lvl > kMaxLogLevel) return HookResult::refuse(EINVAL);
        // Looked up with `find` because indexing the map would create the unknown category instead
        // of refusing it.
        auto it = levels->find(std::string(w[0]));
        if (it == levels->end()) return HookResult::refuse(EINVAL);
        it->second = lvl;
        return HookResult::ok();
    };
}

}  // namespace

void build_settings(Sim& sim, const nlohmann::json& scenario) {
    build_properties(sim, scenario);
    build_root_numbers(sim, scenario);
    build_offload(sim);
    for (const Card& card : sim.model.cards) {
        char card_dir[32];
        // The bus number is padded to three digits, so bus 3 gives "vorn2_003". `parse_mailbox`
        // builds the same name on its own; the two formats must stay alike for a card's entries to
        // share one directory.
        std::snprintf(card_dir, sizeof card_dir, "vorn2_%03d", card.bus);
        std::string dmi = std::string(card_dir) + "/dmi";
        build_flash(sim, card, dmi, card_dir);
        build_fw_log_levels(sim, card, dmi, card_dir);
    }
}

}  // namespace ksim
