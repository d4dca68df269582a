// The JSON views of the device and driver summary (I) and of the list of
// cards (--show-devices).
#pragma once

#include "kelvo/report_visitor.h"

// Reads the summary (read_info) into the document's "driver", "cards" and
// "vm_summary"; each value is put as it is read, what the reading did not
// reach is null with its state. vms receives the VM counts. Returns
// read_info's result.
INT32 put_info(reading::Ctx& ctx, reading::VmSummary& vms);

// Reads the cards (read_devices) into the document's "cards". Returns
// read_devices' result.
INT32 put_devices(reading::Ctx& ctx);
