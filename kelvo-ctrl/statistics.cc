// Live statistics: the DMA engine reports, the VM channel and display report,
// one time-stamped sample of them, and the sampling loop.
#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "collectors.h"
#include "driver_tree.h"
#include "raw_disps.h"
#include "statistics.h"
#include "stats_rate.h"
#include "std_streams.h"
#include "text_num.h"
#include "vorn_log.h"

namespace {

constexpr UINT32 kNoGfunEngine = 0xFFFFFFFF;
constexpr UINT32 kNrGfunEngines = VORN_GFUN_NR_FUNCS * VORN_GFUN_NR_DMA_PER_FUNC;

// Counter texts are read into one buffer for the whole process. A read stores
// a zero byte after a shorter value and the last byte is never written, so
// the text is always terminated.
char g_text[VORN_USIF_VALUE_BUF_LEN];

INT32 read_raw_stats(sVORN_APP* app, const char* node, const char** text) {
    UINT32 len = VORN_USIF_MAXDATALEN;
    INT32 rc = vorn_usif_user_read_data(app->hndl, node, "raw_stats", g_text, &len);
    if (rc == 0) *text = g_text;
    return rc;
}

// An engine's counters: a failed read is logged with the node.
INT32 read_engine_stats(sVORN_APP* app, const char* node, const char** text) {
    INT32 rc = read_raw_stats(app, node, text);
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

INT32 output_ifun_dma_stats(sVORN_APP* app) {
    for (UINT32 n = 0; n < VORN_IFUN_NR_FUNCS; ++n) {
        const driver_tree::Node node = driver_tree::ifun_engine(app->dev_idx, n);
        const char* text = nullptr;
        INT32 rc = read_engine_stats(app, node.c_str(), &text);
        if (rc != 0) return rc;
        sVORN_IFUN_DMA_STATS s{};
        scan_counters(text, {&s.nr_out_init, &s.nr_desc_tlp_err, &s.nr_data_tlp_err, &s.nr_dma_disable,
                             &s.nr_ioc_a, &s.nr_ioc_b, &s.nr_dq_wrap, &s.nr_irq_unproc, &s.nr_pixels});
        const sVORN_IFUN_DMA_STATS& prev = app->ifdma_stats[n];
        const float ints_per_sec = stats_rate(s.nr_dma_disable, prev.nr_dma_disable, app->period);
        const float pixels_per_sec = stats_rate(s.nr_pixels, prev.nr_pixels, app->period);

        std::printf(" IFUN_DMA[%d]\n", static_cast<int>(n));
        std::printf("      nr_desc_tlp_err\t\t%llu\n", ull(s.nr_desc_tlp_err));
        std::printf("      nr_data_tlp_err\t\t%llu\n", ull(s.nr_data_tlp_err));
        std::printf("      nr_dma_disable\t\t%llu\n", ull(s.nr_dma_disable));
        std::printf("      nr_ioc_a\t\t\t%llu\n", ull(s.nr_ioc_a));
        std::printf("      nr_ioc_b\t\t\t%llu\n", ull(s.nr_ioc_b));
        std::printf("      nr_dq_wrap\t\t%llu\n", ull(s.nr_dq_wrap));
        std::printf("      nr_irq_unproc\t\t%llu\n", ull(s.nr_irq_unproc));
        std::printf("      interrupts/sec\t\t%.02f\n", static_cast<double>(ints_per_sec));
        std::printf("      pixels/sec\t\t%.02f\n", static_cast<double>(pixels_per_sec));
        app->ifdma_stats[n] = s;
    }
    return 0;
}

INT32 output_gfun_dma_stats(sVORN_APP* app) {
    // gdma_stats holds the engines of four functions only: a larger number
    // must not index it.
    if (app->gdma_idx >= kNrGfunEngines) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid gfun DMA engine (%u)!  Valid engines are 0 to %u.\n",
                 app->gdma_idx, kNrGfunEngines - 1);
        return VORN_ERR_GENERAL;
    }
    const UINT32 f = app->gdma_idx >> 5;
    const UINT32 e = app->gdma_idx & 0x1F;
    const driver_tree::Node node = driver_tree::gfun_engine(app->dev_idx, f, e);
    const char* text = nullptr;
    INT32 rc = read_engine_stats(app, node.c_str(), &text);
    if (rc != 0) return rc;
    sVORN_GFUN_DMA_STATS s{};
    scan_counters(text, {&s.rx_pkts, &s.rx_bytes, &s.tx_pkts, &s.tx_bytes, &s.tx_ack_pkts, &s.tx_stalls});
    const sVORN_GFUN_DMA_STATS& prev = app->gdma_stats[f][e];
    const UINT32 period = app->period;
    const double rx_pkts_per_sec = stats_rate(s.rx_pkts, prev.rx_pkts, period);
    const double rx_bw = stats_rate(s.rx_bytes, prev.rx_bytes, period);
    const double tx_pkts_per_sec = stats_rate(s.tx_pkts, prev.tx_pkts, period);
    const double tx_bw = stats_rate(s.tx_bytes, prev.tx_bytes, period);
    const double tx_ack_pkts_per_sec = stats_rate(s.tx_ack_pkts, prev.tx_ack_pkts, period);
    const double tx_stalls_per_sec = stats_rate(s.tx_stalls, prev.tx_stalls, period);

    std::printf(" GFUN[%d]_DMA[%d]: Global[%d]\n", static_cast<int>(f), static_cast<int>(e),
                static_cast<int>(app->gdma_idx));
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
    app->gdma_stats[f][e] = s;
    return 0;
}

