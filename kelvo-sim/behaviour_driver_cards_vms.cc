// The driver-wide entries, the cards and the VMs of the simulated driver
// tree, generated from the shared model and the scenario's "driver" object.
//
// Driver keys: "build_info" (text), "display_manager" (bool, number or raw
// text of "disp_mgr/enable"), "max_displays", "portrait_mode" (bool or
// number), "resolutions" (the selectable [width, height] pairs, in order),
// "resolution" (the selection in force, from 1).
// Card keys: "part_info", "part_number", "fw_build", "serial" (no
// "serial_number" entry without it), "state" (state text), "lanes", "stats"
// (the nine statistics by name, or the raw text), "reset_enable".
// VM keys: "nr_sessions" (overrides the count the driver reports); session
// key "number" (default: one more than the previous session's).
//
// Behaviours:
// - "max_resolution": writing a selection 1..N (N selectable lines) makes
//   that line the one in force, the last line of the text; anything else is
//   refused with EINVAL.
// - "close": writing a non-zero number shuts the cards down (each goes out of
//   service); 0 is accepted and does nothing; other text is refused (EINVAL).
// - a card's "state": "0" takes it out of service, "1" puts it into service
//   (the state text changes); other text is refused (EINVAL).
// - a card's "device_reset": a non-zero number resets the card while
//   "device_reset_enable" is non-zero: its state text returns to the one it
//   started with. While resets are forbidden the write is refused with EPERM
//   and the card is left alone. 0 is accepted and does nothing.
// - "device_reset_enable": a number, 0 forbids resets, non-zero allows them.
// - a session's "ifun_proto/raw_disps" is made at read time from the
//   model's displays (their counters move with the clock and other
//   behaviours switch them online); a closed session's table is empty.
// Resets, refusals and state changes are recorded as trace notes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "behaviours.h"
#include "sim_numbers.h"
#include "vorn2_device.h"

