// Device state control (a, b, r, S, x, e).
#pragma once

#include "kelvo_app.h"

INT32 reset_device_enable(sVORN_APP* app);
INT32 reset_device_disable(sVORN_APP* app);
INT32 reset_device(sVORN_APP* app);
INT32 shutdown_device(sVORN_APP* app);
INT32 disable_device(sVORN_APP* app);
INT32 enable_device(sVORN_APP* app);
