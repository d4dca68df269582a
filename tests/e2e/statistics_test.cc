// Live statistics (i, g, v, t, f) against the simulated card's counters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "run_helpers.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Every counter fixed (rate 0), so the first sample's rates are exact.
const char* const kFixed = R"({
  "cards": [{"bus": 0,
    "ifun": [{"nr_out_init": 1, "nr_desc_tlp_err": 2, "nr_data_tlp_err": 3, "nr_dma_disable": 4, "nr_ioc_a": 5,
              "nr_ioc_b": 6, "nr_dq_wrap": 7, "nr_irq_unproc": 8, "nr_pixels": 500},
             {}, {}, {"nr_pixels": 16777217}],
    "gfun": {"37": {"rx_pkts": 1, "rx_bytes": 2, "tx_pkts": 3, "tx_bytes": 4, "tx_ack_pkts": 5, "tx_stalls": 6}}}],
  "vms": [{"name": "vm1", "sessions": [{"name": "s0",
    "channels": {
      "img": {"tx_pkts": 1, "tx_bytes": 2, "tx_stalls": 18446744073709551615, "rx_pkts": 4, "rx_bytes": 5},
      "data": {"tx_pkts": 10, "tx_bytes": 20, "tx_stalls": 18446744073709551615, "rx_pkts": 40, "rx_bytes": 512}},
    "displays": [{"id": 7, "width": 800, "height": 600, "online": true, "pixels": 1000, "updates": 30},
                 {"id": 8, "width": 640, "height": 0, "online": true, "pixels": 5, "updates": 5},
                 {"id": 3, "width": 1024, "height": 768, "online": false, "pixels": 999}]}]}]
})";

// The match takes in the newline before the banner and both newlines after it, so a replacement
// has to put them back.
const std::regex kBanner(R"(\n >> \d\d:\d\d:\d\d\.\d\d\d\.\d\d\d >{37}\n\n)");

// Banners with their time replaced, so that samples can be compared.
std::string no_times(const std::string& out) { return std::regex_replace(out, kBanner, "\n >> T\n\n"); }

// Log lines with their time and line numbers replaced, without the lines
// the driver client logs underneath a failed read.
std::string own_lines(const std::string& out) {
    // Fits only text that has been through normalize_log, which puts (TS) and LINE in place of the
    // time and line number. The pattern runs up to and including the newline, so a removed line
    // leaves no empty one behind.
    static const std::regex client(R"(\(TS\) <[A-Z]+> vorn_usif_[a-z_]+\.cc:LINE [^\n]*\n)");
    return std::regex_replace(e2e::normalize_log(no_times(out)), client, "");
}

// Counts matches that do not overlap, as each search resumes behind the last match. The text
// sought must not be empty: find would return the same position again and the loop would not end.
std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
    return n;
}

// Expected report of an ifun engine whose counters are all 0, apart from its pixel rate. The tabs
// are part of the compared text, so this has to change together with the report's layout.
std::string ifun_block(int n, const char* pixels_per_sec = "0.00") {
    return " IFUN_DMA[" + std::to_string(n) +
           "]\n      nr_desc_tlp_err\t\t0\n      nr_data_tlp_err\t\t0\n      nr_dma_disable\t\t0\n"
           "      nr_ioc_a\t\t\t0\n      nr_ioc_b\t\t\t0\n      nr_dq_wrap\t\t0\n      nr_irq_unproc\t\t0\n"
           "      interrupts/sec\t\t0.00\n      pixels/sec\t\t" +
           pixels_per_sec + "\n";
}

// For runs with -f, which go on as long as their samples succeed: --stop-after ends them after the
// given seconds, a decimal text such as "2.8", and the callers then expect status 130.
e2e::RunResult run_for(const std::string& scenario, std::vector<std::string> args, const char* seconds) {
    e2e::SimRun run;
    run.scenario_json = scenario;
    run.args = std::move(args);
    run.extra_sim_args = {"--stop-after", seconds};
    return e2e::run_ctrl(run);
}

