// Switches the offload of one display of one VM session on or off through
// the display manager's directory for the VM's identifier and the session's
// number.
#include <cstdio>
#include <cstring>

#include "kelvo/driver_tree.h"
#include "offload.h"
#include "report_vm.h"
#include "vorn_log.h"

namespace {

// Session numbers the search looks at: 0 to 1023.
constexpr UINT32 MAX_SESSION_NUMBERS = 1024;
// A session name as read: at most 63 characters, terminated in the buffer.
constexpr UINT32 SESSION_NAME_LEN = 64;

}  // namespace

INT32 get_vmid(sVORN_APP* app, const char* vm_name, VMID* pvmid) {
    VORN_ASSERT(app != nullptr && vm_name != nullptr && pvmid != nullptr);
    const driver_tree::Node dir = driver_tree::vm_dir(vm_name);
    UINT32 vmid = 0;
    INT32 rc = vorn_usif_user_read_word32(app->hndl, dir.c_str(), "vmid", &vmid);
    if (rc != VORN_OK) {
        // Nothing was read, so there is no value to call invalid: the read's
        // own code is the result.
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Cannot read VMINFO_MGR 'vmid' entry for VM(%s)\n", vm_name);
        return rc;
    }
    if (vmid == 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid virtual machine name specified! (%s)\n", vm_name);
        return VORN_ERR_GENERAL;
    }
    *pvmid = vmid;
    return VORN_OK;
}

INT32 get_session_name(sVORN_APP* app, const char* vm_name, UINT32 session_id, char* session_name) {
    VORN_ASSERT(app != nullptr && vm_name != nullptr && session_name != nullptr);
    const driver_tree::Node dir = driver_tree::session(vm_name, session_id);
    UINT32 nr = SESSION_NAME_LEN - 1;
    return vorn_usif_user_read_data(app->hndl, dir.c_str(), "name", session_name, &nr);
}

UINT32 get_session_id(sVORN_APP* app, const char* vm_name, const char* session_name, UINT32 nr_sessions,
                      UINT32* psession_id) {
    VORN_ASSERT(app != nullptr && vm_name != nullptr && session_name != nullptr && psession_id != nullptr);
    // A VM with exactly one session uses number 0, whatever name was given.
    if (nr_sessions == 1) {
        *psession_id = 0;
        return 1;
    }
    for (UINT32 n = 0; n < MAX_SESSION_NUMBERS; ++n) {
        char name[SESSION_NAME_LEN] = {};
        if (get_session_name(app, vm_name, n, name) != VORN_OK) continue;
        if (std::strncmp(session_name, name, SESSION_NAME_LEN) == 0) {
            *psession_id = n;
            return 1;
        }
    }
    return 0;
}

INT32 configure_display(sVORN_APP* app, UINT32 enable) {
    VORN_ASSERT(app != nullptr);
    VMID vmid = 0;
    INT32 rc = get_vmid(app, app->vm_name, &vmid);
    if (rc != VORN_OK) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Cannot get VMID for vm (%s)\n", app->vm_name);
        return rc;
    }
    UINT32 nr_sessions = get_max_sessions(app, app->vm_name);
    if (nr_sessions >= 2 && app->session_name[0] == '\0') {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Must specify a session name to configure the display!\n");
        return VORN_ERR_GENERAL;
    }
    UINT32 session_id = 0;
    if (!get_session_id(app, app->vm_name, app->session_name, nr_sessions, &session_id)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Cannot locate session specified! (%s)\n", app->session_name);
        return VORN_ERR_GENERAL;
    }
    const driver_tree::Node node = driver_tree::disp_mgr_session(vmid, session_id);
    const char* dir = node.c_str();
    const char* entry = enable ? "offload_enable" : "offload_disable";
    rc = vorn_usif_user_write_word32(app->hndl, dir, entry, app->ldisp_id);
    if (rc != VORN_OK) {
        if (enable) {
            VORN_LOG(VORN_LOG_LVL_ERROR, rc, "Cannot write the offload_enable entry! (%s)\n", dir);
        } else {
            VORN_LOG(VORN_LOG_LVL_ERROR, rc, "Cannot write the offload_disable entry! (%s)\n", dir);
        }
        return rc;
    }
    return VORN_OK;
}
