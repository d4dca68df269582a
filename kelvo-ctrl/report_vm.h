// The virtual machine and session summary (V), and the VM counters of the
// context that the device summary prints.
#pragma once

#include "kelvo_app.h"

// Walks every VM, printing with verbose, and fills the VM counters of app.
INT32 output_vm_info(sVORN_APP* app, UINT32 verbose);
INT32 output_session_info(sVORN_APP* app, UINT32 verbose, const char* vm_name, UINT32 nr_sessions);
// The VM's "nr_sessions"; 1 when it cannot be read.
UINT32 get_max_sessions(sVORN_APP* app, const char* vm_name);
// printf to standard output when verbose is not 0.
void vbfprintf(UINT32 verbose, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
