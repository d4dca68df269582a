// The reading of the live statistics (i, g, v, f): the DMA engines, the VM
// channels and displays, one time-stamped sample of them.
#pragma once

#include "kelvo/report_visitor.h"

// What one sample reads.
struct StatsSelection {
    int card;         // the card of the DMA engines
    bool ifun;        // its four ifun engines
    bool gfun;        // its gfun engine gdma_idx (function * 32 + engine) ...
    UINT32 gdma_idx;  // ... unless this is 0xFFFFFFFF
    bool vm;          // the channels and displays of session 0 of vm_name
    const char* vm_name;
};

// One sample, reporting to vis (see report_visitor.h); 0, or the code of
// the failure that ended it (logged where the text logs it).
INT32 read_sample(reading::Ctx& ctx, const StatsSelection& sel, const reading::Visitor& vis);

// The sections of a sample, each on its own (i, g, v without f): the card's
// four ifun engines up to the first that cannot be read; its gfun engine
// gdma_idx (a number beyond the engines is refused); the channels and
// display table of the VM's session 0.
INT32 read_ifun_section(reading::Ctx& ctx, int card, const reading::Visitor& vis);
INT32 read_gfun_section(reading::Ctx& ctx, int card, UINT32 gdma_idx, const reading::Visitor& vis);
INT32 read_vm_section(reading::Ctx& ctx, const char* vm_name, const reading::Visitor& vis);

// The facts one sample is made of. An engine's failed read is logged.
INT32 read_ifun_engine(reading::Ctx& ctx, int card, UINT32 function, reading::EngineRecord& e);
INT32 read_gfun_engine(reading::Ctx& ctx, int card, UINT32 function, UINT32 engine, reading::EngineRecord& e);
// The counters of channel c.channel of the VM's session 0.
INT32 read_channel(reading::Ctx& ctx, const char* vm_name, reading::ChannelRecord& c);
INT32 read_session0_displays(reading::Ctx& ctx, const char* vm_name, reading::DispTableRecord& t);
