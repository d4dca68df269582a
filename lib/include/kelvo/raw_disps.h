// One display record of a session's "raw_disps" table: six numbers read in
// sequence, each starting where the previous one stopped (a missing number
// reads as 0, and so do all after it).
#pragma once

#include "kelvo/text_num.h"
#include "vorn_types.h"

struct sRAW_DISP_RECORD {
    UINT32 ldisp_id;
    UINT32 disp_width;
    UINT32 disp_height;
    UINT64 disp_pixel_count;
    UINT64 disp_nr_updates;
    UINT32 disp_is_online;
};

inline sRAW_DISP_RECORD scan_raw_disp_record(const char*& pos) {
    sRAW_DISP_RECORD r{};
    scan_u32(pos, r.ldisp_id);
    scan_u32(pos, r.disp_width);
    scan_u32(pos, r.disp_height);
    scan_u64(pos, r.disp_pixel_count);
    scan_u64(pos, r.disp_nr_updates);
    scan_u32(pos, r.disp_is_online);
    return r;
}
