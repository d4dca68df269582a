// Firmware statistics collectors: the trigger-then-read exchange, the
// metadata, starting and stopping a collector, the listing and the data
// snapshot. The documents themselves are walked in collector_docs.cc.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "collector_docs.h"
#include "collectors.h"
#include "json_doc.h"
#include "kelvo/driver_tree.h"
#include "vorn_log.h"

namespace {

// Each read follows a pause of 100 ms, so an exchange gives up after about 1.9 seconds of waiting
// (19 x 100 ms) plus the time of the reads themselves.
constexpr UINT32 kExchangeReads = 19;
constexpr long kExchangeSleepNs = 100L * 1000 * 1000;

// An unknown type still gets a label, so the listing goes on; print_stats_snapshot has to stop
// there, because it needs the item size.
const char* type_label(UINT32 type) {
    switch (type) {
        case VORN_STATS_COLLECTOR_TYPE_EVENT: return "EVENT";
        case VORN_STATS_COLLECTOR_TYPE_VALUE: return "VALUE";
        case VORN_STATS_COLLECTOR_TYPE_VALUE_MMA: return "VALUE-MMA";
        default: return "UNKNOWN";
    }
}

}  // namespace

// Requests a fresh document through trigger_entry, then reads read_entry until it delivers bytes.
// On success *plen is the length, never 0; on any failure it stays 0 and the content of buffer
// should not be used.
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
        // The pause comes before the first read too, giving the firmware time to answer the
        // trigger. A signal may cut it short, which only makes that read come earlier.
        nanosleep(&pause, nullptr);
        // Set again in every round, because the read reports its length through the same variable
        // and an empty answer leaves 0 there.
        UINT32 len = VORN_USIF_MAXDATALEN;
        rc = vorn_usif_user_read_data(app->hndl, node, read_entry, buffer, &len);
        // A failed read ends the exchange at once; only an empty answer is tried again.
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

INT32 get_stats_metadata(sVORN_APP* app) {
    if (app->dev_idx < 0) {
        std::fprintf(stderr, "Device ID has not been specified!  Cannot output device stats collector information!\n");
        return VORN_ERR_GENERAL;
    }
    UINT32 len = 0;
    // The document goes straight into app->metadata_buffer, where the index will point, so the
    // refill and the indexing below belong together.
    INT32 rc = poll_read_stats_data(app, "stats_meta_data_refresh_request", "stats_read_meta_data",
                                    app->metadata_buffer, &len);
    if (rc != 0) {
        std::fprintf(stderr, "Cannot read stats collector meta-data!\n");
        return rc;
    }
    return index_stats_metadata(app, len, stderr);
}

// Finds the collector by name in the index, so the metadata must have been fetched before. Any
// nonzero activate starts the collector, 0 stops it.
INT32 activate_collector(sVORN_APP* app, UINT32 activate) {
    if (app->dev_idx < 0) {
        std::fprintf(stderr,
                     "Device ID not specified!  You must specify the device to (de)activate the collector on!\n");
        return VORN_ERR_GENERAL;
    }
    for (UINT32 i = 0; i < VORN_STATS_MAX_COLLECTORS; ++i) {
        if (app->collectors[i] == nullptr) continue;
        const auto md = collector_meta(app, i);
        // The comparison ends at the first terminator or at the size of app->collector_name, so a
        // name that fills the whole field is not read past its end.
        if (std::strncmp(driver_tree::field_name(md.collector_name).text, app->collector_name,
                         sizeof app->collector_name) != 0)
            continue;
        const driver_tree::Node node = driver_tree::card_dmi(app->dev_idx);
        INT32 rc = vorn_usif_user_write_word32(app->hndl, node.c_str(),
                                               activate ? "stats_activate" : "stats_deactivate", md.collector_id);
        if (rc != 0) {
            VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Failed to %s collector (%s)!\n", activate ? "activate" : "deactivate",
                     app->collector_name);
        }
        // The first match ends the search whether or not the write succeeded: if two collectors
        // share a name, only the one with the lower id is switched.
        return rc;
    }
    std::fprintf(stderr, "Cannot find collector (%s)\n", app->collector_name);
    return VORN_ERR_GENERAL;
}

