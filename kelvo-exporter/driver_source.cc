#include "driver_source.h"

#include <unistd.h>

#include "snapshot_checks.h"
#include "vorn_usif_userspace.h"

namespace kelvo {

DeviceSource::~DeviceSource() { close(); }

void DeviceSource::close() {
    if (hndl_ != nullptr) vorn_usif_user_close(hndl_);
    hndl_ = nullptr;
}

bool DeviceSource::read(const SnapshotLimits& limits, Snapshot& out) {
    if (hndl_ == nullptr) {
        // No device node: the driver is not loaded. Checked first so that an
        // exporter waiting for the driver does not log a failed open per scrape.
        if (access(VORN_USIF_CHDEV_PATH, F_OK) != 0) return false;
        if (vorn_usif_user_open(&hndl_) != 0) {
            hndl_ = nullptr;
            return false;
        }
    }
    read_snapshot(hndl_, limits, out);
    log_failed_exchanges(out);
    drop_duplicates(out);
    // Any failed exchange (a time-out, or a driver that went away and left
    // this connection refused: ENOTCONN, ENODEV) and the next reading starts
    // on a fresh connection.
    if (out.timed_out || !out.failed.empty()) close();
    return true;
}

}  // namespace kelvo
