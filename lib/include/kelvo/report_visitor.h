// The records that the readers of the driver tree fill and the visitor they
// report to. The readers (read_info in report_info.cc, read_vms in
// report_vm.cc, read_sample in statistics.cc) make exactly the requests of
// the text reports, in the same order, and call the visitor at each point
// where the text report prints; a view that prints at once therefore shows
// each line where it always was, between the same log lines (the readers
// raise those), and a reading that fails part-way has shown what came
// before. The text views are the reports; other views (the JSON documents,
// the snapshot of snapshot.h) collect the records.
//
// Records are plain and filled in reading order; every value has a State
// beside it. Text fields point into the reader's fixed buffers and are valid
// during the call only: a view that keeps them copies them.
//
// A view is any class with some of the member functions below, taking the
// same arguments; visitor_for(view) builds the visitor. The functions a view
// lacks are not called. There is no allocation and no virtual call.
//
//   Device and driver summary (I), in this order:
//     driver_field(const DriverRecord&, DriverField)  after each of the five values
//     cards_begin(UINT32 nr_cards)                     the devices listing was read
//     card_field(const CardRecord&, CardField)         identity, stats, PCIe lanes
//     card_end(const CardRecord&)                      after each card, read whole or not
//     ... the VM walk below, then
//     vm_summary(const VmSummary&)                     the three counts
//   VM and session summary (V, and quietly within I):
//     vms_begin(UINT32 nr_vms)                         the vminfo_mgr listing was read
//     session(const VmRecord&, const SessionRecord&)   each session of a ready VM
//                                                      whose display table was read
//     vm_end(const VmRecord&)                          after each VM
//     vms_end(const VmSummary&)                        after the last VM
//   Live statistics (i, g, v), one sample:
//     sample_begin(const SampleRecord&)
//     engine(const EngineRecord&)                      each ifun engine, then the gfun engine
//     vm_stats_begin(const char* vm_name)
//     channel_begin(Channel), channel(const ChannelRecord&)  imaging, then data
//     disp_table(const DispTableRecord&)
//     section_end(Section)                             a section read whole
#pragma once

#include <cstring>

#include "kelvo/derived.h"
#include "kelvo/raw_disps.h"
#include "kelvo/reading.h"
#include "vorn_gfun_dma.h"
#include "vorn_gmi.h"
#include "vorn_ifun_dma.h"
#include "vorn_ifun_proto.h"
#include "vorn_vsmbus_chnl.h"

namespace reading {

constexpr UINT32 SHORT_TEXT_CAP = 64;  // serial number, card state, session name
constexpr UINT32 MAX_SESSIONS = 1024;  // session numbers have four digits; the search ends at 1023

// ---- Device and driver summary ----

enum class DriverField : std::uint8_t { build_info, display_manager, portrait_mode, max_resolution, max_displays };

struct DriverRecord {
    State build_info = State::not_read;
    const char* build_info_text = "";
    State display_manager = State::not_read;
    bool display_manager_enabled = false;
    State portrait_mode = State::not_read;
    bool portrait_mode_enabled = false;
    // invalid: the list was read but holds no line ("unknown").
    State max_resolution = State::not_read;
    UINT32 max_resolution_width = 0;  // the line in force
    UINT32 max_resolution_height = 0;
    State max_displays = State::not_read;
    UINT32 max_displays_value = 0;
};

// The nine numbers of a card's "raw_stats" text.
struct DeviceStats {
    UINT32 device_utilization;
    UINT32 pipe_kpps;
    UINT32 avg_q_delay;
    UINT32 slice_rate;
    UINT32 ipc_loop_rate;
    UINT32 cpu_utilization;
    UINT32 cpu_temperature;
    UINT32 board_temperature;
    UINT32 device_util_dominant_factor_id;
};

enum class CardField : std::uint8_t { identity, stats, pcie_lanes };

struct CardRecord {
    const char* dir_name = "";            // as listed under devices
    State card_number = State::not_read;  // invalid: the name is not vorn2_bus_N
    int card = 0;                         // the N of vorn2_bus_N
    State part_info = State::not_read;
    const char* part_info_text = "";
    State part_number = State::not_read;
    UINT32 part_number_value = 0;
    State fw_build_info = State::not_read;
    const char* fw_build_info_text = "";
    State serial_number = State::not_read;  // not ok: the text shows "unknown/invalid"
    char serial_number_text[SHORT_TEXT_CAP + 1] = {};
    State state = State::not_read;
    char state_text[SHORT_TEXT_CAP + 1] = {};
    State stats = State::not_read;  // invalid: read but not nine numbers
    DeviceStats stats_values = {};
    State pcie_lanes = State::not_read;
    UINT32 pcie_lanes_value = 0;
    INT32 result = 0;  // 0, or the code of the failure that ended the card

