// Virtual machine and session summary: every VM the driver knows, the state
// of its GMI node, its sessions and their four display slots. Run quietly it
// only fills the counters of the context, which the device summary prints.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver_tree.h"
#include "raw_disps.h"
#include "report_vm.h"
#include "vorn_gmi.h"
#include "vorn_ifun_proto.h"
#include "vorn_log.h"

namespace {

constexpr UINT32 VM_LIST_DIRS = 256;
constexpr UINT32 VM_LIST_ENTRIES = 16;
constexpr UINT32 SESSION_NAME_CAP = 64;
// Session nodes have four-digit numbers and the session search ends at 1023:
// a larger count read from the driver is not a count of sessions.
constexpr UINT32 MAX_SESSIONS = 1024;

// Allocated once for the process and reused for every VM.
char vm_name_buf[VORN_USIF_VALUE_BUF_LEN];
char disp_table_buf[VORN_USIF_VALUE_BUF_LEN];
sVORN_USIF_DIR_ENTRY vm_dirs[VM_LIST_DIRS];
sVORN_USIF_USER_ENTRY vm_entries[VM_LIST_ENTRIES];

// Reads a session's display table into disp_table_buf; false when it cannot
// be read or is empty (the session is closed or inactive).
bool read_disp_table(sVORN_APP* app, const driver_tree::Node& node) {
    const driver_tree::Node dir = driver_tree::session_ifun_proto(node);
    UINT32 nr_bytes = VORN_USIF_MAXDATALEN;
    INT32 rv = vorn_usif_user_read_data(app->hndl, dir.text, "raw_disps", disp_table_buf, &nr_bytes);
    return rv == 0 && nr_bytes > 0;
}

// Prints the four display slots of the table in disp_table_buf and counts
// the offloaded ones.
void print_display_list(sVORN_APP* app, UINT32 verbose) {
    const char* pos = disp_table_buf;
    for (UINT32 d = 0; d < VORN_IFUN_PROTO_NR_DISPS; ++d) {
        const sRAW_DISP_RECORD r = scan_raw_disp_record(pos);
        if (r.disp_width != 0 && r.disp_height != 0) {
            if (r.disp_is_online != 0) {
                vbfprintf(verbose, "**");
                app->nr_disps_offloaded++;
            } else {
                vbfprintf(verbose, "--");
            }
            vbfprintf(verbose, "[%d](%dx%d) ", static_cast<int>(d), static_cast<int>(r.disp_width),
                      static_cast<int>(r.disp_height));
        } else {
            vbfprintf(verbose, "--[%d](N/A) ", static_cast<int>(d));
        }
    }
}

// The VM's only session, always addressed as sess_0000.
void output_single_session(sVORN_APP* app, UINT32 verbose, const char* vm) {
    const driver_tree::Node node = driver_tree::session(vm, 0);
    if (!read_disp_table(app, node)) {
        vbfprintf(verbose, "   -- (%s) Kelvo Session Closed\n", vm);
        return;
    }
    app->nr_kelvo_sessions++;
    UINT32 state = 0;
    vorn_usif_user_read_word32(app->hndl, node.text, "state", &state);
    UINT32 version = 0;
    const driver_tree::Node vsmbus = driver_tree::session_vsmbus(node);
    vorn_usif_user_read_word32(app->hndl, vsmbus.text, "version", &version);
    vbfprintf(verbose, "   ++ (%s)[%u][%s] ", vm, version, state != 0 ? "E" : "D");
    print_display_list(app, verbose);
    vbfprintf(verbose, "\n");
}

}  // namespace