// The first sample is compared with an all-zero one over a default period of one second, so 500
// pixels give 500.00 per second. nr_dma_disable 4 reappears as 4.00 interrupts/sec, while
// tx_ack_pkts is shown only as a rate.
TEST(Statistics, OneSampleOfEveryReport) {
    auto r = e2e::run_with(kFixed, {"-d", "0", "-i", "-g", "37", "-v", "vm1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_search(r.out, kBanner)) << r.out;
    // Global engine 37 is function 1, engine 5, as 37 = 1 * 32 + 5. A tx_stalls of 2^64 - 1 prints
    // as -1 for the imaging channel but unsigned for the data channel, and both rates round up to
    // 2^64 in floating point. Display 8 has height 0 and gets no line; display 3 is offline yet
    // listed, and the displays keep the scenario's order.
    EXPECT_EQ(no_times(r.out),
              "\n >> T\n\n"
              " IFUN_DMA[0]\n"
              "      nr_desc_tlp_err\t\t2\n"
              "      nr_data_tlp_err\t\t3\n"
              "      nr_dma_disable\t\t4\n"
              "      nr_ioc_a\t\t\t5\n"
              "      nr_ioc_b\t\t\t6\n"
              "      nr_dq_wrap\t\t7\n"
              "      nr_irq_unproc\t\t8\n"
              "      interrupts/sec\t\t4.00\n"
              "      pixels/sec\t\t500.00\n" +
                  ifun_block(1) + ifun_block(2) +
                  // 2^24 + 1 pixels have no single-precision value.
                  ifun_block(3, "16777216.00") +
                  "\n"
                  " GFUN[1]_DMA[5]: Global[37]\n"
                  "     rx_pkts\t\t\t1\n"
                  "     rx_bytes\t\t\t2\n"
                  "     rx_pkts_per_sec\t\t1.00\n"
                  "     rx_bw\t\t\t2.00\n"
                  "     tx_pkts\t\t\t3\n"
                  "     tx_bytes\t\t\t4\n"
                  "     tx_stalls\t\t\t6\n"
                  "     tx_pkts_per_sec\t\t3.00\n"
                  "     tx_bw\t\t\t4.00\n"
                  "     tx_ack_pkts_per_sec\t5.00\n"
                  "     tx_stalls_per_sec\t\t6.00\n"
                  "\n"
                  " VM (vm1)\n"
                  "   Imaging Channel:\n"
                  "     PDU RX (pkts 4, pkts/sec 4.00, bw 5.00)\n"
                  "     PDU TX (pkts 1, pkts/sec 1.00, bw 2.00, stalls -1, stalls/sec 18446744073709551616.00)\n"
                  "   Data Channel:\n"
                  "     PDU RX (pkts 40, pkts/sec 40.00, bw 512.00)\n"
                  "     PDU TX (pkts 10, pkts/sec 10.00, bw 20.00, stalls 18446744073709551615, stalls/sec "
                  "18446744073709551616.00)\n"
                  "   DISP_07 [ONLINE]: pixels (1000), pixels/sec (1000), updates/sec (30.00)\n"
                  "   DISP_03 [OFFLINE]: pixels (999), pixels/sec (999), updates/sec (0.00)\n"
                  "\n");
    // ElementsAre fixes both the number and the order of the requests: one read per engine and
    // channel, then a single one for all displays. An added or repeated read fails here even if
    // the report stays the same.
    EXPECT_THAT(e2e::requests(r),
                ElementsAre("LIST /kelvo/devices 0", "READ /kelvo/vorn2_000/ifun_00/ifdma_00/raw_stats 0",
                            "READ /kelvo/vorn2_000/ifun_01/ifdma_01/raw_stats 0",
                            "READ /kelvo/vorn2_000/ifun_02/ifdma_02/raw_stats 0",
                            "READ /kelvo/vorn2_000/ifun_03/ifdma_03/raw_stats 0",
                            "READ /kelvo/vorn2_000/gfun_01/dma_05/raw_stats 0",
                            "READ /kelvo/vminfo_mgr/VMINFO-(vm1)/GMI-vm1/GMI-vm1-sess_0000/vsmbus/img/raw_stats 0",
                            "READ /kelvo/vminfo_mgr/VMINFO-(vm1)/GMI-vm1/GMI-vm1-sess_0000/vsmbus/data/raw_stats 0",
                            "READ /kelvo/vminfo_mgr/VMINFO-(vm1)/GMI-vm1/GMI-vm1-sess_0000/ifun_proto/raw_disps 0"));
}

// Without -f there is one sample, and its counters are divided by the -t period in milliseconds,
// not by measured time: 300 pixels over 500 ms give 300 / 0.5 = 600.00.
TEST(Statistics, PeriodIsTheTimeBaseOfEveryRate) {
    struct Case {
        const char* period;
        const char* dma_pixels;  // 300 pixels since the zero previous sample
        const char* disp_line;   // 999 pixels and 3 updates
    };
    // For the display, 999 / 4 = 249.75 pixels per second appears as 249, since that rate is
    // printed as a whole number, whereas the update rate 3 / 4 keeps its decimals as 0.75.
    const Case cases[] = {
        {"500", "      pixels/sec\t\t600.00\n", "pixels (999), pixels/sec (1998), updates/sec (6.00)"},
        {"4000", "      pixels/sec\t\t75.00\n", "pixels (999), pixels/sec (249), updates/sec (0.75)"},
        // 99.9 pixels per second are shown truncated.
        {"10000", "      pixels/sec\t\t30.00\n", "pixels (999), pixels/sec (99), updates/sec (0.30)"},
    };
    // Engine 0 alone has pixels, so the other three print 0.00 and cannot match dma_pixels. The
    // display needs a height other than 0 to be listed at all.
    const std::string scenario = R"({"cards": [{"bus": 0, "ifun": [{"nr_pixels": 300}, {}, {}, {}]}],
      "vms": [{"name": "vm1", "sessions": [{"channels": {"img": {}, "data": {}}, "displays": [
        {"id": 1, "width": 8, "height": 6, "online": true, "pixels": 999, "updates": 3}]}]}]})";
    for (const Case& c : cases) {
        auto r = e2e::run_with(scenario, {"-d", "0", "-i", "-v", "vm1", "-t", c.period});
        EXPECT_EQ(r.status, 0) << c.period;
        EXPECT_THAT(r.out, HasSubstr(" IFUN_DMA[0]\n")) << c.period;
        EXPECT_EQ(count(r.out, c.dma_pixels), 1u) << c.period << r.out;
        EXPECT_THAT(r.out, HasSubstr(std::string("   DISP_01 [ONLINE]: ") + c.disp_line + "\n")) << c.period;
    }
}

