// One whole reading of the driver tree in plain records: the driver section,
// every card with its DMA engines' counters, every VM with its sessions and
// displays and the channel counters of its session 0. The exporter and the
// live view take one per scrape or refresh; both print from these records
// only, never from the tool's text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/derived.h"
#include "kelvo/reading.h"
#include "vorn_usif_userspace.h"

namespace kelvo {

// How a value that is not a plain number came to be missing: the readers'
// own state (kelvo/reading.h), one enum for the reports and the snapshot.
using ReadState = reading::State;

struct DmaEngineCounters {
    // "ifun" (image functions, one engine each) or "gfun" (general functions).
    std::string kind;
    std::uint32_t function = 0;  // ifun_NN / gfun_NN
    std::uint32_t engine = 0;    // ifdma_NN / dma_NN; the global gfun index is function * 32 + engine
    ReadState state = ReadState::not_read;
    // ifun engines: nr_out_init, nr_desc_tlp_err, nr_data_tlp_err,
    // nr_dma_disable, nr_ioc_a, nr_ioc_b, nr_dq_wrap, nr_irq_unproc,
    // nr_pixels. gfun engines: rx_pkts, rx_bytes, tx_pkts, tx_bytes,
    // tx_ack_pkts, tx_stalls. Names and values in that order.
    std::vector<std::pair<const char*, std::uint64_t>> counters;
};

struct CardReading {
    std::uint32_t card = 0;                      // the N of "vorn2_bus_N"
    ReadState state_read = ReadState::not_read;  // ok when every entry below up to the lane count was read
    std::string part_info;                       // fw_part_info
    std::optional<std::uint32_t> part_number;    // fw_part_number
    std::string fw_build_info;
    std::optional<std::string> serial_number;  // nullopt: unreadable or empty ("unknown/invalid")
    std::optional<std::string> state;          // "IN_SERVICE", ...
    // raw_stats, when it was read and parsed.
    bool have_stats = false;
    std::uint32_t device_utilization = 0;
    std::uint32_t image_pipeline_kpps = 0;
    std::uint32_t avg_q_delay = 0;
    std::uint32_t slice_rate = 0;
    std::uint32_t ipc_loop_rate = 0;
    std::uint32_t cpu_utilization = 0;
    std::optional<std::uint32_t> cpu_temperature_celsius;    // nullopt unless reading::shows_temperatures
    std::optional<std::uint32_t> board_temperature_celsius;  // likewise
    std::uint32_t device_util_dominant_factor_id = 0;
    std::optional<std::uint32_t> pcie_lanes;  // pci_lane_count
    // The device summary's verdict on the lane count: its warning (a count
    // other than 8), and that the card has been disabled for it (warned and
    // not in service).
    bool lane_warning = false;
    bool disabled_for_lanes = false;
    std::vector<DmaEngineCounters> dma_engines;
};

// The rules of kelvo/derived.h over a card's reading, for every consumer of
// a snapshot: what the part needs (unknown while its number is) and the
// verdict on its link.
inline std::optional<std::uint32_t> lanes_required(const CardReading& c) {
    return reading::lanes_required(c.part_number);
}
inline reading::LaneVerdict lane_verdict(const CardReading& c) {
    return reading::lane_verdict(c.pcie_lanes, c.state && *c.state == "IN_SERVICE");
}

struct DisplayReading {
    std::uint32_t slot = 0;  // 0 to 3 in the session's table
    std::uint32_t ldisp_id = 0;
    std::uint32_t width = 0;  // 0 with height 0: the slot holds no display
    std::uint32_t height = 0;
    std::uint64_t pixel_count = 0;
    std::uint64_t nr_updates = 0;
    bool online = false;
};

struct SessionReading {
    std::uint32_t number = 0;  // the NNNN of sess_NNNN
    std::string name;          // its "name"; the node name when unreadable or not read
    bool name_read = true;     // false as well for a VM's only session, whose name is not read
    bool active = false;       // its display table was read and not empty
    bool enabled = false;      // "state" != 0
    std::optional<std::uint32_t> vsmbus_version;
    std::vector<DisplayReading> displays;  // the four slots when active
};

struct ChannelCounters {
    bool online = false;  // the channel's raw_stats was read
    std::uint64_t tx_pkts = 0;
    std::uint64_t tx_bytes = 0;
    std::uint64_t tx_stalls = 0;
    std::uint64_t rx_pkts = 0;
    std::uint64_t rx_bytes = 0;
    bool read = false;  // its raw_stats was asked and answered or refused (not: not asked, or timed out)
};

struct VmReading {
    std::string dir_name;  // the VMINFO-(...) directory
    std::string name;      // its "name"; empty when unreadable
    bool name_read = false;
    std::optional<std::uint32_t> gmi_state;  // VORN_GMI_ST_...
    std::optional<std::uint32_t> nr_sessions;
    bool nr_sessions_valid = true;  // false: a count above 1024 was refused
    std::vector<SessionReading> sessions;
    std::uint32_t displays_offloaded = 0;  // online displays over its sessions
    ChannelCounters img;                   // session 0's vsmbus/img
    ChannelCounters data;                  // session 0's vsmbus/data
};

struct DriverReading {
    bool read = false;  // every entry of the driver section was read
    std::string build_info;
    std::optional<bool> display_manager_enabled;
    std::optional<bool> portrait_mode;
    std::optional<std::uint32_t> max_resolution_width;  // the line in force
    std::optional<std::uint32_t> max_resolution_height;
    std::optional<std::uint32_t> max_displays;
};

// An exchange of the reading that failed: the node's path as sent
// ("/kelvo/vorn2_003/pci_lane_count") and the client's result.
struct FailedExchange {
    std::string path;
    bool listing = false;  // a LIST (else a READ)
    std::int32_t rc = 0;
};

struct Snapshot {
    bool complete = false;   // every read succeeded (see failed_reads) and nothing was refused
    bool timed_out = false;  // an exchange timed out or the deadline passed: the reading ended there
    std::uint32_t failed_reads = 0;
    // The device summary (kelvo-ctrl -I) would fail on what was read: a read
    // failed, or a value was refused (an empty text, an unparsable card
    // name or raw_stats, a session count above 1024).
    bool report_failed = false;
    bool cards_listed = false;           // the "devices" listing was read
    bool vms_listed = false;             // the "vminfo_mgr" listing was read
    std::vector<FailedExchange> failed;  // the first kMaxFailedExchanges of failed_reads
    static constexpr std::size_t kMaxFailedExchanges = 64;
    std::uint32_t duplicates = 0;  // cards and VMs left out as listed twice (set by the exporter)
    DriverReading driver;
    std::vector<CardReading> cards;
    std::vector<VmReading> vms;
};

struct SnapshotLimits {
    // CLOCK_MONOTONIC nanoseconds after which no new exchange starts; 0 for none.
    std::int64_t deadline_ns = 0;
    bool dma_engines = true;  // read each card's DMA engine counters
    bool channels = true;     // read each ready VM's channel counters
    // Each ready VM's sessions: with sessions off, not their state, name
    // and version; with displays off as well, not even their display tables.
    bool sessions = true;
    bool displays = true;
    // A channel or display table the driver does not have leaves no log line.
    bool quiet_probes = false;
};

// Reads the whole tree through an open handle, with READ and LIST requests
// only (kelvo_snapshot_lib; kelvo-ctrl itself does not link it):
// - the requests of the device summary (I), in its order: the driver section,
//   the devices listing, each card's entries, the vminfo_mgr listing, each
//   VM's name and GMI state and, for a ready VM, its session count and the
//   display table, state, name and vsmbus version of each of its sessions;
// - with dma_engines, for each card: one LIST of its directory, then the
//   raw_stats of each ifun_FF/ifdma_FF listed there, and for each gfun_FF
//   listed one LIST of that directory and the raw_stats of each dma_EE in it
//   (only the engines the driver lists are read);
// - with channels, for each ready VM whose session count was accepted: the
//   raw_stats of session 0's vsmbus/img and vsmbus/data.
// No exchange starts after limits.deadline_ns, and the first exchange that
// times out ends the reading (timed_out); what was read before is kept.
// failed_reads counts the reads that failed or were not started, except the
// display-table and channel reads that fail as answers (an inactive session,
// an offline channel), which count only when they time out. Log lines of the
// reading go to the log facility as the reports raise them. Never throws
// (but for std::bad_alloc). The readers keep their value buffers for the
// process: one reading at a time (callers on several threads serialise).
void read_snapshot(hVORN_USIF_DESCR hndl, const SnapshotLimits& limits, Snapshot& out);

}  // namespace kelvo
