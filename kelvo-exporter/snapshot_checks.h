// What the exporter does with a reading before it is shown: a log line per
// failed exchange that names the node, and the duplicates left out.
#pragma once

#include "kelvo/snapshot.h"
#include "kelvo/snapshot_source.h"

namespace kelvo {

// One ERROR line per exchange of the reading that failed, naming its path.
void log_failed_exchanges(const Snapshot& snap);

// Leaves out a card listed again under another name ("vorn2_bus_0" and
// "vorn2_bus_00") and a VM whose name came before: the first stays, as the
// device summary shows it first. Each one left out is logged and counted in
// snap.duplicates.
void drop_duplicates(Snapshot& snap);

// The exporter's readings: those of the device source, each checked as
// above once it is read.
class CheckedSource final : public SnapshotSource {
public:
    explicit CheckedSource(SnapshotSource& inner) : inner_(inner) {}
    bool read(const SnapshotLimits& limits, Snapshot& out) override {
        if (!inner_.read(limits, out)) return false;
        log_failed_exchanges(out);
        drop_duplicates(out);
        return true;
    }
    void close() override { inner_.close(); }

private:
    SnapshotSource& inner_;
};

}  // namespace kelvo
