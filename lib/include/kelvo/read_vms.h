// The reading of the virtual machine and session summary (V), and the VM walk
// that the device summary counts.
#pragma once

#include "kelvo/report_visitor.h"

// Walks every VM of the vminfo_mgr listing and the sessions of the ready
// ones, reporting to vis (see report_visitor.h); sum receives the counts.
// Returns 0, or the last failure's code (the walk goes on past a VM it
// cannot read); a failed listing ends it.
INT32 read_vms(reading::Ctx& ctx, const reading::Visitor& vis, reading::VmSummary& sum);

// The VM's "nr_sessions"; 1 when it cannot be read (state says which).
UINT32 read_nr_sessions(reading::Ctx& ctx, const char* vm_name, reading::State& state);
