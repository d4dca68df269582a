#include "kelvo_app.h"

INT32 output_info(sVORN_APP*) { return VORN_ERR_GENERAL; }
