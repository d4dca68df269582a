#include "kelvo_app.h"

INT32 process_cmd_client_cap_thresh(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 process_cmd_max_dev_util(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 process_cmd_max_activity_thresh(sVORN_APP*) { return VORN_ERR_GENERAL; }
