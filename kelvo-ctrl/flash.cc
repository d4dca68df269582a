#include "kelvo_app.h"

INT32 flash_firmware_image(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 reset_firmware_image(sVORN_APP*) { return VORN_ERR_GENERAL; }
