// The reading of the driver's list of maximum resolutions.
#pragma once

#include "kelvo/reading.h"

// One display resolution; a resolution list holds VORN_APP_MAX_RES of them.
struct sVORN_APP_RES {
    UINT32 width;
    UINT32 height;
};
constexpr UINT32 VORN_APP_MAX_RES = 5;

// Reads the driver's list into disp_res (room for *num_entries, at least
// VORN_APP_MAX_RES); *num_entries is set to the lines read. The last line is
// the one in force.
INT32 read_max_resolution_list(reading::Ctx& ctx, sVORN_APP_RES* disp_res, UINT32* num_entries);
