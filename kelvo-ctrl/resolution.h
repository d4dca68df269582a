// Maximum resolution and portrait mode (get/set-max-resolution,
// enable/disable-portrait-mode), and the reading of the resolution list that
// the device summary shares.
#pragma once

#include "kelvo/reading.h"
#include "kelvo_app.h"

// One display resolution; a resolution list holds VORN_APP_MAX_RES of them.
struct sVORN_APP_RES {
    UINT32 width;
    UINT32 height;
};
constexpr UINT32 VORN_APP_MAX_RES = 5;

// Reads the driver's list into disp_res (room for *num_entries, at least
// VORN_APP_MAX_RES); *num_entries is set to the lines read. The last line is
// the one in force.
INT32 get_max_resolution_list(sVORN_APP* app, sVORN_APP_RES* disp_res, UINT32* num_entries);
INT32 read_max_resolution_list(reading::Ctx& ctx, sVORN_APP_RES* disp_res, UINT32* num_entries);
INT32 process_cmd_max_resolution(sVORN_APP* app);
INT32 process_cmd_portrait_mode(sVORN_APP* app);
