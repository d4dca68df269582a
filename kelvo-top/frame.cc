/*
 * Turns two successive snapshots into display rows. build_frame pairs each card and VM of the
 * current snapshot with its earlier self, and card_row and vm_row then pair engines, channels and
 * displays the same way to turn counter differences into rates. A rate stays empty when either
 * side is missing or was not read, so that "no rate" remains distinct from zero. Sorting and
 * filtering work on the finished rows and need no snapshot.
 */
#include "frame.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "alert_thresholds.h"
#include "rates.h"

namespace ktop {

namespace {

using kelvo::CardReading;
using kelvo::ChannelCounters;
using kelvo::DmaEngineCounters;
using kelvo::ReadState;
using kelvo::Snapshot;
using kelvo::VmReading;

// Looks the counter up by its text; an engine that does not report that name gives no value rather
// than 0.
std::optional<std::uint64_t> counter(const DmaEngineCounters& e, const char* name) {
    for (const auto& [n, v] : e.counters) {
        if (std::string_view(n) == name) return v;
    }
    return std::nullopt;
}

std::optional<double> engine_rate(const DmaEngineCounters* prev, const DmaEngineCounters& cur, const char* name,
                                  std::int64_t interval_ns) {
    // Both readings must have succeeded, since a failed one has no counters to subtract from.
    if (prev == nullptr || prev->state != ReadState::ok || cur.state != ReadState::ok) return std::nullopt;
    const auto a = counter(*prev, name);
    const auto b = counter(cur, name);
    if (!a || !b) return std::nullopt;
    return counter_rate(*a, *b, interval_ns);
}

const DmaEngineCounters* find_engine(const CardReading* card, const DmaEngineCounters& e) {
    if (card == nullptr) return nullptr;
    for (const auto& p : card->dma_engines) {
        // An engine is the same one only if kind, function and engine number all agree; its
        // position in the list is not relied on.
        if (p.kind == e.kind && p.function == e.function && p.engine == e.engine) return &p;
    }
    return nullptr;
}

CardRow card_row(const CardReading* prev, const CardReading& cur, std::int64_t interval_ns) {
    CardRow row;
    row.card = cur.card;
    row.read = cur.state_read == ReadState::ok;
    row.state = cur.state.value_or("?");
    row.in_service = cur.state && *cur.state == "IN_SERVICE";
    row.have_stats = cur.have_stats;
    row.cpu_temp = cur.cpu_temperature_celsius;
    row.board_temp = cur.board_temperature_celsius;
    row.utilization = cur.device_utilization;
    row.pipeline_kpps = cur.image_pipeline_kpps;
    row.lanes = cur.pcie_lanes;
    row.lanes_required = kelvo::lanes_required(cur);
    row.lane_verdict = kelvo::lane_verdict(cur);
    // The temperature counts only when statistics were read, and the threshold itself is already
    // hot.
    row.cpu_hot = row.have_stats && row.cpu_temp && *row.cpu_temp >= kCpuHotCelsius;
    row.board_hot = row.have_stats && row.board_temp && *row.board_temp >= kBoardHotCelsius;
    // Marked as the device summary warns (any count but a complete link), and
    // when the count was not read.
    row.lanes_marked = row.lane_verdict != reading::LaneVerdict::complete;
    for (const DmaEngineCounters& e : cur.dma_engines) {
        const DmaEngineCounters* p = find_engine(prev, e);
        EngineRow er;
        er.image = e.kind == "ifun";
        er.read = e.state == ReadState::ok;
        char label[32];
        if (er.image) {
            std::snprintf(label, sizeof label, "ifun %02u", e.function);
            er.pixels = engine_rate(p, e, "nr_pixels", interval_ns);
        } else {
            // Engines are numbered through across functions, 32 to each: function 1, engine 5 is
            // shown as "gfun 037".
            std::snprintf(label, sizeof label, "gfun %03u", e.function * 32 + e.engine);
            er.rx_bytes = engine_rate(p, e, "rx_bytes", interval_ns);
            er.tx_bytes = engine_rate(p, e, "tx_bytes", interval_ns);
            // Only gfun engines add to the card's totals; ifun engines count pixels, not bytes.
            row.dma_rx = add_rates(row.dma_rx, er.rx_bytes);
            row.dma_tx = add_rates(row.dma_tx, er.tx_bytes);
        }
        er.label = label;
        row.engines.push_back(std::move(er));
    }
    return row;
}

std::optional<double> channel_rate(const ChannelCounters* prev, const ChannelCounters& cur, std::int64_t interval_ns) {
    // A channel must be online in both readings; one that has just come up gets its first rate at
    // the following reading.
    if (prev == nullptr || !prev->online || !cur.online) return std::nullopt;
    return add_rates(counter_rate(prev->rx_bytes, cur.rx_bytes, interval_ns),
                     counter_rate(prev->tx_bytes, cur.tx_bytes, interval_ns));
}

const char* gmi_state_name(const std::optional<std::uint32_t>& s) {
    // "?" means the state was not read, while "unknown" is a number that was read but has no name
    // here.
    if (!s) return "?";
    switch (*s) {
        case 0: return "searching";
        case 1: return "ready";
        case 2: return "unavailable";
        default: return "unknown";
    }
}

// Finds the display by session number and slot. The slot alone does not prove it is the same
// display, so the caller also compares ldisp_id.
const kelvo::DisplayReading* find_display(const VmReading* vm, std::uint32_t session, std::uint32_t slot) {
    if (vm == nullptr) return nullptr;
    for (const auto& s : vm->sessions) {
        if (s.number != session) continue;
        for (const auto& d : s.displays) {
            if (d.slot == slot) return &d;
        }
    }
    return nullptr;
}

VmRow vm_row(const VmReading* prev, const VmReading& cur, std::int64_t interval_ns) {
    VmRow row;
    row.key = cur.dir_name;
    // Falls back to the directory name, so the row has something to show and sort by when the name
    // was not read.
    row.name = cur.name_read ? cur.name : cur.dir_name;
    row.state = gmi_state_name(cur.gmi_state);
    row.nr_sessions = cur.nr_sessions;
    row.online = cur.displays_offloaded;
    row.channels = cur.img.online || cur.data.online;
    // Without an earlier VM a null channel is passed, which channel_rate answers with no rate.
    row.img = channel_rate(prev != nullptr ? &prev->img : nullptr, cur.img, interval_ns);
    row.data = channel_rate(prev != nullptr ? &prev->data : nullptr, cur.data, interval_ns);
    for (const auto& s : cur.sessions) {
        SessionRow sr;
        sr.number = s.number;
        sr.name = s.name;
        sr.enabled = s.enabled;
        sr.active = s.active;
        sr.version = s.vsmbus_version;
        for (const auto& d : s.displays) {
            // A slot with neither width nor height holds no display; it is left out of the rows
            // and of the count.
            if (d.width == 0 && d.height == 0) continue;
            DisplayRow dr{d.slot, d.ldisp_id, d.width, d.height, d.online, std::nullopt, std::nullopt};
            // If another display has taken over the slot, its counters are unrelated to the old
            // ones, so it starts without rates.
            if (const auto* pd = find_display(prev, s.number, d.slot); pd != nullptr && pd->ldisp_id == d.ldisp_id) {
                dr.pixels = counter_rate(pd->pixel_count, d.pixel_count, interval_ns);
                dr.updates = counter_rate(pd->nr_updates, d.nr_updates, interval_ns);
            }
            ++row.displays;
            sr.displays.push_back(dr);
        }
        row.sessions.push_back(std::move(sr));
    }
    // Sessions 0 to nr_sessions - 1 the reading did not report are closed (a
    // refused count reads none of them).
    const std::uint32_t count = cur.nr_sessions && cur.nr_sessions_valid ? *cur.nr_sessions : 0;
    for (std::uint32_t n = 0; n < count; ++n) {
        const auto it =
            std::find_if(row.sessions.begin(), row.sessions.end(), [n](const SessionRow& s) { return s.number == n; });
        // With a count of 3, session 0 active, session 1 not reported and session 2 reported
        // inactive, the list becomes 1, 2. An inactive session thus appears both here and in
        // row.sessions.
        if (it == row.sessions.end() || !it->active) row.closed_sessions.push_back(n);
    }
    return row;
}

}  // namespace

// Empty only when both channels lack a rate; one known channel is enough to rank the VM.
std::optional<double> VmRow::busiest() const {
    if (!img) return data;
    if (!data) return img;
    return std::max(*img, *data);
}

Frame build_frame(const Snapshot* prev, const Snapshot& cur, std::int64_t interval_ns) {
    Frame f;
    f.cards.reserve(cur.cards.size());
    for (const CardReading& c : cur.cards) {
        const CardReading* p = nullptr;
        // p stays null for a card that was not in the earlier snapshot, so its row is built
        // without rates. Cards only in the earlier snapshot get no row.
        if (prev != nullptr) {
            for (const auto& pc : prev->cards) {
                if (pc.card == c.card) p = &pc;
            }
        }
        f.cards.push_back(card_row(p, c, interval_ns));
    }
    f.vms.reserve(cur.vms.size());
    for (const VmReading& v : cur.vms) {
        const VmReading* p = nullptr;
        if (prev != nullptr) {
            for (const auto& pv : prev->vms) {
                // Matched by directory, not by name, so a renamed VM keeps its rates.
                if (pv.dir_name == v.dir_name) p = &pv;
            }
        }
        f.vms.push_back(vm_row(p, v, interval_ns));
    }
    return f;
}

const char* sort_key_name(SortKey key) {
    switch (key) {
        case SortKey::name: return "name";
        case SortKey::rate: return "rate";
        case SortKey::displays: return "displays";
    }
    return "name";
}

SortKey next_sort_key(SortKey key) {
    switch (key) {
        case SortKey::name: return SortKey::rate;
        case SortKey::rate: return SortKey::displays;
        case SortKey::displays: return SortKey::name;
    }
    return SortKey::name;
}

// A strict ordering, as the sort requires: equal rows are never before each other. Cases that do
// not decide break out to the comparison by name, then by key, so VMs of the same name keep a
// fixed order between refreshes.
bool vm_before(const VmRow& a, const VmRow& b, SortKey key) {
    switch (key) {
        case SortKey::name: break;
        case SortKey::rate: {
            const auto ra = a.busiest();
            const auto rb = b.busiest();
            // Exactly one of the two has a rate, and that one goes first, even if its rate is 0.
            if (ra.has_value() != rb.has_value()) return ra.has_value();
            if (ra && *ra != *rb) return *ra > *rb;
            break;
        }
        case SortKey::displays:
            if (a.online != b.online) return a.online > b.online;
            break;
    }
    return a.name != b.name ? a.name < b.name : a.key < b.key;
}

void sort_vms(std::vector<VmRow>& vms, SortKey key) {
    std::stable_sort(vms.begin(), vms.end(), [key](const VmRow& a, const VmRow& b) { return vm_before(a, b, key); });
}

bool name_matches(const std::string& name, const std::string& filter) {
    if (filter.empty()) return true;
    // The cast matters because tolower is undefined for negative values other than EOF. Bytes are
    // compared singly, so in UTF-8 text case is ignored for ASCII letters only.
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    return std::search(name.begin(), name.end(), filter.begin(), filter.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != name.end();
}

}  // namespace ktop
