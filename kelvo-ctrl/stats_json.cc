// The live statistics as JSON: one sample's counters as read and their rates
// over the measured interval.
#include "stats_json.h"

#include <initializer_list>

#include "json_doc.h"
#include "kelvo/derived.h"
#include "vorn_ifun_proto.h"

namespace {

using reading::Channel;
using reading::ChannelRecord;
using reading::DispTableRecord;
using reading::EngineKind;
using reading::EngineRecord;
using reading::State;

// The sample being taken, set by the sampling loop.
SampleClock g_clock{};

// A counter that went backwards (a reset) has no rate: null, and
// "<key>_reason" says so.
void put_rate(JsonValue& obj, const char* key, UINT64 cur, UINT64 prev) {
    // Without a previous sample the interval passed is 0.0, whatever interval_s holds, since the
    // clock's owner may leave a meaningless value there. Note the order: counter_rate wants the
    // previous value first.
    const reading::Rate r = reading::counter_rate(prev, cur, g_clock.has_prev ? g_clock.interval_s : 0.0);
    if (r.ok()) {
        json_put_double(obj, key, r.per_second);
        return;
    }
    json_put_null(obj, key);
    // A reason is put for a reset only. In a first sample the null rate stands without one, and
    // the null "interval_seconds" of the header explains it.
    if (r.state == reading::RateState::counter_reset) json_put_reason(obj, key, reading::rate_reason(r.state));
}

void put_ifun_engine(UINT32 n, const sVORN_IFUN_DMA_STATS& s, const sVORN_IFUN_DMA_STATS& prev) {
    JsonValue& root = json_root();
    // The array has to exist before root["ifun_engines"] is used below. It is made by the first
    // engine of a document and shared by the following ones.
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
    // Derived from nr_dma_disable: there is no interrupt counter of its own among the fields put
    // above.
    put_rate(e, "interrupts_per_second", s.nr_dma_disable, prev.nr_dma_disable);
    put_rate(e, "pixels_per_second", s.nr_pixels, prev.nr_pixels);
    json_push(root["ifun_engines"], static_cast<JsonValue&&>(e));
}

// The same engine is given twice, as the global number and as function plus DMA: function 2 with
// DMA 3 is 2 * 32 + 3 = 67. A second call in one document would put the same key again, so this
// suits one engine per sample.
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
    JsonValue c = json_object();
    // Whether s is null is the whole online test; prev goes unused for an offline channel.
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

// Visitor calls that add to the VM do not depend on one another's order, since whichever comes
// first makes the object.
JsonValue& json_vm() {
    JsonValue& root = json_root();
    if (!root.HasMember("vm")) json_put(root, "vm", json_object());
    return root["vm"];
}

// The JSON view of the live statistics: counters as read, rates over the
// measured interval (none in the first sample); the previous values are the
// context's, as the text view keeps them.
struct StatsJson {
    sVORN_APP* app;

    void sample_begin(const reading::SampleRecord& r) const {
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(r.wall_sec);
        tv.tv_usec = static_cast<suseconds_t>(r.wall_usec);
        put_sample_header(app, tv);
    }
    void engine(const EngineRecord& e) const {
        // A failed engine leaves no trace in the document and keeps its previous counters; the
        // failure itself travels back as the result of read_sample.
        if (e.counters != State::ok) return;
        if (e.kind == EngineKind::ifun) {
            put_ifun_engine(e.function, e.ifun, app->ifdma_stats[e.function]);
            // Has to follow the put above, which reads the old counters through a reference to
            // this entry; the other way round the rates would be zero.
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
        put_channel(json_vm(), img ? "imaging_channel" : "data_channel", ok ? &c.values : nullptr, *prev);
        // An offline channel keeps the counters of its last good read as the base of a later rate.
        if (ok) *prev = c.values;
    }
    void disp_table(const DispTableRecord& t) const {
        JsonValue& vm = json_vm();
        if (t.table != State::ok) {
            // Tells a table that could not be read, null plus a state, from one that was read
            // without displays, which gives an empty array.
            json_put_null(vm, "displays");
            json_put_str(vm, "displays_state", "not_ready");
            return;
        }
        json_put(vm, "displays", json_array());
        for (UINT32 k = 0; k < VORN_IFUN_PROTO_NR_DISPS; ++k) {
            const sRAW_DISP_RECORD& d = t.displays[k];
            sVORN_IFUN_PROTO_DISP_STATS& slot = app->ifproto_disp_stats.disps[k];
            // Copied because the slot takes the new values on the next lines while the rates
            // further down still need the old ones.
            const sVORN_IFUN_PROTO_DISP_STATS prev = slot;
            slot.pixel_count = d.disp_pixel_count;
            slot.nr_updates = d.disp_nr_updates;
            // Empty slots are left out of the array, so a position in "displays" is not a slot
            // number; "display" carries the identity. The stores above run for empty slots too,
            // which keeps the base of their rates current.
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

// To be called before the sample's header or rates are put, as both read the copy kept here. Until
// the first call the number is 0 and there is no previous sample.
void set_sample_clock(const SampleClock& clock) { g_clock = clock; }

// Also usable without a StatsSelection, for samples whose figures do not come through StatsJson.
// put_sample puts a header by itself through sample_begin, so a caller uses one or the other for a
// document.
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

// Adds one sample to the current document and returns the code of read_sample. The members are put
// while the reading goes on, so after a failure the document still holds the header and the
// sections read until then. The previous counters in app move on as a side effect, so app is not
// const.
INT32 put_sample(sVORN_APP* app, const StatsSelection& sel) {
    StatsJson json{app};
    reading::Ctx ctx = reading::unbounded(app->hndl);
    return read_sample(ctx, sel, reading::visitor_for(json));
}
