// The reading of the driver's list of selectable maximum resolutions (its
// last line is the one in force), shared by the device summary and the
// get-max-resolution command.
#include <cstring>

#include "kelvo/driver_tree.h"
#include "kelvo/read_resolution.h"
#include "kelvo/text_num.h"
#include "vorn_log.h"

namespace {

// The resolution list as read.
char g_res_buf[VORN_USIF_VALUE_BUF_LEN];

}  // namespace

INT32 read_max_resolution_list(reading::Ctx& ctx, sVORN_APP_RES* disp_res, UINT32* num_entries) {
    VORN_ASSERT(disp_res != nullptr);
    VORN_ASSERT(num_entries != nullptr);
    if (*num_entries < VORN_APP_MAX_RES) {
        VORN_LOG(VORN_LOG_LVL_ERROR, VORN_ERR_GENERAL, "Invalid number of entries (require %u)\n", VORN_APP_MAX_RES);
        return VORN_ERR_GENERAL;
    }
    UINT32 nr_bytes = VORN_USIF_MAXDATALEN;
    INT32 rv = reading::read_data(ctx, driver_tree::ROOT, "max_resolution", g_res_buf, &nr_bytes);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read max. resolution (%u bytes read)!\n", nr_bytes);
        return rv;
    }
    if (nr_bytes == 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Cannot read max. resolution (%u bytes read)!\n", nr_bytes);
        return VORN_ERR_GENERAL;
    }

    UINT32 count = 0;
    const char* line = g_res_buf;
    for (;;) {
        const char* pos = line;
        UINT32 width = 0, height = 0;
        if (!scan_u32(pos, width) || !scan_u32(pos, height)) break;
        if (count == VORN_APP_MAX_RES) {
            VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Truncating number of resolutions to %u!\n", VORN_APP_MAX_RES);
            break;
        }
        disp_res[count].width = width;
        disp_res[count].height = height;
        ++count;
        // The next line starts after the first line end from where this one
        // started reading.
        const char* end = strchr(line, '\n');
        if (end == nullptr) break;
        line = end + 1;
    }
    *num_entries = count;
    return 0;
}
