// The virtual machine and session summary (V), and the VM walk that the
// device summary counts.
#pragma once

#include "kelvo/report_visitor.h"
#include "kelvo_app.h"

// Walks every VM of the vminfo_mgr listing and the sessions of the ready
// ones, reporting to vis (see report_visitor.h); sum receives the counts.
// Returns 0, or the last failure's code (the walk goes on past a VM it
// cannot read); a failed listing ends it.
INT32 read_vms(reading::Ctx& ctx, const reading::Visitor& vis, reading::VmSummary& sum);
// The VM counters of the context.
void store_vm_summary(sVORN_APP* app, const reading::VmSummary& sum);

// Prints the VM summary when verbose is not 0, and fills the VM counters of
// app either way.
INT32 output_vm_info(sVORN_APP* app, UINT32 verbose);
// The VM's "nr_sessions"; 1 when it cannot be read.
UINT32 get_max_sessions(sVORN_APP* app, const char* vm_name);
