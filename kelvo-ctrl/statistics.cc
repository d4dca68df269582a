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
#include "json_doc.h"
#include "kelvo/derived.h"
#include "kelvo/driver_tree.h"
#include "kelvo/raw_disps.h"
#include "kelvo/stats_rate.h"
#include "kelvo/text_num.h"
#include "std_streams.h"
#include "vorn_log.h"

namespace {

using reading::Channel;
using reading::ChannelRecord;
using reading::DispTableRecord;
using reading::EngineKind;
using reading::EngineRecord;
using reading::Section;
using reading::State;

// Marks a run with no gfun engine chosen. read_sample tests for it and skips the gfun section, so
// this value never reaches the range check in read_gfun_section, which would reject it as an
// error.
constexpr UINT32 kNoGfunEngine = 0xFFFFFFFF;
constexpr UINT32 kNrGfunEngines = VORN_GFUN_NR_FUNCS * VORN_GFUN_NR_DMA_PER_FUNC;

// Counter texts are read into one buffer for the whole process. A read stores
// a zero byte after a shorter value and the last byte is never written, so
// the text is always terminated.
char g_text[VORN_USIF_VALUE_BUF_LEN];

// Hands back a pointer into g_text, not a copy: the next read overwrites it, so a caller scans its
// counters before reading again. On failure *text keeps its old value. With probe set the node is
// read through probe_data, for callers to whom a failure is an ordinary answer.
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

// Values are matched to fields by position alone: the single cursor pos runs on through the text
// while the pointer list is walked. N is deduced from the braced list at the call, so adding a
// counter means adding its pointer at the place where the driver writes it.
template <std::size_t N>
void scan_counters(const char* text, UINT64* const (&fields)[N]) {
    const char* pos = text;
    for (UINT64* f : fields) scan_u64(pos, *f);
}

// UINT64 need not be unsigned long long on a given platform, while %llu demands exactly that type;
// the printf calls of the text view go through this cast.
unsigned long long ull(UINT64 v) { return static_cast<unsigned long long>(v); }

}  // namespace

// The identity fields are set before the read, so a record whose counters failed still tells the
// visitor which engine it stands for. An ifun function has one engine here, hence engine repeats
// function.
INT32 read_ifun_engine(reading::Ctx& ctx, int card, UINT32 function, EngineRecord& e) {
    e.kind = EngineKind::ifun;
    e.function = function;
    e.engine = function;
    // Held in a local because the string behind c_str() is needed twice, for the read and for the
    // message logged when the read fails.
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

// Takes function and engine as they come. The views use both to index the context's gdma_stats, so
// a caller that passes the record on to a view must have checked the range first, as
// read_gfun_section does.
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

// c.channel is an input and must be set before the call, since it picks the node; counters and
// values are the results. A failure is not logged here, unlike that of an engine, and c.values is
// then left untouched.
INT32 read_channel(reading::Ctx& ctx, const char* vm_name, ChannelRecord& c) {
    const driver_tree::Node node =
        driver_tree::session_channel(driver_tree::session(vm_name, 0), c.channel == Channel::img ? "img" : "data");
    const char* text = nullptr;
    INT32 rc = read_raw_stats(ctx, node.c_str(), &text, true);  // a channel that cannot be read is offline
    c.counters = reading::state_of(rc);
    if (rc != 0) return rc;
    sVORN_VSMBUS_CHNL_STATS& s = c.values;
    // The channel's text has the tx counters first and the stalls in third place, unlike the gfun
    // engines, whose text starts with rx. The two lists cannot be swapped.
    scan_counters(text, {&s.tx_pkts, &s.tx_bytes, &s.tx_stalls, &s.rx_pkts, &s.rx_bytes});
    return 0;
}

// Fills the slots of the table in text order from one cursor, empty slots included, so the index
// of a record is its slot number. The views rely on that to find the slot's previous values. If
// the read fails, t.table says so and the displays are not filled.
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

// The visitor gets the record before the code is tested, so it also sees the engine that failed.
// That failure ends the section: engines after it are not read.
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
        // Rejected before a record exists, so the visitor hears nothing of a number out of range;
        // the log line and the returned code are the whole report.
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid gfun DMA engine (%u)!  Valid engines are 0 to %u.\n", gdma_idx,
                 kNrGfunEngines - 1);
        return VORN_ERR_GENERAL;
    }
    EngineRecord e;
    // Splits the global number into function and engine: 37 gives 37 >> 5 = 1 and 37 & 0x1F = 5.
    // The shift and mask take 32 engines per function as given, while the bound above and the
    // number shown by the views use VORN_GFUN_NR_DMA_PER_FUNC, so the two must stay in step.
    INT32 rc = read_gfun_engine(ctx, card, gdma_idx >> 5, gdma_idx & 0x1F, e);
    vis.engine(e);
    return rc;
}

