// Device state control: each command writes one entry of a card's directory
// (or of the root for the shutdown) and logs the failed write. The device
// number is used as given; without one it is -1 and the write goes to a
// directory the driver does not have.
#include <cstdio>

#include "device_state.h"
#include "kelvo/driver_tree.h"
#include "vorn_log.h"

namespace {

driver_tree::Node device_dir(const sVORN_APP* app) { return driver_tree::card(app->dev_idx); }

// Writes a number to an entry of the card's directory.
INT32 write_device_word(sVORN_APP* app, const char* entry, UINT32 value) {
    const driver_tree::Node dir = device_dir(app);
    INT32 rv = vorn_usif_user_write_word32(app->hndl, dir.text, entry, value);
    if (rv != 0) VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot write entry (%s/%s)\n", dir.text, entry);
    return rv;
}

// Writes the one-character text "0" or "1" to the card's "state" entry.
INT32 write_device_state(sVORN_APP* app, int in_service) {
    const driver_tree::Node dir = device_dir(app);
    char text[16];
    int len = snprintf(text, sizeof text, "%d", in_service);
    INT32 rv = vorn_usif_user_write_data(app->hndl, dir.text, "state", text, static_cast<UINT32>(len));
    if (rv != 0) VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot write entry (%s/state)\n", dir.text);
    return rv;
}

}  // namespace

INT32 reset_device_enable(sVORN_APP* app) { return write_device_word(app, "device_reset_enable", 1); }

INT32 reset_device_disable(sVORN_APP* app) { return write_device_word(app, "device_reset_enable", 0); }

INT32 reset_device(sVORN_APP* app) { return write_device_word(app, "device_reset", 1); }

INT32 shutdown_device(sVORN_APP* app) {
    INT32 rv = vorn_usif_user_write_word32(app->hndl, driver_tree::ROOT, "close", 1);
    if (rv != 0) VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot write entry (close)\n");
    return rv;
}

INT32 disable_device(sVORN_APP* app) { return write_device_state(app, 0); }

INT32 enable_device(sVORN_APP* app) { return write_device_state(app, 1); }
