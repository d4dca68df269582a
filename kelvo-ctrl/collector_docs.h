// Walkers of the firmware's collector documents. Both documents are packed
// little-endian records with no alignment guarantee; the walkers check every
// record against the bytes received before they copy it out.
#pragma once

#include <cstdio>

#include "kelvo_app.h"

// Builds the collector index of app from the len bytes of metadata in
// app->metadata_buffer. Faults are reported on err; 0 or VORN_ERR_GENERAL.
INT32 index_stats_metadata(sVORN_APP* app, UINT32 len, FILE* err);

// Prints the data snapshot of len bytes in doc against the collector index
// of app: collector lines and items on out, faults on err. The snapshot is
// printed while it is walked, so a fault ends it after what came before.
// Returns 0 or VORN_ERR_GENERAL.
INT32 print_stats_snapshot(const sVORN_APP* app, const char* doc, UINT32 len, FILE* out, FILE* err);

// Copies of the indexed records of collector id (which the index holds) and
// of its event k.
sVORN_STATS_COLLECTOR_META_DATA collector_meta(const sVORN_APP* app, UINT32 id);
sVORN_STATS_EVENT_INFO event_meta(const sVORN_APP* app, UINT32 id, UINT32 k);
