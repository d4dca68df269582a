#include "kelvo_app.h"

INT32 do_emu_one_read_req(sVORN_APP*, UINT32, UINT32*) { return VORN_ERR_GENERAL; }
INT32 do_emu_one_write_req(sVORN_APP*, UINT32, UINT32) { return VORN_ERR_GENERAL; }
