// Counters of one VM message channel ("img" or "data"), in "raw_stats" order.
#pragma once

#include "vorn_types.h"

struct sVORN_VSMBUS_CHNL_STATS {
    UINT64 tx_pkts;
    UINT64 tx_bytes;
    UINT64 tx_stalls;
    UINT64 rx_pkts;
    UINT64 rx_bytes;
};

static_assert(sizeof(sVORN_VSMBUS_CHNL_STATS) == 5 * 8);
