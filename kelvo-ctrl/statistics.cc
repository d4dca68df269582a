#include "kelvo_app.h"

INT32 output_stats(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 output_ifun_dma_stats(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 output_gfun_dma_stats(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 output_vm_stats(sVORN_APP*) { return VORN_ERR_GENERAL; }
INT32 get_vsmbus_stats(sVORN_APP*, sVORN_VSMBUS_CHNL_STATS*, const char*) { return VORN_ERR_GENERAL; }
int run_stats_loop(sVORN_APP*) { return 1; }
