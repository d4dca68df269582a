// The offload switch of one display of one VM session (j, k), with the
// look-ups of a VM's identifier and a session's number.
#pragma once

#include "kelvo_app.h"

typedef UINT32 VMID;  // the driver's VM identifier, 0 meaning none

INT32 configure_display(sVORN_APP* app, UINT32 enable);
INT32 get_vmid(sVORN_APP* app, const char* vm_name, VMID* pvmid);
// 1 with *psession_id set when the session is found, else 0.
UINT32 get_session_id(sVORN_APP* app, const char* vm_name, const char* session_name, UINT32 nr_sessions,
                      UINT32* psession_id);
INT32 get_session_name(sVORN_APP* app, const char* vm_name, UINT32 session_id, char* session_name);
