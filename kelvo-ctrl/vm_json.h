// The JSON view of the virtual machine and session summary (V): the
// document's "vms" and its counts.
#pragma once

#include "kelvo/report_visitor.h"

// Reads the VMs and their sessions (read_vms) into the document; a failed
// listing leaves "vms" null with its state. sum receives the counts. Returns
// read_vms' result.
INT32 put_vms(reading::Ctx& ctx, reading::VmSummary& sum);
