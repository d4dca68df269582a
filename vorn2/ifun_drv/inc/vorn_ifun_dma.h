// Counters of one image-function DMA engine, in the order the driver's
// "raw_stats" text lists them.
#pragma once

#include "vorn_types.h"

struct sVORN_IFUN_DMA_STATS {
    UINT64 nr_out_init;
    UINT64 nr_desc_tlp_err;
    UINT64 nr_data_tlp_err;
    UINT64 nr_dma_disable;
    UINT64 nr_ioc_a;
    UINT64 nr_ioc_b;
    UINT64 nr_dq_wrap;
    UINT64 nr_irq_unproc;
    UINT64 nr_pixels;
};

constexpr unsigned VORN_IFUN_NR_FUNCS = 4;  // one DMA engine per image function
static_assert(sizeof(sVORN_IFUN_DMA_STATS) == 9 * 8);