namespace {

// The collector list as the JSON document's "collectors".
void put_stats_metadata(const sVORN_APP* app) {
    JsonValue collectors = json_array();
    for (UINT32 i = 0; i < VORN_STATS_MAX_COLLECTORS; ++i) {
        if (app->collectors[i] == nullptr) continue;
        const auto md = collector_meta(app, i);
        JsonValue c = json_object();
        json_put_text(c, "name", driver_tree::field_name(md.collector_name).text);
        json_put_u32(c, "id", md.collector_id);
        json_put_str(c, "type", type_label(md.collector_type));
        JsonValue events = json_array();
        // Every k below nb_event_ids has an entry, because index_stats_metadata fills exactly that
        // many and refuses larger counts.
        for (UINT32 k = 0; k < md.nb_event_ids; ++k) {
            const auto ev = event_meta(app, i, k);
            JsonValue e = json_object();
            json_put_u32(e, "id", ev.event_ID);
            json_put_text(e, "name", driver_tree::field_name(ev.event_name).text);
            json_push(events, static_cast<JsonValue&&>(e));
        }
        json_put(c, "events", static_cast<JsonValue&&>(events));
        json_push(collectors, static_cast<JsonValue&&>(c));
    }
    // Added even when no collector is indexed, so readers of the document find an empty array
    // instead of a missing member.
    json_put(json_root(), "collectors", static_cast<JsonValue&&>(collectors));
}

}  // namespace

// Lists the index as it stands, without contacting the card, in ascending id order whatever the
// order of the blocks in the metadata.
INT32 output_stats_metadata(sVORN_APP* app) {
    if (json_doc_active()) {
        put_stats_metadata(app);
        return 0;
    }
    for (UINT32 i = 0; i < VORN_STATS_MAX_COLLECTORS; ++i) {
        if (app->collectors[i] == nullptr) continue;
        const auto md = collector_meta(app, i);
        std::printf("  + (%s:%d) (%s) (%d events)\n", driver_tree::field_name(md.collector_name).text,
                    static_cast<int>(md.collector_id), type_label(md.collector_type),
                    static_cast<int>(md.nb_event_ids));
        for (UINT32 k = 0; k < md.nb_event_ids; ++k) {
            const auto ev = event_meta(app, i, k);
            std::printf("    - (%d) (%s)\n", static_cast<int>(ev.event_ID),
                        driver_tree::field_name(ev.event_name).text);
        }
    }
    return 0;
}

// Needs the metadata index in place, since a snapshot carries ids but no names. Each call triggers
// one refresh and prints one snapshot.
INT32 output_stats_collector(sVORN_APP* app) {
    // One snapshot buffer for the whole run.
    static char buffer[VORN_USIF_VALUE_BUF_LEN];
    UINT32 len = 0;
    INT32 rc = poll_read_stats_data(app, "stats_data_refresh_request", "stats_read_data", buffer, &len);
    if (rc != 0) {
        std::fprintf(stderr, "Cannot read stats collector data!\n");
        return rc;
    }
    if (app->json == 0) return print_stats_snapshot(app, buffer, len, stdout, stderr);
    // The faults of the snapshot become messages of the document as well.
    char* faults = nullptr;
    std::size_t faults_len = 0;
    // Collects the fault lines in memory, so they can go both to standard error and into the JSON
    // document; they reach standard error only after the walk has ended.
    FILE* err = open_memstream(&faults, &faults_len);
    // Without the memory stream the snapshot is still printed, and its faults go to standard error
    // alone.
    if (err == nullptr) return print_stats_snapshot(app, buffer, len, stdout, stderr);
    rc = print_stats_snapshot(app, buffer, len, stdout, err);
    // The stream must be closed before faults and faults_len are used: closing flushes it and sets
    // both to their final values.
    std::fclose(err);
    if (faults != nullptr) {
        std::fwrite(faults, 1, faults_len, stderr);
        // A walk without faults leaves the length at 0 and adds no message. The text can be passed
        // as a string because open_memstream keeps a terminator behind it.
        if (faults_len != 0) json_add_message("ERROR", rc, faults);
        // The buffer of open_memstream belongs to the caller and outlives the stream, so it is
        // freed here.
        std::free(faults);
    }
    return rc;
}
