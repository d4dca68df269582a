// The metric families built from hand-filled snapshots, through the
// serializer's text.
#include <gtest/gtest.h>

#include <string>

#include "metrics.h"

namespace kelvo {
namespace {

// Fills snapshots by hand, renders them as exposition text and looks for exact sample lines in it,
// or for their absence. card() gives a reading with its state, statistics and sensors present,
// demo() joins two such cards with a driver and a VM, and text() passes a snapshot and a scrape
// outcome through scrape_families and exposition_text. The later tests change or reset single
// fields before rendering, so a sample that appears or goes missing can be put down to that field.
CardReading card(std::uint32_t n, const char* state, std::uint32_t part, std::uint32_t lanes) {
    CardReading c;
    c.card = n;
    c.state_read = ReadState::ok;
    c.part_info = "ZOLT6100-A2";
    c.part_number = part;
    c.fw_build_info = "FW 3.4.2";
    c.serial_number = "ZT61-1";
    c.state = state;
    c.have_stats = true;
    c.device_utilization = 37;
    c.image_pipeline_kpps = 6250;
    c.cpu_temperature_celsius = 58;
    c.board_temperature_celsius = 41;
    c.pcie_lanes = lanes;
    return c;
}

// Card 3 is in service with DMA engines, card 4 is out of service with none. The VM leaves its
// data channel unset and three of its four display slots empty, so that tests can also look for
// samples that must not appear.
Snapshot demo() {
    Snapshot s;
    s.complete = true;
    s.driver.read = true;
    s.driver.build_info = "HYV driver 2.6.1";
    s.driver.display_manager_enabled = true;
    s.driver.portrait_mode = false;
    s.driver.max_resolution_width = 2560;
    s.driver.max_resolution_height = 1600;
    s.driver.max_displays = 4;
    s.cards.push_back(card(3, "IN_SERVICE", 7, 8));
    DmaEngineCounters ifun{"ifun",
                           1,
                           1,
                           ReadState::ok,
                           {{"nr_out_init", 1}, {"nr_ioc_a", 5}, {"nr_ioc_b", 6}, {"nr_pixels", 48211968000}}};
    // Here 1 and 1 are expected to come out as engine="33", while the ifun engine above, with the
    // same two numbers, comes out as engine="1": the label depends on the kind of engine too.
    DmaEngineCounters gfun{"gfun", 1, 1, ReadState::ok, {{"rx_pkts", 880140}, {"rx_bytes", 563289600}}};
    // An engine that could not be read carries no counters; DemoSamples checks that no engine="2"
    // label comes from it.
    DmaEngineCounters unread{"gfun", 0, 2, ReadState::unreadable, {}};
    s.cards[0].dma_engines = {ifun, gfun, unread};
    s.cards.push_back(card(4, "OUT_OF_SERVICE", 25, 4));
    VmReading vm;
    vm.dir_name = "VMINFO-(finance-01)";
    vm.name = "finance-01";
    vm.name_read = true;
    vm.gmi_state = 1;
    vm.nr_sessions = 1;
    vm.displays_offloaded = 1;
    vm.img = {true, 90, 7200, 2, 180, 4500000};
    SessionReading sess;
    sess.name = "jdoe@finance-01";
    sess.active = true;
    sess.enabled = true;
    sess.displays = {{0, 1, 1920, 1200, 9216000000, 4000, true},
                     {1, 0, 0, 0, 0, 0, false},
                     {2, 0, 0, 0, 0, 0, false},
                     {3, 0, 0, 0, 0, 0, false}};
    vm.sessions.push_back(sess);
    s.vms.push_back(vm);
    return s;
}

// The default outcome is what DemoSamples expects back as kelvo_up 1, a duration of 0.25 and 3
// errors. A test of a failed scrape passes its own.
std::string text(const Snapshot& s, ScrapeOutcome o = {true, 0.25, 3}) {
    return exposition_text(scrape_families(s, o));
}

TEST(ExporterMetrics, DemoSamples) {
    std::string t = text(demo());
    // Each entry ends in a newline, so the value has to match to its last digit: "4\n" does not
    // accept 48. Entries that span two lines also fix the order, with the TYPE line directly
    // before its first sample and ioc "a" directly before "b".
    const char* expected[] = {
        "kelvo_up 1\n",
        "kelvo_scrape_duration_seconds 0.25\n",
        "# TYPE kelvo_scrape_errors_total counter\nkelvo_scrape_errors_total 3\n",
        "kelvo_driver_build_info{build_info=\"HYV driver 2.6.1\"} 1\n",
        "kelvo_driver_display_manager_enabled 1\n",
        "kelvo_driver_portrait_mode 0\n",
        "kelvo_driver_max_resolution_width_pixels 2560\n",
        "kelvo_driver_displays_supported 4\n",
        "kelvo_card_info{card=\"3\",part_info=\"ZOLT6100-A2\",part_number=\"7\",serial=\"ZT61-1\","
        "firmware_build=\"FW 3.4.2\"} 1\n",
        "kelvo_card_state{card=\"3\",state=\"IN_SERVICE\"} 1\n",
        "kelvo_card_state{card=\"3\",state=\"OUT_OF_SERVICE\"} 0\n",
        "kelvo_card_state{card=\"4\",state=\"OUT_OF_SERVICE\"} 1\n",
        "kelvo_card_cpu_temperature_celsius{card=\"3\"} 58\n",
        "kelvo_card_pcie_lanes{card=\"4\"} 4\n",
        "kelvo_card_pcie_lanes_required{card=\"3\"} 8\n",
        "kelvo_card_pcie_lanes_required{card=\"4\"} 4\n",
        "# TYPE kelvo_card_ifun_dma_pixels_total counter\n"
        "kelvo_card_ifun_dma_pixels_total{card=\"3\",engine=\"1\"} 48211968000\n",
        "kelvo_card_ifun_dma_ioc_total{card=\"3\",engine=\"1\",ioc=\"a\"} 5\n"
        "kelvo_card_ifun_dma_ioc_total{card=\"3\",engine=\"1\",ioc=\"b\"} 6\n",
        "kelvo_card_gfun_dma_rx_packets_total{card=\"3\",engine=\"33\"} 880140\n",
        "kelvo_vm_channel_rx_bytes_total{vm=\"finance-01\",channel=\"img\"} 4500000\n",
        "kelvo_vm_displays_offloaded{vm=\"finance-01\"} 1\n",
        "kelvo_vm_sessions{vm=\"finance-01\"} 1\n",
        "kelvo_display_online{vm=\"finance-01\",session=\"jdoe@finance-01\",number=\"0\",slot=\"0\",display=\"1\"} 1\n",
        "kelvo_display_width_pixels{vm=\"finance-01\",session=\"jdoe@finance-01\",number=\"0\",slot=\"0\","
        "display=\"1\"} 1920\n",
    };
    for (const char* line : expected) EXPECT_NE(t.find(line), std::string::npos) << line << "\nin:\n" << t;
    // Empty slots, the unread engine and the offline data channel show no sample.
    EXPECT_EQ(t.find("slot=\"1\""), std::string::npos);
    EXPECT_EQ(t.find("engine=\"2\""), std::string::npos);
    EXPECT_EQ(t.find("channel=\"data\""), std::string::npos);
    // Both cards are in states of the known set, so the family for unknown state texts has to be
    // absent.
    EXPECT_EQ(t.find("kelvo_card_state_text_info"), std::string::npos);
}

TEST(ExporterMetrics, EveryFamilyHasHelpAndTypeAndNoEmptyOnes) {
    auto fams = scrape_families(demo(), {});
    for (const auto& f : fams) {
        // rfind with position 0 can match only at the start of the name, which makes this a prefix
        // check.
        EXPECT_EQ(f.name.rfind("kelvo_", 0), 0u) << f.name;
        EXPECT_FALSE(f.help.empty()) << f.name;
        EXPECT_FALSE(f.metric.empty()) << f.name;
        // The size check comes first because size() - 6 would wrap around for a shorter name. The
        // comparison below then works both ways: a counter must end in "_total", and a family of
        // another type must not.
        bool total = f.name.size() > 6 && f.name.compare(f.name.size() - 6, 6, "_total") == 0;
        EXPECT_EQ(total, f.type == prometheus::MetricType::Counter) << f.name;
    }
}

// A state text outside kCardStates selects none of the set, so each known state is still served,
// with 0, and the raw text appears as a label of its own family.
TEST(ExporterMetrics, UnknownStateTextZeroesTheStateSet) {
    Snapshot s;
    s.cards.push_back(card(0, "WARMING_UP", 7, 8));
    std::string t = text(s);
    for (const char* st : kCardStates)
        EXPECT_NE(t.find(std::string("kelvo_card_state{card=\"0\",state=\"") + st + "\"} 0\n"), std::string::npos)
            << st;
    EXPECT_NE(t.find("kelvo_card_state_text_info{card=\"0\",state=\"WARMING_UP\"} 1\n"), std::string::npos);
}

TEST(ExporterMetrics, InvalidUtf8InLabelsBecomesReplacementCharacters) {
    Snapshot s = demo();
    // The literal is split because a hex escape takes in every hex digit that follows it: unsplit,
    // the "a" of "ance" would become part of the escape. The byte 0xff occurs nowhere in valid
    // UTF-8.
    s.vms[0].name =
        "fin\xff"
        "ance";
    // 0xc3 opens a two-byte sequence, but "(" is not a continuation byte. Only the 0xc3 is
    // replaced and the "(" has to survive.
    s.cards[0].serial_number = "ZT\xc3(";
    std::string t = text(s);
    EXPECT_NE(t.find("vm=\"fin\xef\xbf\xbd"
                     "ance\""),
              std::string::npos);
    // The bytes ef bf bd are U+FFFD, the replacement character, in UTF-8.
    EXPECT_NE(t.find("serial=\"ZT\xef\xbf\xbd(\""), std::string::npos);
}

TEST(ExporterMetrics, NoDriverStillServesTheExportersOwnMetrics) {
    std::string t = text(Snapshot{}, {false, 0, 1});
    EXPECT_NE(t.find("kelvo_up 0\n"), std::string::npos);
    EXPECT_NE(t.find("kelvo_scrape_errors_total 1\n"), std::string::npos);
    // The search stops at the opening quote, so the test does not depend on the version built.
    EXPECT_NE(t.find("kelvo_exporter_build_info{version=\""), std::string::npos);
    // A bare name prefix also matches HELP and TYPE lines, so this rules out whole card families
    // and not just their samples.
    EXPECT_EQ(t.find("kelvo_card"), std::string::npos);
    EXPECT_EQ(t.find("kelvo_driver"), std::string::npos);
}

// The two cards lack opposite things: card 5 has statistics but no sensors, card 6 has sensors but
// no statistics. Each gap must stay with its own card, so card 5 still shows its utilization of
// 37.
TEST(ExporterMetrics, MissingSensorsAndStatsLeaveTheirGaugesOut) {
    Snapshot s;
    s.cards.push_back(card(5, "IN_SERVICE", 13, 8));
    s.cards[0].cpu_temperature_celsius.reset();
    s.cards[0].board_temperature_celsius.reset();
    s.cards.push_back(card(6, "IN_SERVICE", 7, 8));
    s.cards[1].have_stats = false;
    std::string t = text(s);
    // The text starts in the middle of the name, so it covers the CPU and the board gauge at once.
    EXPECT_EQ(t.find("temperature_celsius{card=\"5\"}"), std::string::npos);
    EXPECT_EQ(t.find("kelvo_card_device_utilization{card=\"6\"}"), std::string::npos);
    EXPECT_NE(t.find("kelvo_card_device_utilization{card=\"5\"} 37\n"), std::string::npos);
    // The lane count is served even though the card's statistics are missing.
    EXPECT_NE(t.find("kelvo_card_pcie_lanes{card=\"6\"} 8\n"), std::string::npos);
}

// The lanes required follow from the part number: 25 gives 4 here and 7 gives 8 in DemoSamples.
// With the number reset, that gauge goes while the lanes in use stay.
TEST(ExporterMetrics, AnUnknownPartNumberLeavesTheLanesRequiredOut) {
    Snapshot s;
    s.cards.push_back(card(5, "IN_SERVICE", 25, 4));
    s.cards.push_back(card(6, "IN_SERVICE", 7, 8));
    s.cards[1].part_number.reset();  // the card's reading field keeps its 8
    std::string t = text(s);
    EXPECT_NE(t.find("kelvo_card_pcie_lanes_required{card=\"5\"} 4\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("kelvo_card_pcie_lanes_required{card=\"6\"}"), std::string::npos) << t;
    EXPECT_NE(t.find("kelvo_card_pcie_lanes{card=\"6\"} 8\n"), std::string::npos) << t;
}

}  // namespace
}  // namespace kelvo
