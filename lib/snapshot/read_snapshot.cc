// The snapshot: the device and VM summaries' reading collected into the
// records of snapshot.h, then each card's DMA engines and each ready VM's
// channel counters. Only READ and LIST requests are sent.
#include "kelvo/snapshot.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kelvo/driver_tree.h"
#include "kelvo/log_exchange.h"
#include "kelvo/read_info.h"
#include "kelvo/read_sample.h"
#include "kelvo/report_visitor.h"

namespace kelvo {

namespace {

using reading::State;

// Keeps a value that was not read from passing as a real one: whatever the record holds beside a
// state other than ok is dropped and the field reads as absent.
template <typename T>
std::optional<T> if_ok(State s, T value) {
    return s == State::ok ? std::optional<T>(value) : std::nullopt;
}

// Collects the records the readers report into a Snapshot.
struct Collector {
    // The caller's Snapshot, the same object that note_failed appends to while the readers run.
    Snapshot& out;
    // Filled by session() and emptied by vm_end(), so a VM's sessions have to be reported before
    // its end.
    std::vector<SessionReading> sessions;  // of the VM being read

    // Room for what the listings hold, so that the records are not moved as
    // they come in.
    void cards_begin(UINT32 nr) {
        // Set even when nr is 0, which tells an empty list from one that was never reported.
        out.cards_listed = true;
        out.cards.reserve(nr);
    }
    void vms_begin(UINT32 nr) {
        out.vms_listed = true;
        out.vms.reserve(nr);
    }

    void driver_field(const reading::DriverRecord& d, reading::DriverField f) {
        DriverReading& r = out.driver;
        switch (f) {
            case reading::DriverField::build_info: r.build_info = d.build_info_text; break;
            case reading::DriverField::display_manager:
                r.display_manager_enabled = if_ok(d.display_manager, d.display_manager_enabled);
                break;
            case reading::DriverField::portrait_mode:
                r.portrait_mode = if_ok(d.portrait_mode, d.portrait_mode_enabled);
                break;
            case reading::DriverField::max_resolution:
                // Width and height hang on one state, so they are present or absent together.
                r.max_resolution_width = if_ok(d.max_resolution, d.max_resolution_width);
                r.max_resolution_height = if_ok(d.max_resolution, d.max_resolution_height);
                break;
            case reading::DriverField::max_displays:
                r.max_displays = if_ok(d.max_displays, d.max_displays_value);
                r.read = true;  // the last of the section: every entry before it was read
                break;
        }
    }

    void card_end(const reading::CardRecord& c) {
        if (c.card_number != State::ok) return;  // not a card's directory
        CardReading r;
        r.card = static_cast<std::uint32_t>(c.card);
        // A result of 0 settles it. Otherwise the states are tried from pcie_lanes back to stats
        // and state, and the first that is not not_read is taken. With pcie_lanes not_read and
        // stats unreadable, the card reads as unreadable whatever state holds; with none of the
        // three read it is unreadable as well.
        r.state_read = c.result == 0                     ? State::ok
                       : c.pcie_lanes != State::not_read ? c.pcie_lanes
                       : c.stats != State::not_read      ? c.stats
                       : c.state != State::not_read      ? c.state
                                                         : State::unreadable;
        if (c.part_info == State::ok) r.part_info = c.part_info_text;
        r.part_number = if_ok(c.part_number, c.part_number_value);
        if (c.fw_build_info == State::ok) r.fw_build_info = c.fw_build_info_text;
        if (c.serial_number == State::ok) r.serial_number = std::string(c.serial_number_text);
        if (c.state == State::ok) r.state = std::string(c.state_text);
        r.have_stats = c.stats == State::ok;
        // Without the statistics the fields below keep their defaults, so have_stats has to be
        // checked before they are used.
        if (r.have_stats) {
            const reading::DeviceStats& s = c.stats_values;
            r.device_utilization = s.device_utilization;
            r.image_pipeline_kpps = s.pipe_kpps;
            r.avg_q_delay = s.avg_q_delay;
            r.slice_rate = s.slice_rate;
            r.ipc_loop_rate = s.ipc_loop_rate;
            r.cpu_utilization = s.cpu_utilization;
            // The temperatures have a condition of their own: statistics that were read may still
            // come without them.
            if (c.has_temperatures()) {
                r.cpu_temperature_celsius = s.cpu_temperature;
                r.board_temperature_celsius = s.board_temperature;
            }
            r.device_util_dominant_factor_id = s.device_util_dominant_factor_id;
        }
        r.pcie_lanes = if_ok(c.pcie_lanes, c.pcie_lanes_value);
        r.lane_warning = c.lane_warning();
        r.disabled_for_lanes = c.disabled_for_lanes();
        out.cards.push_back(std::move(r));
    }