    // The rules of kelvo/derived.h over this card's values.
    [[nodiscard]] std::optional<UINT32> known_part_number() const {
        return part_number == State::ok ? std::optional<UINT32>(part_number_value) : std::nullopt;
    }
    [[nodiscard]] std::optional<UINT32> known_pcie_lanes() const {
        return pcie_lanes == State::ok ? std::optional<UINT32>(pcie_lanes_value) : std::nullopt;
    }
    [[nodiscard]] bool has_temperatures() const { return shows_temperatures(known_part_number()); }
    [[nodiscard]] std::optional<UINT32> pcie_lanes_required() const { return lanes_required(known_part_number()); }
    [[nodiscard]] LaneVerdict lane_verdict() const {
        return reading::lane_verdict(known_pcie_lanes(), std::strcmp(state_text, "IN_SERVICE") == 0);
    }
    // The text warns about an incomplete link ...
    [[nodiscard]] bool lane_warning() const { return reading::lane_warning(lane_verdict()); }
    // ... and says the card has been disabled when it is not in service.
    [[nodiscard]] bool disabled_for_lanes() const { return lane_verdict() == LaneVerdict::disabled; }
};

// ---- VMs and sessions ----

struct VmRecord {
    const char* dir_name = "";  // as listed under vminfo_mgr
    State name = State::not_read;
    const char* name_text = "";
    State gmi_state = State::not_read;  // unreadable: taken as VORN_GMI_ST_UNAVAILABLE
    UINT32 gmi_state_value = 0;
    // Read for a ready VM. unreadable: taken as 1; invalid: above MAX_SESSIONS, refused.
    State nr_sessions = State::not_read;
    UINT32 nr_sessions_value = 0;
    bool single_form = false;       // at most one session: addressed as session 0
    UINT32 active_sessions = 0;     // so far
    UINT32 displays_offloaded = 0;  // so far

    [[nodiscard]] bool ready() const { return gmi_state_value == VORN_GMI_ST_READY; }
};

struct SessionRecord {
    UINT32 number = 0;
    bool active = false;        // its display table was read and not empty
    bool first_active = false;  // the VM's first active session
    State state = State::not_read;
    UINT32 state_value = 0;
    State name = State::not_read;             // single form: not read
    char name_text[SHORT_TEXT_CAP + 1] = {};  // the node name when unreadable
    State vsmbus_version = State::not_read;
    UINT32 vsmbus_version_value = 0;  // the last one read when unreadable (0 for none)
    sRAW_DISP_RECORD displays[VORN_IFUN_PROTO_NR_DISPS] = {};