// The result is that of the display table alone: with both channels offline the section still
// succeeds if the table can be read. An unreadable table is first reported to the visitor and then
// ends the section with its code.
INT32 read_vm_section(reading::Ctx& ctx, const char* vm_name, const reading::Visitor& vis) {
    vis.vm_stats_begin(vm_name);
    for (Channel ch : {Channel::img, Channel::data}) {
        // Comes before the read because the text view prints the channel's label here and finishes
        // the line once the counters, or their absence, are known.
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

// The JSON view of a sample. Rates are taken over the interval measured on
// the monotonic clock since the previous sample; the first sample has none.
struct SampleClock {
    // Stays 0 until run_stats_loop assigns the clock, which it does before every sample it takes.
    UINT32 number;  // from 1
    bool has_prev;
    double interval_s;  // since the previous sample
};
SampleClock g_clock{};

// A counter that went backwards (a reset) has no rate: null, and
// "<key>_reason" says so.
void put_rate(JsonValue& obj, const char* key, UINT64 cur, UINT64 prev) {
    // The argument order turns round here: put_rate takes the current value first, counter_rate
    // the previous one. An interval of 0.0 stands for "no previous sample"; interval_s itself must
    // not be used then, because in the first sample the loop computes it from a zero start time.
    const reading::Rate r = reading::counter_rate(prev, cur, g_clock.has_prev ? g_clock.interval_s : 0.0);
    if (r.ok()) {
        json_put_double(obj, key, r.per_second);
        return;
    }
    json_put_null(obj, key);
    if (r.state == reading::RateState::counter_reset) json_put_reason(obj, key, reading::rate_reason(r.state));
}

// Called once per engine. The first call of a sample creates the array and later ones append to
// it, so the engines appear in the order in which they were read.
void put_ifun_engine(UINT32 n, const sVORN_IFUN_DMA_STATS& s, const sVORN_IFUN_DMA_STATS& prev) {
    JsonValue& root = json_root();
    if (!root.HasMember("ifun_engines")) json_put(root, "ifun_engines", json_array());
    JsonValue e = json_object();
    json_put_u32(e, "engine", n);
    json_put_u64(e, "nr_out_init", s.nr_out_init);
    json_put_u64(e, "nr_desc_tlp_err", s.nr_desc_tlp_err);
    json_put_u64(e, "nr_data_tlp_err", s.nr_data_tlp_err);
    json_put_u64(e, "nr_dma_disable", s.nr_dma_disable);
    json_put_u64(e, "nr_ioc_a", s.nr_ioc_a);
    json_put_u64(e, "nr_ioc_b", s.nr_ioc_b);
    json_put_u64(e, "nr_dq_wrap", s.nr_dq_wrap);
    json_put_u64(e, "nr_irq_unproc", s.nr_irq_unproc);
    json_put_u64(e, "nr_pixels", s.nr_pixels);
    // The interrupt rate is taken from nr_dma_disable, the same counter the text view uses for
    // interrupts/sec; a change in one view needs the same change in the other.
    put_rate(e, "interrupts_per_second", s.nr_dma_disable, prev.nr_dma_disable);
    put_rate(e, "pixels_per_second", s.nr_pixels, prev.nr_pixels);
    // The cast moves e into the array, so e must not be used after this line.
    json_push(root["ifun_engines"], static_cast<JsonValue&&>(e));
}

// A sample reads at most one gfun engine, so this is a single object under the root and not an
// array. idx is the global number; f and e are the same engine as function and DMA within it.
void put_gfun_engine(UINT32 idx, UINT32 f, UINT32 e, const sVORN_GFUN_DMA_STATS& s, const sVORN_GFUN_DMA_STATS& prev) {
    JsonValue g = json_object();
    json_put_u32(g, "engine", idx);
    json_put_u32(g, "function", f);
    json_put_u32(g, "dma", e);
    json_put_u64(g, "rx_pkts", s.rx_pkts);
    json_put_u64(g, "rx_bytes", s.rx_bytes);
    json_put_u64(g, "tx_pkts", s.tx_pkts);
    json_put_u64(g, "tx_bytes", s.tx_bytes);
    json_put_u64(g, "tx_ack_pkts", s.tx_ack_pkts);
    json_put_u64(g, "tx_stalls", s.tx_stalls);
    put_rate(g, "rx_pkts_per_second", s.rx_pkts, prev.rx_pkts);
    put_rate(g, "rx_bytes_per_second", s.rx_bytes, prev.rx_bytes);
    put_rate(g, "tx_pkts_per_second", s.tx_pkts, prev.tx_pkts);
    put_rate(g, "tx_bytes_per_second", s.tx_bytes, prev.tx_bytes);
    put_rate(g, "tx_ack_pkts_per_second", s.tx_ack_pkts, prev.tx_ack_pkts);
    put_rate(g, "tx_stalls_per_second", s.tx_stalls, prev.tx_stalls);
    json_put(json_root(), "gfun_engine", static_cast<JsonValue&&>(g));
}

// One channel of the VM: "online": false when its counters cannot be read.
void put_channel(JsonValue& vm, const char* key, const sVORN_VSMBUS_CHNL_STATS* s,
                 const sVORN_VSMBUS_CHNL_STATS& prev) {
    // When s is null the counters and rates are left out altogether, not set to null; a reader of
    // the document has to look at "online" first.
    JsonValue c = json_object();
    json_put_bool(c, "online", s != nullptr);
    if (s != nullptr) {
        json_put_u64(c, "rx_pkts", s->rx_pkts);
        json_put_u64(c, "rx_bytes", s->rx_bytes);
        json_put_u64(c, "tx_pkts", s->tx_pkts);
        json_put_u64(c, "tx_bytes", s->tx_bytes);
        json_put_u64(c, "tx_stalls", s->tx_stalls);
        put_rate(c, "rx_pkts_per_second", s->rx_pkts, prev.rx_pkts);
        put_rate(c, "rx_bytes_per_second", s->rx_bytes, prev.rx_bytes);
        put_rate(c, "tx_pkts_per_second", s->tx_pkts, prev.tx_pkts);
        put_rate(c, "tx_bytes_per_second", s->tx_bytes, prev.tx_bytes);
        put_rate(c, "tx_stalls_per_second", s->tx_stalls, prev.tx_stalls);
    }
    json_put(vm, key, static_cast<JsonValue&&>(c));
}

// Number and interval come from g_clock, so the clock has to be set for the new sample before this
// runs. The interval is null in the first sample, which keeps the key present in each document.
void put_sample_header(const sVORN_APP* app, const timeval& tv) {
    JsonValue& root = json_root();
    json_put_u32(root, "sample", g_clock.number);
    json_put_time(root, "sample_time", tv, true);
    if (g_clock.has_prev)
        json_put_double(root, "interval_seconds", g_clock.interval_s);
    else
        json_put_null(root, "interval_seconds");
    json_put_i64(root, "card", app->dev_idx);
}

// Creates the object on first use. The name, the two channels and the displays are put by separate
// visitor calls, and all reach the same object through here whichever comes first.
JsonValue& json_vm() {
    JsonValue& root = json_root();
    if (!root.HasMember("vm")) json_put(root, "vm", json_object());
    return root["vm"];
}

// The text of the live statistics, with rates against the previous sample
// kept in the context.
struct StatsText {
    sVORN_APP* app;

    // Microseconds are printed as two groups of three digits: 1005 gives 1005 / 1000 = 1 and 1005
    // % 1000 = 5, shown as .001.005. Without the zero padding the groups could not be read as a
    // fraction.
    static void sample_begin(const reading::SampleRecord& r) {
        const time_t secs = static_cast<time_t>(r.wall_sec);
        tm local{};
        localtime_r(&secs, &local);
        const unsigned long usec = static_cast<unsigned long>(r.wall_usec);
        std::printf("\n >> %02d:%02d:%02d.%03lu.%03lu >>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>\n\n", local.tm_hour,
                    local.tm_min, local.tm_sec, usec / 1000, usec % 1000);
    }
    // A failed engine prints nothing, since the reader has already logged it, and its previous
    // values stay those of the last good read.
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
        // The text view divides by the configured period, not by the measured interval the JSON
        // view uses, so the two can show slightly different rates for the same counters.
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
        // Must stay last: prev is a reference to this very entry, and storing the new counters
        // before the rates are computed would make every difference zero.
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

        // The global number undoes the split made in read_gfun_section: function 1 and engine 5
        // print as 1 * 32 + 5 = 37, the number a user selects the engine by.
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
        // Stored after the rates for the same reason as in print_ifun: prev refers to this entry.
        app->gdma_stats[e.function][e.engine] = s;
    }
    static void vm_stats_begin(const char* vm_name) { std::printf(" VM (%s)\n", vm_name); }
    // Prints no newline: channel() either adds " Offline" to this line or ends it and puts the
    // counters below.
    static void channel_begin(Channel ch) {
        std::printf("%s", ch == Channel::img ? "   Imaging Channel:" : "   Data Channel:");
    }
    // The imaging channel shows its stalls signed, the data channel unsigned.
    void channel(const ChannelRecord& c) const {
        // Returns before prev is touched, so an offline channel keeps the counters of its last
        // successful read.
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
            // A copy, not a reference as in the other print methods, because the slot is
            // overwritten before the rates are computed.
            const sVORN_IFUN_PROTO_DISP_STATS prev = slot;
            slot.pixel_count = d.disp_pixel_count;
            slot.nr_updates = d.disp_nr_updates;
            // A slot with no width or no height holds no display and is not printed. The test has
            // to follow the two stores above, or the slot would keep old values until a display
            // shows up in it.
            if (d.disp_width == 0 || d.disp_height == 0) continue;
            const double updates_per_sec = stats_rate(d.disp_nr_updates, prev.nr_updates, app->period);
            const UINT32 pixels_per_sec = pixel_rate_u32(stats_rate(d.disp_pixel_count, prev.pixel_count, app->period));
            std::printf("   DISP_%02d [%s]: pixels (%llu), pixels/sec (%u), updates/sec (%.02f)\n",
                        static_cast<int>(d.ldisp_id), d.disp_is_online != 0 ? "ONLINE" : "OFFLINE",
                        ull(d.disp_pixel_count), pixels_per_sec, updates_per_sec);
        }
    }
    // Sets a blank line between sections. read_sample calls it after a section that succeeded; the
    // functions that print one section by itself do not.
    static void section_end(Section /*section*/) { std::printf("\n"); }
};

