// Firmware statistics collectors (M, G, A, B) against the simulated
// firmware: the listing, the data snapshot, activation, and every fault of
// the documents and of their exchange.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "run_helpers.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// In document order: dma (5), temp (2), odd (7, inactive), link (3, inactive).
const char* const kCollectors = R"({"cards": [{"bus": 0, "collectors": [
    {"name": "dma", "id": 5, "type": "EVENT", "events": ["start", {"name": "stop", "id": 9}],
     "timestamp_base": 4294967296, "overflow": 12,
     "items": [{"offset": 5, "event": 1, "tag": 3}, {"offset": 6, "event": 0, "tag": 65535}]},
    {"name": "temp", "id": 2, "type": "VALUE", "events": ["celsius"],
     "items": [{"offset": 1, "event": 0, "tag": 1, "value": -1}, {"offset": 2, "event": 0, "value": 2147483647}]},
    {"name": "odd", "id": 7, "type": 7, "active": false},
    {"name": "link", "id": 3, "type": "VALUE-MMA", "events": ["up", "down"], "active": false}],
  "collector_firmware": {"meta_delay": 2}}]})";

// A printed timestamp is the collector's base plus the item's offset: for dma 4294967296 + 5 =
// 4294967301, which no longer fits in 32 bits; temp has no base, so its offsets appear as they
// are. An item names its event by position in the collector's list, so event 1 of dma prints as
// stop although the listing gives stop the id 9. A missing tag prints as 0, and val appears for
// temp but not for the EVENT collector. Collectors keep document order here, unlike in the
// listing.
const char* const kSnapshot =
    "  + (dma:5) OVERFLOW (12) items lost!\n"
    "    - (4294967301) (stop) tag:<3>\n"
    "    - (4294967302) (start) tag:<65535>\n"
    "  + (temp:2)\n"
    "    - (1) (celsius) tag:<1> val:(-1)\n"
    "    - (2) (celsius) tag:<0> val:(2147483647)\n";

// Expected when metadata cannot be obtained, under -M and -G alike. Log lines like this one arrive
// on standard output, while the plain message naming the cause goes to standard error, so the
// tests compare the two streams separately.
const char* const kNoMetadata = "(TS) <ERROR> frontend.cc:LINE rv=(-5001)  Cannot gather stats metadata!\n";
// Expected when -G has its metadata but the data snapshot fails. Telling it from kNoMetadata shows
// which of the two stages ended the run.
const char* const kSampleFailed = "(TS) <ERROR> statistics.cc:LINE rv=(-5001)  Cannot output statistics!\n";

// Log lines normalised, without those the driver client logs underneath.
std::string own_lines(const std::string& out) {
    // The pattern relies on normalize_log having already put the literal TS and LINE in place of
    // the varying parts, so the order of the two steps matters. It takes the newline along with
    // the line, so no blank line is left in the text compared.
    static const std::regex client(R"(\(TS\) <[A-Z]+> vorn_usif_[a-z_]+\.cc:LINE [^\n]*\n)");
    return std::regex_replace(e2e::normalize_log(out), client, "");
}

std::size_t reads_of(const e2e::RunResult& r, const std::string& entry) {
    // Held in a variable because begin() and end() must come from the same container.
    const auto req = e2e::requests(r);
    // Whole request lines are compared, so the path and the trailing 0 must match exactly; a
    // change in how requests are written down would make this count 0 rather than fail by itself.
    return static_cast<std::size_t>(std::count(req.begin(), req.end(), "READ /kelvo/vorn2_000/dmi/" + entry + " 0"));
}

