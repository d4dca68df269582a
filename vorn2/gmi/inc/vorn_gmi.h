// States of a VM's GMI node.
#pragma once

typedef enum {
    VORN_GMI_ST_PILOT_PAGE_SEARCH = 0,
    VORN_GMI_ST_READY = 1,
    VORN_GMI_ST_UNAVAILABLE = 2,
    VORN_GMI_ST_MAX = 3,  // count
} eVORN_GMI_ST;
