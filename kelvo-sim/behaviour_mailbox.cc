// The card firmware's register mailbox: the host writes an address (and a
// value) and raises its request number; the firmware serves the request some
// time later from its register file and sets its own number to the host's.
// Serving is evaluated lazily whenever a mailbox entry is read, from the
// card's clock, so no thread is needed.
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "behaviours.h"
#include "sim_numbers.h"

namespace ksim {

namespace {

constexpr ScenarioKey kKeys[] = {
    {"cards[]", "registers", kObject, "none",
     "the register file: addresses (text, `0x` hexadecimal or decimal) to 32-bit values (numbers or such texts); "
     "registers not listed read 0"},
    {"cards[]", "mailbox", kObject, "", "the mailbox's timing and failures", "cards[].mailbox"},
    {"cards[].mailbox", "delay_ms", kNumber | kText, "`0`",
     "how long after the host raised its request number the card serves it: milliseconds (0, at once) or "
     "`\"never\"`"},
    {"cards[].mailbox", "mode", kText, "`normal`",
     "`normal`; `value_unreadable`: reads of `host_read_value` are refused (EIO); `idx_unreadable`: reads of "
     "`host_read_idx` and `host_write_idx` are refused (EIO)"},
    {"cards[].mailbox", "host_read_idx", kWhole | kText, "`0`", "the request number at start"},
    {"cards[].mailbox", "fw_read_idx", kWhole | kText, "`0`", "the request number at start"},
    {"cards[].mailbox", "host_write_idx", kWhole | kText, "`0`", "the request number at start"},
    {"cards[].mailbox", "fw_write_idx", kWhole | kText, "`0`", "the request number at start"},
};

}  // namespace

const KeyTable kMailboxKeys = {"register mailbox", kKeys};

}  // namespace ksim