    // Shown enabled: a state other than 0 and, in the multi-session form, a
    // readable name.
    [[nodiscard]] bool enabled() const { return state_value != 0 && name != State::unreadable; }
};

struct VmSummary {
    State listing = State::not_read;
    UINT32 total_vms = 0;
    UINT32 enabled_vms = 0;  // ready
    UINT32 sessions = 0;     // active sessions
    UINT32 displays_offloaded = 0;
};

// ---- Live statistics ----

struct SampleRecord {
    std::int64_t wall_sec = 0;  // gettimeofday
    std::int64_t wall_usec = 0;
    std::int64_t monotonic_ns = 0;  // CLOCK_MONOTONIC when the sample began
};

enum class EngineKind : std::uint8_t { ifun, gfun };

struct EngineRecord {
    EngineKind kind = EngineKind::ifun;
    UINT32 function = 0;
    UINT32 engine = 0;  // ifun: the function's one engine; gfun: 0 to 31 (global index function * 32 + engine)
    State counters = State::not_read;
    sVORN_IFUN_DMA_STATS ifun = {};
    sVORN_GFUN_DMA_STATS gfun = {};
};

enum class Channel : std::uint8_t { img, data };

struct ChannelRecord {
    Channel channel = Channel::img;
    State counters = State::not_read;  // unreadable: the text shows the channel offline
    sVORN_VSMBUS_CHNL_STATS values = {};
};

struct DispTableRecord {
    State table = State::not_read;  // unreadable: "IFUN PROTO is not ready!"
    sRAW_DISP_RECORD displays[VORN_IFUN_PROTO_NR_DISPS] = {};
};

enum class Section : std::uint8_t { ifun, gfun, vm };

// ---- The visitor ----

struct Visitor {
    void* self = nullptr;
    void (*fn_driver_field)(void*, const DriverRecord&, DriverField) = nullptr;
    void (*fn_cards_begin)(void*, UINT32) = nullptr;
    void (*fn_card_field)(void*, const CardRecord&, CardField) = nullptr;
    void (*fn_card_end)(void*, const CardRecord&) = nullptr;
    void (*fn_vm_summary)(void*, const VmSummary&) = nullptr;
    void (*fn_vms_begin)(void*, UINT32) = nullptr;
    void (*fn_session)(void*, const VmRecord&, const SessionRecord&) = nullptr;
    void (*fn_vm_end)(void*, const VmRecord&) = nullptr;
    void (*fn_vms_end)(void*, const VmSummary&) = nullptr;
    void (*fn_sample_begin)(void*, const SampleRecord&) = nullptr;
    void (*fn_engine)(void*, const EngineRecord&) = nullptr;
    void (*fn_vm_stats_begin)(void*, const char*) = nullptr;
    void (*fn_channel_begin)(void*, Channel) = nullptr;
    void (*fn_channel)(void*, const ChannelRecord&) = nullptr;
    void (*fn_disp_table)(void*, const DispTableRecord&) = nullptr;
    void (*fn_section_end)(void*, Section) = nullptr;

