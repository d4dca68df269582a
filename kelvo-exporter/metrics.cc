#include "metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include <prometheus/text_serializer.h>

#include "label_text.h"

namespace kelvo {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;
using Labels = std::vector<ClientMetric::Label>;

// A sample's labels, made once and shown by every family that has them: as
// prometheus-cpp's records (the oracle), or for the text writer as the text
// between the braces, name="value" pairs with the values escaped, so that a
// set shown in many families is escaped and joined once per reading. The
// texts of a writer's sets lie in one pool, each set a range of it: a set
// copied and added to extends its range in place while it ends the pool
// (the original keeps its shorter range), and is moved to the end first
// otherwise, so sets built one after the other allocate nothing of their own.
class LabelSet {
public:
    // pool: the writer's texts; nullptr for records.
    explicit LabelSet(std::string* pool) : pool_(pool) {}
    // name="value" after the labels already in the set; the value as it is.
    LabelSet& add(std::string_view name, std::string_view value) {
        if (pool_ == nullptr) {
            labels_.push_back({std::string(name), std::string(value)});
            return *this;
        }
        std::string& pool = *pool_;
        if (off_ + len_ != pool.size()) {
            const std::size_t at = pool.size();
            pool.reserve(at + len_ + name.size() + value.size() + 4);
            pool.append(pool.data() + off_, len_);
            off_ = at;
        }
        if (len_ != 0) pool.push_back(',');
        pool.append(name).append("=\"");
        // Backslash, double quote and line feed are escaped.
        std::size_t from = 0;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const char c = value[i];
            if (c != '\\' && c != '"' && c != '\n') continue;
            pool.append(value.substr(from, i - from));
            pool.append(c == '\n' ? "\\n" : c == '"' ? "\\\"" : "\\\\");
            from = i + 1;
        }
        pool.append(value.substr(from)).push_back('"');
        len_ = pool.size() - off_;
        return *this;
    }
    bool empty() const { return pool_ != nullptr ? len_ == 0 : labels_.empty(); }
    const Labels& labels() const { return labels_; }
    std::string_view text() const { return {pool_->data() + off_, len_}; }

private:
    std::string* pool_;
    Labels labels_;
    std::size_t off_ = 0;
    std::size_t len_ = 0;
};

// Where the families go: prometheus-cpp's records (the serializer the tests
// hold the text against) or the text itself. A family is started, then its
// samples follow; a family that gets no sample is left out.
class Families {
public:
    // pool: where the label sets' texts go; nullptr for records.
    explicit Families(std::string* pool) : pool_(pool), none_(pool) {}
    Families(const Families&) = delete;
    Families& operator=(const Families&) = delete;
    virtual ~Families() = default;
    void gauge(std::string_view name, std::string_view help) { start(name, help, MetricType::Gauge); }
    void counter(std::string_view name, std::string_view help) { start(name, help, MetricType::Counter); }
    // An empty label set of the form this sink writes.
    LabelSet labels() const { return LabelSet(pool_); }
    // Room for the samples of the family just started.
    virtual void reserve(std::size_t /*n*/) {}
    void sample(double value) { sample(none_, value); }
    virtual void sample(const LabelSet& labels, double value) = 0;
    // labels and those of extra after them.
    virtual void sample(const LabelSet& labels, const LabelSet& extra, double value) = 0;

protected:
    virtual void start(std::string_view name, std::string_view help, MetricType type) = 0;

private:
    std::string* pool_;
    LabelSet none_;
};

class FamilyRecords final : public Families {
public:
    FamilyRecords() : Families(nullptr) {}
    void reserve(std::size_t n) override { out_.back().metric.reserve(n); }
    void sample(const LabelSet& labels, double value) override { add(value).label = labels.labels(); }
    void sample(const LabelSet& labels, const LabelSet& extra, double value) override {
        ClientMetric& m = add(value);
        m.label.reserve(labels.labels().size() + extra.labels().size());
        m.label = labels.labels();
        m.label.insert(m.label.end(), extra.labels().begin(), extra.labels().end());
    }
    std::vector<MetricFamily> take() {
        drop_empty();
        return std::move(out_);
    }

private:
    void start(std::string_view name, std::string_view help, MetricType type) override {
        drop_empty();
        MetricFamily f;
        f.name = name;
        f.help = help;
        f.type = type;
        out_.push_back(std::move(f));
    }
    ClientMetric& add(double value) {
        MetricFamily& f = out_.back();
        ClientMetric& m = f.metric.emplace_back();
        if (f.type == MetricType::Counter)
            m.counter.value = value;
        else
            m.gauge.value = value;
        return m;
    }
    void drop_empty() {
        if (!out_.empty() && out_.back().metric.empty()) out_.pop_back();
    }
    std::vector<MetricFamily> out_;
};