namespace ksim {

namespace {

using nlohmann::json;

// The message names the object, then the key: a bad lane count on card 3 reads: card 3: "lanes" is
// a number of 0 or more.
[[noreturn]] void bad_key(const std::string& where, const char* key, const char* what) {
    throw std::runtime_error(where + ": \"" + key + "\" " + what);
}

std::string text_key(const json& j, const std::string& where, const char* key, const std::string& dflt) {
    // A missing key and a j that is no object at all both give the default, so a scenario may
    // leave the whole object out. A key that is present with another type, null included, is an
    // error.
    if (!j.is_object() || !j.contains(key)) return dflt;
    if (!j[key].is_string()) bad_key(where, key, "is a text");
    return j[key].get<std::string>();
}

std::uint64_t number_key(const json& j, const std::string& where, const char* key, std::uint64_t dflt) {
    if (!j.is_object() || !j.contains(key)) return dflt;
    const json& v = j[key];
    // A bool stands for 1 or 0, so that switches such as "reset_enable" can be written either way.
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    // Whole numbers may be stored as signed or unsigned. The sign is tested before the conversion
    // below, where -1 would otherwise turn into 18446744073709551615.
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
        bad_key(where, key, "is a number of 0 or more");
    return v.get<std::uint64_t>();
}

// A value as the driver shows it: a number's decimal text or a text as is.
std::string shown_key(const json& j, const std::string& where, const char* key, const std::string& dflt) {
    if (!j.is_object() || !j.contains(key)) return dflt;
    const json& v = j[key];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    // Unlike number_key this lets a negative number through, so -1 is shown as "-1". A fraction,
    // null, array or object falls through to the error.
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    bad_key(where, key, "is a number, a bool or a text");
}

// A written value that must be a decimal number; false for anything else.
bool written_number(std::string_view data, std::uint64_t& out) {
    const auto v = parse_number(data, NumberBase::decimal);
    // out is left untouched on failure; the hooks below refuse the write in that case and do not
    // use it.
    if (!v) return false;
    out = *v;
    return true;
}

// Three digits are a minimum, not a limit: bus 3 gives vorn2_003 and bus 1234 gives vorn2_1234.
// The "close" hook finds the cards' entries through this same function, so both sides must keep
// using it.
std::string card_node(int bus) {
    char name[32];
    std::snprintf(name, sizeof name, "vorn2_%03d", bus);
    return name;
}

// ---- scenario keys ----

constexpr ScenarioKey kKeys[] = {
    {"", "driver", kObject, "", "the driver-wide entries", "driver"},
    {"", "cards", kArray, "", "the cards, one object each", "cards[]"},
    {"", "vms", kArray, "", "the VMs, one object each", "vms[]"},
    {"driver", "build_info", kText, "a build text", "root `build_info`"},
    {"driver", "display_manager", kText | kInteger | kBool, "`1`",
     "`disp_mgr/enable`: a bool, a number or the text as is"},
    {"driver", "max_displays", kWhole | kBool, "`4`", "`disp_mgr/max_disps`"},
    {"driver", "portrait_mode", kText | kInteger | kBool, "`0`", "root `portrait_mode`: a bool or a number"},
    {"driver", "resolutions", kArray, "1920x1080, 1920x1200, 2560x1600, 3840x2160",
     "the selectable `[width, height]` lines of `max_resolution`"},
    {"driver", "resolution", kWhole | kBool, "`1`",
     "the line in force, counting from 1, repeated as the last line of `max_resolution`"},
    {"cards[]", "bus", kWhole, "required", "the device number: `devices/vorn2_bus_<bus>` and the node `vorn2_%03d`"},
    {"cards[]", "part_info", kText, "a part text", "`fw_part_info`"},
    {"cards[]", "part_number", kWhole | kBool, "`7`", "`fw_part_number`"},
    {"cards[]", "fw_build", kText, "a build text", "`fw_build_info`"},
    {"cards[]", "serial", kText | kInteger | kBool, "none", "`serial_number`; without it the entry does not exist"},
    {"cards[]", "state", kText, "`IN_SERVICE`", "the state text"},
    {"cards[]", "lanes", kWhole | kBool, "`8`", "`pci_lane_count`"},
    {"cards[]", "stats", kText | kObject, "plausible numbers",
     "`raw_stats`: the nine numbers by name (the others keep their defaults), or the raw text", "cards[].stats"},
    {"cards[]", "reset_enable", kWhole | kBool, "`true`", "`device_reset_enable`"},
    {"cards[].stats", "device_utilization", kWhole | kBool, "`23`", "the first number of `raw_stats`"},
    {"cards[].stats", "pipe_kpps", kWhole | kBool, "`4820`", "the second"},
    {"cards[].stats", "avg_q_delay", kWhole | kBool, "`3`", "the third"},
    {"cards[].stats", "slice_rate", kWhole | kBool, "`960`", "the fourth"},
    {"cards[].stats", "ipc_loop_rate", kWhole | kBool, "`1500`", "the fifth"},
    {"cards[].stats", "cpu_utilization", kWhole | kBool, "`17`", "the sixth"},
    {"cards[].stats", "cpu_temperature", kWhole | kBool, "`54`", "the seventh"},
    {"cards[].stats", "board_temperature", kWhole | kBool, "`38`", "the eighth"},
    {"cards[].stats", "device_util_dominant_factor_id", kWhole | kBool, "`1`", "the ninth"},
    {"vms[]", "name", kText, "required", "`name`, and the `GMI-<name>` directory"},
    {"vms[]", "id", kWhole, "one more than the previous VM's, from 1", "`vmid`"},
    {"vms[]", "gmi_state", kWhole, "`1`", "`GMI-<name>/state`: 1 ready, 0 searching, 2 unavailable"},
    {"vms[]", "dir_name", kText, "`VMINFO-(<name>)`", "the VM's directory `vminfo_mgr/<dir_name>`"},
    {"vms[]", "nr_sessions", kWhole | kBool, "one more than the highest session number; 0 without sessions",
     "`GMI-<name>/nr_sessions`"},
    {"vms[]", "sessions", kArray, "none",
     "the sessions: `GMI-<name>/GMI-<name>-sess_NNNN` with `state`, `name`, `vsmbus/version` and "
     "`ifun_proto/raw_disps`",
     "vms[].sessions[]"},
    {"vms[].sessions[]", "name", kText, "`session<index>`", "`name`"},
    {"vms[].sessions[]", "number", kWhole | kBool, "one more than the previous session's, from 0",
     "NNNN of the node; unique within the VM, at most 9999"},
    {"vms[].sessions[]", "state", kWhole, "`1`", "`state`: non-zero enabled"},
    {"vms[].sessions[]", "version", kWhole, "`0`", "`vsmbus/version`"},
    {"vms[].sessions[]", "open", kBool, "`true`", "a closed session's `raw_disps` reads as empty"},
    {"vms[].sessions[]", "displays", kArray, "none", "up to four display slots (`null` for an empty one)",
     "vms[].sessions[].displays[]"},
    {"vms[].sessions[].displays[]", "id", kWhole, "`0`", "the display's id"},
    {"vms[].sessions[].displays[]", "width", kWhole, "`0`", "its width"},
    {"vms[].sessions[].displays[]", "height", kWhole, "`0`", "its height"},
    {"vms[].sessions[].displays[]", "online", kBool, "`false`", "whether it is offloaded"},
    {"vms[].sessions[].displays[]", "pixels", kWhole | kObject | kNull, "`0`", "its pixel counter", "<counter>"},
    {"vms[].sessions[].displays[]", "updates", kWhole | kObject | kNull, "`0`", "its update counter", "<counter>"},
};

}  // namespace

// The defaults in the table are descriptive text; the builders below pass their own. A changed
// default, such as the 4 of "max_displays", has to be changed in both places.
const KeyTable kDriverCardsVmsKeys = {"driver, cards and VMs", kKeys};

namespace {

// ---- driver-wide entries ----

struct Resolutions {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lines;  // selectable
    // Must lie between 1 and lines.size() whenever there are lines, because text() reads
    // lines[current - 1]. parse_resolutions and the write hook each check this before storing a
    // value.
    std::size_t current = 1;                                     // from 1

