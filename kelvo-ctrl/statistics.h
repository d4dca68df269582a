// Live statistics (i, g, v, f, t): the DMA engine reports, the VM channel and
// display report, one time-stamped sample and the sampling loop.
#pragma once

#include "kelvo/read_sample.h"
#include "kelvo_app.h"

// What one sample of the run reads.
StatsSelection stats_selection(const sVORN_APP* app);

INT32 output_stats(sVORN_APP* app);
INT32 output_ifun_dma_stats(sVORN_APP* app);
INT32 output_gfun_dma_stats(sVORN_APP* app);
INT32 output_vm_stats(sVORN_APP* app);
// The sampling loop: one sample, or one per period with follow; returns the
// run's exit status.
int run_stats_loop(sVORN_APP* app);
