#include "kelvo_app.h"

INT32 output_vm_info(sVORN_APP*, UINT32) { return VORN_ERR_GENERAL; }
INT32 output_session_info(sVORN_APP*, UINT32, const char*, UINT32) { return VORN_ERR_GENERAL; }
UINT32 get_max_sessions(sVORN_APP*, const char*) { return 1; }
void vbfprintf(UINT32, const char*, ...) {}