// The JSON view of the live statistics: counters as read, rates over the
// measured interval (none in the first sample); the previous values are the
// context's, as the text view keeps them.
struct StatsJson {
    sVORN_APP* app;

    // Puts the header with the time read_sample took, so the statistics path needs no header from
    // the loop; a second one would put the same keys again.
    void sample_begin(const reading::SampleRecord& r) const {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(r.wall_sec);
        tv.tv_usec = static_cast<suseconds_t>(r.wall_usec);
        put_sample_header(app, tv);
    }
    void engine(const EngineRecord& e) const {
        if (e.counters != State::ok) return;
        if (e.kind == EngineKind::ifun) {
            // The context's entry is passed by reference as the previous values, so it is replaced
            // after the call and not before.
            put_ifun_engine(e.function, e.ifun, app->ifdma_stats[e.function]);
            app->ifdma_stats[e.function] = e.ifun;
        } else {
            put_gfun_engine(e.function * VORN_GFUN_NR_DMA_PER_FUNC + e.engine, e.function, e.engine, e.gfun,
                            app->gdma_stats[e.function][e.engine]);
            app->gdma_stats[e.function][e.engine] = e.gfun;
        }
    }
    static void vm_stats_begin(const char* vm_name) { json_put_text(json_vm(), "name", vm_name); }
    void channel(const ChannelRecord& c) const {
        const bool img = c.channel == Channel::img;
        sVORN_VSMBUS_CHNL_STATS* prev = img ? &app->vchnl_img : &app->vchnl_data;
        const bool ok = c.counters == State::ok;
        // A null pointer tells put_channel that the channel is offline. The previous values are
        // replaced on the next line only for a channel that was read.
        put_channel(json_vm(), img ? "imaging_channel" : "data_channel", ok ? &c.values : nullptr, *prev);
        if (ok) *prev = c.values;
    }
    void disp_table(const DispTableRecord& t) const {
        JsonValue& vm = json_vm();
        if (t.table != State::ok) {
            // Null together with a state means the table could not be read; an empty array, put
            // below, means it was read and held no display.
            json_put_null(vm, "displays");
            json_put_str(vm, "displays_state", "not_ready");
            return;
        }
        json_put(vm, "displays", json_array());
        for (UINT32 k = 0; k < VORN_IFUN_PROTO_NR_DISPS; ++k) {
            const sRAW_DISP_RECORD& d = t.displays[k];
            sVORN_IFUN_PROTO_DISP_STATS& slot = app->ifproto_disp_stats.disps[k];
            const sVORN_IFUN_PROTO_DISP_STATS prev = slot;
            slot.pixel_count = d.disp_pixel_count;
            slot.nr_updates = d.disp_nr_updates;
            if (d.disp_width == 0 || d.disp_height == 0) continue;
            JsonValue disp = json_object();
            json_put_u32(disp, "display", d.ldisp_id);
            json_put_bool(disp, "online", d.disp_is_online != 0);
            json_put_u32(disp, "width", d.disp_width);
            json_put_u32(disp, "height", d.disp_height);
            json_put_u64(disp, "pixel_count", d.disp_pixel_count);
            json_put_u64(disp, "nr_updates", d.disp_nr_updates);
            put_rate(disp, "pixels_per_second", d.disp_pixel_count, prev.pixel_count);
            put_rate(disp, "updates_per_second", d.disp_nr_updates, prev.nr_updates);
            json_push(json_vm()["displays"], static_cast<JsonValue&&>(disp));
        }
    }
};

}  // namespace

