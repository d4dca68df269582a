// The virtual machine and session summary (V), and the VM counters of the
// context that the device summary and the offload commands use.
#pragma once

#include "kelvo/report_visitor.h"
#include "kelvo_app.h"

// The VM counters of the context.
void store_vm_summary(sVORN_APP* app, const reading::VmSummary& sum);

// Prints the VM summary when verbose is not 0, and fills the VM counters of
// app either way.
INT32 output_vm_info(sVORN_APP* app, UINT32 verbose);
// The VM's "nr_sessions"; 1 when it cannot be read.
UINT32 get_max_sessions(sVORN_APP* app, const char* vm_name);