// The text exposition format, written straight into one string: what
// prometheus-cpp's TextSerializer writes for the same families, byte for
// byte (a test holds the two against each other). Each line is written
// into room made for it at the end of the text, which finish() cuts to
// what was written.
class FamilyText final : public Families {
public:
    // size_hint: room for the text reserved up front (the last one's size).
    FamilyText(std::string& out, std::size_t size_hint) : Families(&pool_), out_(out) { out_.reserve(size_hint); }
    void sample(const LabelSet& labels, double value) override {
        head();
        const std::string_view l = labels.text();
        char* p = room(name_.size() + l.size() + 2 + kValueRoom);
        p = put(p, name_);
        if (!l.empty()) {
            *p++ = '{';
            p = put(p, l);
            *p++ = '}';
        }
        end_at(put_value(p, value));
    }
    void sample(const LabelSet& labels, const LabelSet& extra, double value) override {
        head();
        const std::string_view l = labels.text();
        const std::string_view x = extra.text();
        char* p = room(name_.size() + l.size() + x.size() + 3 + kValueRoom);
        p = put(p, name_);
        *p++ = '{';
        p = put(p, l);
        if (!l.empty()) *p++ = ',';
        p = put(p, x);
        *p++ = '}';
        end_at(put_value(p, value));
    }
    void finish() { out_.resize(used_); }

private:
    // " VALUE\n" at most.
    static constexpr std::size_t kValueRoom = 40;

    static char* put(char* p, std::string_view s) {
        std::memcpy(p, s.data(), s.size());
        return p + s.size();
    }
    // Room for n bytes after those written; the text grows by doubling.
    char* room(std::size_t n) {
        if (out_.size() - used_ < n) out_.resize(std::max(out_.size() * 2, used_ + n + 4096));
        return out_.data() + used_;
    }
    void end_at(const char* p) { used_ = static_cast<std::size_t>(p - out_.data()); }

    void start(std::string_view name, std::string_view help, MetricType type) override {
        name_.assign(name);
        help_.assign(help);
        type_ = type;
        headed_ = false;
    }
    // The family's HELP and TYPE lines, before its first sample.
    void head() {
        if (headed_) return;
        headed_ = true;
        const std::string_view type = type_ == MetricType::Counter ? " counter\n" : " gauge\n";
        char* p = room(2 * name_.size() + help_.size() + type.size() + 16);
        p = put(p, "# HELP ");
        p = put(p, name_);
        *p++ = ' ';
        p = put(p, help_);
        *p++ = '\n';
        p = put(p, "# TYPE ");
        p = put(p, name_);
        end_at(put(p, type));
    }
    // " VALUE\n": as printf's %.16g writes it (whole numbers below 1e16 as
    // their digits), NaN and infinities as the format names them.
    static char* put_value(char* p, double v) {
        if (std::isnan(v)) return put(p, " Nan\n");
        if (std::isinf(v)) return put(p, v < 0 ? " -Inf\n" : " +Inf\n");
        *p++ = ' ';
        char* const end = p + kValueRoom - 2;
        if (v == std::trunc(v) && std::fabs(v) < 1e16 && !(v == 0 && std::signbit(v)))
            p = std::to_chars(p, end, static_cast<long long>(v)).ptr;
        else
            p = std::to_chars(p, end, v, std::chars_format::general, 16).ptr;
        *p++ = '\n';
        return p;
    }

    std::string& out_;
    std::size_t used_ = 0;  // bytes of out_ written
    std::string pool_;      // the label sets' texts
    std::string name_;      // copies: a caller's name may be a temporary
    std::string help_;
    MetricType type_ = MetricType::Gauge;
    bool headed_ = true;
};

std::string num(std::uint64_t v) { return std::to_string(v); }

double flag(bool b) { return b ? 1.0 : 0.0; }

