// USIF client: the operations through which user space reads, writes and
// lists the driver tree. Every operation returns 0 or a negative error code.
#pragma once

#include "vorn_types.h"
#include "vorn_usif_sys_msg.h"

struct sVORN_USIF_CHDEV;
typedef sVORN_USIF_CHDEV* hVORN_USIF_DESCR;  // an open connection

// A buffer that receives a value of up to VORN_USIF_MAXDATALEN bytes with
// room for the terminator that every read stores after the data.
constexpr UINT32 VORN_USIF_VALUE_BUF_LEN = VORN_USIF_MAXDATALEN + 1;

INT32 vorn_usif_user_open(hVORN_USIF_DESCR* phud);
INT32 vorn_usif_user_close(hVORN_USIF_DESCR hud);

// On entry *nr_dirs and *nr_entries are the capacities of the arrays (>= 1);
// on success the numbers returned.
INT32 vorn_usif_user_list(hVORN_USIF_DESCR hud, const char* path, UINT32* nr_dirs,
                          sVORN_USIF_DIR_ENTRY* dirs, UINT32* nr_entries,
                          sVORN_USIF_USER_ENTRY* entries);

// On entry *nr_bytes is the capacity (>= 1); on success the bytes stored.
// A zero byte is stored after the data, so buf holds capacity + 1 bytes.
INT32 vorn_usif_user_read_data(hVORN_USIF_DESCR hud, const char* path, const char* entry,
                               void* buf, UINT32* nr_bytes);

// Writes nr_bytes (at most VORN_USIF_MAXDATALEN) bytes as the entry's value.
INT32 vorn_usif_user_write_data(hVORN_USIF_DESCR hud, const char* path, const char* entry,
                                const void* buf, UINT32 nr_bytes);

INT32 vorn_usif_user_read_word32(hVORN_USIF_DESCR hud, const char* path, const char* entry,
                                 UINT32* word32);
INT32 vorn_usif_user_write_word32(hVORN_USIF_DESCR hud, const char* path, const char* entry,
                                  UINT32 word32);