    // Lists the selectable lines, then repeats the one in force. With 1920x1080 and 1920x1200 and
    // current at 2 the text is "1920 1080\n1920 1200\n1920 1200\n". Without lines it is empty.
    std::string text() const {
        std::string t;
        auto line = [&t](const std::pair<std::uint64_t, std::uint64_t>& r) {
            t += std::to_string(r.first) + " " + std::to_string(r.second) + "\n";
        };
        for (const auto& r : lines) line(r);
        if (!lines.empty()) line(lines[current - 1]);
        return t;
    }
};

Resolutions parse_resolutions(const json& drv) {
    Resolutions res;
    res.lines = {{1920, 1080}, {1920, 1200}, {2560, 1600}, {3840, 2160}};
    if (drv.is_object() && drv.contains("resolutions")) {
        const json& list = drv["resolutions"];
        if (!list.is_array()) bad_key("driver", "resolutions", "is an array of [width, height] pairs");
        // A list in the scenario replaces the four defaults and does not add to them. An empty
        // array is accepted and leaves nothing to select.
        res.lines.clear();
        for (const json& r : list) {
            // Both members must be unsigned whole numbers; negative numbers, fractions and bools
            // are refused here, although number_key takes a bool.
            if (!r.is_array() || r.size() != 2 || !r[0].is_number_unsigned() || !r[1].is_number_unsigned())
                bad_key("driver", "resolutions", "is an array of [width, height] pairs");
            res.lines.emplace_back(r[0].get<std::uint64_t>(), r[1].get<std::uint64_t>());
        }
    }
    res.current = number_key(drv, "driver", "resolution", 1);
    if (!res.lines.empty() && (res.current < 1 || res.current > res.lines.size()))
        bad_key("driver", "resolution", "selects one of the \"resolutions\", counting from 1");
    return res;
}

void build_driver(Sim& sim) {
    const json& drv = sim.model.driver;
    sim.put("build_info", text_key(drv, "driver", "build_info", "ZOLT6100 HYV driver 2.6.1 (build 4417, kelvo-sim)"));
    sim.put("portrait_mode", shown_key(drv, "driver", "portrait_mode", "0"));
    sim.put("disp_mgr/enable", shown_key(drv, "driver", "display_manager", "1"));
    sim.put("disp_mgr/max_disps", std::to_string(number_key(drv, "driver", "max_displays", 4)));

    Resolutions res = parse_resolutions(drv);
    Entry& mr = sim.put("max_resolution", res.text());
    // The hook owns its copy of res and is mutable, so a selection lasts from one write to the
    // next after build_driver has returned.
    mr.on_write = [res](Sim& s, Entry& e, std::string_view data) mutable {
        std::uint64_t sel = 0;
        // The tests run left to right, so sel is compared only once it holds a parsed number. With
        // no selectable lines each number fails, since 1 is already above the size of 0.
        if (!written_number(data, sel) || sel < 1 || sel > res.lines.size()) {
            s.note("max_resolution: selection \"" + std::string(data) + "\" refused");
            return HookResult::refuse(EINVAL);
        }
        res.current = static_cast<std::size_t>(sel);
        // The text is made anew because its last line depends on the selection; a reader then sees
        // the new one.
        e.value = res.text();
        s.note("max_resolution: selection " + std::to_string(sel) + " in force");
        return HookResult::ok();
    };

    Entry& close = sim.put("close", "0");
    close.on_write = [](Sim& s, Entry& e, std::string_view data) {
        std::uint64_t v = 0;
        if (!written_number(data, v)) return HookResult::refuse(EINVAL);
        // Stored before the test for 0, so the entry shows the last accepted text even when
        // nothing was shut down.
        e.value = std::string(data);
        if (v == 0) return HookResult::ok();
        // The cards are looked up when the write arrives, not when the hook is made: build_driver
        // runs before any card's entries exist. Setting the value directly passes by the card's
        // own write hook, so the single note below stands for all cards.
        for (const Card& c : s.model.cards)
            if (Entry* st = s.find_entry(card_node(c.bus) + "/state"))
                st->value = VORN2_DEVICE_ST_NAMES[VORN2_DEVICE_ST_OUT_OF_SERVICE];
        s.note("close: driver shut down, every card out of service");
        return HookResult::ok();
    };
}

// ---- cards ----

constexpr const char* kStatNames[] = {
    "device_utilization", "pipe_kpps",         "avg_q_delay",
    "slice_rate",         "ipc_loop_rate",     "cpu_utilization",
    "cpu_temperature",    "board_temperature", "device_util_dominant_factor_id",
};
// Matched to kStatNames by position, which is also the order of the numbers in raw_stats. A
// statistic added to or moved in one array needs the same change in the other.
constexpr std::uint64_t kStatDefaults[] = {23, 4820, 3, 960, 1500, 17, 54, 38, 1};

std::string stats_text(const json& card, const std::string& where) {
    // Without the key the text is "23 4820 3 960 1500 17 54 38 1" and a newline.
    if (!card.contains("stats")) {
        std::string t;
        for (std::uint64_t v : kStatDefaults) t += (t.empty() ? "" : " ") + std::to_string(v);
        return t + "\n";
    }
    const json& st = card["stats"];
    // Raw text goes out exactly as given, with no newline added and no check of its form, so a
    // scenario can present malformed statistics.
    if (st.is_string()) return st.get<std::string>();
    if (!st.is_object()) bad_key(where, "stats", "is an object of the nine statistics or their raw text");
    // Unknown names are refused because number_key would never look at them: a misspelt statistic
    // would silently keep its default.
    for (const auto& [k, v] : st.items()) {
        bool known = false;
        for (const char* n : kStatNames) known = known || k == n;
        if (!known) throw std::runtime_error(where + ": \"stats\" has no statistic \"" + k + "\"");
        (void)v;
    }
    std::string t;
    // Statistics that are not named keep their defaults: with only "cpu_temperature" at 90 the
    // line is "23 4820 3 960 1500 17 90 38 1".
    for (std::size_t i = 0; i < std::size(kStatNames); ++i)
        t += (i ? " " : "") + std::to_string(number_key(st, where + " stats", kStatNames[i], kStatDefaults[i]));
    return t + "\n";
}

void build_card(Sim& sim, const Card& card) {
    const json& j = card.raw;
    const std::string node = card_node(card.bus);
    const std::string where = "card " + std::to_string(card.bus);

    // The bus number has no padding here, unlike in the node name: card 3 has devices/vorn2_bus_3
    // and vorn2_003.
    sim.mkdirs("devices/vorn2_bus_" + std::to_string(card.bus));
    sim.put(node + "/fw_part_info", text_key(j, where, "part_info", "ZOLT6100 PCIe Display Offload Card"));
    sim.put(node + "/fw_part_number", std::to_string(number_key(j, where, "part_number", 7)));
    sim.put(node + "/fw_build_info", text_key(j, where, "fw_build", "ZOLT6100 FW 3.4.2 build 2211 (2016-03-08)"));
    // The key's presence decides, not its value: an empty text still makes the entry, and no key
    // means no file at all.
    if (j.contains("serial")) sim.put(node + "/serial_number", shown_key(j, where, "serial", ""));
    // Kept as text, which need not be one of the driver's own state names. The device_reset hook
    // captures a copy, so a reset brings back exactly this text whatever was written in between.
    const std::string initial_state = text_key(j, where, "state", VORN2_DEVICE_ST_NAMES[VORN2_DEVICE_ST_IN_SERVICE]);
    Entry& state = sim.put(node + "/state", initial_state);
    sim.put(node + "/raw_stats", stats_text(j, where));
    sim.put(node + "/pci_lane_count", std::to_string(number_key(j, where, "lanes", 8)));

    state.on_write = [node](Sim& s, Entry& e, std::string_view data) {
        eVORN2_DEVICE_ST st;
        // The text is compared exactly instead of being parsed as a number, so "01" is refused
        // here.
        if (data == "0")
            st = VORN2_DEVICE_ST_OUT_OF_SERVICE;
        else if (data == "1")
            st = VORN2_DEVICE_ST_IN_SERVICE;
        else
            return HookResult::refuse(EINVAL);
        e.value = VORN2_DEVICE_ST_NAMES[st];
        s.note(node + ": state " + e.value);
        return HookResult::ok();
    };

    // Only "0" or "1" is ever stored, at the start and in the hook below, because device_reset
    // compares the text with "0". Writing 5 stores "1".
    Entry& enable = sim.put(node + "/device_reset_enable", number_key(j, where, "reset_enable", 1) ? "1" : "0");
    enable.on_write = [](Sim&, Entry& e, std::string_view data) {
        std::uint64_t v = 0;
        if (!written_number(data, v)) return HookResult::refuse(EINVAL);
        e.value = v ? "1" : "0";
        return HookResult::ok();
    };

    Entry& reset = sim.put(node + "/device_reset", "0");
    // The count lives in the hook, so each card numbers its own resets from 1 and a refused write
    // does not count. The entry itself is left unnamed because the hook does not change its value.
    reset.on_write = [node, initial_state, resets = 0u](Sim& s, Entry&, std::string_view data) mutable {
        std::uint64_t v = 0;
        if (!written_number(data, v)) return HookResult::refuse(EINVAL);
        // Answered before the permission is looked at, so writing 0 succeeds even while resets are
        // forbidden.
        if (v == 0) return HookResult::ok();
        // Read at the time of the write, so a change to device_reset_enable holds for the next
        // reset. If the entry cannot be found, the reset is refused as if forbidden.
        const Entry* allowed = s.find_entry(node + "/device_reset_enable");
        if (allowed == nullptr || allowed->value == "0") {
            s.note(node + ": reset refused, resets are not enabled");
            return HookResult::refuse(EPERM);
        }
        // This also puts a card back that "close" or a written "0" took out of service, provided
        // that it started in service.
        if (Entry* st = s.find_entry(node + "/state")) st->value = initial_state;
        s.note(node + ": reset #" + std::to_string(++resets));
        return HookResult::ok();
    };
}

// ---- VMs and sessions ----

std::string disp_table(const Session& s, double t) {
    if (!s.open) return "";
    std::string out;
    // Large enough for the longest record: three numbers of 10 digits, two of 20, the flag, five
    // spaces, a newline and the final zero make 78 bytes.
    char rec[160];
    for (const Display& d : s.displays) {
        // One line per display: id, width, height, the two counters as they stand at time t, then
        // 1 for online or 0. A display of 1920x1080 with id 2, 500 pixels and 20 updates, online,
        // reads "2 1920 1080 500 20 1".
        std::snprintf(rec, sizeof rec, "%u %u %u %llu %llu %u\n", d.id, d.width, d.height,
                      static_cast<unsigned long long>(d.pixels.at(t)), static_cast<unsigned long long>(d.updates.at(t)),
                      d.online ? 1u : 0u);
        out += rec;
    }
    return out;
}

void build_vm(Sim& sim, std::size_t vi) {
    const Vm& vm = sim.model.vms[vi];
    const std::string where = "VM \"" + vm.name + "\"";
    const std::string dir = "vminfo_mgr/" + vm.dir_name;
    const std::string gmi = dir + "/GMI-" + vm.name;
    sim.mkdirs(dir);
    sim.put(dir + "/name", vm.name);
    sim.put(dir + "/vmid", std::to_string(vm.vmid));
    sim.put(gmi + "/state", std::to_string(vm.gmi_state));

    std::uint64_t nr = 0;
    for (std::size_t si = 0; si < vm.sessions.size(); ++si) {
        const Session& s = vm.sessions[si];
        // The count reported is one more than the highest session number, not the number of
        // sessions: sessions 0 and 5 give 6. The 1ULL makes the addition 64 bits wide, so that it
        // cannot wrap in a narrower type.
        nr = std::max<std::uint64_t>(nr, s.number + 1ULL);
        char sess[16];
        // Padded to four digits, so session 7 gets the node ending in sess_0007.
        std::snprintf(sess, sizeof sess, "%04u", static_cast<unsigned>(s.number));
        const std::string node = gmi + "/GMI-" + vm.name + "-sess_" + sess;
        sim.put(node + "/state", std::to_string(s.state));
        sim.put(node + "/name", s.name);
        sim.put(node + "/vsmbus/version", std::to_string(s.version));
        Entry& disps = sim.put(node + "/ifun_proto/raw_disps", "");
        // The hook keeps the two positions, not a reference to the session, and looks the session
        // up at each read. It therefore sees the displays and the open flag as they are then. VMs
        // and sessions must keep their places in the model after the build, or a node would show
        // another session's table.
        disps.on_read = [vi, si](Sim& sm, Entry&, std::string& out) {
            out = disp_table(sm.model.vms[vi].sessions[si], sm.elapsed());
            return HookResult::ok();
        };
    }
    // Written after the loop because the default needs the highest session number. A count in the
    // scenario wins even when it disagrees with the sessions present.
    sim.put(gmi + "/nr_sessions", std::to_string(number_key(vm.raw, where, "nr_sessions", nr)));
}

}  // namespace

void build_driver_cards_vms(Sim& sim, const nlohmann::json& /*scenario*/) {
    build_driver(sim);
    // Made here as well as through the cards, so that the directory exists in a scenario without
    // any; vminfo_mgr below is made for the same reason.
    sim.mkdirs("devices");
    for (const Card& c : sim.model.cards) build_card(sim, c);
    sim.mkdirs("vminfo_mgr");
    for (std::size_t vi = 0; vi < sim.model.vms.size(); ++vi) build_vm(sim, vi);
}

}  // namespace ksim
