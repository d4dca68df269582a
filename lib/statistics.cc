// The reading of the live statistics: the DMA engines' counters, the VM
// channels' counters and display table, and one time-stamped sample of them.
// The reader fills the records of report_visitor.h and logs each failure
// where the text report shows it; the views print or collect the records.
#include "kelvo/read_sample.h"

#include <sys/time.h>

#include <ctime>
#include <initializer_list>

#include "kelvo/driver_tree.h"
#include "kelvo/raw_disps.h"
#include "kelvo/text_num.h"
#include "vorn_log.h"

namespace {

using reading::Channel;
using reading::ChannelRecord;
using reading::DispTableRecord;
using reading::EngineKind;
using reading::EngineRecord;
using reading::Section;
using reading::State;

constexpr UINT32 kNoGfunEngine = 0xFFFFFFFF;
constexpr UINT32 kNrGfunEngines = VORN_GFUN_NR_FUNCS * VORN_GFUN_NR_DMA_PER_FUNC;

// Counter texts are read into one buffer for the whole process. A read stores
// a zero byte after a shorter value and the last byte is never written, so
// the text is always terminated.
char g_text[VORN_USIF_VALUE_BUF_LEN];

INT32 read_raw_stats(reading::Ctx& ctx, const char* node, const char** text, bool probe = false) {
    UINT32 len = VORN_USIF_MAXDATALEN;
    INT32 rc = probe ? reading::probe_data(ctx, node, "raw_stats", g_text, &len)
                     : reading::read_data(ctx, node, "raw_stats", g_text, &len);
    if (rc == 0) *text = g_text;
    return rc;
}

// An engine's counters: a failed read is logged with the node.
INT32 read_engine_stats(reading::Ctx& ctx, const char* node, const char** text) {
    INT32 rc = read_raw_stats(ctx, node, text);
    if (rc != 0) VORN_LOG(VORN_LOG_LVL_ERROR, rc, "Cannot read entry (%s/raw_stats)\n", node);
    return rc;
}

template <std::size_t N>
void scan_counters(const char* text, UINT64* const (&fields)[N]) {
    const char* pos = text;
    for (UINT64* f : fields) scan_u64(pos, *f);
}

}  // namespace

INT32 read_ifun_engine(reading::Ctx& ctx, int card, UINT32 function, EngineRecord& e) {
    e.kind = EngineKind::ifun;
    e.function = function;
    e.engine = function;
    const driver_tree::Node node = driver_tree::ifun_engine(card, function);
    const char* text = nullptr;
    INT32 rc = read_engine_stats(ctx, node.c_str(), &text);
    e.counters = reading::state_of(rc);
    if (rc != 0) return rc;
    sVORN_IFUN_DMA_STATS& s = e.ifun;
    scan_counters(text, {&s.nr_out_init, &s.nr_desc_tlp_err, &s.nr_data_tlp_err, &s.nr_dma_disable, &s.nr_ioc_a,
                         &s.nr_ioc_b, &s.nr_dq_wrap, &s.nr_irq_unproc, &s.nr_pixels});
    return 0;
}

INT32 read_gfun_engine(reading::Ctx& ctx, int card, UINT32 function, UINT32 engine, EngineRecord& e) {
    e.kind = EngineKind::gfun;
    e.function = function;
    e.engine = engine;
    const driver_tree::Node node = driver_tree::gfun_engine(card, function, engine);
    const char* text = nullptr;
    INT32 rc = read_engine_stats(ctx, node.c_str(), &text);
    e.counters = reading::state_of(rc);
    if (rc != 0) return rc;
    sVORN_GFUN_DMA_STATS& s = e.gfun;
    scan_counters(text, {&s.rx_pkts, &s.rx_bytes, &s.tx_pkts, &s.tx_bytes, &s.tx_ack_pkts, &s.tx_stalls});
    return 0;
}

