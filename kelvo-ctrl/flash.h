// Firmware image upload and flash reset (F, R).
#pragma once

#include "kelvo_app.h"

INT32 flash_firmware_image(sVORN_APP* app);
INT32 reset_firmware_image(sVORN_APP* app);
