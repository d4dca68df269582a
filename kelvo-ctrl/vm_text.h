// The text view of the virtual machine and session summary (V).
#pragma once

#include "kelvo/report_visitor.h"

// Reads the VMs and their sessions (read_vms), printing each as it is read;
// sum receives the counts. Returns read_vms' result.
INT32 print_vms(reading::Ctx& ctx, reading::VmSummary& sum);