// Numbers go to the counters by position: "1 2 3 4 5" sets nr_out_init, which is not printed, to 1
// and the next four up to nr_ioc_a. Counters without a number stay 0, and a short text is no
// error.
TEST(Statistics, CounterTextsReadInOrderUntilTheFirstNonNumber) {
    auto r = e2e::run_with(R"({"cards": [{"bus": 0, "ifun": [{}, {}, {}, {}], "gfun": {"0": {}}}],
                              "tree": {"vorn2_000/ifun_01/ifdma_01/raw_stats": "1 2 3 4 5",
                                       "vorn2_000/gfun_00/dma_00/raw_stats": "12 x 5 6 7 8"}})",
                           {"-d", "0", "-i", "-g", "0"});
    EXPECT_EQ(r.status, 0);
    const std::string out = no_times(r.out);
    EXPECT_THAT(out, HasSubstr(" IFUN_DMA[1]\n      nr_desc_tlp_err\t\t2\n      nr_data_tlp_err\t\t3\n"
                               "      nr_dma_disable\t\t4\n      nr_ioc_a\t\t\t5\n      nr_ioc_b\t\t\t0\n"
                               "      nr_dq_wrap\t\t0\n      nr_irq_unproc\t\t0\n      interrupts/sec\t\t4.00\n"
                               "      pixels/sec\t\t0.00\n"));
    // Reading stops at x for good: neither the 5 nor the 6 behind it may turn up as rx_bytes or
    // tx_pkts, which both stay 0.
    EXPECT_THAT(out, HasSubstr(" GFUN[0]_DMA[0]: Global[0]\n     rx_pkts\t\t\t12\n     rx_bytes\t\t\t0\n"
                               "     rx_pkts_per_sec\t\t12.00\n     rx_bw\t\t\t0.00\n     tx_pkts\t\t\t0\n"));
}

