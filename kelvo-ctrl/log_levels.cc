#include "kelvo_app.h"

INT32 set_fw_log_level(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 output_fw_log_info(sVORN_APP*) { return VORN_ERR_GENERAL; }
int process_log_level_cmd(sVORN_APP*) { return 1; }
