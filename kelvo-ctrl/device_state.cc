#include "kelvo_app.h"

INT32 reset_device_enable(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 reset_device_disable(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 reset_device(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 shutdown_device(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 disable_device(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 enable_device(sVORN_APP*) { return VORN_ERR_GENERAL; }
