// The simulated card's moving counters and its firmware collectors.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim_tree_access.h"
#include "vorn_mgmt_stats_proto.h"

namespace {

using simtest::Tree;

// Moves the card's clock so that `seconds` have passed since it started.
void age(Tree& t, double seconds) {
    // The duration_cast is needed because a duration in double seconds does not convert to the
    // clock's own duration by itself. Moving the start back ages the counters without any
    // sleeping.
    t.sim.start = std::chrono::steady_clock::now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                         std::chrono::duration<double>(seconds));
}

TEST(StatisticsBehaviour, CounterTextsAdvanceWithTheCardsClock) {
    Tree t(R"({"cards": [{"bus": 1,
        "ifun": [{"nr_out_init": 1, "nr_pixels": {"start": 5, "rate": 2}}, null, {}],
        "gfun": {"37": {"rx_pkts": 4, "tx_stalls": {"start": 1000, "rate": 10, "reset_at": 4}}}}],
      "vms": [{"name": "vm1", "sessions": [{"channels": {"img": {"tx_pkts": 9, "rx_bytes": {"rate": 100}},
                                                       "data": null}}]},
              {"name": "vm2", "sessions": [{"channels": "offline"}]}]})");
    // This must follow the Tree's construction, since it overwrites the start time held in the
    // simulation that the constructor made.
    age(t, 10);
    // Counters in their fixed order; rate x seconds on top of the start;
    // after reset_at the counter starts again from 0.
    EXPECT_EQ(t.read("vorn2_001/ifun_00/ifdma_00/raw_stats"), "1 0 0 0 0 0 0 0 25\n");
    // A null in the ifun list gives that index no statistics file but still uses up the index, so
    // the {} after it is ifun_02.
    EXPECT_FALSE(t.has("vorn2_001/ifun_01/ifdma_01/raw_stats"));
    // An empty object still gives the file, with each counter at 0.
    EXPECT_EQ(t.read("vorn2_001/ifun_02/ifdma_02/raw_stats"), "0 0 0 0 0 0 0 0 0\n");
    EXPECT_FALSE(t.has("vorn2_001/ifun_03/ifdma_03/raw_stats"));
    // Key 37 shows up as gfun_01/dma_05, as 37 = 1 x 32 + 5. The last counter has rate 10 and a
    // reset at 4 s, so at 10 s it reads 10 x (10 - 4) = 60 and its start of 1000 no longer counts.
    EXPECT_EQ(t.read("vorn2_001/gfun_01/dma_05/raw_stats"), "4 0 0 0 0 60\n");
    const std::string s0 = "vminfo_mgr/VMINFO-(vm1)/GMI-vm1/GMI-vm1-sess_0000/vsmbus/";
    // A plain number such as 9 is a fixed value that does not grow. With only a rate the counter
    // starts from 0, so 100 x 10 s gives 1000.
    EXPECT_EQ(t.read(s0 + "img/raw_stats"), "9 0 0 0 1000\n");
    EXPECT_FALSE(t.has(s0 + "data/raw_stats"));
    // Giving "offline" in place of the channels object leaves the session without a channel's
    // statistics file.
    EXPECT_FALSE(t.has("vminfo_mgr/VMINFO-(vm2)/GMI-vm2/GMI-vm2-sess_0000/vsmbus/img/raw_stats"));
}

TEST(StatisticsBehaviour, ScenarioMistakesNameTheKey) {
    const char* cases[][2] = {
        {R"({"cards": [{"bus": 0, "ifun": [{"nr_pixel": 1}]}]})", "cards[0].ifun[0].nr_pixel: unknown key"},
        {R"({"cards": [{"bus": 0, "gfun": {"128": {}}}]})", "\"128\" is not an engine number"},
        {R"({"cards": [{"bus": 0, "collectors": [{"name": "x"}]}]})", "needs \"name\" and \"id\""},
        {R"({"cards": [{"bus": 0, "collector_firmware": {"data_delay": "soon"}}]})", "data_delay"},
    };
    for (const auto& c : cases) {
        try {
            Tree t(c[0]);
            ADD_FAILURE() << c[0] << " was accepted";
        } catch (const std::runtime_error& e) {
            // Only a part of the message is looked for, so text before or after it may change
            // freely.
            EXPECT_NE(std::string(e.what()).find(c[1]), std::string::npos) << e.what();
        }
    }
}

// The directory number follows the card's bus: bus 0 is vorn2_000 here, bus 1 was vorn2_001 above.
constexpr const char* kDmi = "vorn2_000/dmi/";

// The collector ids of a data snapshot, in document order.
std::vector<UINT32> snapshot_ids(const std::string& doc) {
    // Blocks have no fixed size, so the walk has to read each block's item count and type to find
    // the next one. The document must hold at least a full header, because the first copy does not
    // look at its size.
    std::vector<UINT32> ids;
    sVORN_STATS_COLLECTOR_DATA_HEADER hdr{};
    std::memcpy(&hdr, doc.data(), sizeof hdr);
    std::size_t off = sizeof hdr;
    for (UINT32 b = 0; b < hdr.nb_collectors; ++b) {
        sVORN_STATS_COLLECTOR_DATA blk{};
        // The fields are copied out because a block's offset within the string need not be aligned
        // for the struct.
        std::memcpy(&blk, doc.data() + off, sizeof blk);
        ids.push_back(blk.collector_id);
        // An item takes 8 bytes in a collector of type 0 and 12 in other types. A type 0 block
        // with one item thus moves the offset by 24 + 8 = 32.
        off += sizeof blk + blk.nb_items * (blk.collector_type == 0 ? 8 : 12);
    }
    // Ending exactly at the document's size shows that the count in the header and the item counts
    // agree with the bytes sent.
    EXPECT_EQ(off, doc.size());
    return ids;
}

