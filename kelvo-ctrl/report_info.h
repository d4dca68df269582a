// The device and driver summary (I).
#pragma once

#include "kelvo_app.h"
#include "report_visitor.h"

// Reads the driver section, every card and the VM walk, reporting to vis
// (see report_visitor.h); vms receives the VM counts. Returns 0 or the first
// failure's code; a failure of the driver section or of the devices listing
// ends the reading.
INT32 read_info(reading::Ctx& ctx, const reading::Visitor& vis, reading::VmSummary& vms);

INT32 output_info(sVORN_APP* app);