// Takes both clocks once, at the start, then reads the chosen sections in the fixed order ifun,
// gfun, vm. The first failure ends the sample: later sections are not read and the failed one gets
// no section_end. What was reported until then has already reached the visitor.
INT32 read_sample(reading::Ctx& ctx, const StatsSelection& sel, const reading::Visitor& vis) {
    reading::SampleRecord r;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    r.wall_sec = tv.tv_sec;
    r.wall_usec = tv.tv_usec;
    // The cast comes before the multiplication so that it is done in 64 bits whatever the width of
    // time_t: 12 s and 500 ns give 12000000500.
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

// The VM name is passed as a pointer, not copied, so the context must outlive the selection.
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

// Prints the section by itself, with no time stamp or closing blank line, and in text whatever
// app->json says. It also moves the previous counters on, so the next sample's rates start from
// here.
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
    return print_reading(
        app, [app](reading::Ctx& ctx, const reading::Visitor& vis) { return read_vm_section(ctx, app->vm_name, vis); });
}

// The JSON branch prints nothing: it fills the current document, which must have been begun and is
// written out by others. The text branch prints while it reads.
INT32 output_stats(sVORN_APP* app) {
    if (app->json != 0) {
        StatsJson json{app};
        reading::Ctx ctx = reading::unbounded(app->hndl);
        return read_sample(ctx, stats_selection(app), reading::visitor_for(json));
    }
    return print_reading(app, [app](reading::Ctx& ctx, const reading::Visitor& vis) {
        return read_sample(ctx, stats_selection(app), vis);
    });
}

