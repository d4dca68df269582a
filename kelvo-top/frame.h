// What one refresh shows: rows of cards, engines, VMs, sessions and
// displays with their rates over the interval between two readings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/snapshot.h"

namespace ktop {

struct EngineRow {
    std::string label;   // "ifun 00", "gfun 037"
    bool image = false;  // ifun: pixels; gfun: bytes received and sent
    bool read = false;
    std::optional<double> pixels;    // ifun nr_pixels per second
    std::optional<double> rx_bytes;  // gfun rx_bytes per second
    std::optional<double> tx_bytes;  // gfun tx_bytes per second
};

struct CardRow {
    std::uint32_t card = 0;
    bool read = false;  // its state and statistics were read
    std::string state;  // "IN_SERVICE", or "?" when unread
    bool in_service = false;
    bool have_stats = false;
    std::optional<std::uint32_t> cpu_temp;
    std::optional<std::uint32_t> board_temp;
    std::uint32_t utilization = 0;
    std::uint32_t pipeline_kpps = 0;
    std::optional<std::uint32_t> lanes;
    std::optional<std::uint32_t> lanes_required;  // unknown while the part number is
    reading::LaneVerdict lane_verdict = reading::LaneVerdict::unknown;
    // The gfun engines' bytes summed over the card.
    std::optional<double> dma_rx;
    std::optional<double> dma_tx;
    std::vector<EngineRow> engines;
    // What needs attention, by the rules of the shipped alerts
    // (monitoring/kelvo-alerts.yml): a temperature at or above the
    // KelvoCardHot threshold, a link the device summary warns about (the
    // lane verdict, as KelvoCardLanesBelowRequired fires) or none read.
    bool cpu_hot = false;
    bool board_hot = false;
    bool lanes_marked = false;
};

struct DisplayRow {
    std::uint32_t slot = 0;
    std::uint32_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool online = false;
    std::optional<double> pixels;   // per second
    std::optional<double> updates;  // per second
};

struct SessionRow {
    std::uint32_t number = 0;
    std::string name;
    bool enabled = false;
    bool active = false;
    std::optional<std::uint32_t> version;
    std::vector<DisplayRow> displays;  // the slots that hold a display
};

struct VmRow {
    std::string key;  // the VM's directory: unique, stable across readings
    std::string name;
    std::string state;  // "ready", "searching", "unavailable", "?"
    std::optional<std::uint32_t> nr_sessions;
    std::uint32_t displays = 0;  // displays in its sessions' tables
    std::uint32_t online = 0;    // of them online (offloaded)
    bool channels = false;       // session 0's channels were read
    std::optional<double> img;   // session 0's imaging channel, bytes received and sent per second
    std::optional<double> data;  // its data channel
    std::vector<SessionRow> sessions;
    // Session numbers below nr_sessions that are closed: no display table to
    // read (the reading passes them over), or a lone session that is not active.
    std::vector<std::uint32_t> closed_sessions;

    std::optional<double> busiest() const;  // the larger of img and data
};

struct Frame {
    std::vector<CardRow> cards;
    std::vector<VmRow> vms;
};

// Rows of `cur`, with the rates since `prev` (none without it) over the
// measured interval.
Frame build_frame(const kelvo::Snapshot* prev, const kelvo::Snapshot& cur, std::int64_t interval_ns);

enum class SortKey { name, rate, displays };
const char* sort_key_name(SortKey key);
SortKey next_sort_key(SortKey key);

// The order of the VM list: by name (ascending), by the busiest rate or by
// displays online (both descending, ties by name); a VM without a rate
// comes last.
bool vm_before(const VmRow& a, const VmRow& b, SortKey key);
// The VMs in that order.
void sort_vms(std::vector<VmRow>& vms, SortKey key);

// Whether a VM's name holds the filter text, ignoring case (all for "").
bool name_matches(const std::string& name, const std::string& filter);

}  // namespace ktop
