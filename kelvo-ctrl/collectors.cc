#include "kelvo_app.h"

INT32 poll_read_stats_data(sVORN_APP*, const char*, const char*, char*, UINT32*) { return VORN_ERR_GENERAL; }
INT32 get_stats_metadata(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 activate_collector(sVORN_APP*, UINT32) { return VORN_ERR_GENERAL; }
INT32 output_stats_metadata(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 output_stats_collector(sVORN_APP*) { return VORN_ERR_GENERAL; }