void exporter_families(Families& f, const ScrapeOutcome& o) {
    f.gauge("kelvo_up", "1 when the driver answered this scrape, 0 when it is absent or the scrape ended early.");
    f.sample(flag(o.up));
    f.gauge("kelvo_scrape_duration_seconds", "Time this scrape spent reading the driver.");
    f.sample(o.duration_seconds);
    f.counter("kelvo_scrape_errors_total",
              "Scrapes that failed: no driver, a failed or timed-out exchange, a value the device summary "
              "refuses, a duplicate name, or a deadline that passed first.");
    f.sample(static_cast<double>(o.errors_total));
    f.gauge("kelvo_exporter_build_info", "The exporter's version, as a label; the value is 1.");
    f.sample(f.labels().add("version", label_text(KELVO_EXPORTER_VERSION)), 1);
    f.gauge("kelvo_reading_timestamp_seconds", "When the reading served began, in seconds since the epoch.");
    if (o.reading_timestamp_seconds > 0) f.sample(o.reading_timestamp_seconds);
    f.gauge("kelvo_reading_interval_seconds", "Time between the readings of the textfile mode.");
    if (o.interval_seconds > 0) f.sample(o.interval_seconds);
}

void driver_families(Families& f, const DriverReading& d) {
    f.gauge("kelvo_driver_build_info", "The driver's build information, as a label; the value is 1.");
    if (!d.build_info.empty()) f.sample(f.labels().add("build_info", label_text(d.build_info)), 1);
    f.gauge("kelvo_driver_display_manager_enabled", "1 when the driver's display manager is enabled.");
    if (d.display_manager_enabled) f.sample(flag(*d.display_manager_enabled));
    f.gauge("kelvo_driver_portrait_mode", "1 when portrait mode is on.");
    if (d.portrait_mode) f.sample(flag(*d.portrait_mode));
    f.gauge("kelvo_driver_max_resolution_width_pixels", "Width of the maximum resolution in force.");
    if (d.max_resolution_width) f.sample(*d.max_resolution_width);
    f.gauge("kelvo_driver_max_resolution_height_pixels", "Height of the maximum resolution in force.");
    if (d.max_resolution_height) f.sample(*d.max_resolution_height);
    f.gauge("kelvo_driver_displays_supported", "Displays the driver supports per session.");
    if (d.max_displays) f.sample(*d.max_displays);
}

// A raw counter's family and, for the two interrupt-on-completion counters,
// the label that tells them apart: "nr_pixels" -> "pixels", "rx_pkts" ->
// "rx_packets", "nr_ioc_b" -> "ioc" with ioc="b" (a name segment "_b" reads
// as an abbreviated unit to Prometheus' lint).
struct CounterName {
    std::string family;
    std::string ioc;  // empty for the others
};

CounterName counter_name(std::string_view raw) {
    if (raw.substr(0, 3) == "nr_") raw.remove_prefix(3);
    if (raw.substr(0, 4) == "ioc_") return {"ioc", std::string(raw.substr(4))};
    std::string s(raw);
    if (auto p = s.find("pkts"); p != std::string::npos) s.replace(p, 4, "packets");
    return {s, {}};
}

void dma_families(Families& f, const std::vector<CardReading>& cards) {
    // One family per engine kind and counter, in the order the counters come.
    struct Family {
        std::string help;
        MetricType type = MetricType::Counter;
        std::vector<std::pair<LabelSet, double>> samples;
    };
    std::vector<std::string> order;
    std::map<std::string, Family> by_name;
    for (const CardReading& c : cards) {
        for (const DmaEngineCounters& e : c.dma_engines) {
            if (e.state != ReadState::ok) continue;
            bool gfun = e.kind == "gfun";
            std::uint32_t engine = gfun ? e.function * 32 + e.engine : e.function;
            for (const auto& [raw, value] : e.counters) {
                const CounterName cn = counter_name(raw);
                std::string name = "kelvo_card_" + e.kind + "_dma_" + cn.family + "_total";
                auto [it, fresh] = by_name.try_emplace(name);
                Family& fam = it->second;
                if (fresh) {
                    order.push_back(name);
                    fam.help = (cn.ioc.empty() ? std::string("The ") + raw + " counter"
                                               : std::string("The nr_ioc_a and nr_ioc_b counters (ioc: a or b)")) +
                               " of the card's " +
                               (gfun ? "general-function DMA engine (engine: its global number)."
                                     : "image-function DMA engine (engine: its ifun number).");
                }
                LabelSet l = f.labels();
                l.add("card", num(c.card)).add("engine", num(engine));
                if (!cn.ioc.empty()) l.add("ioc", label_text(cn.ioc));
                fam.samples.emplace_back(std::move(l), static_cast<double>(value));
            }
        }
    }
    for (const std::string& name : order) {
        const Family& fam = by_name[name];
        f.counter(name, fam.help);
        f.reserve(fam.samples.size());
        for (const auto& [l, v] : fam.samples) f.sample(l, v);
    }
}

