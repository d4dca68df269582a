// The real driver behind the reading thread's interface.
#pragma once

#include <memory>

#include "reader.h"

namespace ktop {

// A connection of its own to /dev/kelvo, read with read_snapshot; opened
// again after the driver went away.
std::unique_ptr<SnapshotSource> make_driver_source();

}  // namespace ktop
