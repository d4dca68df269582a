// The device and driver summary (I), and the list of cards (--show-devices).
#pragma once

#include "kelvo_app.h"
#include "report_visitor.h"

// Reads the driver section, every card and the VM walk, reporting to vis
// (see report_visitor.h); vms receives the VM counts. Returns 0 or the first
// failure's code; a failure of the driver section or of the devices listing
// ends the reading.
INT32 read_info(reading::Ctx& ctx, const reading::Visitor& vis, reading::VmSummary& vms);

INT32 output_info(sVORN_APP* app);

// Lists "devices" and reads each card's entries up to "state" as I does,
// reporting each card whose identity was read to vis (card_field with
// CardField::identity). A card that cannot be read gets I's ERROR line and is
// skipped. Returns 0, or the first failure's code (the listing's ends the
// reading).
INT32 read_devices(reading::Ctx& ctx, const reading::Visitor& vis);

// --show-devices: one line per card, or with --json the document's "cards".
INT32 show_devices(sVORN_APP* app);
