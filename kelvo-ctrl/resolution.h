// Maximum resolution and portrait mode (get/set-max-resolution,
// enable/disable-portrait-mode).
#pragma once

#include "kelvo/read_resolution.h"
#include "kelvo_app.h"

// read_max_resolution_list on the run's handle.
INT32 get_max_resolution_list(sVORN_APP* app, sVORN_APP_RES* disp_res, UINT32* num_entries);
INT32 process_cmd_max_resolution(sVORN_APP* app);
INT32 process_cmd_portrait_mode(sVORN_APP* app);
