#include "kelvo/snapshot_source.h"

#include <unistd.h>

#include "vorn_usif_userspace.h"

namespace kelvo {

DeviceSource::~DeviceSource() { close(); }

void DeviceSource::close() {
    if (hndl_ != nullptr) vorn_usif_user_close(hndl_);
    hndl_ = nullptr;
}

bool DeviceSource::read(const SnapshotLimits& limits, Snapshot& out) {
    if (hndl_ == nullptr) {
        // No device node: the driver is not loaded. Checked first so that a
        // program waiting for the driver need not log a failed open per reading.
        if (!log_missing_node_ && access(VORN_USIF_CHDEV_PATH, F_OK) != 0) return false;
        if (vorn_usif_user_open(&hndl_) != 0) {
            hndl_ = nullptr;
            return false;
        }
    }
    read_snapshot(hndl_, limits, out);
    if (reading_failed(out)) close();
    return true;
}

}  // namespace kelvo