    void session(const reading::VmRecord& vm, const reading::SessionRecord& s) {
        SessionReading r;
        r.number = s.number;
        if (s.name == State::ok || s.name == State::unreadable) {
            r.name = s.name_text;  // the node name when unreadable
            r.name_read = s.name == State::ok;
        } else {
            // The single-session form does not read the name.
            char node[reading::SHORT_TEXT_CAP + 1];
            driver_tree::session_node_name(vm.name_text, s.number, node, sizeof node);
            r.name = node;
            r.name_read = false;
        }
        r.active = s.active;
        // An inactive session counts as disabled without its enabled() being asked.
        r.enabled = s.active && s.enabled();
        if (s.active) {
            r.vsmbus_version = if_ok(s.vsmbus_version, s.vsmbus_version_value);
            r.displays.reserve(VORN_IFUN_PROTO_NR_DISPS);
            // One reading per slot of the table, offline displays included. The slot number k is
            // kept beside ldisp_id, as the two need not agree.
            for (std::uint32_t k = 0; k < VORN_IFUN_PROTO_NR_DISPS; ++k) {
                const sRAW_DISP_RECORD& d = s.displays[k];
                r.displays.push_back(DisplayReading{k, d.ldisp_id, d.disp_width, d.disp_height, d.disp_pixel_count,
                                                    d.disp_nr_updates, d.disp_is_online != 0});
            }
        }
        // Room for the VM's sessions, up to 16 of them up front: a count the
        // driver states need not be what is open.
        if (sessions.empty()) sessions.reserve(vm.single_form ? 1 : std::min<UINT32>(vm.nr_sessions_value, 16));
        sessions.push_back(std::move(r));
    }

