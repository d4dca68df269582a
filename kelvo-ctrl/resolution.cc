#include "kelvo_app.h"

INT32 get_max_resolution_list(sVORN_APP*, sVORN_APP_RES*, UINT32*) { return VORN_ERR_GENERAL; }
INT32 process_cmd_max_resolution(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 process_cmd_portrait_mode(sVORN_APP*) { return VORN_ERR_GENERAL; }
