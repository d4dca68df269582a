// USIF messages exchanged with the driver through its character device.
// Every integer is a UINT32 in the host's byte order; there is no padding.
#pragma once

#include <cstddef>

#include "vorn_types.h"

constexpr UINT32 VORN_USIF_MAXDATALEN = 64000;  // largest payload of one message
constexpr UINT32 VORN_USIF_PATH_LEN = 256;      // path field, zero-terminated
constexpr const char* VORN_USIF_CHDEV_PATH = "/dev/kelvo";
constexpr const char* VORN_USIF_ROOT = "/kelvo";

constexpr UINT32 VORN_USIF_SYS_REQ_TYPE_READ = 0;
constexpr UINT32 VORN_USIF_SYS_REQ_TYPE_WRITE = 1;
constexpr UINT32 VORN_USIF_SYS_REQ_TYPE_LIST = 2;
constexpr UINT32 VORN_USIF_SYS_REQ_TYPE_MAX = 3;  // count

// Request header; nr_bytes data bytes follow it (WRITE only).
struct sVORN_USIF_SYS_REQ {
    UINT32 type;
    UINT32 id;  // this client always sends 0
    char path[VORN_USIF_PATH_LEN];
    UINT32 nr_bytes;
} __attribute__((packed));

// Response header; nr_bytes data bytes follow it.
struct sVORN_USIF_SYS_RSP {
    UINT32 type;
    UINT32 id;
    UINT32 nr_bytes;
} __attribute__((packed));

// Read response: the header, then the entry's value.
struct sVORN_USIF_SYS_READ_RSP {
    sVORN_USIF_SYS_RSP rsp;
} __attribute__((packed));

// List response: the header, the two counts, then nr_dirs directory records
// and nr_entries entry records.
struct sVORN_USIF_SYS_LIST_RSP {
    sVORN_USIF_SYS_RSP rsp;
    UINT32 nr_dirs;
    UINT32 nr_entries;
} __attribute__((packed));

// A sub-directory; a name that fills all 64 bytes has no terminator.
struct sVORN_USIF_DIR_ENTRY {
    char dir_name[64];
} __attribute__((packed));

// An entry with the mask the driver sends along (not interpreted by clients).
struct sVORN_USIF_USER_ENTRY {
    char name[64];
    UINT32 pmask;
} __attribute__((packed));

constexpr std::size_t VORN_USIF_SYS_REQ_HDR_LEN = sizeof(sVORN_USIF_SYS_REQ);
constexpr std::size_t VORN_USIF_SYS_RSP_HDR_LEN = sizeof(sVORN_USIF_SYS_RSP);
constexpr std::size_t VORN_USIF_SYS_LIST_HDR_LEN = sizeof(sVORN_USIF_SYS_LIST_RSP);

static_assert(sizeof(sVORN_USIF_SYS_REQ) == 268);
static_assert(offsetof(sVORN_USIF_SYS_REQ, type) == 0);
static_assert(offsetof(sVORN_USIF_SYS_REQ, id) == 4);
static_assert(offsetof(sVORN_USIF_SYS_REQ, path) == 8);
static_assert(offsetof(sVORN_USIF_SYS_REQ, nr_bytes) == 264);
static_assert(sizeof(sVORN_USIF_SYS_RSP) == 12);
static_assert(offsetof(sVORN_USIF_SYS_RSP, type) == 0);
static_assert(offsetof(sVORN_USIF_SYS_RSP, id) == 4);
static_assert(offsetof(sVORN_USIF_SYS_RSP, nr_bytes) == 8);
static_assert(sizeof(sVORN_USIF_SYS_READ_RSP) == 12);
static_assert(sizeof(sVORN_USIF_SYS_LIST_RSP) == 20);
static_assert(offsetof(sVORN_USIF_SYS_LIST_RSP, nr_dirs) == 12);
static_assert(offsetof(sVORN_USIF_SYS_LIST_RSP, nr_entries) == 16);
static_assert(sizeof(sVORN_USIF_DIR_ENTRY) == 64);
static_assert(sizeof(sVORN_USIF_USER_ENTRY) == 68);
static_assert(offsetof(sVORN_USIF_USER_ENTRY, pmask) == 64);