// The device summary's verdict on each card's lane count.
template <typename LabelsOf>
void lane_verdict_families(Families& f, const std::vector<CardReading>& cards, const LabelsOf& labels_of) {
    f.gauge("kelvo_card_pcie_lane_warning",
            "1 when the device summary warns about the card's lane count (any count other than 8).");
    for (const CardReading& c : cards)
        if (c.pcie_lanes) f.sample(labels_of(c), flag(c.lane_warning));
    f.gauge("kelvo_card_disabled_for_lanes",
            "1 when the device summary says the card has been disabled for its lanes (warned, not in service).");
    for (const CardReading& c : cards)
        if (c.pcie_lanes) f.sample(labels_of(c), flag(c.disabled_for_lanes));
}

void card_families(Families& f, const std::vector<CardReading>& cards, bool engines) {
    std::vector<LabelSet> by_card;
    by_card.reserve(cards.size());
    for (const CardReading& c : cards) by_card.push_back(f.labels().add("card", num(c.card)));
    auto labels_of = [&](const CardReading& c) -> const LabelSet& { return by_card[&c - cards.data()]; };
    f.gauge("kelvo_card_info", "A card's identity, as labels; the value is 1.");
    for (const CardReading& c : cards)
        f.sample(f.labels()
                     .add("card", num(c.card))
                     .add("part_info", label_text(c.part_info))
                     .add("part_number", c.part_number ? num(*c.part_number) : "")
                     .add("serial", label_text(c.serial_number.value_or("")))
                     .add("firmware_build", label_text(c.fw_build_info)),
                 1);
    f.gauge("kelvo_card_state", "The card's state as a state set: 1 for the state it is in, 0 for the others.");
    std::vector<LabelSet> states;
    for (const char* s : kCardStates) states.push_back(f.labels().add("state", s));
    for (const CardReading& c : cards) {
        if (!c.state) continue;
        for (std::size_t i = 0; i < states.size(); ++i)
            f.sample(labels_of(c), states[i], flag(*c.state == kCardStates[i]));
    }
    f.gauge("kelvo_card_state_text_info", "A state text outside the known states, as a label; the value is 1.");
    for (const CardReading& c : cards) {
        if (!c.state ||
            std::any_of(std::begin(kCardStates), std::end(kCardStates), [&](const char* s) { return *c.state == s; }))
            continue;
        f.sample(labels_of(c), f.labels().add("state", label_text(*c.state)), 1);
    }
    f.gauge("kelvo_card_cpu_temperature_celsius", "The card's CPU temperature.");
    for (const CardReading& c : cards)
        if (c.have_stats && c.cpu_temperature_celsius) f.sample(labels_of(c), *c.cpu_temperature_celsius);
    f.gauge("kelvo_card_board_temperature_celsius", "The card's board temperature.");
    for (const CardReading& c : cards)
        if (c.have_stats && c.board_temperature_celsius) f.sample(labels_of(c), *c.board_temperature_celsius);
    f.gauge("kelvo_card_device_utilization", "The card's device utilization, the raw value as read.");
    for (const CardReading& c : cards)
        if (c.have_stats) f.sample(labels_of(c), c.device_utilization);
    f.gauge("kelvo_card_cpu_utilization", "The card's CPU utilization, the raw value as read.");
    for (const CardReading& c : cards)
        if (c.have_stats) f.sample(labels_of(c), c.cpu_utilization);
    f.gauge("kelvo_card_image_pipeline_kpps", "The card's image pipeline rate, in thousands of pixels per second.");
    for (const CardReading& c : cards)
        if (c.have_stats) f.sample(labels_of(c), c.image_pipeline_kpps);
    f.gauge("kelvo_card_pcie_lanes", "PCIe lanes the card negotiated.");
    for (const CardReading& c : cards)
        if (c.pcie_lanes) f.sample(labels_of(c), *c.pcie_lanes);
    f.gauge("kelvo_card_pcie_lanes_required", "PCIe lanes the card needs: 4 for part number 25, 8 for the others.");
    for (const CardReading& c : cards)
        if (const auto required = lanes_required(c)) f.sample(labels_of(c), *required);  // none while unknown
    lane_verdict_families(f, cards, labels_of);
    if (engines) dma_families(f, cards);
}