// The scenario gives the ids in the order 5, 2, 7, 3, so the output proves a sort. Inactive
// collectors are listed too, and the type number 7 comes out as UNKNOWN with no events. An event
// without an id of its own shows its position, as start does with 0.
TEST(Collectors, ListingInIdOrder) {
    auto r = e2e::run_with(kCollectors, {"-d", "0", "-M"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "  + (temp:2) (VALUE) (1 events)\n"
              "    - (0) (celsius)\n"
              "  + (link:3) (VALUE-MMA) (2 events)\n"
              "    - (0) (up)\n"
              "    - (1) (down)\n"
              "  + (dma:5) (EVENT) (2 events)\n"
              "    - (0) (start)\n"
              "    - (9) (stop)\n"
              "  + (odd:7) (UNKNOWN) (0 events)\n");
    // The firmware answers on the third read.
    EXPECT_THAT(e2e::requests(r), ElementsAre("LIST /kelvo/devices 0",
                                              R"(WRITE /kelvo/vorn2_000/dmi/stats_meta_data_refresh_request 1 "0")",
                                              "READ /kelvo/vorn2_000/dmi/stats_read_meta_data 0",
                                              "READ /kelvo/vorn2_000/dmi/stats_read_meta_data 0",
                                              "READ /kelvo/vorn2_000/dmi/stats_read_meta_data 0"));
}

TEST(Collectors, SnapshotOfTheActiveCollectors) {
    // -M takes precedence over -G; -G over the statistics reports.
    auto listing = e2e::run_with(kCollectors, {"-d", "0", "-M", "-G"});
    EXPECT_EQ(listing.status, 0);
    // The UNKNOWN type belongs to odd, which is inactive and absent from a snapshot, so finding it
    // shows that the listing ran; the zero data reads below show that -G did not.
    EXPECT_THAT(listing.out, HasSubstr("(UNKNOWN)"));
    EXPECT_EQ(reads_of(listing, "stats_read_data"), 0u);

    auto r = e2e::run_with(kCollectors, {"-d", "0", "-G", "-i"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kSnapshot);
    const auto req = e2e::requests(r);
    // Guards the indexing below: with fewer than two requests, size() - 2 would wrap round to a
    // huge unsigned index.
    ASSERT_GE(req.size(), 3u);
    // The refresh must be written before the read that fetches its result. This scenario sets no
    // data delay, so a single read is enough and is the last request.
    EXPECT_EQ(req[req.size() - 2], R"(WRITE /kelvo/vorn2_000/dmi/stats_data_refresh_request 1 "0")");
    EXPECT_EQ(req.back(), "READ /kelvo/vorn2_000/dmi/stats_read_data 0");
}

TEST(Collectors, FollowPrintsOneSnapshotPerPeriodWithoutBanner) {
    e2e::SimRun run;
    run.scenario_json = kCollectors;
    run.args = {"-d", "0", "-G", "-i", "-f", "-t", "500"};
    run.extra_sim_args = {"--stop-after", "1.9"};
    auto r = e2e::run_ctrl(run);
    // 130 is the shell convention for an end by SIGINT, 128 + 2.
    EXPECT_EQ(r.status, 130);
    std::string many;
    // The expected text is built from the number of data reads, so the test does not depend on how
    // many periods fit in before the stop. This works because the data is ready at the first read,
    // making one read equal one snapshot; at least two are needed to show repetition.
    const std::size_t n = reads_of(r, "stats_read_data");
    ASSERT_GE(n, 2u);
    for (std::size_t i = 0; i < n; ++i) many += kSnapshot;
    EXPECT_EQ(r.out, many);
}

// The three commands share one simulated firmware, so the first two change what the third sees:
// dma is gone and link has appeared. link has no items, hence a heading with nothing under it.
// Each "[exit 0]" follows the output of its command, and the two activation commands print nothing
// themselves.
TEST(Collectors, ActivationChangesTheSnapshot) {
    auto r = e2e::run_sequence(kCollectors, {{"-d", "0", "-A", "link"}, {"-d", "0", "-B", "dma"}, {"-d", "0", "-G"}});
    EXPECT_EQ(r.out,
              "[exit 0]\n[exit 0]\n"
              "  + (temp:2)\n"
              "    - (1) (celsius) tag:<1> val:(-1)\n"
              "    - (2) (celsius) tag:<0> val:(2147483647)\n"
              "  + (link:3)\n"
              "[exit 0]\n");
    std::vector<std::string> writes;
    // The substring also matches "deactivate", so both kinds of request are collected, in the
    // order sent. Their payload is the collector's id, looked up from the name: link gives 3 and
    // dma gives 5.
    for (const auto& l : e2e::requests(r))
        if (l.find("activate") != std::string::npos) writes.push_back(l);
    EXPECT_THAT(writes, ElementsAre(R"(WRITE /kelvo/vorn2_000/dmi/stats_activate 1 "3")",
                                    R"(WRITE /kelvo/vorn2_000/dmi/stats_deactivate 1 "5")"));
}

TEST(Collectors, ActivationChoicesAndFailures) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* faults;
        int status;
        const char* out;
        const char* err;
        const char* write;  // the activation request, or "" for none
    };
    // In the first case odd (7) is dropped and temp (2) is activated, although temp came with -B:
    // a single request goes out. An unknown name or a missing card ends the run before any
    // activation request, while a refused write still shows up among the requests.
    const Case cases[] = {
        {"both options: the last name, activated",
         {"-d", "0", "-A", "odd", "-B", "temp"},
         "[]",
         0,
         "",
         "",
         R"(WRITE /kelvo/vorn2_000/dmi/stats_activate 1 "2")"},
        {"no collector of that name", {"-d", "0", "-A", "nosuch"}, "[]", 1, "", "Cannot find collector (nosuch)\n", ""},
        {"no card chosen",
         {"-B", "dma"},
         "[]",
         1,
         kNoMetadata,
         "Device ID has not been specified!  Cannot output device stats collector information!\n",
         ""},
        {"write refused",
         {"-d", "0", "-A", "link"},
         R"([{"path": "/kelvo/vorn2_000/dmi/stats_activate", "fail": "write", "errno": "EINVAL"}])",
         1,
         "(TS) <ERROR> collectors.cc:LINE  Failed to activate collector (link)!\n",
         "",
         R"(WRITE /kelvo/vorn2_000/dmi/stats_activate 1 "3")"},
    };
    for (const Case& c : cases) {
        std::string scenario = kCollectors;
        // The last closing brace in the text ends the whole document, so inserting before it makes
        // "faults" a sibling of "cards". The value "[]" leaves the scenario without faults.
        scenario.insert(scenario.rfind('}'), std::string(", \"faults\": ") + c.faults);  // top level
        auto r = e2e::run_with(scenario, c.args);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(own_lines(r.out), c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        std::vector<std::string> writes;
        for (const auto& l : e2e::requests(r))
            if (l.find("activate") != std::string::npos) writes.push_back(l);
        if (*c.write) {
            EXPECT_THAT(writes, ElementsAre(c.write)) << c.what;
        } else {
            // ElementsAre with no arguments matches an empty container, so a stray activation
            // request fails the case.
            EXPECT_THAT(writes, ElementsAre()) << c.what;
        }
    }
}

// temp (2) with one item, then the collector under test, the firmware's
// behaviour and the scenario's faults.
std::string with_second(const std::string& second, const std::string& behaviour = "{}",
                        const std::string& faults = "[]") {
    // The arguments are pasted in as raw JSON, so each must be valid by itself. The comma is added
    // when there is a second collector, since a trailing one would break the array.
    return R"({"cards": [{"bus": 0, "collectors": [
        {"name": "temp", "id": 2, "type": "VALUE", "events": ["celsius"], "items": [{"offset": 1, "value": 5}]})" +
           (second.empty() ? "" : ", " + second) + R"(], "collector_firmware": )" + behaviour + R"(}], "faults": )" +
           faults + "}";
}

