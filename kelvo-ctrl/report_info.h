// The device and driver summary (I), and the list of cards (--show-devices).
#pragma once

#include "kelvo/report_visitor.h"
#include "kelvo_app.h"

// Reads the driver section, every card and the VM walk, reporting to vis
// (see report_visitor.h); vms receives the VM counts. Returns 0 or the first
// failure's code; a failure of the driver section or of the devices listing
// ends the reading.
INT32 read_info(reading::Ctx& ctx, const reading::Visitor& vis, reading::VmSummary& vms);

INT32 output_info(sVORN_APP* app);

// One card as --show-devices shows it; the texts live until the next card.
struct DeviceLine {
    int card;               // the N of "vorn2_bus_N"
    const char* state;      // "IN_SERVICE", ...
    const char* part_info;  // fw_part_info
    UINT32 part_number;     // fw_part_number
    const char* serial;     // "unknown/invalid" when unreadable or empty
    bool serial_known;      // false in that case
};

// Lists "devices" and reads each card's entries up to "state" as I does,
// handing each card that could be read to each(card, ctx). A card that cannot
// be read gets I's ERROR line and is skipped. Returns 0, or the first
// failure's code (the listing's ends the reading). The JSON view of
// --show-devices is a second each() over the same reading.
INT32 read_devices(sVORN_APP* app, void (*each)(const DeviceLine& card, void* ctx), void* ctx);

// --show-devices: one line per card, or with --json the document's "cards".
INT32 show_devices(sVORN_APP* app);
