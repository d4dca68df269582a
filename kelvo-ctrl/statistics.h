// Live statistics (i, g, v, f, t): the DMA engine reports, the VM channel and
// display report, one time-stamped sample and the sampling loop.
#pragma once

#include "kelvo/report_visitor.h"
#include "kelvo_app.h"

// What one sample reads.
struct StatsSelection {
    int card;         // the card of the DMA engines
    bool ifun;        // its four ifun engines
    bool gfun;        // its gfun engine gdma_idx (function * 32 + engine) ...
    UINT32 gdma_idx;  // ... unless this is 0xFFFFFFFF
    bool vm;          // the channels and displays of session 0 of vm_name
    const char* vm_name;
};
StatsSelection stats_selection(const sVORN_APP* app);

// One sample, reporting to vis (see report_visitor.h); 0, or the code of
// the failure that ended it (logged where the text logs it).
INT32 read_sample(reading::Ctx& ctx, const StatsSelection& sel, const reading::Visitor& vis);

// The facts one sample is made of. An engine's failed read is logged.
INT32 read_ifun_engine(reading::Ctx& ctx, int card, UINT32 function, reading::EngineRecord& e);
INT32 read_gfun_engine(reading::Ctx& ctx, int card, UINT32 function, UINT32 engine, reading::EngineRecord& e);
// The counters of channel c.channel of the VM's session 0.
INT32 read_channel(reading::Ctx& ctx, const char* vm_name, reading::ChannelRecord& c);
INT32 read_session0_displays(reading::Ctx& ctx, const char* vm_name, reading::DispTableRecord& t);

INT32 output_stats(sVORN_APP* app);
INT32 output_ifun_dma_stats(sVORN_APP* app);
INT32 output_gfun_dma_stats(sVORN_APP* app);
INT32 output_vm_stats(sVORN_APP* app);
// The sampling loop: one sample, or one per period with follow; returns the
// run's exit status.
int run_stats_loop(sVORN_APP* app);
