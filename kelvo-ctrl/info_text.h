// The text views of the device and driver summary (I) and of the list of
// cards (--show-devices).
#pragma once

#include "kelvo/report_visitor.h"

// Reads the summary (read_info), printing each value as it is read; vms
// receives the VM counts. Returns read_info's result.
INT32 print_info(reading::Ctx& ctx, reading::VmSummary& vms);

// Reads the cards (read_devices), one line each, or a line saying the driver
// lists none. Returns read_devices' result.
INT32 print_devices(reading::Ctx& ctx);
