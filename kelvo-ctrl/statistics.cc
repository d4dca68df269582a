// Live statistics: the DMA engine reports, the VM channel and display report,
// one time-stamped sample of them, and the sampling loop. The reader fills the
// records of report_visitor.h; the text view prints them at once, with rates
// against the previous sample kept in the context.
#include "statistics.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <initializer_list>

#include "collectors.h"
#include "driver_tree.h"
#include "raw_disps.h"
#include "stats_rate.h"
#include "std_streams.h"
#include "text_num.h"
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

unsigned long long ull(UINT64 v) { return static_cast<unsigned long long>(v); }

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

namespace {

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

// The text of the live statistics, with rates against the previous sample
// kept in the context.
struct StatsText {
    sVORN_APP* app;

    static void sample_begin(const reading::SampleRecord& r) {
        const time_t secs = static_cast<time_t>(r.wall_sec);
        tm local{};
        localtime_r(&secs, &local);
        const unsigned long usec = static_cast<unsigned long>(r.wall_usec);
        std::printf("\n >> %02d:%02d:%02d.%03lu.%03lu >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n\n", local.tm_hour,
                    local.tm_min, local.tm_sec, usec / 1000, usec % 1000);
    }
    void engine(const EngineRecord& e) const {
        if (e.counters != State::ok) return;
        if (e.kind == EngineKind::ifun)
            print_ifun(e);
        else
            print_gfun(e);
    }
    void print_ifun(const EngineRecord& e) const {
        const sVORN_IFUN_DMA_STATS& s = e.ifun;
        const sVORN_IFUN_DMA_STATS& prev = app->ifdma_stats[e.function];
        const float ints_per_sec = stats_rate(s.nr_dma_disable, prev.nr_dma_disable, app->period);
        const float pixels_per_sec = stats_rate(s.nr_pixels, prev.nr_pixels, app->period);
        std::printf(" IFUN_DMA[%d]\n", static_cast<int>(e.function));
        std::printf("      nr_desc_tlp_err\t\t%llu\n", ull(s.nr_desc_tlp_err));
        std::printf("      nr_data_tlp_err\t\t%llu\n", ull(s.nr_data_tlp_err));
        std::printf("      nr_dma_disable\t\t%llu\n", ull(s.nr_dma_disable));
        std::printf("      nr_ioc_a\t\t\t%llu\n", ull(s.nr_ioc_a));
        std::printf("      nr_ioc_b\t\t\t%llu\n", ull(s.nr_ioc_b));
        std::printf("      nr_dq_wrap\t\t%llu\n", ull(s.nr_dq_wrap));
        std::printf("      nr_irq_unproc\t\t%llu\n", ull(s.nr_irq_unproc));
        std::printf("      interrupts/sec\t\t%.02f\n", static_cast<double>(ints_per_sec));
        std::printf("      pixels/sec\t\t%.02f\n", static_cast<double>(pixels_per_sec));
        app->ifdma_stats[e.function] = s;
    }
    void print_gfun(const EngineRecord& e) const {
        const sVORN_GFUN_DMA_STATS& s = e.gfun;
        const sVORN_GFUN_DMA_STATS& prev = app->gdma_stats[e.function][e.engine];
        const UINT32 period = app->period;
        const double rx_pkts_per_sec = stats_rate(s.rx_pkts, prev.rx_pkts, period);
        const double rx_bw = stats_rate(s.rx_bytes, prev.rx_bytes, period);
        const double tx_pkts_per_sec = stats_rate(s.tx_pkts, prev.tx_pkts, period);
        const double tx_bw = stats_rate(s.tx_bytes, prev.tx_bytes, period);
        const double tx_ack_pkts_per_sec = stats_rate(s.tx_ack_pkts, prev.tx_ack_pkts, period);
        const double tx_stalls_per_sec = stats_rate(s.tx_stalls, prev.tx_stalls, period);

        std::printf(" GFUN[%d]_DMA[%d]: Global[%d]\n", static_cast<int>(e.function), static_cast<int>(e.engine),
                    static_cast<int>(e.function * VORN_GFUN_NR_DMA_PER_FUNC + e.engine));
        std::printf("     rx_pkts\t\t\t%llu\n", ull(s.rx_pkts));
        std::printf("     rx_bytes\t\t\t%llu\n", ull(s.rx_bytes));
        std::printf("     rx_pkts_per_sec\t\t%.02f\n", rx_pkts_per_sec);
        std::printf("     rx_bw\t\t\t%.02f\n", rx_bw);
        std::printf("     tx_pkts\t\t\t%llu\n", ull(s.tx_pkts));
        std::printf("     tx_bytes\t\t\t%llu\n", ull(s.tx_bytes));
        std::printf("     tx_stalls\t\t\t%llu\n", ull(s.tx_stalls));
        std::printf("     tx_pkts_per_sec\t\t%.02f\n", tx_pkts_per_sec);
        std::printf("     tx_bw\t\t\t%.02f\n", tx_bw);
        std::printf("     tx_ack_pkts_per_sec\t%.02f\n", tx_ack_pkts_per_sec);
        std::printf("     tx_stalls_per_sec\t\t%.02f\n", tx_stalls_per_sec);
        app->gdma_stats[e.function][e.engine] = s;
    }
    static void vm_stats_begin(const char* vm_name) { std::printf(" VM (%s)\n", vm_name); }
    static void channel_begin(Channel ch) { std::printf("%s", ch == Channel::img ? "   Imaging Channel:" : "   Data Channel:"); }
    // The imaging channel shows its stalls signed, the data channel unsigned.
    void channel(const ChannelRecord& c) const {
        if (c.counters != State::ok) {
            std::printf(" Offline\n");
            return;
        }
        sVORN_VSMBUS_CHNL_STATS* prev = c.channel == Channel::img ? &app->vchnl_img : &app->vchnl_data;
        const sVORN_VSMBUS_CHNL_STATS& s = c.values;
        const UINT32 period = app->period;
        const double rx_pkts_per_sec = stats_rate(s.rx_pkts, prev->rx_pkts, period);
        const double rx_bw = stats_rate(s.rx_bytes, prev->rx_bytes, period);
        const double tx_pkts_per_sec = stats_rate(s.tx_pkts, prev->tx_pkts, period);
        const double tx_bw = stats_rate(s.tx_bytes, prev->tx_bytes, period);
        const double tx_stalls_per_sec = stats_rate(s.tx_stalls, prev->tx_stalls, period);
        std::printf("\n");
        std::printf("     PDU RX (pkts %llu, pkts/sec %.02f, bw %.02f)\n", ull(s.rx_pkts), rx_pkts_per_sec, rx_bw);
        if (c.channel == Channel::img) {
            std::printf("     PDU TX (pkts %llu, pkts/sec %.02f, bw %.02f, stalls %lld, stalls/sec %.02f)\n",
                        ull(s.tx_pkts), tx_pkts_per_sec, tx_bw, static_cast<long long>(s.tx_stalls), tx_stalls_per_sec);
        } else {
            std::printf("     PDU TX (pkts %llu, pkts/sec %.02f, bw %.02f, stalls %llu, stalls/sec %.02f)\n",
                        ull(s.tx_pkts), tx_pkts_per_sec, tx_bw, ull(s.tx_stalls), tx_stalls_per_sec);
        }
        *prev = s;
    }
    void disp_table(const DispTableRecord& t) const {
        if (t.table != State::ok) {
            std::printf("IFUN PROTO is not ready!\n");
            return;
        }
        for (UINT32 k = 0; k < VORN_IFUN_PROTO_NR_DISPS; ++k) {
            const sRAW_DISP_RECORD& d = t.displays[k];
            // Previous values belong to the slot and move on whether or not the
            // slot holds a display.
            sVORN_IFUN_PROTO_DISP_STATS& slot = app->ifproto_disp_stats.disps[k];
            const sVORN_IFUN_PROTO_DISP_STATS prev = slot;
            slot.pixel_count = d.disp_pixel_count;
            slot.nr_updates = d.disp_nr_updates;
            if (d.disp_width == 0 || d.disp_height == 0) continue;
            const double updates_per_sec = stats_rate(d.disp_nr_updates, prev.nr_updates, app->period);
            const UINT32 pixels_per_sec =
                pixel_rate_u32(stats_rate(d.disp_pixel_count, prev.pixel_count, app->period));
            std::printf("   DISP_%02d [%s]: pixels (%llu), pixels/sec (%u), updates/sec (%.02f)\n",
                        static_cast<int>(d.ldisp_id), d.disp_is_online != 0 ? "ONLINE" : "OFFLINE",
                        ull(d.disp_pixel_count), pixels_per_sec, updates_per_sec);
        }
    }
    static void section_end(Section /*section*/) { std::printf("\n"); }
};

}  // namespace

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

