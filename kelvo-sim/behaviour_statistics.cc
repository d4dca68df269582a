// The card's live counters and its firmware statistics collectors.
//
// Counter entries ("raw_stats" of the DMA engines and of a VM's channels)
// are generated at read time from the card's clock, so two reads a period
// apart differ by rate x period. The firmware collectors answer the
// trigger-then-read exchange of the management node with binary documents
// built from the scenario, optionally malformed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "behaviours.h"
#include "sim_numbers.h"
#include "vorn_mgmt_stats_proto.h"

namespace ksim {

namespace {

using nlohmann::json;

// ---- scenario keys --------------------------------------------------------

constexpr const char* kCounterMeaning = "a counter";

// The parse functions in this file look keys up by their literal names and don't consult this
// table, so a key that is added, renamed or given another default here needs the same change in
// the code, and the other way round. Rows under "<counter>" and "<fault>" describe one object
// shape for the several keys that take it.
constexpr ScenarioKey kKeys[] = {
    {"cards[]", "ifun", kArray, "none",
     "up to four engines, by ifun number: `vorn2_%03d/ifun_NN/ifdma_NN/raw_stats`; `null` for an engine "
     "without entry. Without the key there are no ifun nodes",
     "cards[].ifun[]"},
    {"cards[].ifun[]", "nr_out_init", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"cards[].ifun[]", "nr_desc_tlp_err", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"cards[].ifun[]", "nr_data_tlp_err", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"cards[].ifun[]", "nr_dma_disable", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"cards[].ifun[]", "nr_ioc_a", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"cards[].ifun[]", "nr_ioc_b", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"cards[].ifun[]", "nr_dq_wrap", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"cards[].ifun[]", "nr_irq_unproc", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"cards[].ifun[]", "nr_pixels", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"cards[]", "gfun", kObject, "none", "engines by global number 0 to 127: `gfun_<n / 32>/dma_<n mod 32>/raw_stats`",
     "cards[].gfun.<n>", true},
    {"cards[].gfun.<n>", "rx_pkts", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"cards[].gfun.<n>", "rx_bytes", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"cards[].gfun.<n>", "tx_pkts", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"cards[].gfun.<n>", "tx_bytes", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"cards[].gfun.<n>", "tx_ack_pkts", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"cards[].gfun.<n>", "tx_stalls", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"vms[].sessions[]", "channels", kText | kObject, "`\"offline\"`",
     "the first session of a VM only: `vsmbus/<channel>/raw_stats`; `\"offline\"` has no entry",
     "vms[].sessions[].channels"},
    {"vms[].sessions[].channels", "img", kObject | kNull, "none", "the image channel; `null`: no entry",
     "vms[].sessions[].channels.<channel>"},
    {"vms[].sessions[].channels", "data", kObject | kNull, "none", "the data channel; `null`: no entry",
     "vms[].sessions[].channels.<channel>"},
    {"vms[].sessions[].channels.<channel>", "tx_pkts", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"vms[].sessions[].channels.<channel>", "tx_bytes", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"vms[].sessions[].channels.<channel>", "tx_stalls", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"vms[].sessions[].channels.<channel>", "rx_pkts", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"vms[].sessions[].channels.<channel>", "rx_bytes", kWhole | kObject, "`0`", kCounterMeaning, "<counter>"},
    {"<counter>", "start", kWhole, "`0`", "the value at the simulator's start"},
    {"<counter>", "rate", kNumber, "`0`", "added per second, in whole steps"},
    {"<counter>", "reset_at", kNumber, "never", "the second at which it drops back to 0 and counts on"},
    {"cards[]", "collectors", kArray, "none", "the firmware's collectors, in document order", "cards[].collectors[]"},
    {"cards[].collectors[]", "name", kText, "required", "cut to 32 bytes"},
    {"cards[].collectors[]", "id", kWhole, "required", "the collector's id"},
    {"cards[].collectors[]", "type", kText | kWhole, "`EVENT`", "`EVENT`, `VALUE`, `VALUE-MMA` or any number"},
    {"cards[].collectors[]", "events", kArray, "none", "event names, or `{\"name\", \"id\"}` objects",
     "cards[].collectors[].events[]"},
    {"cards[].collectors[]", "active", kBool, "`true`", "in data snapshots"},
    {"cards[].collectors[]", "in_metadata", kBool, "`true`", "false puts the collector in snapshots only"},
    {"cards[].collectors[]", "timestamp_base", kWhole, "`0`", "the data block's timestamp base"},
    {"cards[].collectors[]", "overflow", kWhole, "`0`", "the data block's overflow count"},
    {"cards[].collectors[]", "items", kArray, "none", "the data block's items", "cards[].collectors[].items[]"},
    {"cards[].collectors[].events[]", "name", kText, "required", "the event's name"},
    {"cards[].collectors[].events[]", "id", kWhole, "the position", "its `event_ID`"},
    {"cards[].collectors[].items[]", "offset", kWhole, "`0`", "the timestamp offset"},
    {"cards[].collectors[].items[]", "event", kWhole, "`0`", "the event's position 0 to 255, not checked"},
    {"cards[].collectors[].items[]", "tag", kWhole, "`0`", "the event tag"},
    {"cards[].collectors[].items[]", "value", kInteger, "`0`", "the value; negative values wrap to 32 bits"},
    {"cards[]", "collector_firmware", kObject, "", "the trigger-then-read exchange", "cards[].collector_firmware"},
    {"cards[].collector_firmware", "meta_delay", kWhole | kText, "`0`",
     "empty reads before the metadata is readable, or `\"never\"`"},
    {"cards[].collector_firmware", "data_delay", kWhole | kText, "`0`",
     "empty reads before the data is readable, or `\"never\"`"},
    {"cards[].collector_firmware", "meta_fault", kObject, "none", "how the metadata goes wrong",
     "cards[].collector_firmware.<fault>"},
    {"cards[].collector_firmware", "data_fault", kObject, "none", "how the data goes wrong",
     "cards[].collector_firmware.<fault>"},
    {"cards[].collector_firmware.<fault>", "truncate", kWhole, "none", "the document cut to that many bytes"},
    {"cards[].collector_firmware.<fault>", "nb_collectors", kWhole, "the real count", "the header's block count"},
};

}  // namespace

// Stands outside the unnamed namespace because behaviours.h declares it extern. That declaration
// also gives it external linkage, which a const object at namespace scope would otherwise lack.
const KeyTable kStatisticsKeys = {"statistics", kKeys};

namespace {

// ---- moving counters ------------------------------------------------------

const std::vector<std::string> kIfunCounters = {"nr_out_init",    "nr_desc_tlp_err", "nr_data_tlp_err",
                                                "nr_dma_disable", "nr_ioc_a",        "nr_ioc_b",
                                                "nr_dq_wrap",     "nr_irq_unproc",   "nr_pixels"};
// The order is the order of the numbers in the entry's text, because parse_counter_set stores each
// counter at its name's index. Moving a name here moves its number for a reader that goes by
// position.
const std::vector<std::string> kGfunCounters = {"rx_pkts",  "rx_bytes",    "tx_pkts",
                                                "tx_bytes", "tx_ack_pkts", "tx_stalls"};
// Transmit counters come first here, unlike in the gfun list, so the two lists are not
// interchangeable although they share names.
const std::vector<std::string> kChannelCounters = {"tx_pkts", "tx_bytes", "tx_stalls", "rx_pkts", "rx_bytes"};

// One "raw_stats" entry's counters, in text order. A literal text or a
// failing read is the scenario's "tree" or "faults" business.
using CounterSet = std::vector<Counter>;

// Returns one counter per name, in the order of `names` and not in that of the scenario. A counter
// the scenario leaves out stays default-constructed, so the text has the same number of fields
// whatever is configured. `what` serves error messages alone.
CounterSet parse_counter_set(const json& j, const std::vector<std::string>& names, const std::string& what) {
    if (!j.is_object()) throw std::runtime_error(what + ": counters are an object of named counters");
    CounterSet cs(names.size());
    for (const auto& [key, value] : j.items()) {
        // For an unknown key the search ends at names.size(), which the next line turns into an
        // error. A misspelled counter therefore stops the build instead of quietly keeping its
        // default.
        std::size_t i = 0;
        while (i < names.size() && names[i] != key) ++i;
        if (i == names.size()) throw std::runtime_error(what + ": unknown counter \"" + key + "\"");
        try {
            cs[i] = parse_counter(value);
        } catch (const std::exception& e) {
            // The counter's value alone doesn't tell which engine or channel it belongs to, so the
            // place is put in front of the inner message.
            throw std::runtime_error(what + "." + key + ": " + e.what());
        }
    }
    return cs;
}

// The text is made at read time from the card's clock.
void put_counter_set(Sim& sim, const std::string& entry_path, CounterSet cs) {
    Entry& e = sim.put(entry_path, "");
    // The hook takes the counter set by move and so owns it. It must not refer to locals of the
    // build functions, which are gone by the time the entry is read.
    e.on_read = [cs = std::move(cs)](Sim& s, Entry&, std::string& out) {
        // Taken once per read, so that all numbers in the line belong to the same instant.
        const double t = s.elapsed();
        out.clear();
        for (std::size_t i = 0; i < cs.size(); ++i) {
            // The separator goes before each field except the first, which leaves no blank in
            // front of the newline.
            if (i != 0) out += ' ';
            out += std::to_string(cs[i].at(t));
        }
        out += '\n';
        return HookResult::ok();
    };
}

// Pads the bus number to at least three digits: bus 7 gives "vorn2_007". The engine and collector
// entries of a card both take their path prefix from here, so they land under the same node.
std::string card_node(int bus) {
    char node[32];
    std::snprintf(node, sizeof node, "vorn2_%03d", bus);
    return node;
}

// Creates the counter entries of both engine layouts. Each key is optional by itself, so a card
// may have either kind of engine, both or neither. Bad input throws, with the node's name in the
// message.
void build_engines(Sim& sim, const Card& card) {
    const std::string node = card_node(card.bus);
    if (card.raw.contains("ifun")) {
        const json& ifun = card.raw["ifun"];
        if (!ifun.is_array() || ifun.size() > 4)
            throw std::runtime_error(node + ": \"ifun\" is an array of at most 4 engines");
        // The array position is the engine number. A `null` therefore keeps its place: [null, {}]
        // creates ifun_01/ifdma_01 and no ifun_00.
        for (std::size_t n = 0; n < ifun.size(); ++n) {
            if (ifun[n].is_null()) continue;  // no such engine: its read fails
            char path[96];
            std::snprintf(path, sizeof path, "%s/ifun_%02zu/ifdma_%02zu/raw_stats", node.c_str(), n, n);
            put_counter_set(sim, path,
                            parse_counter_set(ifun[n], kIfunCounters, node + ".ifun[" + std::to_string(n) + "]"));
        }
    }
    if (card.raw.contains("gfun")) {
        const json& gfun = card.raw["gfun"];
        if (!gfun.is_object()) throw std::runtime_error(node + ": \"gfun\" maps global engine numbers to engines");
        for (const auto& [key, value] : gfun.items()) {
            // A key that isn't a decimal number becomes the largest 64-bit value, so the range
            // test below rejects it together with numbers that are too large.
            const auto g = parse_number(key, NumberBase::decimal).value_or(UINT64_MAX);
            if (g > 127) throw std::runtime_error(node + ".gfun: \"" + key + "\" is not an engine number 0 to 127");
            char path[96];
            // The upper bits select the gfun and the low five bits the dma within it, 32 to each.
            // Engine 70 becomes gfun_02/dma_06, and the last one, 127, becomes gfun_03/dma_31.
            std::snprintf(path, sizeof path, "%s/gfun_%02u/dma_%02u/raw_stats", node.c_str(),
                          static_cast<unsigned>(g >> 5), static_cast<unsigned>(g & 31));
            put_counter_set(sim, path, parse_counter_set(value, kGfunCounters, node + ".gfun." + key));
        }
    }
}

// Adds the channel counters of a VM's first session. No session, no "channels" key and "offline"
// all end without an entry and without an error; another text or a wrong kind of value throws.
void build_channels(Sim& sim, const Vm& vm) {
    if (vm.sessions.empty()) return;
    const json& raw = vm.sessions.front().raw;
    if (!raw.is_object() || !raw.contains("channels")) return;
    const json& ch = raw["channels"];
    if (ch.is_string() && ch.get<std::string>() == "offline") return;
    if (!ch.is_object()) throw std::runtime_error("VM \"" + vm.name + "\": \"channels\" is an object or \"offline\"");
    // The fixed suffix sess_0000 fits because the first session is the one used here. Supporting
    // further sessions would need the suffix to follow the session's number.
    const std::string session = "vminfo_mgr/" + vm.dir_name + "/GMI-" + vm.name + "/GMI-" + vm.name + "-sess_0000";
    for (const auto& [name, value] : ch.items()) {
        // Tested before the null check, so a misspelled channel is reported even when its value is
        // `null`.
        if (name != "img" && name != "data")
            throw std::runtime_error("VM \"" + vm.name + "\": unknown channel \"" + name + "\"");
        if (value.is_null()) continue;  // this channel is offline
        put_counter_set(sim, session + "/vsmbus/" + name + "/raw_stats",
                        parse_counter_set(value, kChannelCounters, "VM \"" + vm.name + "\" channel " + name));
    }
}

// ---- firmware collectors --------------------------------------------------

struct SimItem {
    std::uint32_t offset = 0;
    // Written for the value layouts alone; data_doc leaves it out of an EVENT collector's items.
    std::uint32_t value = 0;
    std::uint8_t event = 0;
    std::uint16_t tag = 0;
};

// One collector as the scenario describes it. `active` and `in_metadata` select it for the two
// documents separately, so it may be in both, in one or in neither. `active` can change while the
// simulator runs, through the activation entries; the other fields stay as parsed.
struct SimCollector {
    std::string name;
    std::uint32_t id = 0;
    std::uint32_t type = VORN_STATS_COLLECTOR_TYPE_EVENT;
    std::vector<std::pair<std::string, std::uint8_t>> events;  // name, event_ID
    bool active = true;
    bool in_metadata = true;
    std::uint64_t timestamp_base = 0;
    // Copied to the data block as given. It isn't derived from the number of items.
    std::uint32_t overflow = 0;
    std::vector<SimItem> items;
};

// How one document goes wrong: cut to a length, or a header that claims
// another number of blocks.
struct DocFault {
    // Negative means no cut. 0 is a real setting and gives an empty document, which is why the
    // default is -1.
    long long truncate = -1;
    // Negative means the real count. 0 is a real setting here too: a header that claims no blocks
    // although some follow.
    long long nb_collectors = -1;
};

// One trigger-then-read exchange: a refresh request prepares the document,
// which the read entry returns after `delay` empty reads (never when
// delay < 0). Before the first request the read entry is empty.
struct Exchange {
    // The configured delay, which stays fixed; empty_reads_left is the working copy that each
    // request reloads and reads count down.
    long long delay = 0;
    DocFault fault;
    bool requested = false;
    long long empty_reads_left = 0;
    // The document as it was when last requested. Later changes to the collectors don't reach it
    // until the next request.
    std::string doc;
};

// The collector state of one card. The hooks of its four request and read entries and of its two
// activation entries share one object, which is how a write to one entry shows up in what another
// returns.
struct Firmware {
    std::vector<SimCollector> collectors;
    Exchange meta;
    Exchange data;
};

// Accepts any unsigned number, even one that matches no known type, so a scenario can present a
// type the reader doesn't know. A negative number is not unsigned to the JSON library and ends in
// the error below.
std::uint32_t parse_type(const json& j, const std::string& what) {
    if (j.is_number_unsigned()) return j.get<std::uint32_t>();
    if (j.is_string()) {
        const std::string s = j.get<std::string>();
        if (s == "EVENT") return VORN_STATS_COLLECTOR_TYPE_EVENT;
        if (s == "VALUE") return VORN_STATS_COLLECTOR_TYPE_VALUE;
        if (s == "VALUE-MMA") return VORN_STATS_COLLECTOR_TYPE_VALUE_MMA;
    }
    throw std::runtime_error(what + ": \"type\" is EVENT, VALUE, VALUE-MMA or a number");
}

SimCollector parse_collector(const json& j, const std::string& what) {
    // Must come before the lookups below: operator[] on a const JSON object requires the key to
    // exist and doesn't report a missing one.
    if (!j.is_object() || !j.contains("name") || !j.contains("id"))
        throw std::runtime_error(what + ": a collector needs \"name\" and \"id\"");
    SimCollector c;
    c.name = j["name"].get<std::string>();
    c.id = j["id"].get<std::uint32_t>();
    if (j.contains("type")) c.type = parse_type(j["type"], what);
    // value() falls back to the default for a missing key only. A key of the wrong kind makes the
    // JSON library throw, which ends the build.
    c.active = j.value("active", true);
    c.in_metadata = j.value("in_metadata", true);
    c.timestamp_base = j.value("timestamp_base", std::uint64_t{0});
    c.overflow = j.value("overflow", 0u);
    if (j.contains("events")) {
        for (const auto& ev : j["events"]) {
            // The position, taken before the event is added, is the default id. An explicit id
            // doesn't shift the events after it: "a", then "b" with id 9, then "c" get the ids 0,
            // 9 and 2.
            const auto k = static_cast<std::uint8_t>(c.events.size());
            if (ev.is_string()) {
                c.events.emplace_back(ev.get<std::string>(), k);
            } else {
                c.events.emplace_back(ev.at("name").get<std::string>(), ev.value("id", static_cast<unsigned>(k)));
            }
        }
    }
    if (j.contains("items")) {
        for (const auto& it : j["items"]) {
            SimItem item;
            item.offset = it.value("offset", 0u);
            // Kept to the 8 bits of the field without a check, so 300 is stored as 44. This lets a
            // scenario refer to an event the collector doesn't have.
            item.event = static_cast<std::uint8_t>(it.value("event", 0u));
            item.tag = static_cast<std::uint16_t>(it.value("tag", 0u));
            // Read as a signed 64-bit number first so that negative values are accepted, then
            // reduced modulo 2^32: -1 becomes 4294967295.
            item.value = static_cast<std::uint32_t>(it.value("value", std::int64_t{0}));
            c.items.push_back(item);
        }
    }
    return c;
}

// Reads one half of "collector_firmware"; the key names decide whether it is the metadata's or the
// data's. With both keys missing, the result is an exchange without delay or fault. The request
// state keeps its defaults, so nothing is readable until the first refresh.
Exchange parse_exchange(const json& behaviour, const std::string& delay_key, const std::string& fault_key) {
    Exchange x;
    if (behaviour.contains(delay_key)) {
        const json& d = behaviour[delay_key];
        if (d.is_string() && d.get<std::string>() == "never") {
            // -1 is the mark for "never" that the read hook tests with delay < 0.
            x.delay = -1;
        } else if (d.is_number_unsigned()) {
            x.delay = d.get<long long>();
        } else {
            throw std::runtime_error("collector_firmware." + delay_key + " is a number of empty reads or \"never\"");
        }
    }
    if (behaviour.contains(fault_key)) {
        const json& f = behaviour[fault_key];
        // A fault object may set either member alone; the missing one keeps -1, which finish_doc
        // takes as "not set".
        x.fault.truncate = f.value("truncate", -1LL);
        x.fault.nb_collectors = f.value("nb_collectors", -1LL);
    }
    return x;
}

// Copies the object's memory as it is, so the document has the host's byte order and the struct
// layouts, padding included, of the protocol header.
void append_bytes(std::string& doc, const void* p, std::size_t n) { doc.append(static_cast<const char*>(p), n); }

// N comes from the array itself, so the copy can't exceed the field. Short names are filled up
// with zeros. A name of N bytes or more fills the field and leaves no terminating zero, so a
// reader must bound its own scan.
template <std::size_t N>
void copy_name(char (&field)[N], const std::string& name) {
    std::memset(field, 0, N);
    std::memcpy(field, name.data(), std::min(N, name.size()));
}

// The header goes first; its block count and length are filled in last.
void finish_doc(std::string& doc, std::uint32_t nb_blocks, const DocFault& fault) {
    sVORN_STATS_META_DATA_HEADER hdr{};
    hdr.nb_collectors = fault.nb_collectors >= 0 ? static_cast<std::uint32_t>(fault.nb_collectors) : nb_blocks;
    // Taken before the cut, so a truncated document still claims its full length: 200 bytes cut to
    // 100 keep a length of 200. That mismatch is what the fault is meant to show to the reader.
    hdr.length = static_cast<std::uint32_t>(doc.size());
    std::memcpy(doc.data(), &hdr, sizeof hdr);
    // A limit at or above the size changes nothing. A limit below the header's size cuts the
    // header itself.
    if (fault.truncate >= 0 && static_cast<std::size_t>(fault.truncate) < doc.size())
        doc.resize(static_cast<std::size_t>(fault.truncate));
}

// Lays out the header and then, for each collector in the metadata, its block directly followed by
// its event records. Collectors are taken in scenario order, whether active or not.
std::string metadata_doc(const Firmware& fw) {
    std::string doc(sizeof(sVORN_STATS_META_DATA_HEADER), '\0');
    std::uint32_t nb = 0;
    for (const SimCollector& c : fw.collectors) {
        if (!c.in_metadata) continue;
        sVORN_STATS_COLLECTOR_META_DATA md{};
        copy_name(md.collector_name, c.name);
        md.collector_id = c.id;
        md.collector_type = c.type;
        // The event records have no end mark, so this count is how a reader finds the next
        // collector's block.
        md.nb_event_ids = static_cast<std::uint32_t>(c.events.size());
        append_bytes(doc, &md, sizeof md);
        for (const auto& [name, id] : c.events) {
            sVORN_STATS_EVENT_INFO ev{};
            copy_name(ev.event_name, name);
            ev.event_ID = id;
            append_bytes(doc, &ev, sizeof ev);
        }
        ++nb;
    }
    finish_doc(doc, nb, fw.meta.fault);
    return doc;
}

// Lays out the header and then, for each active collector, its block directly followed by its
// items. A collector without items still gets a block, with a count of 0. Collectors left out of
// the metadata are included, so a reader can meet an id it hasn't been told about.
std::string data_doc(const Firmware& fw) {
    std::string doc(sizeof(sVORN_STATS_COLLECTOR_DATA_HEADER), '\0');
    std::uint32_t nb = 0;
    for (const SimCollector& c : fw.collectors) {
        if (!c.active) continue;
        sVORN_STATS_COLLECTOR_DATA blk{};
        blk.timestamp_base = c.timestamp_base;
        blk.collector_id = c.id;
        blk.collector_type = c.type;
        blk.nb_items = static_cast<std::uint32_t>(c.items.size());
        blk.nb_overflow = c.overflow;
        append_bytes(doc, &blk, sizeof blk);
        for (const SimItem& it : c.items) {
            // The collector's type selects the record layout. A reader needs both the type and
            // nb_items from the block to work out where the next block starts.
            if (c.type == VORN_STATS_COLLECTOR_TYPE_EVENT) {
                sVORN_STATS_BUFFER_ENTRY_EVENT e{};
                e.timestamp_offset = it.offset;
                e.event_id = it.event;
                e.event_tag = it.tag;
                append_bytes(doc, &e, sizeof e);
            } else {
                // Value items; a type without items of its own is written
                // the same way.
                sVORN_STATS_BUFFER_ENTRY_VALUE32 v{};
                v.timestamp_offset = it.offset;
                v.event_value = it.value;
                v.event_id = it.event;
                v.event_tag = it.tag;
                append_bytes(doc, &v, sizeof v);
            }
        }
        ++nb;
    }
    finish_doc(doc, nb, fw.data.fault);
    return doc;
}

// Collector ids are written as unsigned numbers ("%u"), or with a base prefix.
bool parse_id(std::string_view text, std::uint32_t& id) {
    const auto v = parse_number(text, NumberBase::prefixed);
    // A number beyond 32 bits is refused, because cutting it could make it match another
    // collector's id.
    if (!v || *v > UINT32_MAX) return false;
    id = static_cast<std::uint32_t>(*v);
    return true;
}

// Installs the two entries of one exchange. `which` selects the metadata or the data half of the
// shared Firmware and `build` makes the matching document, so the two arguments must belong
// together. Both hooks hold a reference to `fw` and keep it alive.
void put_exchange(Sim& sim, const std::string& dmi, const char* request, const char* read,
                  const std::shared_ptr<Firmware>& fw, Exchange Firmware::*which,
                  std::string (*build)(const Firmware&)) {
    Entry& req = sim.put(dmi + "/" + request, "");
    // The written text is ignored; the write itself is the trigger. A new request replaces the
    // document and restarts the delay, even if the earlier document was not read yet.
    req.on_write = [fw, which, build](Sim&, Entry&, std::string_view) {
        Exchange& x = (*fw).*which;
        x.requested = true;
        x.empty_reads_left = x.delay;
        x.doc = build(*fw);
        return HookResult::ok();
    };
    Entry& rd = sim.put(dmi + "/" + read, "");
    rd.on_read = [fw, which](Sim&, Entry&, std::string& out) {
        Exchange& x = (*fw).*which;
        out.clear();
        // Not requested and never ready both look like a successful read of nothing. The reader
        // gets no error and has to give up by itself.
        if (!x.requested || x.delay < 0) return HookResult::ok();
        // With a delay of 2, the first two reads after a request are empty and the third returns
        // the document.
        if (x.empty_reads_left > 0) {
            --x.empty_reads_left;
            return HookResult::ok();
        }
        // The document is kept, so further reads return it again until the next request.
        out = x.doc;
        return HookResult::ok();
    };
}

// Installs one entry that switches a collector on or off by the id written to it. The change shows
// in the next data document that is built, not in one already prepared.
void put_activation(Sim& sim, const std::string& dmi, const char* entry, const std::shared_ptr<Firmware>& fw,
                    bool active) {
    Entry& e = sim.put(dmi + "/" + entry, "");
    // `entry` is captured as a bare pointer, so it must outlive the hook. The callers pass string
    // literals, which do.
    e.on_write = [fw, active, entry](Sim& s, Entry&, std::string_view data) {
        std::uint32_t id = 0;
        if (!parse_id(data, id)) return HookResult::refuse(EINVAL);
        for (SimCollector& c : fw->collectors) {
            // The first collector with the id is switched and the search ends; with duplicate ids
            // the later ones keep their state. An id that no collector has is refused with EINVAL,
            // like text that isn't an id.
            if (c.id != id) continue;
            c.active = active;
            s.note(std::string(entry) + " collector " + std::to_string(id));
            return HookResult::ok();
        }
        return HookResult::refuse(EINVAL);
    };
}

// Either key is enough to create the entries. With "collector_firmware" alone, the exchange works
// but its documents consist of a header without blocks. With neither key, the card gets none of
// the six entries.
void build_collectors(Sim& sim, const Card& card) {
    if (!card.raw.contains("collectors") && !card.raw.contains("collector_firmware")) return;
    const std::string node = card_node(card.bus);
    // Shared ownership, because the hooks installed below use the object long after this function
    // has returned.
    auto fw = std::make_shared<Firmware>();
    if (card.raw.contains("collectors")) {
        const json& cs = card.raw["collectors"];
        if (!cs.is_array()) throw std::runtime_error(node + ": \"collectors\" is an array");
        for (std::size_t i = 0; i < cs.size(); ++i)
            fw->collectors.push_back(parse_collector(cs[i], node + ".collectors[" + std::to_string(i) + "]"));
    }
    const json behaviour = card.raw.value("collector_firmware", json::object());
    fw->meta = parse_exchange(behaviour, "meta_delay", "meta_fault");
    fw->data = parse_exchange(behaviour, "data_delay", "data_fault");

    const std::string dmi = node + "/dmi";
    put_exchange(sim, dmi, "stats_meta_data_refresh_request", "stats_read_meta_data", fw, &Firmware::meta,
                 metadata_doc);
    put_exchange(sim, dmi, "stats_data_refresh_request", "stats_read_data", fw, &Firmware::data, data_doc);
    put_activation(sim, dmi, "stats_activate", fw, true);
    put_activation(sim, dmi, "stats_deactivate", fw, false);
}

}  // namespace

// Takes its input from the loaded model and not from the scenario argument, so the cards and VMs
// must be in `sim.model` before this runs. An error in one card or VM is not caught here and ends
// the whole build.
void build_statistics(Sim& sim, const nlohmann::json& /*scenario*/) {
    for (const Card& card : sim.model.cards) {
        build_engines(sim, card);
        build_collectors(sim, card);
    }
    for (const Vm& vm : sim.model.vms) build_channels(sim, vm);
}

}  // namespace ksim
