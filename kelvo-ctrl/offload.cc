#include "kelvo_app.h"

INT32 configure_display(sVORN_APP*, UINT32) { return VORN_ERR_GENERAL; }
INT32 get_vmid(sVORN_APP*, const char*, VMID*) { return VORN_ERR_GENERAL; }
UINT32 get_session_id(sVORN_APP*, const char*, const char*, UINT32, UINT32*) { return 0; }
INT32 get_session_name(sVORN_APP*, const char*, UINT32, char*) { return VORN_ERR_GENERAL; }
