/*
 * Adapts one driver handle to the SnapshotSource interface, the handle being null whenever the
 * source is closed.
 */
#include "driver_source.h"

#include "vorn_usif_userspace.h"

namespace ktop {

namespace {

class DriverSource : public SnapshotSource {
public:
    DriverSource() = default;
    ~DriverSource() override { close_handle(); }
    DriverSource(const DriverSource&) = delete;
    DriverSource& operator=(const DriverSource&) = delete;

    // An open source reports success and keeps its handle, so calling this again opens no second
    // one.
    bool open() override { return hndl_ != nullptr || vorn_usif_user_open(&hndl_) == 0; }
    void read(const kelvo::SnapshotLimits& limits, kelvo::Snapshot& out) override {
        kelvo::read_snapshot(hndl_, limits, out);
    }
    void close() override { close_handle(); }

private:
    // Clearing the handle makes a second close, or the destructor after a close, do nothing, and
    // lets open connect anew.
    void close_handle() {
        if (hndl_ != nullptr) vorn_usif_user_close(hndl_);
        hndl_ = nullptr;
    }
    hVORN_USIF_DESCR hndl_ = nullptr;
};

}  // namespace

std::unique_ptr<SnapshotSource> make_driver_source() { return std::make_unique<DriverSource>(); }

}  // namespace ktop
