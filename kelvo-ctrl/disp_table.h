// One display record of a session's display table ("raw_disps"): six
// numbers per slot, four slots one after the other.
#pragma once

#include "text_num.h"
#include "vorn_types.h"

struct sVORN_APP_DISP_REC {
    UINT32 ldisp_id;
    UINT32 width;
    UINT32 height;
    UINT64 pixel_count;
    UINT64 nr_updates;
    UINT32 is_online;
};

// Reads the next record from pos; missing numbers read as 0.
inline sVORN_APP_DISP_REC scan_disp_rec(const char*& pos) {
    sVORN_APP_DISP_REC r{};
    scan_u32(pos, r.ldisp_id);
    scan_u32(pos, r.width);
    scan_u32(pos, r.height);
    scan_u64(pos, r.pixel_count);
    scan_u64(pos, r.nr_updates);
    scan_u32(pos, r.is_online);
    return r;
}
