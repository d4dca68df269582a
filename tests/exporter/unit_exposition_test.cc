// The exporter's own text writer against prometheus-cpp's serializer: the
// same families give the same bytes, for hostile label values (quotes,
// backslashes, line ends, bytes that are not UTF-8, empty texts) and for
// values of every form (fractions, large and tiny numbers).
#include <gtest/gtest.h>

#include <string>

#include "metrics.h"

namespace kelvo {
namespace {

// Each test renders one Snapshot and ScrapeOutcome by two routes, render_exposition directly and
// scrape_families followed by exposition_text, and compares the whole strings, so a difference in
// order, escaping or number form fails too. The hostile helper puts one text into many fields of a
// snapshot built in memory. The tests then vary that text, the outcome's numbers and the collector
// switches in turn, and share no state.
std::string oracle(const Snapshot& s, const ScrapeOutcome& o) { return exposition_text(scrape_families(s, o)); }

Snapshot hostile(const std::string& text) {
    Snapshot s;
    s.driver.build_info = text;
    s.driver.max_displays = 4;
    CardReading c;
    c.card = 7;
    c.part_info = text;
    c.part_number = 25;
    c.fw_build_info = text;
    c.serial_number = text;
    c.state = text;  // a state text outside the state set
    c.have_stats = true;
    c.cpu_temperature_celsius = 91;
    c.pcie_lanes = 2;
    c.lane_warning = true;
    // The first counter is 2^64 - 1, which no double holds exactly (the nearest is 2^64), so both
    // routes must agree on how they turn it into text.
    c.dma_engines.push_back({"gfun", 1, 3, ReadState::ok, {{"rx_pkts", 18446744073709551615ULL}, {"tx_stalls", 0}}});
    c.dma_engines.push_back({"ifun", 2, 0, ReadState::ok, {{"nr_ioc_a", 1}, {"nr_ioc_b", 2}}});
    s.cards.push_back(c);
    VmReading vm;
    vm.dir_name = "VMINFO-(" + text + ")";
    vm.name = text;
    // The empty text also marks the name as not read, so that case differs by more than an empty
    // label.
    vm.name_read = !text.empty();
    vm.gmi_state = 1;
    vm.img = {true, 1, 2, 3, 4, 5, true};
    vm.data = {false, 0, 0, 0, 0, 0, true};
    SessionReading sess;
    sess.name = text;
    sess.active = true;
    sess.displays = {{0, 9, 1920, 1080, 1ULL << 60, 3, true}, {1, 0, 0, 0, 0, 0, false}};
    vm.sessions.push_back(sess);
    s.vms.push_back(vm);
    return s;
}

TEST(ExporterExposition, HostileLabelsGiveTheSerializersBytes) {
    // The text with a zero byte needs its explicit length of 10 (3 + 1 + 6); built from the bare
    // literal, it would stop after "nul".
    const std::string texts[] = {
        "",
        "plain",
        "quote\"d",
        "back\\slash\\",
        "line\nend\r\n",
        "\\\"\n\\n",
        "tab\tand}brace{,comma=",
        "not utf-8: \xff\xfe \xc3( \xe2\x82",
        "utf-8: \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
        std::string("nul\0inside", 10),
        std::string(300, 'x') + "\"",
    };
    for (const std::string& t : texts) {
        Snapshot s = hostile(t);
        ScrapeOutcome o{true, 0.25, 3, 1797836593.480431, 15};
        const std::string mine = render_exposition(s, o);
        EXPECT_EQ(mine, oracle(s, o)) << t;
        // Equality alone would also hold if both routes left the card out; this shows that its
        // info line was really written.
        EXPECT_NE(mine.find("kelvo_card_info{"), std::string::npos);
    }
}

TEST(ExporterExposition, ValuesOfEveryFormGiveTheSerializersBytes) {
    // 9007199254740993.0 is 2^53 + 1 and is stored as 9007199254740992. -0.0 compares equal to 0,
    // so only its text can show a lost sign.
    const double values[] = {0,
                             -0.0,
                             0.1,
                             1e-7,
                             2.5e-300,
                             0.009375574,
                             1,
                             -3,
                             1e15,
                             9999999999999998.0,
                             1e16,
                             9007199254740993.0,
                             1e21,
                             123456789.123,
                             1797836593.480431,
                             18446744073709551615.0,
                             1.0 / 3,
                             -2.75e10};
    for (double v : values) {
        ScrapeOutcome o{true, v, 0, v, v};
        EXPECT_EQ(render_exposition(Snapshot{}, o), oracle(Snapshot{}, o)) << v;
    }
}

TEST(ExporterExposition, TheCollectorsLeaveTheSameFamiliesOutOfBoth) {
    Snapshot s = hostile("vm");
    // The four low bits of mask cover all 16 on/off combinations: mask 5 (binary 0101) turns on
    // the first and third switches, mask 0 none.
    for (int mask = 0; mask < 16; ++mask) {
        ScrapeOutcome o{true, 0.5, 1};
        o.collectors = {(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0};
        EXPECT_EQ(render_exposition(s, o), oracle(s, o)) << mask;
    }
}

}  // namespace
}  // namespace kelvo