// The banner is printed before the engine number is checked, so it comes out even when the sample
// is refused.
TEST(Statistics, GfunEngineNumbers) {
    struct Case {
        const char* engine;
        int status;
        const char* out;
    };
    const Case cases[] = {
        // -1 turns the report off: the sample is its banner alone.
        {"-1", 0, "\n >> T\n\n"},
        // Beyond the four functions of 32 engines: refused before any read.
        {"128", 1,
         "\n >> T\n\n"
         "(TS) <ERROR> statistics.cc:LINE  Invalid gfun DMA engine (128)!  Valid engines are 0 to 127.\n"
         "(TS) <ERROR> statistics.cc:LINE rv=(-5001)  Cannot output statistics!\n"},
    };
    for (const Case& c : cases) {
        auto r = e2e::run_with(R"({"cards": [{"bus": 0, "gfun": {"127": {}}}]})", {"-d", "0", "-g", c.engine});
        EXPECT_EQ(r.status, c.status) << c.engine;
        EXPECT_EQ(own_lines(r.out), c.out) << c.engine;
        // The directory listing is the only request in both cases, so with the report off no
        // raw_stats entry is read either.
        EXPECT_THAT(e2e::requests(r), ElementsAre("LIST /kelvo/devices 0")) << c.engine;
    }
}

// A channel that cannot be read is shown as offline and the report goes on. The display list
// decides the result: when it cannot be read, as for a VM that does not exist, the sample fails
// with status 1.
TEST(Statistics, VmChannelsAndDisplaysThatCannotBeRead) {
    struct Case {
        const char* what;
        const char* vm;
        int status;
        const char* out;
    };
    const Case cases[] = {
        {"unknown VM", "nosuch", 1,
         " VM (nosuch)\n   Imaging Channel: Offline\n   Data Channel: Offline\nIFUN PROTO is not ready!\n"
         "(TS) <ERROR> statistics.cc:LINE rv=(-5004)  Cannot output statistics!\n"},
        {"imaging channel offline", "half", 0,
         " VM (half)\n   Imaging Channel: Offline\n   Data Channel:\n"
         "     PDU RX (pkts 0, pkts/sec 0.00, bw 0.00)\n"
         "     PDU TX (pkts 7, pkts/sec 7.00, bw 0.00, stalls 0, stalls/sec 0.00)\n"
         "   DISP_05 [ONLINE]: pixels (0), pixels/sec (0), updates/sec (0.00)\n\n"},
        {"channels offline", "off", 0, " VM (off)\n   Imaging Channel: Offline\n   Data Channel: Offline\n\n"},
    };
    // The VM "half" has a data channel but no img channel, so only its imaging part is offline.
    // Counters left out of the scenario read as 0, hence 7 packets beside zero bytes and stalls.
    const std::string scenario = R"({"cards": [{"bus": 0}], "vms": [
      {"name": "half", "sessions": [{"channels": {"data": {"tx_pkts": 7}},
                                     "displays": [{"id": 5, "width": 1, "height": 1, "online": true}]}]},
      {"name": "off", "sessions": [{"channels": "offline"}]}]})";
    for (const Case& c : cases) {
        auto r = e2e::run_with(scenario, {"-v", c.vm});
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(own_lines(r.out), std::string("\n >> T\n\n") + c.out) << c.what;
    }
}

// Each line up to its first tab or parenthesis: the text without its numbers.
std::string shape(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // A last line without a newline runs to the end of the text; at then becomes size + 1,
        // which ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // Without a tab or parenthesis find_first_of gives npos and the whole line stays. Empty
        // lines are kept as well, so the spacing between reports is compared too.
        out += line.substr(0, line.find_first_of("\t(")) + "\n";
        at = end + 1;
    }
    return out;
}

// The "  <name> N.NN" value of every line that starts with name.
std::vector<double> values_of(const std::string& out, const std::string& line_start) {
    std::vector<double> v;
    // The text is found anywhere in a line, so callers can leave out the indentation. The trailing
    // tabs matter: "pixels/sec\t\t" passes over the display lines, which have "pixels/sec (".
    // strtod skips further blanks and stops behind the number.
    for (std::size_t at = out.find(line_start); at != std::string::npos; at = out.find(line_start, at + 1))
        v.push_back(std::strtod(out.c_str() + at + line_start.size(), nullptr));
    return v;
}

