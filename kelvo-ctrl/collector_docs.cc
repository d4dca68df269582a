/*
 * Turns the firmware's metadata document into an index of collectors and events, then decodes data
 * snapshots against it. index_stats_metadata has to succeed first: it stores pointers into
 * app->metadata_buffer, and collector_meta and event_meta copy records out through them.
 * print_stats_snapshot walks the blocks of a snapshot, takes the names from that index, and writes
 * text lines plus, when app->json is set, JSON entries. Both walks keep one byte offset, check
 * each variable-length part before reading it, and stop at the first fault.
 */
#include "collector_docs.h"

#include <bit>
#include <cstring>

#include "json_doc.h"
#include "kelvo/driver_tree.h"
#include "vorn_log.h"

// The documents are little-endian; records are copied out as they are.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr UINT32 kMetaHdrLen = sizeof(sVORN_STATS_META_DATA_HEADER);
constexpr UINT32 kMetaBlockLen = sizeof(sVORN_STATS_COLLECTOR_META_DATA);
constexpr UINT32 kEventLen = sizeof(sVORN_STATS_EVENT_INFO);
constexpr UINT32 kDataHdrLen = sizeof(sVORN_STATS_COLLECTOR_DATA_HEADER);
constexpr UINT32 kDataBlockLen = sizeof(sVORN_STATS_COLLECTOR_DATA);

// Copies the record at offset off of doc; the caller has checked that it lies
// within the bytes received.
template <typename T>
T record_at(const char* doc, UINT64 off) {
    // Copying the bytes avoids a misaligned load, since off can be odd, and leaves the caller with
    // a value that no longer depends on the buffer.
    T r;
    std::memcpy(&r, doc + off, sizeof r);
    return r;
}

// Size of one item of a data block of the given type; 0 for a type whose
// items are not defined.
UINT32 item_len(UINT32 type) {
    switch (type) {
        case VORN_STATS_COLLECTOR_TYPE_EVENT: return sizeof(sVORN_STATS_BUFFER_ENTRY_EVENT);
        case VORN_STATS_COLLECTOR_TYPE_VALUE:
        case VORN_STATS_COLLECTOR_TYPE_VALUE_MMA: return sizeof(sVORN_STATS_BUFFER_ENTRY_VALUE32);
        default: return 0;
    }
}

}  // namespace

// The slot must be non-null, which callers test first. The result is a copy, so it stays usable
// after the metadata buffer is filled again.
sVORN_STATS_COLLECTOR_META_DATA collector_meta(const sVORN_APP* app, UINT32 id) {
    return record_at<sVORN_STATS_COLLECTOR_META_DATA>(reinterpret_cast<const char*>(app->collectors[id]), 0);
}

// k is the position of the event in the collector's metadata block, not its event_ID; it must be
// below the nb_event_ids of the block indexed for id.
sVORN_STATS_EVENT_INFO event_meta(const sVORN_APP* app, UINT32 id, UINT32 k) {
    return record_at<sVORN_STATS_EVENT_INFO>(reinterpret_cast<const char*>(app->events[id][k]), 0);
}

