// Live statistics (i, g, v, f, t): the DMA engine reports, the VM channel and
// display report, one time-stamped sample and the sampling loop.
#pragma once

#include "kelvo_app.h"

INT32 output_stats(sVORN_APP* app);
INT32 output_ifun_dma_stats(sVORN_APP* app);
INT32 output_gfun_dma_stats(sVORN_APP* app);
INT32 output_vm_stats(sVORN_APP* app);
INT32 get_vsmbus_stats(sVORN_APP* app, sVORN_VSMBUS_CHNL_STATS* stats, const char* chnl_name);
// The sampling loop: one sample, or one per period with follow; returns the
// run's exit status.
int run_stats_loop(sVORN_APP* app);
