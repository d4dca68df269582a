// Where snapshots come from: the driver's device, or in tests a stand-in.
#pragma once

#include "kelvo/snapshot.h"

namespace kelvo {

class SnapshotSource {
public:
    virtual ~SnapshotSource() = default;
    // Fills out with one reading; false when there is no driver to read.
    virtual bool read(const SnapshotLimits& limits, Snapshot& out) = 0;
};

// /dev/kelvo through the tool's client. The device is opened at the first
// reading that finds it and kept open; a reading that timed out closes it,
// so that the next one starts on a fresh connection; so does one in which
// any exchange failed (a driver that restarted refuses the old connection).
// Each failed exchange is logged with its path, and duplicate cards and VMs
// are left out (snapshot_checks.h). Not thread-safe: one
// reading at a time.
class DeviceSource final : public SnapshotSource {
public:
    DeviceSource() = default;
    DeviceSource(const DeviceSource&) = delete;
    DeviceSource& operator=(const DeviceSource&) = delete;
    ~DeviceSource() override;
    bool read(const SnapshotLimits& limits, Snapshot& out) override;

private:
    void close();
    hVORN_USIF_DESCR hndl_ = nullptr;
};

}  // namespace kelvo
