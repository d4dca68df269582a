// Firmware statistics collector documents. Both are packed little-endian
// records with no alignment beyond their own sizes: a 64-bit field may lie at
// any multiple of 4, so readers copy fields out rather than cast pointers.
#pragma once

#include <cstddef>

#include "vorn_types.h"

// The records carry the type as a plain UINT32, so a value read from them can lie outside this
// enum; compare it with VORN_STATS_COLLECTOR_TYPE_MAX before using it as an index.
typedef enum {
    VORN_STATS_COLLECTOR_TYPE_EVENT = 0,
    VORN_STATS_COLLECTOR_TYPE_VALUE = 1,
    VORN_STATS_COLLECTOR_TYPE_VALUE_MMA = 2,
    VORN_STATS_COLLECTOR_TYPE_MAX = 3,  // count
} eVORN_STATS_COLLECTOR_TYPE;

constexpr UINT32 VORN_STATS_MAX_COLLECTORS = 1024;  // collector ids 0..1023
constexpr UINT32 VORN_STATS_MAX_EVENTS = 32;        // events per collector

// Metadata document ("stats_read_meta_data").
struct sVORN_STATS_META_DATA_HEADER {
    UINT32 nb_collectors;
    UINT32 length;
} __attribute__((packed));

struct sVORN_STATS_COLLECTOR_META_DATA {
    char collector_name[32];
    UINT32 collector_id;
    UINT32 collector_type;
    UINT32 nb_event_ids;
} __attribute__((packed));

// A name that fills all 31 bytes has no terminator and runs straight into event_ID, so bound
// string reads by the field size.
struct sVORN_STATS_EVENT_INFO {
    char event_name[31];
    UINT8 event_ID;
} __attribute__((packed));

// Data snapshot ("stats_read_data").
struct sVORN_STATS_COLLECTOR_DATA_HEADER {
    UINT32 nb_collectors;
    UINT32 length;
} __attribute__((packed));

// Laid end to end, an 8-byte header, this 24-byte record and one 12-byte value entry end at offset
// 44. A timestamp_base placed there is not 8-byte aligned.
struct sVORN_STATS_COLLECTOR_DATA {
    UINT64 timestamp_base;
    UINT32 collector_id;
    UINT32 collector_type;
    UINT32 nb_items;
    UINT32 nb_overflow;
} __attribute__((packed));

// Entries hold no type or size of their own, so a reader must know the kind beforehand to step by
// 8 bytes here or by 12 for the value form.
struct sVORN_STATS_BUFFER_ENTRY_EVENT {
    UINT32 timestamp_offset;
    UINT8 event_id;
    UINT8 rsvd;
    UINT16 event_tag;
} __attribute__((packed));

// event_value pushes the last three fields back by 4 bytes compared with the event entry: event_id
// moves from 4 to 8 and event_tag from 6 to 10.
struct sVORN_STATS_BUFFER_ENTRY_VALUE32 {
    UINT32 timestamp_offset;
    UINT32 event_value;
    UINT8 event_id;
    UINT8 rsvd;
    UINT16 event_tag;
} __attribute__((packed));

// These checks pin the layout at compile time: adding, resizing or reordering a field stops the
// build instead of silently shifting what readers copy out.
static_assert(sizeof(sVORN_STATS_META_DATA_HEADER) == 8);
static_assert(sizeof(sVORN_STATS_COLLECTOR_META_DATA) == 44);
static_assert(offsetof(sVORN_STATS_COLLECTOR_META_DATA, collector_id) == 32);
static_assert(offsetof(sVORN_STATS_COLLECTOR_META_DATA, collector_type) == 36);
static_assert(offsetof(sVORN_STATS_COLLECTOR_META_DATA, nb_event_ids) == 40);
static_assert(sizeof(sVORN_STATS_EVENT_INFO) == 32);
static_assert(offsetof(sVORN_STATS_EVENT_INFO, event_ID) == 31);
static_assert(sizeof(sVORN_STATS_COLLECTOR_DATA_HEADER) == 8);
static_assert(sizeof(sVORN_STATS_COLLECTOR_DATA) == 24);
static_assert(offsetof(sVORN_STATS_COLLECTOR_DATA, collector_id) == 8);
static_assert(offsetof(sVORN_STATS_COLLECTOR_DATA, collector_type) == 12);
static_assert(offsetof(sVORN_STATS_COLLECTOR_DATA, nb_items) == 16);
static_assert(offsetof(sVORN_STATS_COLLECTOR_DATA, nb_overflow) == 20);
static_assert(sizeof(sVORN_STATS_BUFFER_ENTRY_EVENT) == 8);
static_assert(offsetof(sVORN_STATS_BUFFER_ENTRY_EVENT, event_id) == 4);
static_assert(offsetof(sVORN_STATS_BUFFER_ENTRY_EVENT, event_tag) == 6);
static_assert(sizeof(sVORN_STATS_BUFFER_ENTRY_VALUE32) == 12);
static_assert(offsetof(sVORN_STATS_BUFFER_ENTRY_VALUE32, event_value) == 4);
static_assert(offsetof(sVORN_STATS_BUFFER_ENTRY_VALUE32, event_id) == 8);
static_assert(offsetof(sVORN_STATS_BUFFER_ENTRY_VALUE32, event_tag) == 10);
