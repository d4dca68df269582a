/*
 * Tests the reading of two binary documents: metadata that names collectors and their events, and
 * a snapshot of the items those collectors gathered. Doc assembles the bytes, the CollectorDocs
 * fixture hands them to the code under test, and Capture holds the resulting text. Metadata has to
 * be indexed into an sVORN_APP first, because a snapshot or listing takes its names from that
 * index. The faulty documents pin down both the message and what was stored or printed before the
 * fault.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "collector_docs.h"
#include "collectors.h"

namespace {

// Builds a collector document byte by byte, records packed back to back.
struct Doc {
    std::string bytes;
    // Copies the record's raw memory, so the document has the layout and byte order of the host's
    // structs. The reference returned is to this same Doc: a chain begun on a temporary has to be
    // used or copied within its own statement.
    template <typename T>
    Doc& add(const T& rec) {
        bytes.append(reinterpret_cast<const char*>(&rec), sizeof rec);
        return *this;
    }
    // The count is whatever the test says and is not checked against the records added, which lets
    // a test build a header that contradicts its document.
    Doc& header(UINT32 nb) { return add(sVORN_STATS_META_DATA_HEADER{nb, 0}); }
    Doc& collector(const std::string& name, UINT32 id, UINT32 type, UINT32 nb_events) {
        sVORN_STATS_COLLECTOR_META_DATA md{};
        std::memcpy(md.collector_name, name.data(), std::min(name.size(), sizeof md.collector_name));
        md.collector_id = id;
        md.collector_type = type;
        md.nb_event_ids = nb_events;
        return add(md);
    }
    Doc& event(const std::string& name, UINT8 id) {
        sVORN_STATS_EVENT_INFO ev{};
        std::memcpy(ev.event_name, name.data(), std::min(name.size(), sizeof ev.event_name));
        ev.event_ID = id;
        return add(ev);
    }
    Doc& block(UINT64 base, UINT32 id, UINT32 type, UINT32 nb_items, UINT32 overflow = 0) {
        return add(sVORN_STATS_COLLECTOR_DATA{base, id, type, nb_items, overflow});
    }
    // event_id is the event's position in its collector's metadata list, not the event's own id:
    // position 0 of collector 5 in index_two() prints as "start", whose own id is 9.
    Doc& event_item(UINT32 offset, UINT8 event_id, UINT16 tag) {
        return add(sVORN_STATS_BUFFER_ENTRY_EVENT{offset, event_id, 0, tag});
    }
    Doc& value_item(UINT32 offset, UINT32 value, UINT8 event_id, UINT16 tag) {
        return add(sVORN_STATS_BUFFER_ENTRY_VALUE32{offset, value, event_id, 0, tag});
    }
};

// Everything written to a stream while the capture lives.
struct Capture {
    // buf and len have to be declared before f, whose initializer passes their addresses;
    // initialised after it, they could overwrite what open_memstream had put there.
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    ~Capture() {
        if (f) std::fclose(f);
        std::free(buf);
    }
    std::string text() {
        // buf and len are only valid after a flush. Nothing is discarded, so a second call returns
        // the earlier text again plus anything new.
        std::fflush(f);
        return std::string(buf, len);
    }
};

class CollectorDocs : public ::testing::Test {
protected:
    // make_unique value-initialises the structure, and the tests count on the collector and event
    // pointers starting out null.
    std::unique_ptr<sVORN_APP> app = std::make_unique<sVORN_APP>();

    INT32 index(const Doc& d) {
        // The copy has no bounds check, so d has to fit metadata_buffer. The index points into
        // this buffer, so the bytes have to stay unchanged for as long as the index is used.
        std::memcpy(app->metadata_buffer, d.bytes.data(), d.bytes.size());
        return index_stats_metadata(app.get(), static_cast<UINT32>(d.bytes.size()), meta_err.f);
    }
    INT32 print(const Doc& d) {
        // The snapshot sits at an odd address: no field may be read as aligned.
        snapshot.assign(1, '\0');
        snapshot += d.bytes;
        return print_stats_snapshot(app.get(), snapshot.data() + 1, static_cast<UINT32>(d.bytes.size()), out.f, err.f);
    }
    // Two collectors: 5 "dma" (events) with 2 events, 2 "temp" (values) with 3.
    void index_two() {
        // The event ids 9 and 4 differ from their positions 0 and 1, so a mix-up of the two shows.
        // A failed ASSERT here returns from this helper only; the calling test runs on.
        ASSERT_EQ(index(Doc{}
                            .header(2)
                            .collector("dma", 5, VORN_STATS_COLLECTOR_TYPE_EVENT, 2)
                            .event("start", 9)
                            .event("stop", 4)
                            .collector("temp", 2, VORN_STATS_COLLECTOR_TYPE_VALUE, 3)
                            .event("t0", 0)
                            .event("t1", 1)
                            .event("t2", 2)),
                  0);
    }
    const char* at(size_t off) const { return app->metadata_buffer + off; }

    Capture meta_err, out, err;
    std::string snapshot;
};

// The offsets follow from record sizes of 8 bytes for the header, 44 for a collector and 32 for an
// event. Collector 5 starts at 8, its events at 8 + 44 = 52 and at 84; collector 2 follows at 84 +
// 32 = 116, with events from 160 on.
TEST_F(CollectorDocs, IndexPointsAtEachBlockAndEventRecord) {
    index_two();
    EXPECT_EQ(reinterpret_cast<const char*>(app->mdhdr), at(0));
    EXPECT_EQ(reinterpret_cast<const char*>(app->collectors[5]), at(8));
    EXPECT_EQ(reinterpret_cast<const char*>(app->events[5][0]), at(52));
    EXPECT_EQ(reinterpret_cast<const char*>(app->events[5][1]), at(84));
    EXPECT_EQ(reinterpret_cast<const char*>(app->collectors[2]), at(116));
    EXPECT_EQ(reinterpret_cast<const char*>(app->events[2][0]), at(160));
    EXPECT_EQ(reinterpret_cast<const char*>(app->events[2][1]), at(192));
    EXPECT_EQ(reinterpret_cast<const char*>(app->events[2][2]), at(224));
    EXPECT_EQ(app->events[2][3], nullptr);
    EXPECT_EQ(app->nr_events[5], 2u);
    EXPECT_EQ(app->nr_events[2], 3u);
    for (UINT32 i = 0; i < VORN_STATS_MAX_COLLECTORS; ++i)
        if (i != 2 && i != 5) {
            EXPECT_EQ(app->collectors[i], nullptr) << i;
        }
    EXPECT_EQ(meta_err.text(), "");
}

TEST_F(CollectorDocs, MetadataHeaderChecks) {
    struct Case {
        const char* what;
        std::string doc;
        INT32 rc;
        const char* err;
    };
    // The header check needs 8 bytes plus 44 for each collector counted, so one collector in eight
    // bytes is refused. In the wrapping case the second header() is filler: it makes the document
    // 16 bytes long, so a size wrapped to 12 would pass.
    const Case cases[] = {
        {"seven bytes", Doc{}.header(0).bytes.substr(0, 7), VORN_ERR_GENERAL,
         "Invalid stats metadata header received!\n"},
        {"empty document", "", VORN_ERR_GENERAL, "Invalid stats metadata header received!\n"},
        {"eight bytes, no collectors", Doc{}.header(0).bytes, 0, ""},
        {"eight bytes, one collector", Doc{}.header(1).bytes, VORN_ERR_GENERAL,
         "Meta-data header cannot contain (1) collectors!  Invalid header!\n"},
        // 8 + 44 x 0x3A2E8BA3 is 2^32 + 12: it must not wrap to 12.
        {"count that wraps 32 bits", Doc{}.header(0x3A2E8BA3).header(0).bytes, VORN_ERR_GENERAL,
         "Meta-data header cannot contain (976128931) collectors!  Invalid header!\n"},
    };
    for (const Case& c : cases) {
        // A fresh structure for each case, so no pointer indexed from an earlier document can
        // carry over.
        app = std::make_unique<sVORN_APP>();
        Capture e;
        std::memcpy(app->metadata_buffer, c.doc.data(), c.doc.size());
        EXPECT_EQ(index_stats_metadata(app.get(), static_cast<UINT32>(c.doc.size()), e.f), c.rc) << c.what;
        EXPECT_EQ(e.text(), c.err) << c.what;
    }
}

TEST_F(CollectorDocs, MetadataBlocksBreakingTheLimitsAreRefusedBeforeStoring) {
    struct Raw {
        const char* what;
        std::string doc;
        const char* err;
        UINT32 nr_stored;  // blocks before the faulty one
    };
    // The bytes for all 33 events are appended below, so the document is long enough and only the
    // limit on events can refuse it.
    Doc many = Doc{}.header(1).collector("many", 7, 0, 33);
    many.bytes.append(33 * 32, 'e');
    // The third document has 8 + 44 + 64 = 116 bytes where three events need 148. The last is cut
    // to 104: enough for the header check, 8 + 2 x 44 = 96, but with only 20 of the second block's
    // 44 bytes, so block 0 is already stored when block 1 fails.
    const Raw raws[] = {
        {"collector id 1024", Doc{}.header(1).collector("big", 1024, 0, 0).bytes,
         "Invalid collector ID in meta-data! (1024)\n", 0},
        {"33 events", many.bytes, "Collector (7) cannot have (33) events!  Invalid meta-data!\n", 0},
        {"events past the bytes received",
         Doc{}.header(1).collector("short", 7, 0, 3).event("a", 0).event("b", 1).bytes,
         "Meta-data collector block (0) runs past the (116) bytes received!  Invalid meta-data!\n", 0},
        {"second block header past the bytes received",
         Doc{}.header(2).collector("first", 3, 0, 1).event("a", 0).collector("x", 7, 0, 0).bytes.substr(0, 8 + 76 + 20),
         "Meta-data collector block (1) runs past the (104) bytes received!  Invalid meta-data!\n", 1},
    };
    for (const Raw& c : raws) {
        app = std::make_unique<sVORN_APP>();
        Capture e;
        std::memcpy(app->metadata_buffer, c.doc.data(), c.doc.size());
        EXPECT_EQ(index_stats_metadata(app.get(), static_cast<UINT32>(c.doc.size()), e.f), VORN_ERR_GENERAL) << c.what;
        EXPECT_EQ(e.text(), c.err) << c.what;
        UINT32 stored = 0;
        for (UINT32 i = 0; i < VORN_STATS_MAX_COLLECTORS; ++i) {
            if (app->collectors[i] != nullptr) ++stored;
            if (app->collectors[i] == nullptr) {
                EXPECT_EQ(app->events[i][0], nullptr) << c.what << " " << i;
            }
        }
        EXPECT_EQ(stored, c.nr_stored) << c.what;
    }
}

// The old block takes 44 + 3 x 32 = 140 bytes after the header, which puts the new one at 148 and
// its event at 192. The two spare event slots have to be cleared; otherwise positions 1 and 2
// would still name "b" and "c" of the replaced block.
TEST_F(CollectorDocs, LaterBlockWithTheSameIdReplacesTheEarlierWhole) {
    ASSERT_EQ(index(Doc{}
                        .header(2)
                        .collector("old", 4, 0, 3)
                        .event("a", 0)
                        .event("b", 1)
                        .event("c", 2)
                        .collector("new", 4, 1, 1)
                        .event("z", 0)),
              0);
    EXPECT_EQ(reinterpret_cast<const char*>(app->collectors[4]), at(8 + 44 + 96));
    EXPECT_EQ(app->nr_events[4], 1u);
    EXPECT_EQ(reinterpret_cast<const char*>(app->events[4][0]), at(8 + 44 + 96 + 44));
    EXPECT_EQ(app->events[4][1], nullptr);
    EXPECT_EQ(app->events[4][2], nullptr);
}

TEST_F(CollectorDocs, SnapshotPrintsBlocksAndItems) {
    index_two();
    // The first block's one 12-byte item puts the second block's 64-bit
    // time base at an offset that is not a multiple of 8.
    ASSERT_EQ(print(Doc{}
                        .header(2)
                        .block(1000, 2, VORN_STATS_COLLECTOR_TYPE_VALUE, 1)
                        .value_item(7, 0xFFFFFFFF, 2, 65535)
                        .block(1ull << 32, 5, VORN_STATS_COLLECTOR_TYPE_EVENT, 2, 12)
                        .event_item(5, 0, 3)
                        .event_item(4294967295u, 1, 0)),
              0);
    // Printed times are the block's base plus the item's offset in 64 bits: 2^32 + 5 = 4294967301
    // and 2^32 + 4294967295 = 8589934591. The value is printed as signed, so 0xFFFFFFFF shows as
    // -1.
    EXPECT_EQ(out.text(),
              "  + (temp:2)\n"
              "    - (1007) (t2) tag:<65535> val:(-1)\n"
              "  + (dma:5) OVERFLOW (12) items lost!\n"
              "    - (4294967301) (start) tag:<3>\n"
              "    - (8589934591) (stop) tag:<0>\n");
    EXPECT_EQ(err.text(), "");
}

TEST_F(CollectorDocs, NamesThatFillTheirFieldsAreReadWithinThem) {
    const std::string name32(32, 'C');
    const std::string name31(31, 'E');
    // The names take up 32 and 31 characters with no terminator, so printing must stop by field
    // size; reading on could add bytes of whatever follows.
    ASSERT_EQ(index(Doc{}.header(1).collector(name32, 1, VORN_STATS_COLLECTOR_TYPE_VALUE_MMA, 1).event(name31, 200)),
              0);
    ASSERT_EQ(print(Doc{}.header(1).block(0, 1, VORN_STATS_COLLECTOR_TYPE_VALUE_MMA, 1).value_item(1, 42, 0, 1)), 0);
    EXPECT_EQ(out.text(), "  + (" + name32 + ":1)\n    - (1) (" + name31 + ") tag:<1> val:(42)\n");
}

TEST_F(CollectorDocs, SnapshotFaultsEndItAfterWhatCameBefore) {
    index_two();
    const std::string good_block = Doc{}.block(0, 2, VORN_STATS_COLLECTOR_TYPE_VALUE, 1).value_item(1, 5, 0, 0).bytes;
    const std::string good_out = "  + (temp:2)\n    - (1) (t0) tag:<0> val:(5)\n";
    auto two = [&](const Doc& second) { return Doc{}.header(2).bytes + good_block + second.bytes; };
    struct Case {
        const char* what;
        std::string doc;
        std::string out;
        const char* err;
    };
    // The good block ends at 44 and a second block header at 68. Two event items then make 84
    // bytes where three need 92, and neither is printed, because the count is checked before the
    // first item. Event ids are checked item by item, so the item ahead of id 32 does print.
    // Cutting at 64 still satisfies the header check, 8 + 2 x 24 = 56, so block 1 itself is
    // refused.
    const Case cases[] = {
        {"short header", std::string(5, '\0'), "", "Invalid stats data header received!  Received (5) bytes!\n"},
        {"blocks cannot fit", Doc{}.header(3).bytes + good_block, "",
         "Data header cannot contain (3) collectors!  Invalid header!\n"},
        // 8 + 24 x 0xAAAAAAB is 2^32 + 16: it must not wrap to 16.
        {"block count that wraps 32 bits", Doc{}.header(0xAAAAAAB).bytes + good_block, "",
         "Data header cannot contain (178956971) collectors!  Invalid header!\n"},
        {"collector id above 1023", two(Doc{}.block(0, 1024, 0, 0)), good_out, "Invalid collector ID! (1024)\n"},
        {"collector the metadata lacks", two(Doc{}.block(0, 3, 0, 0)), good_out,
         "No registered collector ID found! (3)\n"},
        {"event id above 31", two(Doc{}.block(0, 5, 0, 2).event_item(1, 1, 0).event_item(2, 32, 0)),
         good_out + "  + (dma:5)\n    - (1) (stop) tag:<0>\n", "ERROR:  Invalid event ID (32), collector (5)\n"},
        {"event beyond the collector's list", two(Doc{}.block(0, 5, 0, 1).event_item(1, 2, 0)),
         good_out + "  + (dma:5)\n", "ERROR:  Unregistered event ID (2), collector (5)\n"},
        {"unknown collector type", two(Doc{}.block(0, 5, 3, 1).event_item(1, 0, 0)), good_out + "  + (dma:5)\n",
         "Unknown collector type (3) in the data of collector (5)!  Cannot read further!\n"},
        {"items past the bytes received", two(Doc{}.block(0, 5, 0, 3).event_item(1, 0, 0).event_item(2, 1, 0)),
         good_out + "  + (dma:5)\n",
         "Data of collector (5) holds (3) items past the (84) bytes received!  Invalid data!\n"},
        // 12 x 2^30 items is 3 x 2^32 bytes: it must not wrap to nothing.
        {"item count that wraps 32 bits", two(Doc{}.block(0, 2, 1, 0x40000000)), good_out + "  + (temp:2)\n",
         "Data of collector (2) holds (1073741824) items past the (68) bytes received!  Invalid data!\n"},
        {"block header past the bytes received", two(Doc{}.block(0, 5, 0, 0)).substr(0, 64), good_out,
         "Data block (1) runs past the (64) bytes received!  Invalid data!\n"},
    };
    for (const Case& c : cases) {
        Capture o, e;
        snapshot.assign(1, '\0');
        snapshot += c.doc;
        EXPECT_EQ(print_stats_snapshot(app.get(), snapshot.data() + 1, static_cast<UINT32>(c.doc.size()), o.f, e.f),
                  VORN_ERR_GENERAL)
            << c.what;
        EXPECT_EQ(o.text(), c.out) << c.what;
        EXPECT_EQ(e.text(), c.err) << c.what;
    }
}

TEST_F(CollectorDocs, EmptySnapshotPrintsNothing) {
    index_two();
    EXPECT_EQ(print(Doc{}.header(0)), 0);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
}

TEST_F(CollectorDocs, ListingInIdOrderWithTypeLabels) {
    // Collectors arrive as 5, 2, 7, 3 and are listed as 2, 3, 5, 7, while events keep their
    // document order, 9 before 1. Indexing accepts the unknown type 7, which here only changes the
    // label, whereas items of an unknown type end a snapshot.
    ASSERT_EQ(index(Doc{}
                        .header(4)
                        .collector("five", 5, VORN_STATS_COLLECTOR_TYPE_VALUE_MMA, 0)
                        .collector("two", 2, VORN_STATS_COLLECTOR_TYPE_EVENT, 2)
                        .event("b", 9)
                        .event("a", 1)
                        .collector("seven", 7, 7, 0)
                        .collector("three", 3, VORN_STATS_COLLECTOR_TYPE_VALUE, 0)),
              0);
    // output_stats_metadata() is given no stream and writes to stdout, so gtest's capture takes
    // the place of Capture; the flush gets buffered text out before it is read back.
    testing::internal::CaptureStdout();
    output_stats_metadata(app.get());
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "  + (two:2) (EVENT) (2 events)\n"
              "    - (9) (b)\n"
              "    - (1) (a)\n"
              "  + (three:3) (VALUE) (0 events)\n"
              "  + (five:5) (VALUE-MMA) (0 events)\n"
              "  + (seven:7) (UNKNOWN) (0 events)\n");
}

}  // namespace