TEST(Collectors, SnapshotFaultsEndTheRun) {
    // The temp block that precedes the faulty collector. Its item gives neither event nor tag, and
    // both count as 0: the event prints as celsius, the tag as 0.
    const std::string first = "  + (temp:2)\n    - (1) (celsius) tag:<0> val:(5)\n";
    struct Case {
        const char* what;
        std::string scenario;
        std::string out;
        const char* err;
    };
    // Output stops where the fault is found. Header faults print nothing, and a bad collector id
    // leaves temp's block standing. Event ids are checked item by item, so the item at offset 9 is
    // printed before event 32 is rejected. The size of a block is checked before its items: 8 + 36
    // + 32 = 76 bytes hold one of e's two items, yet neither is printed.
    const Case cases[] = {
        {"short header", with_second("", R"({"data_fault": {"truncate": 5}})"), "",
         "Invalid stats data header received!  Received (5) bytes!\n"},
        {"too many collectors", with_second("", R"({"data_fault": {"nb_collectors": 3}})"), "",
         "Data header cannot contain (3) collectors!  Invalid header!\n"},
        {"collector id above 1023", with_second(R"({"name": "x", "id": 1024, "in_metadata": false})"), first,
         "Invalid collector ID! (1024)\n"},
        {"collector the metadata lacks", with_second(R"({"name": "x", "id": 3, "in_metadata": false})"), first,
         "No registered collector ID found! (3)\n"},
        {"event id above 31",
         with_second(R"({"name": "e", "id": 4, "events": ["a"], "items": [{"offset": 9}, {"event": 32}]})"),
         first + "  + (e:4)\n    - (9) (a) tag:<0>\n", "ERROR:  Invalid event ID (32), collector (4)\n"},
        {"event beyond the collector's list",
         with_second(R"({"name": "e", "id": 4, "events": ["a"], "items": [{"event": 1}]})"), first + "  + (e:4)\n",
         "ERROR:  Unregistered event ID (1), collector (4)\n"},
        {"unknown collector type", with_second(R"({"name": "u", "id": 4, "type": 3, "items": [{}]})"),
         first + "  + (u:4)\n", "Unknown collector type (3) in the data of collector (4)!  Cannot read further!\n"},
        // 8 + 36 for temp, then e's block and one of its two items.
        {"items past the end",
         with_second(R"({"name": "e", "id": 4, "events": ["a"], "items": [{}, {}]})",
                     R"({"data_fault": {"truncate": 76}})"),
         first + "  + (e:4)\n", "Data of collector (4) holds (2) items past the (76) bytes received!  Invalid data!\n"},
    };
    for (const Case& c : cases) {
        auto r = e2e::run_with(c.scenario, {"-d", "0", "-G"});
        EXPECT_EQ(r.status, 1) << c.what;
        // What was printed before the fault stays on standard output, with the failure logged
        // after it.
        EXPECT_EQ(own_lines(r.out), c.out + kSampleFailed) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

TEST(Collectors, MetadataFaultsEndTheRun) {
    struct Case {
        const char* what;
        std::string scenario;
        const char* err;
    };
    std::string events33 = "\"e0\"";
    // Together with e0 this gives 33 names, e0 to e32, one more than the 32 that event ids 0 to 31
    // allow for.
    for (int i = 1; i < 33; ++i) events33 += ", \"e" + std::to_string(i) + "\"";
    // The header takes 8 bytes, so 7 is one short. In the last case temp ends at 84 and x's block
    // header at 84 + 44 = 128; its event would need 128 + 32 = 160 bytes, and 140 arrive.
    const Case cases[] = {
        {"seven bytes", with_second("", R"({"meta_fault": {"truncate": 7}})"),
         "Invalid stats metadata header received!\n"},
        {"too many collectors", with_second("", R"({"meta_fault": {"nb_collectors": 2}})"),
         "Meta-data header cannot contain (2) collectors!  Invalid header!\n"},
        {"collector id 1024", with_second(R"({"name": "x", "id": 1024})"),
         "Invalid collector ID in meta-data! (1024)\n"},
        {"33 events", with_second(R"({"name": "x", "id": 1, "events": [)" + events33 + "]}"),
         "Collector (1) cannot have (33) events!  Invalid meta-data!\n"},
        // temp's block with its one event is 8 + 44 + 32 bytes; x's block
        // header fits, its first event does not.
        {"events past the end",
         with_second(R"({"name": "x", "id": 1, "events": ["a"]})", R"({"meta_fault": {"truncate": 140}})"),
         "Meta-data collector block (1) runs past the (140) bytes received!  Invalid meta-data!\n"},
    };
    for (const Case& c : cases) {
        // Both commands load the metadata first, so each fault must end them in the same way. For
        // -G that means kNoMetadata rather than kSampleFailed, and no read of the data.
        for (const char* cmd : {"-M", "-G"}) {
            auto r = e2e::run_with(c.scenario, {"-d", "0", cmd});
            EXPECT_EQ(r.status, 1) << c.what << " " << cmd;
            EXPECT_EQ(own_lines(r.out), kNoMetadata) << c.what << " " << cmd;
            EXPECT_EQ(r.err, c.err) << c.what << " " << cmd;
            EXPECT_EQ(reads_of(r, "stats_read_data"), 0u) << c.what << " " << cmd;
        }
    }
}

// A document with no collectors is a valid answer, not a failure: the exit status is 0. The output
// is compared without own_lines, so even a log line from the driver client would fail the test.
TEST(Collectors, EmptyDocumentsPrintNothing) {
    const char* scenario = R"({"cards": [{"bus": 0, "collector_firmware": {}}]})";
    for (const char* cmd : {"-M", "-G"}) {
        auto r = e2e::run_with(scenario, {"-d", "0", cmd});
        EXPECT_EQ(r.status, 0) << cmd;
        EXPECT_EQ(r.out, "") << cmd;
        EXPECT_EQ(r.err, "") << cmd;
    }
}

TEST(Collectors, ExchangeFailures) {
    struct Case {
        const char* what;
        const char* cmd;
        std::string scenario;
        std::string out;
        const char* err;
        std::size_t meta_reads;
        std::size_t data_reads;
    };
    // Refuses the write that asks for fresh metadata, so the run must stop before reading
    // anything: both read counts are 0.
    const std::string trigger_refused = with_second(
        "", "{}",
        R"([{"path": "/kelvo/vorn2_000/dmi/stats_meta_data_refresh_request", "fail": "write", "errno": "EIO"}])");
    // Here the metadata exchange works and the data read is refused, so the failure belongs to the
    // second stage.
    const std::string read_refused =
        with_second("", "{}", R"([{"path": "/kelvo/vorn2_000/dmi/stats_read_data", "fail": "read", "errno": "EIO"}])");
    // A document that never becomes ready is read 19 times before the tool gives up with -5001. A
    // refused request is not repeated and ends with -5004: one data read, or none when the trigger
    // itself fails. On a timeout the first message is the same for both documents, and the second
    // tells which one was wanted.
    const Case cases[] = {
        {"data never ready", "-G", with_second("", R"({"data_delay": "never"})"), kSampleFailed,
         "Cannot read stats collector data!\nCannot read stats collector data!\n", 1, 19},
        {"metadata never ready", "-M", with_second("", R"({"meta_delay": "never"})"), kNoMetadata,
         "Cannot read stats collector data!\nCannot read stats collector meta-data!\n", 19, 0},
        {"trigger refused", "-M", trigger_refused,
         "(TS) <ERROR> collectors.cc:LINE  Failed to trigger stats update!\n"
         "(TS) <ERROR> frontend.cc:LINE rv=(-5004)  Cannot gather stats metadata!\n",
         "Cannot read stats collector meta-data!\n", 0, 0},
        {"read refused", "-G", read_refused,
         "(TS) <ERROR> collectors.cc:LINE  Failed to read stats collector metadata!\n"
         "(TS) <ERROR> statistics.cc:LINE rv=(-5004)  Cannot output statistics!\n",
         "Cannot read stats collector data!\n", 1, 1},
    };
    for (const Case& c : cases) {
        auto r = e2e::run_with(c.scenario, {"-d", "0", c.cmd});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(own_lines(r.out), c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // The counts catch what the messages cannot: a changed number of retries, or a read sent
        // after the run should have ended.
        EXPECT_EQ(reads_of(r, "stats_read_meta_data"), c.meta_reads) << c.what;
        EXPECT_EQ(reads_of(r, "stats_read_data"), c.data_reads) << c.what;
    }
}

}  // namespace
