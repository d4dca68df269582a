#include "kelvo_app.h"

INT32 add_remove_property(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 output_properties(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 process_cmd_list_all_props(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 process_cmd_reset_properties(sVORN_APP*) { return VORN_ERR_GENERAL; }
