/*
 * Feeds made-up driver readings to the code behind the display and checks the numbers that come
 * out. build_frame() turns two snapshots and the time between them into rates, and take_reading()
 * does so for a running view, keeping the last whole reading as the base for the next. The
 * builders scale all traffic counters by one number, so a step of 1 in it stands for one second of
 * traffic and the expected rates can be read off the factors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame.h"
#include "view.h"

namespace {

using kelvo::ReadState;
using kelvo::Snapshot;

// In nanoseconds, the unit of the intervals and of a reading's start time.
constexpr std::int64_t kSecond = 1'000'000'000;

kelvo::DmaEngineCounters gfun(std::uint32_t function, std::uint32_t engine, std::uint64_t rx, std::uint64_t tx) {
    kelvo::DmaEngineCounters e;
    e.kind = "gfun";
    e.function = function;
    e.engine = engine;
    e.state = ReadState::ok;
    e.counters = {{"rx_pkts", 1},   {"rx_bytes", rx},   {"tx_pkts", 1},
                  {"tx_bytes", tx}, {"tx_ack_pkts", 0}, {"tx_stalls", 0}};
    return e;
}

kelvo::DmaEngineCounters ifun(std::uint32_t function, std::uint64_t pixels) {
    kelvo::DmaEngineCounters e;
    e.kind = "ifun";
    e.function = function;
    e.state = ReadState::ok;
    e.counters = {{"nr_out_init", 1}, {"nr_pixels", pixels}};
    return e;
}

// One card with two general engines and an image engine, one VM with a
// session of two displays, counters scaled by `t`.
Snapshot reading(std::uint64_t t) {
    Snapshot s;
    s.complete = true;
    kelvo::CardReading c;
    c.card = 3;
    c.state_read = ReadState::ok;
    c.state = "IN_SERVICE";
    c.pcie_lanes = 8;
    // The tests pick engines by this order: 0 is the image engine, 1 and 2 are the general ones.
    c.dma_engines = {ifun(0, 1000 * t), gfun(0, 0, 100 * t, 10 * t), gfun(1, 1, 50 * t, 5 * t)};
    s.cards.push_back(c);

    kelvo::VmReading v;
    v.dir_name = "VMINFO-(vm1)";
    v.name = "vm1";
    v.name_read = true;
    v.gmi_state = 1;
    v.nr_sessions = 1;
    kelvo::SessionReading sess;
    sess.number = 0;
    sess.name = "desk";
    sess.active = true;
    // Of the three slots the first is online, the second offline and the last empty, which gives 2
    // displays and 1 online.
    sess.displays = {
        {0, 1, 1920, 1200, 600 * t, 30 * t, true}, {1, 2, 1920, 1200, 0, 0, false}, {2, 0, 0, 0, 0, 0, false}};
    v.sessions.push_back(sess);
    v.displays_offloaded = 1;
    // For each step of t the image channel gains 90 + 400 = 490 bytes and the data channel below 2
    // + 3 = 5.
    v.img = {true, 9 * t, 90 * t, 0, 18 * t, 400 * t};
    v.data = {true, 1, 2 * t, 0, 1, 3 * t};
    s.vms.push_back(v);
    return s;
}

TEST(BuildFrame, RatesOverTheInterval) {
    // Engine 0 goes from 1000 to 1200 received bytes, which over two seconds is 100 a second.
    const Snapshot a = reading(10);
    const Snapshot b = reading(12);                               // two seconds' worth in...
    const ktop::Frame f = ktop::build_frame(&a, b, 2 * kSecond);  // ...two seconds
    ASSERT_EQ(f.cards.size(), 1u);
    const ktop::CardRow& c = f.cards[0];
    EXPECT_TRUE(c.in_service);
    EXPECT_EQ(c.dma_rx, 150.0);  // 100 + 50 per second, the two general engines summed
    EXPECT_EQ(c.dma_tx, 15.0);
    ASSERT_EQ(c.engines.size(), 3u);
    EXPECT_EQ(c.engines[0].label, "ifun 00");
    EXPECT_EQ(c.engines[0].pixels, 1000.0);
    EXPECT_EQ(c.engines[2].label, "gfun 033");  // function 1, engine 1
    EXPECT_EQ(c.engines[2].rx_bytes, 50.0);

    ASSERT_EQ(f.vms.size(), 1u);
    const ktop::VmRow& v = f.vms[0];
    EXPECT_EQ(v.state, "ready");
    EXPECT_EQ(v.displays, 2u);  // the empty slot is no display
    EXPECT_EQ(v.online, 1u);
    EXPECT_EQ(v.img, 490.0);  // received and sent
    EXPECT_EQ(v.data, 5.0);
    // The higher of the image and data rates, not their sum.
    EXPECT_EQ(v.busiest(), 490.0);
    ASSERT_EQ(v.sessions[0].displays.size(), 2u);
    EXPECT_EQ(v.sessions[0].displays[0].pixels, 600.0);
    EXPECT_EQ(v.sessions[0].displays[0].updates, 30.0);
}

TEST(BuildFrame, NoRatesWithoutAnEarlierReadingOrAcrossAReset) {
    const Snapshot b = reading(12);
    const ktop::Frame first = ktop::build_frame(nullptr, b, 0);
    EXPECT_EQ(first.cards[0].dma_rx, std::nullopt);
    EXPECT_EQ(first.vms[0].img, std::nullopt);

    // Counters scaled by 1 lie below the earlier ones scaled by 12. A counter that went down gives
    // no rate, instead of a negative or huge one.
    Snapshot reset = reading(1);
    // This one goes up from 600 to 1000 in one second, hence the 400 below.
    reset.cards[0].dma_engines[2] = gfun(1, 1, 50 * 20, 5 * 20);  // this engine did not reset
    const ktop::Frame f = ktop::build_frame(&b, reset, kSecond);
    EXPECT_EQ(f.cards[0].engines[1].rx_bytes, std::nullopt);
    EXPECT_EQ(f.cards[0].dma_rx, 400.0);  // the sum holds the engines with a rate
    EXPECT_EQ(f.vms[0].img, std::nullopt);
}

TEST(BuildFrame, UnreadAndOfflinePartsHaveNoRate) {
    const Snapshot a = reading(10);
    Snapshot b = reading(11);
    b.cards[0].dma_engines[1].state = ReadState::unreadable;
    b.vms[0].data.online = false;
    // A display is matched by its id and not by its slot alone, so the counters of two different
    // displays are not subtracted.
    b.vms[0].sessions[0].displays[0].ldisp_id = 7;  // another display in the slot
    const ktop::Frame f = ktop::build_frame(&a, b, kSecond);
    EXPECT_FALSE(f.cards[0].engines[1].read);
    // The unreadable engine is left out of the sum, and the other one's 50 remains.
    EXPECT_EQ(f.cards[0].dma_rx, 50.0);
    EXPECT_EQ(f.vms[0].data, std::nullopt);
    EXPECT_EQ(f.vms[0].busiest(), f.vms[0].img);
    EXPECT_EQ(f.vms[0].sessions[0].displays[0].pixels, std::nullopt);
}

TEST(BuildFrame, LanesByTheOneRuleAndAnUnknownPartNumberStaysUnknown) {
    struct Case {
        std::optional<std::uint32_t> part;
        std::optional<std::uint32_t> lanes;
        const char* state;
        std::optional<std::uint32_t> required;
        // A name before :: is looked up only among namespaces, types and templates, so this is the
        // namespace and not the function reading() above.
        reading::LaneVerdict verdict;
    };
    // The verdict is more than a comparison with the required count: part 25 with 4 lanes has the
    // 4 it needs and is still incomplete. A disabled card is reported as disabled even when lanes
    // are short.
    const Case cases[] = {
        {7, 8, "IN_SERVICE", 8, reading::LaneVerdict::complete},
        {25, 4, "IN_SERVICE", 4, reading::LaneVerdict::incomplete},  // as the device summary warns
        {7, 4, "DISABLED", 8, reading::LaneVerdict::disabled},
        {std::nullopt, std::nullopt, "IN_SERVICE", std::nullopt, reading::LaneVerdict::unknown},  // not assumed 8
        {std::nullopt, 8, "IN_SERVICE", std::nullopt, reading::LaneVerdict::complete},
    };
    for (const Case& c : cases) {
        Snapshot s = reading(1);
        s.cards[0].part_number = c.part;
        s.cards[0].pcie_lanes = c.lanes;
        s.cards[0].state = c.state;
        const ktop::Frame f = ktop::build_frame(nullptr, s, 0);
        // An optional without a value has no number to print, so 999 stands for it in the failure
        // message.
        EXPECT_EQ(f.cards[0].lanes_required, c.required) << c.part.value_or(999);
        EXPECT_EQ(f.cards[0].lane_verdict, c.verdict) << c.part.value_or(999);
    }
}

ktop::VmRow vm(const char* name, std::optional<double> img, std::uint32_t online) {
    ktop::VmRow v;
    v.key = std::string("VMINFO-(") + name + ")";
    v.name = name;
    v.img = img;
    v.online = online;
    return v;
}

// The list is taken by value, so sorting leaves the caller's rows as they were for the next key.
std::string order(std::vector<ktop::VmRow> vms, ktop::SortKey key) {
    ktop::sort_vms(vms, key);
    std::string out;
    for (const auto& v : vms) out += v.name + " ";
    return out;
}

TEST(SortVms, ByEachColumn) {
    const std::vector<ktop::VmRow> vms = {vm("c", 5.0, 1), vm("a", std::nullopt, 3), vm("d", 9.0, 1), vm("b", 5.0, 0)};
    EXPECT_EQ(order(vms, ktop::SortKey::name), "a b c d ");
    EXPECT_EQ(order(vms, ktop::SortKey::rate), "d b c a ");  // ties by name, no rate last
    // Most online displays first: a has 3, c and d tie at 1 and go by name, b has 0.
    EXPECT_EQ(order(vms, ktop::SortKey::displays), "a c d b ");
}

// An empty filter matches any name, even an empty one, while an empty name matches no other
// filter.
TEST(NameMatches, SubstringIgnoringCase) {
    struct Case {
        const char* name;
        const char* filter;
        bool match;
    };
    const Case cases[] = {{"finance-01", "", true},        {"", "", true},
                          {"finance-01", "FIN", true},     {"finance-01", "-01", true},
                          {"finance-01", "design", false}, {"", "x", false}};
    for (const Case& c : cases) EXPECT_EQ(ktop::name_matches(c.name, c.filter), c.match) << c.name << "/" << c.filter;
}

// Marks the driver as present; whether the reading is whole is up to the snapshot passed in.
ktop::Reading at(std::int64_t started_ns, Snapshot s) {
    ktop::Reading r;
    r.driver = true;
    r.started_ns = started_ns;
    r.snapshot = std::move(s);
    return r;
}

TEST(TakeReading, MeasuredIntervalHistoriesAndStaleReadings) {
    ktop::ViewState view;
    ktop::take_reading(view, at(0, reading(0)), "t0");
    EXPECT_EQ(view.interval_ns, 0);
    ktop::take_reading(view, at(kSecond + kSecond / 2, reading(3)), "t1");  // 1.5 s later, 3 s of counting
    EXPECT_EQ(view.interval_ns, kSecond + kSecond / 2);
    EXPECT_EQ(view.frame.cards[0].dma_rx, 300.0);  // 450 bytes in 1.5 s
    // One value only: the first reading had nothing to compare with and so added none.
    EXPECT_EQ(view.history.at(ktop::card_history_key(3, false)).values(), std::vector<double>{300.0});
    EXPECT_FALSE(view.stale());

    // A reading cut short keeps the values shown and marks them stale.
    Snapshot cut;
    // complete is left unset here, unlike in reading().
    cut.timed_out = true;
    ktop::take_reading(view, at(3 * kSecond, cut), "t2");
    EXPECT_TRUE(view.stale());
    EXPECT_EQ(view.time_text, "t1");
    ASSERT_EQ(view.frame.cards.size(), 1u);

    // The next whole reading's rates are over the time since the last whole one.
    ktop::take_reading(view, at(4 * kSecond + kSecond / 2, reading(6)), "t3");
    EXPECT_FALSE(view.stale());
    // From 1.5 s to 4.5 s, as the cut reading at 3 s is no base. The counters went from 3 to 6
    // steps, 450 bytes in 3 s, which makes 150.
    EXPECT_EQ(view.interval_ns, 3 * kSecond);
    EXPECT_EQ(view.frame.cards[0].dma_rx, 150.0);
    // The cut reading added no point to the history.
    EXPECT_EQ(view.history.at(ktop::card_history_key(3, false)).size(), 2u);

    // No driver: the values stay, stale.
    ktop::Reading none;
    ktop::take_reading(view, std::move(none), "t4");
    EXPECT_TRUE(view.stale());
    EXPECT_EQ(view.frame.vms.size(), 1u);

    // A VM gone: its history goes too.
    Snapshot fewer = reading(7);
    fewer.vms.clear();
    ktop::take_reading(view, at(5 * kSecond, fewer), "t5");
    // Histories are kept by key, so one left behind would stay in the map after its VM is gone.
    EXPECT_EQ(view.history.count(ktop::vm_history_key("VMINFO-(vm1)")), 0u);
}

}  // namespace