// With a 500 ms pause and a stop at 2.8 s there is time for about six samples, and the reset at
// 1.2 s falls between two of them.
TEST(Statistics, FollowShowsLiveRatesUntilInterrupted) {
    // Pixels move at 1000 per second; the interrupt counter drops back to 0
    // at 1.2 s, as after a reset of the card's counters, and so do the
    // display's pixels.
    auto r = run_for(R"({"cards": [{"bus": 0, "ifun": [
        {"nr_pixels": {"rate": 1000}, "nr_dma_disable": {"start": 100000, "reset_at": 1.2}}, {}, {}, {}],
        "gfun": {"37": {"tx_ack_pkts": {"rate": 1000}}}}],
      "vms": [{"name": "vm1", "sessions": [{"channels": {"img": {}, "data": {}}, "displays": [
        {"id": 1, "width": 8, "height": 6, "online": true,
         "pixels": {"start": 100000, "rate": 10, "reset_at": 1.2}, "updates": {"rate": 60}}]}]}]})",
                     {"-d", "0", "-i", "-g", "37", "-v", "vm1", "-t", "500", "-f"}, "2.8");
    // Interrupted: each sample was flushed when it was taken.
    EXPECT_EQ(r.status, 130);
    const std::string out = no_times(r.out);
    const std::size_t samples = count(out, "\n >> T\n\n");
    // The fourth sample, at about 1.5 s, is the first one after the reset. ASSERT stops the test
    // here because the checks below rely on these samples.
    ASSERT_GE(samples, 4u) << out;
    // Every sample whole: the banner, four engines, an empty line, the gfun
    // engine, an empty line, the VM report, an empty line.
    const std::string sample_shape = shape(ifun_block(0) + ifun_block(1) + ifun_block(2) + ifun_block(3) +
                                           "\n GFUN[1]_DMA[5]: Global[37]\n     rx_pkts\t\n     rx_bytes\t\n"
                                           "     rx_pkts_per_sec\t\n     rx_bw\t\n     tx_pkts\t\n     tx_bytes\t\n"
                                           "     tx_stalls\t\n     tx_pkts_per_sec\t\n     tx_bw\t\n"
                                           "     tx_ack_pkts_per_sec\t\n     tx_stalls_per_sec\t\n"
                                           "\n VM (vm1)\n   Imaging Channel:\n     PDU RX (\n     PDU TX (\n"
                                           "   Data Channel:\n     PDU RX (\n     PDU TX (\n"
                                           "   DISP_01 [ONLINE]: pixels (\n\n");
    const std::string banner = "\n >> T\n\n";
    // The loop below skips one banner's length from position 0, which is right only if the output
    // starts with a banner.
    ASSERT_EQ(out.rfind(banner, 0), 0u) << out;
    // The text between one banner and the next is one sample. The last one runs to the end of the
    // output, so a sample cut short by the interrupt fails the comparison.
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t next = out.find(banner, at + banner.size());
        const std::string sample =
            out.substr(at + banner.size(), next == std::string::npos ? std::string::npos : next - at - banner.size());
        EXPECT_EQ(shape(sample), sample_shape) << out;
        at = next;
    }

    // After the first sample, pixels/sec of ifun engine 0 is 1000 per second
    // within what the sampling allows: the time a sample takes adds to the
    // pause, and counters move in whole steps.
    std::vector<double> pixels;
    // Each sample has four such pixels/sec lines, so the text is cut from engine 0 up to the
    // heading of engine 1 before the value is taken.
    for (std::size_t at = out.find(" IFUN_DMA[0]\n"); at != std::string::npos; at = out.find(" IFUN_DMA[0]\n", at + 1))
        pixels.push_back(values_of(out.substr(at, out.find(" IFUN_DMA[1]", at) - at), "pixels/sec\t\t").at(0));
    ASSERT_EQ(pixels.size(), samples);
    // The same for a counter that no line shows but the previous sample keeps.
    const std::vector<double> acks = values_of(out, "tx_ack_pkts_per_sec\t");
    ASSERT_EQ(acks.size(), samples);
    // Sample 0 is left out, as its difference is taken from zero. Later ones see about 500 steps
    // in 500 ms, or 500 / 0.5 = 1000 per second; 990 allows for 5 steps fewer, and 1400 means 700
    // steps, a sample 200 ms late.
    for (std::size_t i = 1; i < samples; ++i) {
        EXPECT_GE(pixels[i], 990.0) << i;
        EXPECT_LE(pixels[i], 1400.0) << i;
        EXPECT_GE(acks[i], 990.0) << i;
        EXPECT_LE(acks[i], 1400.0) << i;
    }
    // The reset shows once as the wrapped difference, then as 0 again.
    const std::vector<double> ints = values_of(out, "interrupts/sec\t\t");
    // 0 - 100000 wraps to 2^64 - 100000 in 64 bits, which rounds to 2^64 in single precision;
    // divided by 0.5 s this is 2^65, the number expected.
    EXPECT_EQ(count(out, "      interrupts/sec\t\t36893488147419103232.00\n"), 1u) << out;
    // The list goes through the four engines of each sample in turn, so its first entry is engine
    // 0 of the first sample: 100000 / 0.5 = 200000.
    EXPECT_EQ(ints.front(), 200000.0);
    EXPECT_EQ(ints.back(), 0.0);
    // The display's pixel counter wraps in the same way, but its whole-number rate tops out at
    // 2^32 - 1 = 4294967295.
    EXPECT_EQ(count(out, "pixels/sec (4294967295)"), 1u) << out;
}