    void vm_end(const reading::VmRecord& vm) {
        VmReading r;
        r.dir_name = vm.dir_name;
        r.name_read = vm.name == State::ok;
        if (r.name_read) r.name = vm.name_text;
        // The state is taken over only together with a name that was read, since the channel pass
        // needs both.
        if (r.name_read && vm.gmi_state == State::ok) r.gmi_state = vm.gmi_state_value;
        // A count found invalid is still copied for display; nr_sessions_valid below tells that it
        // must not be relied on.
        if (vm.nr_sessions == State::ok || vm.nr_sessions == State::invalid) r.nr_sessions = vm.nr_sessions_value;
        r.nr_sessions_valid = vm.nr_sessions != State::invalid;
        r.sessions = std::move(sessions);
        // A moved-from vector has no guaranteed content. The clear makes sure that the next VM
        // starts with no sessions and that session() reserves room again.
        sessions.clear();
        r.displays_offloaded = vm.displays_offloaded;
        out.vms.push_back(std::move(r));
    }
};

constexpr UINT32 CARD_LIST_ROOM = 256;
// Shared by the listings below and overwritten by each of them, so names must be taken out before
// the next list_subdirs call. This also rules out two snapshots being read at the same time.
sVORN_USIF_DIR_ENTRY g_list_dirs[CARD_LIST_ROOM];
sVORN_USIF_USER_ENTRY g_list_entries[CARD_LIST_ROOM];

// Lists node into list_dirs; the number of sub-directories, 0 when the
// listing failed.
UINT32 list_subdirs(reading::Ctx& ctx, const char* node) {
    // Both counts go in as the room in the arrays; nr_dirs comes back as the number of
    // sub-directories filled in.
    UINT32 nr_dirs = CARD_LIST_ROOM;
    UINT32 nr_entries = CARD_LIST_ROOM;
    if (reading::list(ctx, node, &nr_dirs, g_list_dirs, &nr_entries, g_list_entries) != 0) return 0;
    return nr_dirs;
}

// Appends the engine whether or not its read succeeded, so a failed one stays visible through its
// state.
void add_engine(CardReading& card, const reading::EngineRecord& e) {
    DmaEngineCounters c;
    c.function = e.function;
    c.engine = e.engine;
    c.state = e.counters;
    if (e.kind == reading::EngineKind::ifun) {
        c.kind = "ifun";
        const sVORN_IFUN_DMA_STATS& s = e.ifun;
        c.counters = {{"nr_out_init", s.nr_out_init},
                      {"nr_desc_tlp_err", s.nr_desc_tlp_err},
                      {"nr_data_tlp_err", s.nr_data_tlp_err},
                      {"nr_dma_disable", s.nr_dma_disable},
                      {"nr_ioc_a", s.nr_ioc_a},
                      {"nr_ioc_b", s.nr_ioc_b},
                      {"nr_dq_wrap", s.nr_dq_wrap},
                      {"nr_irq_unproc", s.nr_irq_unproc},
                      {"nr_pixels", s.nr_pixels}};
    } else {
        c.kind = "gfun";
        const sVORN_GFUN_DMA_STATS& s = e.gfun;
        c.counters = {{"rx_pkts", s.rx_pkts},   {"rx_bytes", s.rx_bytes},       {"tx_pkts", s.tx_pkts},
                      {"tx_bytes", s.tx_bytes}, {"tx_ack_pkts", s.tx_ack_pkts}, {"tx_stalls", s.tx_stalls}};
    }
    // After a failed read the record's numbers were never scanned from a text, so the names and
    // values built above are dropped and the state stands alone.
    if (c.state != ReadState::ok) c.counters.clear();
    card.dma_engines.push_back(std::move(c));
}

// The card's engines that its directory lists: each ifun_FF's one engine,
// then each gfun_FF's dma_EE engines (one more listing per gfun function).
void read_dma_engines(reading::Ctx& ctx, CardReading& card) {
    const int n = static_cast<int>(card.card);
    const UINT32 nr = list_subdirs(ctx, driver_tree::card(n).c_str());
    // The function numbers are collected before anything else is listed, because listing a gfun
    // function below overwrites g_list_dirs.
    std::vector<UINT32> ifun;
    std::vector<UINT32> gfun;
    for (UINT32 i = 0; i < nr; ++i) {
        const driver_tree::ListedName name = driver_tree::field_name(g_list_dirs[i].dir_name);
        UINT32 f = 0;
        // A number beyond the known functions is skipped: with f equal to VORN_IFUN_NR_FUNCS the
        // name parses but is not added.
        if (driver_tree::parse_ifun_dir_name(name.text, f) && f < VORN_IFUN_NR_FUNCS) ifun.push_back(f);
        if (driver_tree::parse_gfun_dir_name(name.text, f) && f < VORN_GFUN_NR_FUNCS) gfun.push_back(f);
    }
    for (UINT32 f : ifun) {
        // Once the context has stopped, the engines not yet reached are left out of the card
        // instead of being added as failed.
        if (ctx.stopped) return;
        // The return code of the read can be ignored, as read_ifun_engine also stores the outcome
        // in the record's counters state, which add_engine copies.
        reading::EngineRecord e;
        (void)read_ifun_engine(ctx, n, f, e);
        add_engine(card, e);
    }
    for (UINT32 f : gfun) {
        if (ctx.stopped) return;
        const UINT32 nr_engines = list_subdirs(ctx, driver_tree::gfun_function(n, f).c_str());
        std::vector<UINT32> engines;
        for (UINT32 i = 0; i < nr_engines; ++i) {
            UINT32 e = 0;
            if (driver_tree::parse_gfun_engine_dir_name(driver_tree::field_name(g_list_dirs[i].dir_name).text, e) &&
                e < VORN_GFUN_NR_DMA_PER_FUNC)
                engines.push_back(e);
        }
        for (UINT32 e : engines) {
            if (ctx.stopped) return;
            reading::EngineRecord rec;
            (void)read_gfun_engine(ctx, n, f, e, rec);
            add_engine(card, rec);
        }
    }
}

// Reads the img and data channels of the VM's session 0. The VM's name becomes part of the node
// path, so it must have been read.
void read_channels(reading::Ctx& ctx, VmReading& vm) {
    for (reading::Channel ch : {reading::Channel::img, reading::Channel::data}) {
        if (ctx.stopped) return;
        reading::ChannelRecord c;
        c.channel = ch;
        const INT32 rc = read_channel(ctx, vm.name.c_str(), c);
        ChannelCounters& out = ch == reading::Channel::img ? vm.img : vm.data;
        // A time-out (or a read not started) says nothing of the channel.
        out.read = rc != VORN_ERR_TIMEOUT;
        // With read set and online false the channel was tried and found offline; the counters
        // then keep their defaults.
        out.online = c.counters == State::ok;
        if (out.online) {
            out.tx_pkts = c.values.tx_pkts;
            out.tx_bytes = c.values.tx_bytes;
            out.tx_stalls = c.values.tx_stalls;
            out.rx_pkts = c.values.rx_pkts;
            out.rx_bytes = c.values.rx_bytes;
        }
    }
}

// Called back through ctx.on_failed, with the Snapshot as arg. A null entry means that the
// exchange was about the directory itself.
void note_failed(void* arg, const char* dir, const char* entry, INT32 rc) {
    auto& out = *static_cast<Snapshot*>(arg);
    // Beyond the limit further failures are not listed. The total in failed_reads comes from the
    // context, so it can be larger than this list.
    if (out.failed.size() >= Snapshot::kMaxFailedExchanges) return;
    std::string path = VORN_USIF_ROOT;
    // One leading slash is dropped because the append below adds its own: "/a" with entry "b"
    // gives the root followed by "/a/b", and "/" with "b" gives the root followed by "/b".
    if (dir[0] == '/') ++dir;
    if (dir[0] != '\0') path.append("/").append(dir);
    if (entry != nullptr) path.append("/").append(entry);
    out.failed.push_back(FailedExchange{std::move(path), entry == nullptr, rc});
}

}  // namespace

void read_snapshot(hVORN_USIF_DESCR hndl, const SnapshotLimits& limits, Snapshot& out) {
    // Clears what an earlier reading left, and has to come before the reads, which add to out
    // through the collector and note_failed.
    out = Snapshot{};
    reading::Ctx ctx = reading::unbounded(hndl);
    ctx.deadline_ns = limits.deadline_ns;
    ctx.stop_on_timeout = true;
    ctx.quiet_probes = limits.quiet_probes;
    // The wider choice wins: with sessions and displays both asked for, the sessions are read in
    // full.
    ctx.sessions = limits.sessions   ? reading::SessionReads::all
                   : limits.displays ? reading::SessionReads::tables
                                     : reading::SessionReads::none;
    ctx.on_failed = note_failed;
    ctx.on_failed_arg = &out;

    Collector collector{out, {}};
    reading::VmSummary vms;
    // The code is kept until the end and not returned at once: the passes below still run over the
    // cards and VMs collected before a failure.
    const INT32 rc = read_info(ctx, reading::visitor_for(collector), vms);

    if (limits.dma_engines) {
        // Engines are added to the cards in place. Nothing is appended to out.cards any more, so
        // the references stay valid.
        for (CardReading& card : out.cards) {
            if (ctx.stopped) break;
            read_dma_engines(ctx, card);
        }
    }
    if (limits.channels) {
        for (VmReading& vm : out.vms) {
            if (ctx.stopped) break;
            if (vm.name_read && vm.gmi_state == VORN_GMI_ST_READY && vm.nr_sessions_valid) read_channels(ctx, vm);
        }
    }
    // Taken from the context after the last pass, so that time-outs and failures among the engine
    // and channel reads count too.
    out.timed_out = ctx.timed_out;
    out.failed_reads = ctx.failed_reads;
    // Stricter than report_failed being false: with rc 0 and one failed read the report went
    // through, yet the snapshot is not complete.
    out.complete = rc == 0 && !ctx.timed_out && ctx.failed_reads == 0;
    out.report_failed = rc != 0;
    log_clear_exchange();  // what is logged after the reading is not about its last exchange
}

}  // namespace kelvo
