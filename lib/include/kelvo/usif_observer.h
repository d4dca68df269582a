// What the USIF client offers kelvo-ctrl beyond the driver's shared
// interface: an observer of its writes (JSON mode records each write request,
// its path, its value and the exchange's result; without an observer the
// client does nothing more than the exchange), a listing that keeps the
// entries' masks, and a read that leaves the value where it arrived.
#pragma once

#include "vorn_types.h"
#include "vorn_usif_userspace.h"

// vorn_usif_user_list, with each entry's pmask copied as well.
INT32 vorn_usif_user_list_masked(hVORN_USIF_DESCR hud, const char* path, UINT32* nr_dirs, sVORN_USIF_DIR_ENTRY* dirs,
                                 UINT32* nr_entries, sVORN_USIF_USER_ENTRY* entries);

// vorn_usif_user_read_data without the copy: *data points at the value in
// the connection's response buffer, with a zero byte after it, until the
// connection's next exchange or its close.
INT32 vorn_usif_user_read_in_place(hVORN_USIF_DESCR hud, const char* path, const char* entry, const char** data,
                                   UINT32* nr_bytes);

using UsifWriteFn = void (*)(const char* path, const void* data, UINT32 nr_bytes, INT32 rc);
void usif_observe_writes(UsifWriteFn fn);