std::string vm_name(const VmReading& vm) { return vm.name_read && !vm.name.empty() ? vm.name : vm.dir_name; }

// The label sets of the VMs, sessions and displays, their values made valid
// UTF-8 once per reading; every family of a VM, session or display shows
// its set.
struct VmLabels {
    LabelSet vm;                     // vm
    std::vector<LabelSet> sessions;  // vm, session, number
    std::vector<LabelSet> displays;  // vm, session, number, slot, display: each slot that holds a display
    std::vector<const DisplayReading*> display_readings;  // the display of each set
};

std::vector<VmLabels> vm_labels(const Families& f, const std::vector<VmReading>& vms) {
    std::vector<VmLabels> out;
    out.reserve(vms.size());
    for (const VmReading& vm : vms) {
        VmLabels& v = out.emplace_back(VmLabels{f.labels().add("vm", label_text(vm_name(vm))), {}, {}, {}});
        v.sessions.reserve(vm.sessions.size());
        for (const SessionReading& s : vm.sessions) {
            LabelSet& sl = v.sessions.emplace_back(v.vm);
            sl.add("session", label_text(s.name)).add("number", num(s.number));
            for (const DisplayReading& d : s.displays) {
                if (d.width == 0 && d.height == 0) continue;
                v.displays.emplace_back(sl).add("slot", num(d.slot)).add("display", num(d.ldisp_id));
                v.display_readings.push_back(&d);
            }
        }
    }
    return out;
}

void channel_families(Families& f, const std::vector<VmReading>& vms, const std::vector<VmLabels>& labels) {
    struct Field {
        const char* name;
        std::uint64_t ChannelCounters::*value;
    };
    static constexpr Field kFields[] = {
        {"tx_packets", &ChannelCounters::tx_pkts},  {"tx_bytes", &ChannelCounters::tx_bytes},
        {"tx_stalls", &ChannelCounters::tx_stalls}, {"rx_packets", &ChannelCounters::rx_pkts},
        {"rx_bytes", &ChannelCounters::rx_bytes},
    };
    LabelSet img_label = f.labels();
    img_label.add("channel", "img");
    LabelSet data_label = f.labels();
    data_label.add("channel", "data");
    for (const Field& field : kFields) {
        f.counter(std::string("kelvo_vm_channel_") + field.name + "_total",
                  std::string("The ") + field.name + " counter of the VM's channel (its session 0's).");
        for (std::size_t i = 0; i < vms.size(); ++i) {
            const VmReading& vm = vms[i];
            if (vm.img.online) f.sample(labels[i].vm, img_label, double(vm.img.*field.value));
            if (vm.data.online) f.sample(labels[i].vm, data_label, double(vm.data.*field.value));
        }
    }
    f.gauge("kelvo_vm_channel_online",
            "1 when the VM's channel (its session 0's) answered, 0 when it is offline (the driver does not have it).");
    for (std::size_t i = 0; i < vms.size(); ++i) {
        const VmReading& vm = vms[i];
        if (vm.img.read) f.sample(labels[i].vm, img_label, flag(vm.img.online));
        if (vm.data.read) f.sample(labels[i].vm, data_label, flag(vm.data.online));
    }
}

