// The device and driver summary (I).
#pragma once

#include "kelvo_app.h"

INT32 output_info(sVORN_APP* app);