INT32 read_channel(reading::Ctx& ctx, const char* vm_name, ChannelRecord& c) {
    const driver_tree::Node node =
        driver_tree::session_channel(driver_tree::session(vm_name, 0), c.channel == Channel::img ? "img" : "data");
    const char* text = nullptr;
    INT32 rc = read_raw_stats(ctx, node.c_str(), &text, true);  // a channel that cannot be read is offline
    c.counters = reading::state_of(rc);
    if (rc != 0) return rc;
    sVORN_VSMBUS_CHNL_STATS& s = c.values;
    scan_counters(text, {&s.tx_pkts, &s.tx_bytes, &s.tx_stalls, &s.rx_pkts, &s.rx_bytes});
    return 0;
}

INT32 read_session0_displays(reading::Ctx& ctx, const char* vm_name, DispTableRecord& t) {
    const driver_tree::Node node = driver_tree::session_ifun_proto(driver_tree::session(vm_name, 0));
    UINT32 len = VORN_USIF_MAXDATALEN;
    INT32 rc = reading::read_data(ctx, node.c_str(), "raw_disps", g_text, &len);
    t.table = reading::state_of(rc);
    if (rc != 0) return rc;
    const char* pos = g_text;
    for (sRAW_DISP_RECORD& d : t.displays) d = scan_raw_disp_record(pos);
    return 0;
}

INT32 read_ifun_section(reading::Ctx& ctx, int card, const reading::Visitor& vis) {
    for (UINT32 n = 0; n < VORN_IFUN_NR_FUNCS; ++n) {
        EngineRecord e;
        INT32 rc = read_ifun_engine(ctx, card, n, e);
        vis.engine(e);
        if (rc != 0) return rc;
    }
    return 0;
}

INT32 read_gfun_section(reading::Ctx& ctx, int card, UINT32 gdma_idx, const reading::Visitor& vis) {
    // The context holds the engines of four functions only: a larger number
    // must not index it.
    if (gdma_idx >= kNrGfunEngines) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid gfun DMA engine (%u)!  Valid engines are 0 to %u.\n", gdma_idx,
                 kNrGfunEngines - 1);
        return VORN_ERR_GENERAL;
    }
    EngineRecord e;
    INT32 rc = read_gfun_engine(ctx, card, gdma_idx >> 5, gdma_idx & 0x1F, e);
    vis.engine(e);
    return rc;
}

INT32 read_vm_section(reading::Ctx& ctx, const char* vm_name, const reading::Visitor& vis) {
    vis.vm_stats_begin(vm_name);
    for (Channel ch : {Channel::img, Channel::data}) {
        vis.channel_begin(ch);
        ChannelRecord c;
        c.channel = ch;
        (void)read_channel(ctx, vm_name, c);  // an unreadable channel is offline
        vis.channel(c);
    }
    DispTableRecord t;
    INT32 rc = read_session0_displays(ctx, vm_name, t);
    vis.disp_table(t);
    return rc;
}

INT32 read_sample(reading::Ctx& ctx, const StatsSelection& sel, const reading::Visitor& vis) {
    reading::SampleRecord r;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    r.wall_sec = tv.tv_sec;
    r.wall_usec = tv.tv_usec;
    r.monotonic_ns = static_cast<std::int64_t>(mono.tv_sec) * 1000000000 + mono.tv_nsec;
    vis.sample_begin(r);

    if (sel.ifun) {
        INT32 rc = read_ifun_section(ctx, sel.card, vis);
        if (rc != 0) return rc;
        vis.section_end(Section::ifun);
    }
    if (sel.gfun && sel.gdma_idx != kNoGfunEngine) {
        INT32 rc = read_gfun_section(ctx, sel.card, sel.gdma_idx, vis);
        if (rc != 0) return rc;
        vis.section_end(Section::gfun);
    }
    if (sel.vm) {
        INT32 rc = read_vm_section(ctx, sel.vm_name, vis);
        if (rc != 0) return rc;
        vis.section_end(Section::vm);
    }
    return 0;
}