StatsSelection stats_selection(const sVORN_APP* app) {
    return StatsSelection{app->dev_idx, app->ifun != 0, app->gfun != 0, app->gdma_idx, app->vm != 0, app->vm_name};
}

namespace {

// One unbounded reading printed by the text view of app.
template <typename Reader>
INT32 print_reading(sVORN_APP* app, Reader read) {
    StatsText text{app};
    reading::Ctx ctx = reading::unbounded(app->hndl);
    return read(ctx, reading::visitor_for(text));
}

}  // namespace

INT32 output_ifun_dma_stats(sVORN_APP* app) {
    return print_reading(app, [app](reading::Ctx& ctx, const reading::Visitor& vis) {
        return read_ifun_section(ctx, app->dev_idx, vis);
    });
}

INT32 output_gfun_dma_stats(sVORN_APP* app) {
    return print_reading(app, [app](reading::Ctx& ctx, const reading::Visitor& vis) {
        return read_gfun_section(ctx, app->dev_idx, app->gdma_idx, vis);
    });
}

INT32 output_vm_stats(sVORN_APP* app) {
    return print_reading(app, [app](reading::Ctx& ctx, const reading::Visitor& vis) {
        return read_vm_section(ctx, app->vm_name, vis);
    });
}

INT32 output_stats(sVORN_APP* app) {
    return print_reading(app, [app](reading::Ctx& ctx, const reading::Visitor& vis) {
        return read_sample(ctx, stats_selection(app), vis);
    });
}

int run_stats_loop(sVORN_APP* app) {
    const timespec pause{static_cast<time_t>(app->period / 1000), static_cast<long>(app->period % 1000) * 1000000L};
    for (;;) {
        INT32 rc = app->output_collector_stats ? output_stats_collector(app) : output_stats(app);
        if (rc != 0) {
            VORN_LOG(VORN_LOG_LVL_ERROR, rc, "Cannot output statistics!\n");
            (void)flush_std_output();
            return 1;
        }
        // Each sample reaches a pipe as soon as it is taken: the loop only
        // ends when the run is interrupted, which would lose buffered output.
        // A sample that cannot be written ends the loop; the front end
        // reports it.
        if (!flush_std_output()) return 1;
        if (!app->follow) return 0;
        nanosleep(&pause, nullptr);
    }
}
