// What the exporter does with a reading before it is shown: a log line per
// failed exchange that names the node, and the duplicates left out.
#pragma once

#include "kelvo/snapshot.h"

namespace kelvo {

// One ERROR line per exchange of the reading that failed, naming its path.
void log_failed_exchanges(const Snapshot& snap);

// Leaves out a card listed again under another name ("vorn2_bus_0" and
// "vorn2_bus_00") and a VM whose name came before: the first stays, as the
// device summary shows it first. Each one left out is logged and counted in
// snap.duplicates.
void drop_duplicates(Snapshot& snap);

}  // namespace kelvo