int run_stats_loop(sVORN_APP* app) {
    // The period is in milliseconds: 2500 gives 2 s and 500 * 1000000 = 500000000 ns. The split is
    // needed because nanosleep rejects a nanosecond part of a full second or more.
    const timespec pause{static_cast<time_t>(app->period / 1000), static_cast<long>(app->period % 1000) * 1000000L};
    // With --json and f, one document per sample (the first is the one the
    // run began), then an end line when the loop ends by itself.
    const bool lines = app->json != 0 && app->follow != 0;
    timespec last{};
    for (UINT32 samples = 0;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (lines && samples > 0) json_sample_begin();
        // Seconds and nanoseconds are subtracted apart, and the second difference may be negative:
        // from 10.9 s to 12.2 s gives 2 + (-0.7) = 1.3. In the first sample last is still zero and
        // the result has no meaning, which is why has_prev is false then.
        g_clock = {
            samples + 1, samples > 0,
            static_cast<double>(now.tv_sec - last.tv_sec) + static_cast<double>(now.tv_nsec - last.tv_nsec) / 1e9};
        // Intervals run from start to start, so they include the time spent reading and printing
        // as well as the pause.
        last = now;
        if (app->json != 0 && app->output_collector_stats != 0) {  // the statistics' reading puts its own
            timeval tv{};
            gettimeofday(&tv, nullptr);
            put_sample_header(app, tv);
        }
        INT32 rc = app->output_collector_stats ? output_stats_collector(app) : output_stats(app);
        // Counted before the result is tested, so the end line of a failed run includes the sample
        // that failed.
        ++samples;
        if (rc != 0) {
            VORN_LOG(VORN_LOG_LVL_ERROR, rc, "Cannot output statistics!\n");
            (void)flush_std_output();
            if (lines) {
                // Even a failed sample is closed and followed by an end line carrying status 1, so
                // a reader of the stream can tell a failure from a cut-off output.
                json_sample_end(true);
                json_end_line(samples, 1);
            }
            return 1;
        }
        if (lines) json_sample_end(false);
        // Each sample reaches a pipe as soon as it is taken: the loop only
        // ends when the run is interrupted, which would lose buffered output.
        // A sample that cannot be written ends the loop; the front end
        // reports it.
        if (!flush_std_output() || (lines && !flush_output(json_doc_output()))) return 1;
        if (!app->follow) return 0;
        // A count of 0 sets no limit. With 3 the loop returns right after the third sample,
        // without a last pause.
        if (app->count != 0 && samples >= app->count) {
            if (lines) json_end_line(samples, 0);
            return 0;
        }
        // The pause follows the work, so samples are a little more than one period apart. A signal
        // may cut it short; the result is ignored because the JSON rates use the measured
        // interval.
        nanosleep(&pause, nullptr);
    }
}