// With -g -1 a sample is nothing but its banner, so the banner times show the pause almost alone.
// Samples fall near 0, 1.5 and 3 s of the 3.5 s run; two are enough for one gap.
TEST(Statistics, FollowPausesOnePeriodBetweenSamples) {
    auto r = run_for(R"({"cards": [{"bus": 0}]})", {"-d", "0", "-g", "-1", "-t", "1500", "-f"}, "3.5");
    EXPECT_EQ(r.status, 130);
    std::vector<long> ms;
    // The microseconds are matched but not captured. Cutting both times down to whole milliseconds
    // cannot make a gap of 1500 ms or more look shorter than 1500.
    const std::regex time(R"( >> (\d\d):(\d\d):(\d\d)\.(\d\d\d)\.\d\d\d >)");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), time), end; it != end; ++it) {
        const auto& m = *it;
        // Milliseconds since midnight: 01:02:03.004 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 =
        // 3723004.
        ms.push_back(((std::stol(m[1]) * 60 + std::stol(m[2])) * 60 + std::stol(m[3])) * 1000 + std::stol(m[4]));
    }
    ASSERT_GE(ms.size(), 2u) << r.out;
    for (std::size_t i = 1; i < ms.size(); ++i) {
        // Adding a day before the modulo covers a run across midnight: from 86399500 to 1000 gives
        // -86398500 + 86400000 = 1500. Only a lower bound is checked, as a loaded machine may
        // lengthen the gap.
        const long gap = (ms[i] - ms[i - 1] + 86400000) % 86400000;
        EXPECT_GE(gap, 1500) << r.out;
    }
}

TEST(Statistics, FailedSampleEndsTheRunAfterTheSamplesBefore) {
    // The third read of engine 2 fails: two whole samples, then engines 0 and
    // 1 of the third, the failure and the end of the loop.
    auto r = e2e::run_with(R"({"cards": [{"bus": 0, "ifun": [{}, {}, {}, {}]}],
                              "faults": [{"path": "/kelvo/vorn2_000/ifun_02/ifdma_02/raw_stats", "nth": 3,
                                          "fail": "read", "errno": "EIO"}]})",
                           {"-d", "0", "-i", "-t", "100", "-f"});
    EXPECT_EQ(r.status, 1);
    // The closing empty line belongs to a whole sample; the third sample breaks off before it.
    const std::string whole = "\n >> T\n\n" + ifun_block(0) + ifun_block(1) + ifun_block(2) + ifun_block(3) + "\n";
    EXPECT_EQ(own_lines(r.out), whole + whole + "\n >> T\n\n" + ifun_block(0) + ifun_block(1) +
                                    "(TS) <ERROR> statistics.cc:LINE rv=(-5004)  Cannot read entry "
                                    "(vorn2_000/ifun_02/ifdma_02/raw_stats)\n"
                                    "(TS) <ERROR> statistics.cc:LINE rv=(-5004)  Cannot output statistics!\n");
    const auto req = e2e::requests(r);
    EXPECT_EQ(req.back(), "READ /kelvo/vorn2_000/ifun_02/ifdma_02/raw_stats 0");
    // One listing, then 4 + 4 + 3 = 11 reads: after the failure neither engine 3 nor a further
    // sample is read.
    EXPECT_EQ(req.size(), 1u + 4 + 4 + 3);
}

}  // namespace
