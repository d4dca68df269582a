// The driver's "devices" listing: every card the driver lists, each by the
// name of its directory (vorn2_bus_N). One listing for the device summary,
// --show-devices and the check of -d's card number, so each asks for the
// same room and parses the names the same way. Nothing here logs: each
// caller logs a failed listing and an unparsable name in its own words.
#pragma once

#include "kelvo/driver_tree.h"
#include "kelvo/reading.h"

namespace reading {

// The listing's room: at most this many cards are listed.
constexpr UINT32 DEVICE_LIST_ROOM = 16;

struct DeviceList {
    UINT32 nr_dirs = 0;
    sVORN_USIF_DIR_ENTRY dirs[DEVICE_LIST_ROOM];
    sVORN_USIF_USER_ENTRY entries[DEVICE_LIST_ROOM];
};

// One listed directory: its name and, when it is vorn2_bus_N, the card N.
struct ListedDevice {
    driver_tree::ListedName name;
    bool parsed = false;  // false: not vorn2_bus_N
    int card = 0;
};

// Lists "devices" into out (cleared first) through the reading; returns the
// list's code (0 when listed).
INT32 list_devices(Ctx& ctx, DeviceList& out);

// The i-th listed directory (i < list.nr_dirs).
ListedDevice listed_device(const DeviceList& list, UINT32 i);

}  // namespace reading