    // What the readers call.
    template <typename Fn, typename... Args>
    void call(Fn fn, const Args&... args) const {
        if (fn != nullptr) fn(self, args...);
    }
    void driver_field(const DriverRecord& r, DriverField f) const { call(fn_driver_field, r, f); }
    void cards_begin(UINT32 n) const { call(fn_cards_begin, n); }
    void card_field(const CardRecord& r, CardField f) const { call(fn_card_field, r, f); }
    void card_end(const CardRecord& r) const { call(fn_card_end, r); }
    void vm_summary(const VmSummary& s) const { call(fn_vm_summary, s); }
    void vms_begin(UINT32 n) const { call(fn_vms_begin, n); }
    void session(const VmRecord& vm, const SessionRecord& s) const { call(fn_session, vm, s); }
    void vm_end(const VmRecord& vm) const { call(fn_vm_end, vm); }
    void vms_end(const VmSummary& s) const { call(fn_vms_end, s); }
    void sample_begin(const SampleRecord& s) const { call(fn_sample_begin, s); }
    void engine(const EngineRecord& e) const { call(fn_engine, e); }
    void vm_stats_begin(const char* vm) const { call(fn_vm_stats_begin, vm); }
    void channel_begin(Channel c) const { call(fn_channel_begin, c); }
    void channel(const ChannelRecord& c) const { call(fn_channel, c); }
    void disp_table(const DispTableRecord& t) const { call(fn_disp_table, t); }
    void section_end(Section s) const { call(fn_section_end, s); }
};

template <typename View>
Visitor visitor_for(View& view) {
    Visitor v;
    v.self = &view;
    if constexpr (requires(View & w, const DriverRecord& r, DriverField f) { w.driver_field(r, f); })
        v.fn_driver_field = [](void* s, const DriverRecord& r, DriverField f) {
            static_cast<View*>(s)->driver_field(r, f);
        };
    if constexpr (requires(View & w, UINT32 n) { w.cards_begin(n); })
        v.fn_cards_begin = [](void* s, UINT32 n) { static_cast<View*>(s)->cards_begin(n); };
    if constexpr (requires(View & w, const CardRecord& r, CardField f) { w.card_field(r, f); })
        v.fn_card_field = [](void* s, const CardRecord& r, CardField f) { static_cast<View*>(s)->card_field(r, f); };
    if constexpr (requires(View & w, const CardRecord& r) { w.card_end(r); })
        v.fn_card_end = [](void* s, const CardRecord& r) { static_cast<View*>(s)->card_end(r); };
    if constexpr (requires(View & w, const VmSummary& r) { w.vm_summary(r); })
        v.fn_vm_summary = [](void* s, const VmSummary& r) { static_cast<View*>(s)->vm_summary(r); };
    if constexpr (requires(View & w, UINT32 n) { w.vms_begin(n); })
        v.fn_vms_begin = [](void* s, UINT32 n) { static_cast<View*>(s)->vms_begin(n); };
    if constexpr (requires(View & w, const VmRecord& m, const SessionRecord& r) { w.session(m, r); })
        v.fn_session = [](void* s, const VmRecord& m, const SessionRecord& r) { static_cast<View*>(s)->session(m, r); };
    if constexpr (requires(View & w, const VmRecord& m) { w.vm_end(m); })
        v.fn_vm_end = [](void* s, const VmRecord& m) { static_cast<View*>(s)->vm_end(m); };
    if constexpr (requires(View & w, const VmSummary& r) { w.vms_end(r); })
        v.fn_vms_end = [](void* s, const VmSummary& r) { static_cast<View*>(s)->vms_end(r); };
    if constexpr (requires(View & w, const SampleRecord& r) { w.sample_begin(r); })
        v.fn_sample_begin = [](void* s, const SampleRecord& r) { static_cast<View*>(s)->sample_begin(r); };
    if constexpr (requires(View & w, const EngineRecord& r) { w.engine(r); })
        v.fn_engine = [](void* s, const EngineRecord& r) { static_cast<View*>(s)->engine(r); };
    if constexpr (requires(View & w, const char* n) { w.vm_stats_begin(n); })
        v.fn_vm_stats_begin = [](void* s, const char* n) { static_cast<View*>(s)->vm_stats_begin(n); };
    if constexpr (requires(View & w, Channel c) { w.channel_begin(c); })
        v.fn_channel_begin = [](void* s, Channel c) { static_cast<View*>(s)->channel_begin(c); };
    if constexpr (requires(View & w, const ChannelRecord& r) { w.channel(r); })
        v.fn_channel = [](void* s, const ChannelRecord& r) { static_cast<View*>(s)->channel(r); };
    if constexpr (requires(View & w, const DispTableRecord& r) { w.disp_table(r); })
        v.fn_disp_table = [](void* s, const DispTableRecord& r) { static_cast<View*>(s)->disp_table(r); };
    if constexpr (requires(View & w, Section c) { w.section_end(c); })
        v.fn_section_end = [](void* s, Section c) { static_cast<View*>(s)->section_end(c); };
    return v;
}

}  // namespace reading