namespace ksim {

namespace {

// A request the host has raised and the firmware has not served yet.
struct Pending {
    bool active = false;
    std::uint32_t idx = 0;
    std::uint32_t addr = 0;
    std::uint32_t value = 0;  // writes only
    double raised_at = 0;
};

struct Mailbox {
    std::string dir;
    std::map<std::uint32_t, std::uint32_t> regs;  // absent registers read 0
    double delay_s = 0;                           // negative: never served
    bool value_unreadable = false;                // "host_read_value" refuses reads
    bool idx_unreadable = false;                  // the host request numbers refuse reads
    Pending read;
    Pending write;
};

// A number as the host writes it (decimal, or with a base prefix); beyond
// 32 bits gives all bits set, text that is no number 0.
std::uint32_t parse_written(std::string_view text) {
    const auto v = parse_number(text, NumberBase::prefixed);
    if (!v) return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos ? 0xffffffffu : 0u;
    return *v > 0xffffffffull ? 0xffffffffu : static_cast<std::uint32_t>(*v);
}

std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// Sets an entry of the card's directory; the scenario's faults may have
// removed it, so it is looked up each time.
void set_entry(Sim& sim, const Mailbox& mb, const char* name, std::uint32_t value) {
    if (Entry* e = sim.find_entry(mb.dir + "/" + name)) e->value = std::to_string(value);
}

std::uint32_t entry_number(Sim& sim, const Mailbox& mb, const char* name) {
    const Entry* e = sim.find_entry(mb.dir + "/" + name);
    return e ? parse_written(e->value) : 0u;
}

// Serves the pending requests whose delay has passed.
void serve_due(Sim& sim, Mailbox& mb) {
    if (mb.delay_s < 0) return;
    double now = sim.elapsed();
    if (mb.read.active && now >= mb.read.raised_at + mb.delay_s) {
        mb.read.active = false;
        auto it = mb.regs.find(mb.read.addr);
        set_entry(sim, mb, "host_read_value", it == mb.regs.end() ? 0u : it->second);
        set_entry(sim, mb, "fw_read_idx", mb.read.idx);
    }
    if (mb.write.active && now >= mb.write.raised_at + mb.delay_s) {
        mb.write.active = false;
        mb.regs[mb.write.addr] = mb.write.value;
        set_entry(sim, mb, "fw_write_idx", mb.write.idx);
        sim.note(mb.dir + " register " + hex(mb.write.addr) + " written " + hex(mb.write.value));
    }
}

Mailbox parse_mailbox(const Card& card) {
    Mailbox mb;
    char dir[64];
    std::snprintf(dir, sizeof dir, "vorn2_%03d", card.bus);
    mb.dir = dir;
    std::string where = "card " + std::to_string(card.bus);

    if (card.raw.contains("registers")) {
        const auto& regs = card.raw["registers"];
        if (!regs.is_object()) throw std::runtime_error(where + ": \"registers\" maps addresses (\"0x100\") to values");
        for (const auto& [addr, value] : regs.items())
            mb.regs[json_u32(addr, where + " registers")] = json_u32(value, where + " register " + addr);
    }
    if (card.raw.contains("mailbox")) {
        const auto& m = card.raw["mailbox"];
        if (!m.is_object()) throw std::runtime_error(where + ": \"mailbox\" is an object");
        if (m.contains("delay_ms")) {
            const auto& d = m["delay_ms"];
            if (d.is_string() && d.get<std::string>() == "never")
                mb.delay_s = -1;
            else if (d.is_number() && d.get<double>() >= 0)
                mb.delay_s = d.get<double>() / 1000.0;
            else
                throw std::runtime_error(where + ": mailbox \"delay_ms\" is a number >= 0 or \"never\"");
        }
        std::string mode = m.value("mode", std::string("normal"));
        if (mode == "value_unreadable")
            mb.value_unreadable = true;
        else if (mode == "idx_unreadable")
            mb.idx_unreadable = true;
        else if (mode != "normal")
            throw std::runtime_error(where + ": mailbox \"mode\" is normal, value_unreadable or idx_unreadable");
    }
    return mb;
}

void build_card_mailbox(Sim& sim, const Card& card) {
    auto mb = std::make_shared<Mailbox>(parse_mailbox(card));
    const nlohmann::json none = nlohmann::json::object();
    const auto& m = card.raw.contains("mailbox") ? card.raw["mailbox"] : none;
    auto start = [&](const char* name) {
        return std::to_string(m.contains(name) ? json_u32(m[name], "mailbox " + std::string(name)) : 0u);
    };
    const std::string& d = mb->dir;

    sim.put(d + "/host_read_addr", "0");
    Entry& host_read_idx = sim.put(d + "/host_read_idx", start("host_read_idx"));
    Entry& fw_read_idx = sim.put(d + "/fw_read_idx", start("fw_read_idx"));
    Entry& host_read_value = sim.put(d + "/host_read_value", "0");
    sim.put(d + "/host_write_addr", "0");
    sim.put(d + "/host_write_value", "0");
    Entry& host_write_idx = sim.put(d + "/host_write_idx", start("host_write_idx"));
    Entry& fw_write_idx = sim.put(d + "/fw_write_idx", start("fw_write_idx"));

    // Reading any firmware-side entry first lets the card catch up.
    auto served_value = [mb](Sim& s, Entry& e, std::string& out) {
        serve_due(s, *mb);
        out = e.value;
        return HookResult::ok();
    };
    fw_read_idx.on_read = served_value;
    fw_write_idx.on_read = served_value;
    host_read_value.on_read = [mb](Sim& s, Entry& e, std::string& out) {
        serve_due(s, *mb);
        if (mb->value_unreadable) return HookResult::refuse(EIO);
        out = e.value;
        return HookResult::ok();
    };

    auto host_idx_read = [mb](Sim&, Entry& e, std::string& out) {
        if (mb->idx_unreadable) return HookResult::refuse(EIO);
        out = e.value;
        return HookResult::ok();
    };
    host_read_idx.on_read = host_idx_read;
    host_write_idx.on_read = host_idx_read;

    // Raising a request number hands the firmware a complete request: the
    // address (and value) are taken as they stand now.
    host_read_idx.on_write = [mb](Sim& s, Entry& e, std::string_view data) {
        serve_due(s, *mb);
        e.value = std::string(data);
        mb->read = {true, parse_written(data), entry_number(s, *mb, "host_read_addr"), 0u, s.elapsed()};
        serve_due(s, *mb);
        return HookResult::ok();
    };
    host_write_idx.on_write = [mb](Sim& s, Entry& e, std::string_view data) {
        serve_due(s, *mb);
        e.value = std::string(data);
        mb->write = {true, parse_written(data), entry_number(s, *mb, "host_write_addr"),
                     entry_number(s, *mb, "host_write_value"), s.elapsed()};
        serve_due(s, *mb);
        return HookResult::ok();
    };
}

}  // namespace

// Only cards whose scenario describes a register file or a mailbox get the
// mailbox entries, so the listings of other scenarios stay as they are.
void build_mailbox(Sim& sim, const nlohmann::json& /*scenario*/) {
    for (const Card& card : sim.model.cards)
        if (card.raw.contains("registers") || card.raw.contains("mailbox")) build_card_mailbox(sim, card);
}

}  // namespace ksim