void vbfprintf(UINT32 verbose, const char* fmt, ...) {
    if (verbose == 0) return;
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

UINT32 get_max_sessions(sVORN_APP* app, const char* vm_name) {
    const driver_tree::Node node = driver_tree::gmi(vm_name);
    UINT32 nr_sessions = 0;
    if (vorn_usif_user_read_word32(app->hndl, node.text, "nr_sessions", &nr_sessions) != 0) return 1;
    return nr_sessions;
}

INT32 output_session_info(sVORN_APP* app, UINT32 verbose, const char* vm_name, UINT32 nr_sessions) {
    UINT32 print_vm_info = 1;
    UINT32 version = 0;
    for (UINT32 s = 0; s < nr_sessions; ++s) {
        const driver_tree::Node node = driver_tree::session(vm_name, s);
        if (!read_disp_table(app, node)) continue;  // inactive
        app->nr_kelvo_sessions++;
        UINT32 state = 0;
        vorn_usif_user_read_word32(app->hndl, node.text, "state", &state);
        char session_name[SESSION_NAME_CAP + 1];
        UINT32 nr_bytes = SESSION_NAME_CAP;
        if (vorn_usif_user_read_data(app->hndl, node.text, "name", session_name, &nr_bytes) != 0) {
            // Without its name the session is shown by its node name.
            state = 0;
            driver_tree::session_node_name(vm_name, s, session_name, sizeof session_name);
        }
        const driver_tree::Node vsmbus = driver_tree::session_vsmbus(node);
        vorn_usif_user_read_word32(app->hndl, vsmbus.text, "version", &version);
        if (print_vm_info == 1) vbfprintf(verbose, "   ++ (%s)[%u]\n", vm_name, version);
        vbfprintf(verbose, "      ++ (%s)[%s] ", session_name, state != 0 ? "E" : "D");
        print_display_list(app, verbose);
        vbfprintf(verbose, "\n");
        print_vm_info = 0;
    }
    if (print_vm_info == 1) vbfprintf(verbose, "   -- (%s) No Active Kelvo Sessions Found\n", vm_name);
    return 0;
}

INT32 output_vm_info(sVORN_APP* app, UINT32 verbose) {
    app->enabled_vms = 0;
    app->nr_kelvo_sessions = 0;
    app->nr_disps_offloaded = 0;
    app->total_nr_vms = 0;

    memset(vm_dirs, 0, sizeof vm_dirs);
    memset(vm_entries, 0, sizeof vm_entries);
    UINT32 nr_dirs = VM_LIST_DIRS;
    UINT32 nr_entries = VM_LIST_ENTRIES;
    INT32 rv = vorn_usif_user_list(app->hndl, driver_tree::VMINFO_MGR, &nr_dirs, vm_dirs, &nr_entries, vm_entries);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot get directory listing!\n");
        return rv;
    }

    INT32 result = 0;
    app->total_nr_vms = nr_dirs;
    vbfprintf(verbose, " (%d) VM%s found!\n", static_cast<int>(nr_dirs), nr_dirs == 1 ? "" : "s");
    for (UINT32 i = 0; i < nr_dirs; ++i) {
        const driver_tree::Node vm_dir =
            driver_tree::vm_dir_listed(driver_tree::field_name(vm_dirs[i].dir_name).text);
        UINT32 nr_bytes = VORN_USIF_MAXDATALEN;
        rv = vorn_usif_user_read_data(app->hndl, vm_dir.text, "name", vm_name_buf, &nr_bytes);
        if (rv != 0 || nr_bytes == 0) {
            VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read VM info (%s)!\n", vm_dir.text);
            result = rv != 0 ? rv : VORN_ERR_GENERAL;
            continue;
        }
        const char* vm = vm_name_buf;
        UINT32 state = VORN_GMI_ST_UNAVAILABLE;
        const driver_tree::Node gmi = driver_tree::gmi_in(vm_dir, vm);
        vorn_usif_user_read_word32(app->hndl, gmi.text, "state", &state);
        if (state == VORN_GMI_ST_READY) {
            app->enabled_vms++;
            UINT32 n = get_max_sessions(app, vm);
            if (n > MAX_SESSIONS) {
                VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid number of sessions (%u) for vm (%s)!\n", n, vm);
                result = VORN_ERR_GENERAL;
                continue;
            }
            if (n <= 1)
                output_single_session(app, verbose, vm);
            else
                output_session_info(app, verbose, vm, n);
        } else if (state == VORN_GMI_ST_PILOT_PAGE_SEARCH) {
            vbfprintf(verbose, "   -- (%s) Searching\n", vm);
        } else if (state == VORN_GMI_ST_UNAVAILABLE) {
            vbfprintf(verbose, "   -- (%s) Unavailable\n", vm);
        }
    }
    vbfprintf(verbose, " (%d) Displays Offloaded\n", static_cast<int>(app->nr_disps_offloaded));
    return result;
}
