// Firmware statistics collectors: the trigger-then-read exchange, the
// metadata index, starting and stopping a collector, the listing and the
// data snapshot.
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "collector_docs.h"
#include "driver_tree.h"
#include "kelvo_app.h"

// The documents are little-endian; records are copied out as they are.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr UINT32 kExchangeReads = 19;
constexpr long kExchangeSleepNs = 100L * 1000 * 1000;
constexpr UINT32 kMetaHdrLen = sizeof(sVORN_STATS_META_DATA_HEADER);
constexpr UINT32 kMetaBlockLen = sizeof(sVORN_STATS_COLLECTOR_META_DATA);
constexpr UINT32 kEventLen = sizeof(sVORN_STATS_EVENT_INFO);
constexpr UINT32 kDataHdrLen = sizeof(sVORN_STATS_COLLECTOR_DATA_HEADER);
constexpr UINT32 kDataBlockLen = sizeof(sVORN_STATS_COLLECTOR_DATA);

// Copies the record at offset off of doc; the caller has checked that it lies
// within the bytes received.
template <typename T>
T record_at(const char* doc, UINT64 off) {
    T r;
    std::memcpy(&r, doc + off, sizeof r);
    return r;
}

sVORN_STATS_COLLECTOR_META_DATA collector_md(const sVORN_APP* app, UINT32 id) {
    return record_at<sVORN_STATS_COLLECTOR_META_DATA>(reinterpret_cast<const char*>(app->collectors[id]), 0);
}

sVORN_STATS_EVENT_INFO event_info(const sVORN_APP* app, UINT32 id, UINT32 k) {
    return record_at<sVORN_STATS_EVENT_INFO>(reinterpret_cast<const char*>(app->events[id][k]), 0);
}

const char* type_label(UINT32 type) {
    switch (type) {
        case VORN_STATS_COLLECTOR_TYPE_EVENT: return "EVENT";
        case VORN_STATS_COLLECTOR_TYPE_VALUE: return "VALUE";
        case VORN_STATS_COLLECTOR_TYPE_VALUE_MMA: return "VALUE-MMA";
        default: return "UNKNOWN";
    }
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

INT32 poll_read_stats_data(sVORN_APP* app, const char* trigger_entry, const char* read_entry, char* buffer,
                           UINT32* plen) {
    const driver_tree::Node dmi = driver_tree::card_dmi(app->dev_idx);
    const char* node = dmi.c_str();
    *plen = 0;
    INT32 rc = vorn_usif_user_write_word32(app->hndl, node, trigger_entry, 0);
    if (rc != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Failed to trigger stats update!\n");
        return rc;
    }
    const timespec pause{0, kExchangeSleepNs};
    for (UINT32 i = 0; i < kExchangeReads; ++i) {
        nanosleep(&pause, nullptr);
        UINT32 len = VORN_USIF_MAXDATALEN;
        rc = vorn_usif_user_read_data(app->hndl, node, read_entry, buffer, &len);
        if (rc != 0) {
            VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Failed to read stats collector metadata!\n");
            return rc;
        }
        if (len != 0) {
            *plen = len;
            return 0;
        }
    }
    std::fprintf(stderr, "Cannot read stats collector data!\n");
    return VORN_ERR_GENERAL;
}

INT32 index_stats_metadata(sVORN_APP* app, UINT32 len, FILE* err) {
    VORN_ASSERT(len <= VORN_USIF_MAXDATALEN);
    const char* doc = app->metadata_buffer;
    if (len < kMetaHdrLen) {
        std::fprintf(err, "Invalid stats metadata header received!\n");
        return VORN_ERR_GENERAL;
    }
    const auto hdr = record_at<sVORN_STATS_META_DATA_HEADER>(doc, 0);
    if (kMetaHdrLen + UINT64{kMetaBlockLen} * hdr.nb_collectors > len) {
        std::fprintf(err, "Meta-data header cannot contain (%d) collectors!  Invalid header!\n",
                     static_cast<int>(hdr.nb_collectors));
        return VORN_ERR_GENERAL;
    }
    app->mdhdr = reinterpret_cast<sVORN_STATS_META_DATA_HEADER*>(app->metadata_buffer);

    UINT64 off = kMetaHdrLen;
    for (UINT32 b = 0; b < hdr.nb_collectors; ++b) {
        if (off + kMetaBlockLen > len) {
            std::fprintf(err, "Meta-data collector block (%u) runs past the (%u) bytes received!  Invalid meta-data!\n",
                         b, len);
            return VORN_ERR_GENERAL;
        }
        const auto md = record_at<sVORN_STATS_COLLECTOR_META_DATA>(doc, off);
        if (md.collector_id >= VORN_STATS_MAX_COLLECTORS) {
            std::fprintf(err, "Invalid collector ID in meta-data! (%u)\n", md.collector_id);
            return VORN_ERR_GENERAL;
        }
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
        app->collectors[id] = reinterpret_cast<sVORN_STATS_COLLECTOR_META_DATA*>(app->metadata_buffer + off);
        app->nr_events[id] = md.nb_event_ids;
        // A later block with the same id replaces the earlier one whole: no
        // event of the earlier block stays beyond the new count.
        for (UINT32 k = 0; k < VORN_STATS_MAX_EVENTS; ++k) {
            app->events[id][k] = k < md.nb_event_ids ? reinterpret_cast<sVORN_STATS_EVENT_INFO*>(
                                                            app->metadata_buffer + events_off + UINT64{kEventLen} * k)
                                                      : nullptr;
        }
        off = end;
    }
    return 0;
}

INT32 get_stats_metadata(sVORN_APP* app) {
    if (app->dev_idx < 0) {
        std::fprintf(stderr,
                     "Device ID has not been specified!  Cannot output device stats collector information!\n");
        return VORN_ERR_GENERAL;
    }
    UINT32 len = 0;
    INT32 rc = poll_read_stats_data(app, "stats_meta_data_refresh_request", "stats_read_meta_data",
                                    app->metadata_buffer, &len);
    if (rc != 0) {
        std::fprintf(stderr, "Cannot read stats collector meta-data!\n");
        return rc;
    }
    return index_stats_metadata(app, len, stderr);
}

INT32 activate_collector(sVORN_APP* app, UINT32 activate) {
    if (app->dev_idx < 0) {
        std::fprintf(stderr,
                     "Device ID not specified!  You must specify the device to (de)activate the collector on!\n");
        return VORN_ERR_GENERAL;
    }
    for (UINT32 i = 0; i < VORN_STATS_MAX_COLLECTORS; ++i) {
        if (app->collectors[i] == nullptr) continue;
        const auto md = collector_md(app, i);
        if (std::strncmp(driver_tree::field_name(md.collector_name).text, app->collector_name, sizeof app->collector_name) != 0)
            continue;
        const driver_tree::Node node = driver_tree::card_dmi(app->dev_idx);
        INT32 rc = vorn_usif_user_write_word32(app->hndl, node.c_str(), activate ? "stats_activate" : "stats_deactivate",
                                               md.collector_id);
        if (rc != 0) {
            VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Failed to %s collector (%s)!\n", activate ? "activate" : "deactivate",
                     app->collector_name);
        }
        return rc;
    }
    std::fprintf(stderr, "Cannot find collector (%s)\n", app->collector_name);
    return VORN_ERR_GENERAL;
}