INT32 index_stats_metadata(sVORN_APP* app, UINT32 len, FILE* err) {
    VORN_ASSERT(len <= VORN_USIF_MAXDATALEN);
    const char* doc = app->metadata_buffer;
    if (len < kMetaHdrLen) {
        std::fprintf(err, "Invalid stats metadata header received!\n");
        return VORN_ERR_GENERAL;
    }
    const auto hdr = record_at<sVORN_STATS_META_DATA_HEADER>(doc, 0);
    // Each collector needs at least its fixed block, so this rejects impossible counts before the
    // walk starts. The 64-bit product keeps a huge count from wrapping to a small size that would
    // pass.
    if (kMetaHdrLen + UINT64{kMetaBlockLen} * hdr.nb_collectors > len) {
        std::fprintf(err, "Meta-data header cannot contain (%d) collectors!  Invalid header!\n",
                     static_cast<int>(hdr.nb_collectors));
        return VORN_ERR_GENERAL;
    }
    // From here on the index refers to the buffer itself, so the buffer must stay unchanged for as
    // long as the index is in use.
    app->mdhdr = reinterpret_cast<sVORN_STATS_META_DATA_HEADER*>(app->metadata_buffer);

    UINT64 off = kMetaHdrLen;
    for (UINT32 b = 0; b < hdr.nb_collectors; ++b) {
        // The header check counted fixed blocks only. With two collectors announced, the events of
        // the first can use up the bytes meant for the second, and that shows only here.
        if (off + kMetaBlockLen > len) {
            std::fprintf(err, "Meta-data collector block (%u) runs past the (%u) bytes received!  Invalid meta-data!\n",
                         b, len);
            return VORN_ERR_GENERAL;
        }
        const auto md = record_at<sVORN_STATS_COLLECTOR_META_DATA>(doc, off);
        // The id comes from the document and becomes an array index below, so it is checked before
        // anything is stored under it.
        if (md.collector_id >= VORN_STATS_MAX_COLLECTORS) {
            std::fprintf(err, "Invalid collector ID in meta-data! (%u)\n", md.collector_id);
            return VORN_ERR_GENERAL;
        }
        // This bound also protects the listing code, which runs k up to nb_event_ids and expects
        // an entry in the index for each one.
        if (md.nb_event_ids > VORN_STATS_MAX_EVENTS) {
            std::fprintf(err, "Collector (%u) cannot have (%u) events!  Invalid meta-data!\n", md.collector_id,
                         md.nb_event_ids);
            return VORN_ERR_GENERAL;
        }
        const UINT64 events_off = off + kMetaBlockLen;
        const UINT64 end = events_off + UINT64{kEventLen} * md.nb_event_ids;
        if (end > len) {
            std::fprintf(err, "Meta-data collector block (%u) runs past the (%u) bytes received!  Invalid meta-data!\n",
                         b, len);
            return VORN_ERR_GENERAL;
        }
        // Packed records have alignment 1: pointers into the buffer are valid.
        const UINT32 id = md.collector_id;
        // Blocks are entered as they are checked, so a fault in a later block leaves the earlier
        // ones in the index.
        app->collectors[id] = reinterpret_cast<sVORN_STATS_COLLECTOR_META_DATA*>(app->metadata_buffer + off);
        app->nr_events[id] = md.nb_event_ids;
        // A later block with the same id replaces the earlier one whole: no
        // event of the earlier block stays beyond the new count.
        for (UINT32 k = 0; k < VORN_STATS_MAX_EVENTS; ++k) {
            // For example, a block with 2 events fills entries 0 and 1 and sets the rest to null;
            // print_stats_snapshot reports an item that names entry 2 as unregistered.
            app->events[id][k] = k < md.nb_event_ids ? reinterpret_cast<sVORN_STATS_EVENT_INFO*>(
                                                           app->metadata_buffer + events_off + UINT64{kEventLen} * k)
                                                     : nullptr;
        }
        // The next block starts right behind the last event. Since end was checked against len,
        // off never exceeds len at the top of the loop.
        off = end;
    }
    return 0;
}

namespace {

// The JSON view of the snapshot: "collectors", each with its items, added as
// the walk reaches them.
void put_snapshot_collector(const sVORN_STATS_COLLECTOR_META_DATA& md, UINT32 id, UINT32 overflow) {
    JsonValue& root = json_root();
    if (!root.HasMember("collectors")) json_put(root, "collectors", json_array());
    JsonValue c = json_object();
    json_put_text(c, "name", driver_tree::field_name(md.collector_name).text);
    json_put_u32(c, "id", id);
    json_put_u32(c, "items_lost", overflow);
    json_put(c, "items", json_array());
    json_push(root["collectors"], static_cast<JsonValue&&>(c));
}

// Must follow a put_snapshot_collector call, because it adds to the last collector of the array
// and an empty array has none. Event items carry no value, so theirs is written as null to tell it
// from a measured 0.
void put_snapshot_item(const sVORN_STATS_EVENT_INFO& ev, UINT64 stamp, UINT16 tag, bool event, INT32 value) {
    JsonValue& collectors = json_root()["collectors"];
    JsonValue it = json_object();
    json_put_u64(it, "timestamp", stamp);
    json_put_u32(it, "event_id", ev.event_ID);
    json_put_text(it, "event", driver_tree::field_name(ev.event_name).text);
    json_put_u32(it, "tag", tag);
    if (event)
        json_put_null(it, "value");
    else
        json_put_i64(it, "value", value);
    json_push(collectors[collectors.Size() - 1]["items"], static_cast<JsonValue&&>(it));
}

}  // namespace

