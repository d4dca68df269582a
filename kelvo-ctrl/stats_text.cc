// The text of the live statistics, printed as the reader reports each
// engine, channel and display, with rates against the previous values kept
// in the context.
#include "stats_text.h"

#include <cstdio>
#include <ctime>

#include "kelvo/stats_rate.h"
#include "vorn_ifun_proto.h"

namespace {

using reading::Channel;
using reading::ChannelRecord;
using reading::DispTableRecord;
using reading::EngineKind;
using reading::EngineRecord;
using reading::Section;
using reading::State;

// The cast gives %llu the exact type it requires, whichever 64-bit type UINT64 stands for.
unsigned long long ull(UINT64 v) { return static_cast<unsigned long long>(v); }

// The text of the live statistics, with rates against the previous sample
// kept in the context.
struct StatsText {
    // Not owned. The print methods are const yet still write the new previous values through this
    // pointer, so a reading changes the context.
    sVORN_APP* app;

    // The heading shows local time, with the microseconds split into two groups of three digits:
    // 123456 prints as .123.456 and 45 as .000.045.
    static void sample_begin(const reading::SampleRecord& r) {
        const time_t secs = static_cast<time_t>(r.wall_sec);
        tm local{};
        localtime_r(&secs, &local);
        const unsigned long usec = static_cast<unsigned long>(r.wall_usec);
        std::printf("\n >> %02d:%02d:%02d.%03lu.%03lu >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n\n", local.tm_hour,
                    local.tm_min, local.tm_sec, usec / 1000, usec % 1000);
    }
    // An engine whose counters were not read prints nothing and leaves its previous values
    // untouched. The kind decides which of the record's two counter sets, ifun or gfun, holds the
    // values.
    void engine(const EngineRecord& e) const {
        if (e.counters != State::ok) return;
        if (e.kind == EngineKind::ifun)
            print_ifun(e);
        else
            print_gfun(e);
    }
    void print_ifun(const EngineRecord& e) const {
        const sVORN_IFUN_DMA_STATS& s = e.ifun;
        // A reference into the context, not a copy: both rates must be computed before the last
        // line of this method stores the new counters there, or each difference would be zero.
        const sVORN_IFUN_DMA_STATS& prev = app->ifdma_stats[e.function];
        // The interrupt rate is derived from nr_dma_disable, not from the nr_ioc counters. These
        // two rates are held as float, unlike the double used for the other engines, so large
        // values print with float precision.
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
        // The whole structure is kept, not just the two counters used above, so a rate added later
        // finds its previous value here.
        app->ifdma_stats[e.function] = s;
    }
    void print_gfun(const EngineRecord& e) const {
        const sVORN_GFUN_DMA_STATS& s = e.gfun;
        // Previous values are kept per function and per engine within it. As in print_ifun this is
        // a reference, so the rates below have to come before the store at the end.
        const sVORN_GFUN_DMA_STATS& prev = app->gdma_stats[e.function][e.engine];
        const UINT32 period = app->period;
        const double rx_pkts_per_sec = stats_rate(s.rx_pkts, prev.rx_pkts, period);
        const double rx_bw = stats_rate(s.rx_bytes, prev.rx_bytes, period);
        const double tx_pkts_per_sec = stats_rate(s.tx_pkts, prev.tx_pkts, period);
        const double tx_bw = stats_rate(s.tx_bytes, prev.tx_bytes, period);
        const double tx_ack_pkts_per_sec = stats_rate(s.tx_ack_pkts, prev.tx_ack_pkts, period);
        const double tx_stalls_per_sec = stats_rate(s.tx_stalls, prev.tx_stalls, period);

        // The global number counts engines across functions: with two engines per function, engine
        // 1 of function 1 would be 1 * 2 + 1 = 3.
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
        // Acknowledgement packets appear only as a rate; their running total is not printed.
        std::printf("     tx_ack_pkts_per_sec\t%.02f\n", tx_ack_pkts_per_sec);
        std::printf("     tx_stalls_per_sec\t\t%.02f\n", tx_stalls_per_sec);
        app->gdma_stats[e.function][e.engine] = s;
    }
    static void vm_stats_begin(const char* vm_name) { std::printf(" VM (%s)\n", vm_name); }
    // Leaves the line open. channel() must follow to finish it, either with " Offline" or with a
    // line break before the PDU lines.
    static void channel_begin(Channel ch) {
        std::printf("%s", ch == Channel::img ? "   Imaging Channel:" : "   Data Channel:");
    }
    // The imaging channel shows its stalls signed, the data channel unsigned.
    void channel(const ChannelRecord& c) const {
        // Any state other than ok is shown as offline. The return comes before the store, so the
        // channel's last good values stay as the base for its next rates.
        if (c.counters != State::ok) {
            std::printf(" Offline\n");
            return;
        }
        // Each channel has its own previous values, and picking the wrong one would mix the two
        // histories. This points into the context because the new values are written through it
        // once the lines are printed.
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
        // The two branches differ only in how the stall total is printed. A 64-bit count with
        // every bit set shows as -1 for the imaging channel and as 18446744073709551615 for the
        // data channel.
        if (c.channel == Channel::img) {
            std::printf("     PDU TX (pkts %llu, pkts/sec %.02f, bw %.02f, stalls %lld, stalls/sec %.02f)\n",
                        ull(s.tx_pkts), tx_pkts_per_sec, tx_bw, static_cast<long long>(s.tx_stalls), tx_stalls_per_sec);
        } else {
            std::printf("     PDU TX (pkts %llu, pkts/sec %.02f, bw %.02f, stalls %llu, stalls/sec %.02f)\n",
                        ull(s.tx_pkts), tx_pkts_per_sec, tx_bw, ull(s.tx_stalls), tx_stalls_per_sec);
        }
        *prev = s;
    }
    // Display rates are matched by slot index k, while the printed DISP number is the record's own
    // ldisp_id, so the two need not agree. When the table is not ok, the one line is printed and
    // no slot's previous values move.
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
            // A copy, since the slot is overwritten on the next lines before the rates are
            // computed from the old values.
            const sVORN_IFUN_PROTO_DISP_STATS prev = slot;
            slot.pixel_count = d.disp_pixel_count;
            slot.nr_updates = d.disp_nr_updates;
            // A slot with no width or no height prints nothing. The test stands after the store so
            // that a display appearing later is compared with the latest counts of its slot, not
            // with older ones.
            if (d.disp_width == 0 || d.disp_height == 0) continue;
            const double updates_per_sec = stats_rate(d.disp_nr_updates, prev.nr_updates, app->period);
            // The pixel rate is narrowed to 32 bits to match the %u below, while the update rate
            // stays a double with two decimals.
            const UINT32 pixels_per_sec = pixel_rate_u32(stats_rate(d.disp_pixel_count, prev.pixel_count, app->period));
            std::printf("   DISP_%02d [%s]: pixels (%llu), pixels/sec (%u), updates/sec (%.02f)\n",
                        static_cast<int>(d.ldisp_id), d.disp_is_online != 0 ? "ONLINE" : "OFFLINE",
                        ull(d.disp_pixel_count), pixels_per_sec, updates_per_sec);
        }
    }
    static void section_end(Section /*section*/) { std::printf("\n"); }
};

}  // namespace

// The view and the reading context live only for this one call. Callbacks that ran before a
// failure have already printed their lines and moved their previous values on; nothing is rolled
// back when read returns an error.
INT32 print_stats(sVORN_APP* app, StatsReader read) {
    StatsText text{app};
    reading::Ctx ctx = reading::unbounded(app->hndl);
    return read(ctx, reading::visitor_for(text), app);
}
