// The device and driver summary (I), and the list of cards (--show-devices).
#pragma once

#include "kelvo_app.h"

// The summary in the text or the JSON view; fills the VM counters of app.
INT32 output_info(sVORN_APP* app);

// --show-devices: one line per card, or with --json the document's "cards".
INT32 show_devices(sVORN_APP* app);