INT32 output_stats_metadata(sVORN_APP* app) {
    for (UINT32 i = 0; i < VORN_STATS_MAX_COLLECTORS; ++i) {
        if (app->collectors[i] == nullptr) continue;
        const auto md = collector_md(app, i);
        std::printf("  + (%s:%d) (%s) (%d events)\n", driver_tree::field_name(md.collector_name).text,
                    static_cast<int>(md.collector_id), type_label(md.collector_type),
                    static_cast<int>(md.nb_event_ids));
        for (UINT32 k = 0; k < md.nb_event_ids; ++k) {
            const auto ev = event_info(app, i, k);
            std::printf("    - (%d) (%s)\n", static_cast<int>(ev.event_ID), driver_tree::field_name(ev.event_name).text);
        }
    }
    return 0;
}

INT32 print_stats_snapshot(const sVORN_APP* app, const char* doc, UINT32 len, FILE* out, FILE* err) {
    VORN_ASSERT(len <= VORN_USIF_MAXDATALEN);
    if (len < kDataHdrLen) {
        std::fprintf(err, "Invalid stats data header received!  Received (%d) bytes!\n", static_cast<int>(len));
        return VORN_ERR_GENERAL;
    }
    const auto hdr = record_at<sVORN_STATS_COLLECTOR_DATA_HEADER>(doc, 0);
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
        if (app->collectors[id] == nullptr) {
            std::fprintf(err, "No registered collector ID found! (%d)\n", static_cast<int>(id));
            return VORN_ERR_GENERAL;
        }
        const auto md = collector_md(app, id);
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
        const UINT64 end = items_off + UINT64{size} * blk.nb_items;
        if (end > len) {
            std::fprintf(err, "Data of collector (%u) holds (%u) items past the (%u) bytes received!  Invalid data!\n",
                         id, blk.nb_items, len);
            return VORN_ERR_GENERAL;
        }
        for (UINT32 i = 0; i < blk.nb_items; ++i) {
            const UINT64 item_off = items_off + UINT64{size} * i;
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
            const auto ev = event_info(app, id, event_id);
            const unsigned long long stamp = blk.timestamp_base + UINT64{ts_offset};
            if (blk.collector_type == VORN_STATS_COLLECTOR_TYPE_EVENT) {
                std::fprintf(out, "    - (%llu) (%s) tag:<%d>\n", stamp, driver_tree::field_name(ev.event_name).text,
                             static_cast<int>(tag));
            } else {
                std::fprintf(out, "    - (%llu) (%s) tag:<%d> val:(%d)\n", stamp, driver_tree::field_name(ev.event_name).text,
                             static_cast<int>(tag), static_cast<int>(static_cast<INT32>(value)));
            }
        }
        off = end;
    }
    return 0;
}

INT32 output_stats_collector(sVORN_APP* app) {
    // One snapshot buffer for the whole run.
    static char buffer[VORN_USIF_VALUE_BUF_LEN];
    UINT32 len = 0;
    INT32 rc = poll_read_stats_data(app, "stats_data_refresh_request", "stats_read_data", buffer, &len);
    if (rc != 0) {
        std::fprintf(stderr, "Cannot read stats collector data!\n");
        return rc;
    }
    return print_stats_snapshot(app, buffer, len, stdout, stderr);
}
