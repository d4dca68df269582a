// Firmware statistics collectors (M, G, A, B): the trigger-then-read
// exchange, the metadata, starting and stopping a collector, the listing and
// the data snapshot.
#pragma once

#include "kelvo_app.h"

INT32 poll_read_stats_data(sVORN_APP* app, const char* trigger_entry, const char* read_entry, char* buffer,
                           UINT32* plen);
INT32 get_stats_metadata(sVORN_APP* app);
INT32 activate_collector(sVORN_APP* app, UINT32 activate);
INT32 output_stats_metadata(sVORN_APP* app);
INT32 output_stats_collector(sVORN_APP* app);
