/*
 * Lists the driver's device directory into a caller's DeviceList and decodes single entries of it
 * by index.
 */
#include "kelvo/device_list.h"

#include <cstring>

namespace reading {

INT32 list_devices(Ctx& ctx, DeviceList& out) {
    std::memset(out.dirs, 0, sizeof out.dirs);
    std::memset(out.entries, 0, sizeof out.entries);
    out.nr_dirs = DEVICE_LIST_ROOM;
    UINT32 nr_entries = DEVICE_LIST_ROOM;
    const INT32 rv = list(ctx, driver_tree::DEVICES, &out.nr_dirs, out.dirs, &nr_entries, out.entries);
    // After a failure the count would still hold the room passed in; 0 keeps callers from reading
    // blank entries.
    if (rv != 0) out.nr_dirs = 0;
    return rv;
}

ListedDevice listed_device(const DeviceList& list, UINT32 i) {
    ListedDevice d;
    d.name = driver_tree::field_name(list.dirs[i].dir_name);
    d.parsed = driver_tree::parse_bus_dir_name(d.name.text, d.card);
    return d;
}

}  // namespace reading