INT32 print_stats_snapshot(const sVORN_APP* app, const char* doc, UINT32 len, FILE* out, FILE* err) {
    VORN_ASSERT(len <= VORN_USIF_MAXDATALEN);
    if (len < kDataHdrLen) {
        std::fprintf(err, "Invalid stats data header received!  Received (%d) bytes!\n", static_cast<int>(len));
        return VORN_ERR_GENERAL;
    }
    const auto hdr = record_at<sVORN_STATS_COLLECTOR_DATA_HEADER>(doc, 0);
    // Same early test as for the metadata: the count must fit with fixed blocks alone, while the
    // items are checked block by block in the loop.
    if (kDataHdrLen + UINT64{kDataBlockLen} * hdr.nb_collectors > len) {
        std::fprintf(err, "Data header cannot contain (%d) collectors!  Invalid header!\n",
                     static_cast<int>(hdr.nb_collectors));
        return VORN_ERR_GENERAL;
    }
    UINT64 off = kDataHdrLen;
    for (UINT32 b = 0; b < hdr.nb_collectors; ++b) {
        if (off + kDataBlockLen > len) {
            std::fprintf(err, "Data block (%u) runs past the (%u) bytes received!  Invalid data!\n", b, len);
            return VORN_ERR_GENERAL;
        }
        const auto blk = record_at<sVORN_STATS_COLLECTOR_DATA>(doc, off);
        const UINT32 id = blk.collector_id;
        if (id >= VORN_STATS_MAX_COLLECTORS) {
            std::fprintf(err, "Invalid collector ID! (%d)\n", static_cast<int>(id));
            return VORN_ERR_GENERAL;
        }
        // Without a metadata record there is no name for the collector and no event list for its
        // items, so a snapshot can be read only after the metadata has been indexed.
        if (app->collectors[id] == nullptr) {
            std::fprintf(err, "No registered collector ID found! (%d)\n", static_cast<int>(id));
            return VORN_ERR_GENERAL;
        }
        const auto md = collector_meta(app, id);
        // The collector is added before its type and items are checked, so a block that fails
        // below still appears in the JSON document with the items reached so far.
        if (app->json != 0) put_snapshot_collector(md, id, blk.nb_overflow);
        std::fprintf(out, "  + (%s:%d)", driver_tree::field_name(md.collector_name).text, static_cast<int>(id));
        if (blk.nb_overflow != 0) std::fprintf(out, " OVERFLOW (%d) items lost!", static_cast<int>(blk.nb_overflow));
        std::fprintf(out, "\n");

        // The block's own type decides its item size; without one the
        // blocks after it cannot be found.
        const UINT32 size = item_len(blk.collector_type);
        if (size == 0) {
            std::fprintf(err, "Unknown collector type (%u) in the data of collector (%u)!  Cannot read further!\n",
                         blk.collector_type, id);
            return VORN_ERR_GENERAL;
        }
        const UINT64 items_off = off + kDataBlockLen;
        // Computed in 64 bits, so a large nb_items cannot wrap past the check. A block with 0
        // items is valid: end equals items_off and the loop is skipped.
        const UINT64 end = items_off + UINT64{size} * blk.nb_items;
        if (end > len) {
            std::fprintf(err, "Data of collector (%u) holds (%u) items past the (%u) bytes received!  Invalid data!\n",
                         id, blk.nb_items, len);
            return VORN_ERR_GENERAL;
        }
        for (UINT32 i = 0; i < blk.nb_items; ++i) {
            const UINT64 item_off = items_off + UINT64{size} * i;
            // Both item layouts are brought into these common variables, so the checks and the
            // output below are written once. For event items value stays 0 and is not shown.
            UINT32 ts_offset = 0, value = 0;
            UINT8 event_id = 0;
            UINT16 tag = 0;
            if (blk.collector_type == VORN_STATS_COLLECTOR_TYPE_EVENT) {
                const auto it = record_at<sVORN_STATS_BUFFER_ENTRY_EVENT>(doc, item_off);
                ts_offset = it.timestamp_offset;
                event_id = it.event_id;
                tag = it.event_tag;
            } else {
                const auto it = record_at<sVORN_STATS_BUFFER_ENTRY_VALUE32>(doc, item_off);
                ts_offset = it.timestamp_offset;
                value = it.event_value;
                event_id = it.event_id;
                tag = it.event_tag;
            }
            // event_id selects an entry of the index by position, so the range check must come
            // before the null check that reads the array.
            if (event_id >= VORN_STATS_MAX_EVENTS) {
                std::fprintf(err, "ERROR:  Invalid event ID (%d), collector (%d)\n", static_cast<int>(event_id),
                             static_cast<int>(id));
                return VORN_ERR_GENERAL;
            }
            if (app->events[id][event_id] == nullptr) {
                std::fprintf(err, "ERROR:  Unregistered event ID (%d), collector (%d)\n", static_cast<int>(event_id),
                             static_cast<int>(id));
                return VORN_ERR_GENERAL;
            }
            const auto ev = event_meta(app, id, event_id);
            // Items hold only a 32-bit offset from the block's base: base 1000 and offset 25 give
            // 1025. Widening the offset makes the sum 64-bit.
            const unsigned long long stamp = blk.timestamp_base + UINT64{ts_offset};
            if (app->json != 0) {
                // The raw 32-bit value is reinterpreted as signed for both outputs, so 0xFFFFFFFF
                // appears as -1.
                put_snapshot_item(ev, stamp, tag, blk.collector_type == VORN_STATS_COLLECTOR_TYPE_EVENT,
                                  static_cast<INT32>(value));
            }
            if (blk.collector_type == VORN_STATS_COLLECTOR_TYPE_EVENT) {
                std::fprintf(out, "    - (%llu) (%s) tag:<%d>\n", stamp, driver_tree::field_name(ev.event_name).text,
                             static_cast<int>(tag));
            } else {
                std::fprintf(out, "    - (%llu) (%s) tag:<%d> val:(%d)\n", stamp,
                             driver_tree::field_name(ev.event_name).text, static_cast<int>(tag),
                             static_cast<int>(static_cast<INT32>(value)));
            }
        }
        off = end;
    }
    return 0;
}