void vm_families(Families& f, const std::vector<VmReading>& vms, const Collectors& on) {
    const std::vector<VmLabels> labels = vm_labels(f, vms);
    std::size_t sessions = 0;
    std::size_t displays = 0;
    for (const VmLabels& v : labels) {
        sessions += v.sessions.size();
        displays += v.displays.size();
    }
    f.gauge("kelvo_vm_info", "A VM known to the driver, with its directory; the value is 1.");
    f.reserve(vms.size());
    for (std::size_t i = 0; i < vms.size(); ++i)
        f.sample(labels[i].vm, f.labels().add("directory", label_text(vms[i].dir_name)), 1);
    f.gauge("kelvo_vm_gmi_state", "The VM's guest interface state: 1 ready, 0 searching, 2 unavailable.");
    for (std::size_t i = 0; i < vms.size(); ++i)
        if (vms[i].gmi_state) f.sample(labels[i].vm, *vms[i].gmi_state);
    if (on.sessions) {
        f.gauge("kelvo_vm_sessions", "The VM's active sessions (those with a display table).");
        f.reserve(vms.size());
        for (std::size_t i = 0; i < vms.size(); ++i)
            f.sample(labels[i].vm, double(std::count_if(vms[i].sessions.begin(), vms[i].sessions.end(),
                                                        [](const SessionReading& s) { return s.active; })));
    }
    if (on.displays) {
        f.gauge("kelvo_vm_displays_offloaded", "The VM's online displays over all its sessions.");
        f.reserve(vms.size());
        for (std::size_t i = 0; i < vms.size(); ++i) f.sample(labels[i].vm, vms[i].displays_offloaded);
    }
    if (on.channels) channel_families(f, vms, labels);

    // The sessions' and displays' families, each sample with its set's labels.
    auto each_session = [&](double (*value)(const SessionReading&)) {
        f.reserve(sessions);
        for (std::size_t i = 0; i < vms.size(); ++i)
            for (std::size_t s = 0; s < vms[i].sessions.size(); ++s)
                f.sample(labels[i].sessions[s], value(vms[i].sessions[s]));
    };
    auto each_display = [&](double (*value)(const DisplayReading&)) {
        f.reserve(displays);
        for (const VmLabels& v : labels)
            for (std::size_t d = 0; d < v.displays.size(); ++d) f.sample(v.displays[d], value(*v.display_readings[d]));
    };
    if (on.sessions) {
        f.gauge("kelvo_session_enabled", "1 when the session's state is enabled.");
        each_session([](const SessionReading& s) { return flag(s.enabled); });
        f.gauge("kelvo_session_active", "1 when the session has a display table.");
        each_session([](const SessionReading& s) { return flag(s.active); });
    }
    if (!on.displays) return;
    f.gauge("kelvo_display_online", "1 when the display is offloaded to the card.");
    each_display([](const DisplayReading& d) { return flag(d.online); });
    f.gauge("kelvo_display_width_pixels", "The display's width.");
    each_display([](const DisplayReading& d) { return double(d.width); });
    f.gauge("kelvo_display_height_pixels", "The display's height.");
    each_display([](const DisplayReading& d) { return double(d.height); });
    f.counter("kelvo_display_pixels_total", "Pixels the card processed for the display.");
    each_display([](const DisplayReading& d) { return double(d.pixel_count); });
    f.counter("kelvo_display_updates_total", "Updates of the display.");
    each_display([](const DisplayReading& d) { return double(d.nr_updates); });
}

void all_families(Families& f, const Snapshot& snap, const ScrapeOutcome& outcome) {
    exporter_families(f, outcome);
    driver_families(f, snap.driver);
    card_families(f, snap.cards, outcome.collectors.engines);
    vm_families(f, snap.vms, outcome.collectors);
}

}  // namespace

std::vector<MetricFamily> scrape_families(const Snapshot& snap, const ScrapeOutcome& outcome) {
    FamilyRecords f;
    all_families(f, snap, outcome);
    return f.take();
}

std::string render_exposition(const Snapshot& snap, const ScrapeOutcome& outcome, std::size_t size_hint) {
    std::string text;
    FamilyText f(text, size_hint);
    all_families(f, snap, outcome);
    f.finish();
    return text;
}

namespace {

// The serializer's output stream, appending to the string that is returned:
// no final copy out of a string stream. (Room reserved up front for the
// whole text made the address-sanitized build's memory grow with every
// scrape; growth by doubling costs a few copies only.)
class AppendBuf final : public std::streambuf {
public:
    explicit AppendBuf(std::string& out) : out_(out) {}

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        out_.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) out_.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

private:
    std::string& out_;
};

}  // namespace

std::string exposition_text(const std::vector<MetricFamily>& families) {
    std::string text;
    AppendBuf buf(text);
    std::ostream out(&buf);
    prometheus::TextSerializer().Serialize(out, families);
    return text;
}

}  // namespace kelvo