INT32 get_vsmbus_stats(sVORN_APP* app, sVORN_VSMBUS_CHNL_STATS* stats, const char* chnl_name) {
    VORN_ASSERT(app != nullptr);
    VORN_ASSERT(stats != nullptr);
    VORN_ASSERT(chnl_name != nullptr);
    const driver_tree::Node node = driver_tree::session_channel(driver_tree::session(app->vm_name, 0), chnl_name);
    const char* text = nullptr;
    INT32 rc = read_raw_stats(app, node.c_str(), &text);
    if (rc != 0) return rc;
    sVORN_VSMBUS_CHNL_STATS s{};
    scan_counters(text, {&s.tx_pkts, &s.tx_bytes, &s.tx_stalls, &s.rx_pkts, &s.rx_bytes});
    *stats = s;
    return 0;
}

namespace {

// One channel's part of the VM report. The imaging channel shows its stalls
// signed, the data channel unsigned.
void output_channel(sVORN_APP* app, const char* title, const char* chnl_name, sVORN_VSMBUS_CHNL_STATS* prev,
                    bool signed_stalls) {
    std::printf("%s", title);
    sVORN_VSMBUS_CHNL_STATS s{};
    if (get_vsmbus_stats(app, &s, chnl_name) != 0) {
        std::printf(" Offline\n");
        return;
    }
    const UINT32 period = app->period;
    const double rx_pkts_per_sec = stats_rate(s.rx_pkts, prev->rx_pkts, period);
    const double rx_bw = stats_rate(s.rx_bytes, prev->rx_bytes, period);
    const double tx_pkts_per_sec = stats_rate(s.tx_pkts, prev->tx_pkts, period);
    const double tx_bw = stats_rate(s.tx_bytes, prev->tx_bytes, period);
    const double tx_stalls_per_sec = stats_rate(s.tx_stalls, prev->tx_stalls, period);
    std::printf("\n");
    std::printf("     PDU RX (pkts %llu, pkts/sec %.02f, bw %.02f)\n", ull(s.rx_pkts), rx_pkts_per_sec, rx_bw);
    if (signed_stalls) {
        std::printf("     PDU TX (pkts %llu, pkts/sec %.02f, bw %.02f, stalls %lld, stalls/sec %.02f)\n",
                    ull(s.tx_pkts), tx_pkts_per_sec, tx_bw, static_cast<long long>(s.tx_stalls), tx_stalls_per_sec);
    } else {
        std::printf("     PDU TX (pkts %llu, pkts/sec %.02f, bw %.02f, stalls %llu, stalls/sec %.02f)\n",
                    ull(s.tx_pkts), tx_pkts_per_sec, tx_bw, ull(s.tx_stalls), tx_stalls_per_sec);
    }
    *prev = s;
}

}  // namespace

INT32 output_vm_stats(sVORN_APP* app) {
    std::printf(" VM (%s)\n", app->vm_name);
    output_channel(app, "   Imaging Channel:", "img", &app->vchnl_img, true);
    output_channel(app, "   Data Channel:", "data", &app->vchnl_data, false);

    const driver_tree::Node node = driver_tree::session_ifun_proto(driver_tree::session(app->vm_name, 0));
    UINT32 len = VORN_USIF_MAXDATALEN;
    INT32 rc = vorn_usif_user_read_data(app->hndl, node.c_str(), "raw_disps", g_text, &len);
    if (rc != 0) {
        std::printf("IFUN PROTO is not ready!\n");
        return rc;
    }
    const char* pos = g_text;
    for (UINT32 k = 0; k < VORN_IFUN_PROTO_NR_DISPS; ++k) {
        const sRAW_DISP_RECORD d = scan_raw_disp_record(pos);
        // Previous values belong to the slot and move on whether or not the
        // slot holds a display.
        sVORN_IFUN_PROTO_DISP_STATS& slot = app->ifproto_disp_stats.disps[k];
        const sVORN_IFUN_PROTO_DISP_STATS prev = slot;
        slot.pixel_count = d.disp_pixel_count;
        slot.nr_updates = d.disp_nr_updates;
        if (d.disp_width == 0 || d.disp_height == 0) continue;
        const double updates_per_sec = stats_rate(d.disp_nr_updates, prev.nr_updates, app->period);
        const UINT32 pixels_per_sec = pixel_rate_u32(stats_rate(d.disp_pixel_count, prev.pixel_count, app->period));
        std::printf("   DISP_%02d [%s]: pixels (%llu), pixels/sec (%u), updates/sec (%.02f)\n",
                    static_cast<int>(d.ldisp_id), d.disp_is_online != 0 ? "ONLINE" : "OFFLINE", ull(d.disp_pixel_count),
                    pixels_per_sec, updates_per_sec);
    }
    return 0;
}

INT32 output_stats(sVORN_APP* app) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const time_t secs = tv.tv_sec;
    tm local{};
    localtime_r(&secs, &local);
    const unsigned long usec = static_cast<unsigned long>(tv.tv_usec);
    std::printf("\n >> %02d:%02d:%02d.%03lu.%03lu >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n\n", local.tm_hour,
                local.tm_min, local.tm_sec, usec / 1000, usec % 1000);

    if (app->ifun) {
        INT32 rc = output_ifun_dma_stats(app);
        if (rc != 0) return rc;
        std::printf("\n");
    }
    if (app->gfun && app->gdma_idx != kNoGfunEngine) {
        INT32 rc = output_gfun_dma_stats(app);
        if (rc != 0) return rc;
        std::printf("\n");
    }
    if (app->vm) {
        INT32 rc = output_vm_stats(app);
        if (rc != 0) return rc;
        std::printf("\n");
    }
    return 0;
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