std::string snapshot(Tree& t) {
    // The refresh request has to come before the read, as it is what makes the card prepare a new
    // document. Writes return 0 or an errno value.
    EXPECT_EQ(t.write(std::string(kDmi) + "stats_data_refresh_request", "0"), 0);
    return t.read(std::string(kDmi) + "stats_read_data");
}

TEST(StatisticsBehaviour, ActivationChangesTheNextSnapshot) {
    Tree t(R"({"cards": [{"bus": 0, "collectors": [
        {"name": "a", "id": 5, "items": [{"event": 0}]},
        {"name": "b", "id": 2, "type": "VALUE", "active": false, "items": [{"value": 3}, {"value": 4}]},
        {"name": "c", "id": 9, "in_metadata": false}]}]})");
    // Collectors are active unless the scenario says otherwise, and they appear in scenario order,
    // not by id. Being left out of the metadata does not keep 9 out of the data.
    EXPECT_EQ(snapshot_ids(snapshot(t)), (std::vector<UINT32>{5, 9}));
    EXPECT_EQ(t.write(std::string(kDmi) + "stats_activate", "2"), 0);
    EXPECT_EQ(t.write(std::string(kDmi) + "stats_deactivate", "5"), 0);
    // Collector 2 takes its scenario place ahead of 9 although it was activated later.
    EXPECT_EQ(snapshot_ids(snapshot(t)), (std::vector<UINT32>{2, 9}));
    // An id that no collector has, an empty text and a text that is no number are all refused with
    // EINVAL.
    for (const char* bad : {"7", "", "x"}) {
        EXPECT_EQ(t.write(std::string(kDmi) + "stats_activate", bad), EINVAL) << bad;
        EXPECT_EQ(t.write(std::string(kDmi) + "stats_deactivate", bad), EINVAL) << bad;
    }
    // The refused writes must leave the set of active collectors as it was.
    EXPECT_EQ(snapshot_ids(snapshot(t)), (std::vector<UINT32>{2, 9}));
}

TEST(StatisticsBehaviour, DocumentsBecomeReadableAfterTheConfiguredEmptyReads) {
    Tree t(R"({"cards": [{"bus": 0, "collectors": [{"name": "a", "id": 1, "events": ["e"]}],
                          "collector_firmware": {"meta_delay": 2, "data_delay": "never"}}]})");
    const std::string meta = std::string(kDmi) + "stats_read_meta_data";
    EXPECT_EQ(t.read(meta), "");  // nothing before a refresh request
    ASSERT_EQ(t.write(std::string(kDmi) + "stats_meta_data_refresh_request", "0"), 0);
    EXPECT_EQ(t.read(meta), "");
    EXPECT_EQ(t.read(meta), "");
    // The delay of 2 counts reads made after the request: the read before it did not use one up,
    // two came back empty, and this third one delivers.
    const std::string doc = t.read(meta);
    // The sum is the 8-byte header, 44 bytes for the one collector and 32 for its one event.
    ASSERT_EQ(doc.size(), 8u + 44 + 32);
    sVORN_STATS_META_DATA_HEADER hdr{};
    std::memcpy(&hdr, doc.data(), sizeof hdr);
    EXPECT_EQ(hdr.nb_collectors, 1u);
    // The length field covers the whole document, its own header included.
    EXPECT_EQ(hdr.length, doc.size());
    // Reading does not use the document up, so a second read returns the same bytes.
    EXPECT_EQ(t.read(meta), doc);
    // With "never" the refresh is still accepted each time, which snapshot() checks, yet the read
    // after it stays empty.
    for (int i = 0; i < 25; ++i) EXPECT_EQ(snapshot(t), "");
}

TEST(StatisticsBehaviour, DocumentFaults) {
    Tree t(R"({"cards": [{"bus": 0, "collectors": [{"name": "a", "id": 1, "events": ["e"], "items": [{}, {}]}],
                          "collector_firmware": {"meta_fault": {"truncate": 7},
                                                 "data_fault": {"nb_collectors": 4, "truncate": 40}}}]})");
    ASSERT_EQ(t.write(std::string(kDmi) + "stats_meta_data_refresh_request", "0"), 0);
    // Without a configured delay the first read delivers. Seven bytes is less than even the 8-byte
    // header.
    EXPECT_EQ(t.read(std::string(kDmi) + "stats_read_meta_data").size(), 7u);
    const std::string data = snapshot(t);
    // The cut falls after the first of the two items, 8 + 24 + 8 = 40. This has to hold before the
    // header is copied out below.
    ASSERT_EQ(data.size(), 40u);  // of 8 + 24 + 2 x 8
    sVORN_STATS_COLLECTOR_DATA_HEADER hdr{};
    std::memcpy(&hdr, data.data(), sizeof hdr);
    // The header claims four collectors while the scenario has one. Such a document must not go to
    // snapshot_ids, which would follow the count past the end.
    EXPECT_EQ(hdr.nb_collectors, 4u);
}

}  // namespace
