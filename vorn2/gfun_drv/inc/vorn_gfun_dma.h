// Counters of one graphics-function DMA engine, in "raw_stats" order.
#pragma once

#include "vorn_types.h"

struct sVORN_GFUN_DMA_STATS {
    UINT64 rx_pkts;
    UINT64 rx_bytes;
    UINT64 tx_pkts;
    UINT64 tx_bytes;
    UINT64 tx_ack_pkts;
    UINT64 tx_stalls;
};

constexpr unsigned VORN_GFUN_NR_FUNCS = 4;
constexpr unsigned VORN_GFUN_NR_DMA_PER_FUNC = 32;
static_assert(sizeof(sVORN_GFUN_DMA_STATS) == 6 * 8);
