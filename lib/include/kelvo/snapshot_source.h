// Where snapshots come from: the driver's device, or in tests a stand-in.
// One class for kelvo-exporter and kelvo-top, with one reconnect policy.
#pragma once

#include "kelvo/snapshot.h"

namespace kelvo {

class SnapshotSource {
public:
    virtual ~SnapshotSource() = default;
    // Fills out with one reading; false when there is no driver to read.
    virtual bool read(const SnapshotLimits& limits, Snapshot& out) = 0;
    // Lets go of the device, if it is held; the next read opens it again.
    virtual void close() {}
};

// /dev/kelvo through the driver client. The device is opened at the first
// reading that finds it and kept open while readings succeed; any reading
// in which any exchange failed (reading_failed below) closes it, so the
// next one starts on a fresh connection.
// Not thread-safe: one reading at a time.
class DeviceSource final : public SnapshotSource {
public:
    // With log_missing_node, a reading that finds no device node tries to
    // open it anyway, so the client logs the failed open; without, a
    // missing node is answered quietly (no driver), once per reading.
    explicit DeviceSource(bool log_missing_node = false) : log_missing_node_(log_missing_node) {}
    DeviceSource(const DeviceSource&) = delete;
    DeviceSource& operator=(const DeviceSource&) = delete;
    ~DeviceSource() override;
    bool read(const SnapshotLimits& limits, Snapshot& out) override;
    void close() override;

private:
    bool log_missing_node_;
    hVORN_USIF_DESCR hndl_ = nullptr;
};

// Whether a reading failed, the policy's test: any exchange failed (a
// time-out, or a driver that went away and left this connection refused:
// ENOTCONN, ENODEV) or the deadline cut it.
inline bool reading_failed(const Snapshot& s) { return s.timed_out || !s.failed.empty(); }

}  // namespace kelvo
