// VM property commands (P, X, O, list-all-properties, reset-properties).
#pragma once

#include "kelvo_app.h"

INT32 add_remove_property(sVORN_APP* app);
INT32 output_properties(sVORN_APP* app);
INT32 process_cmd_list_all_props(sVORN_APP* app);
INT32 process_cmd_reset_properties(sVORN_APP* app);
