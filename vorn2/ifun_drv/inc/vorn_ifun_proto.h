// Per-display counters of a session's image protocol ("raw_disps").
#pragma once

#include "vorn_types.h"

constexpr unsigned VORN_IFUN_PROTO_NR_DISPS = 4;  // display slots of one session

struct sVORN_IFUN_PROTO_DISP_STATS {
    UINT64 pixel_count;
    UINT64 nr_updates;
};

struct sVORN_IFUN_PROTO_DISP_STATS_QUERY {
    sVORN_IFUN_PROTO_DISP_STATS disps[VORN_IFUN_PROTO_NR_DISPS];
};
