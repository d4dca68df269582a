// Virtual machine and session summary: every VM the driver knows, the state
// of its GMI node, its sessions and their four display slots. The reader
// fills the records of report_visitor.h; the text view prints them at once.
// Within the device summary the walk is quiet and only its counts are shown.
#include "report_vm.h"

#include <cstdio>
#include <cstring>

#include "json_records.h"
#include "kelvo/driver_tree.h"
#include "kelvo/raw_disps.h"
#include "vorn_gmi.h"
#include "vorn_ifun_proto.h"
#include "vorn_log.h"

namespace {

using reading::SessionRecord;
using reading::State;
using reading::VmRecord;
using reading::VmSummary;

// The walk in read_vms lists the VM directories, has read_vm read one VM at a time and passes the
// results to a visitor, so reading and output stay apart. VmText prints a session as soon as it
// arrives, while VmJson gathers sessions until vm_end closes their VM. Both sit behind the same
// Visitor, and output_vm_info picks one of them, or an empty visitor for a quiet walk. The reads
// go through file-level buffers that the next VM or session overwrites, so a record has to be used
// before the walk moves on. Counts build up in VmSummary and end in the app context.
constexpr UINT32 VM_LIST_DIRS = 256;
constexpr UINT32 VM_LIST_ENTRIES = 16;

// Allocated once for the process and reused for every VM.
char g_vm_name_buf[VORN_USIF_VALUE_BUF_LEN];
// Holds one session's table at a time: take_displays has to run before the next read_disp_table
// replaces the text.
char g_disp_table_buf[VORN_USIF_VALUE_BUF_LEN];
sVORN_USIF_DIR_ENTRY g_vm_dirs[VM_LIST_DIRS];
sVORN_USIF_USER_ENTRY g_vm_entries[VM_LIST_ENTRIES];

// Reads a session's display table into disp_table_buf; false when it cannot
// be read or is empty (the session is closed or inactive).
bool read_disp_table(reading::Ctx& ctx, const driver_tree::Node& node) {
    const driver_tree::Node dir = driver_tree::session_ifun_proto(node);
    // Goes in as the room in the buffer and comes back as the length read, so it must be set again
    // before every read.
    UINT32 nr_bytes = VORN_USIF_MAXDATALEN;
    INT32 rv = reading::probe_data(ctx, dir.c_str(), "raw_disps", g_disp_table_buf, &nr_bytes);
    // A successful read of no bytes also counts as inactive, so a closed session raises no error.
    return rv == 0 && nr_bytes > 0;
}

// Takes the four display slots of the table in disp_table_buf and counts the
// offloaded ones.
void take_displays(SessionRecord& s, VmRecord& vm, VmSummary& sum) {
    const char* pos = g_disp_table_buf;
    // The loop does not move pos itself; the scan advances it from one record to the next, so the
    // slots must be taken in order.
    for (sRAW_DISP_RECORD& d : s.displays) {
        d = scan_raw_disp_record(pos);
        // A slot with a size that is not online stays in the record but is not counted. With
        // 1920x1080 online, 1280x1024 offline and two empty slots, both counters go up by 1.
        if (d.disp_width != 0 && d.disp_height != 0 && d.disp_is_online != 0) {
            vm.displays_offloaded++;
            sum.displays_offloaded++;
        }
    }
}

void mark_active(SessionRecord& s, VmRecord& vm, VmSummary& sum) {
    s.active = true;
    // Must be set before the counter below goes up. If session 0 is inactive and session 2 is the
    // first active one, the counter is still 0 here, so session 2 is marked and the later ones are
    // not.
    s.first_active = vm.active_sessions == 0;
    vm.active_sessions++;
    sum.sessions++;
}

// The VM's only session, always addressed as session 0.
void read_single_session(reading::Ctx& ctx, const reading::Visitor& vis, VmRecord& vm, VmSummary& sum) {
    const driver_tree::Node node = driver_tree::session(vm.name_text, 0);
    SessionRecord s;
    // When this fails the record keeps its defaults and still goes to the visitor below, which is
    // how a closed session gets its line.
    if (read_disp_table(ctx, node)) {
        mark_active(s, vm, sum);
        // Other modes skip these reads; the session and its displays are counted all the same.
        if (ctx.sessions == reading::SessionReads::all) {
            s.state = reading::state_of(reading::read_word32(ctx, node.c_str(), "state", &s.state_value));
            const driver_tree::Node vsmbus = driver_tree::session_vsmbus(node);
            s.vsmbus_version =
                reading::state_of(reading::read_word32(ctx, vsmbus.c_str(), "version", &s.vsmbus_version_value));
        }
        // The reads above put their values in the record, so the display table is still intact in
        // its buffer here.
        take_displays(s, vm, sum);
    }
    vis.session(vm, s);
}

// Sessions 0 to nr_sessions - 1; the inactive ones are passed over.
void read_sessions(reading::Ctx& ctx, const reading::Visitor& vis, VmRecord& vm, VmSummary& sum) {
    UINT32 version = 0;  // a failed read shows the last version read
    // The count was checked against MAX_SESSIONS in read_vm, which bounds this loop. A stopped
    // context ends it between sessions.
    for (UINT32 n = 0; n < vm.nr_sessions_value && !ctx.stopped; ++n) {
        const driver_tree::Node node = driver_tree::session(vm.name_text, n);
        if (!read_disp_table(ctx, node)) continue;  // inactive
        SessionRecord s;
        s.number = n;
        mark_active(s, vm, sum);
        if (ctx.sessions == reading::SessionReads::all) {
            s.state = reading::state_of(reading::read_word32(ctx, node.c_str(), "state", &s.state_value));
            UINT32 nr_bytes = reading::SHORT_TEXT_CAP;
            s.name = reading::state_of(reading::read_data(ctx, node.c_str(), "name", s.name_text, &nr_bytes));
            const driver_tree::Node vsmbus = driver_tree::session_vsmbus(node);
            s.vsmbus_version = reading::state_of(reading::read_word32(ctx, vsmbus.c_str(), "version", &version));
            s.vsmbus_version_value = version;
        }
        // Without its name the session is shown by its node name.
        if (s.name != State::ok) driver_tree::session_node_name(vm.name_text, n, s.name_text, sizeof s.name_text);
        take_displays(s, vm, sum);
        vis.session(vm, s);
    }
}

// The VM's session count; 1 when it cannot be read.
UINT32 read_nr_sessions(reading::Ctx& ctx, const char* vm_name, State& state) {
    const driver_tree::Node node = driver_tree::gmi(vm_name);
    UINT32 nr_sessions = 0;
    INT32 rv = reading::read_word32(ctx, node.c_str(), "nr_sessions", &nr_sessions);
    state = reading::state_of(rv);
    // The fallback of 1 leads read_vm to the single form, so session 0 is still tried; state keeps
    // the failure for the output. A count of 0 that was read is returned as 0.
    return rv != 0 ? 1 : nr_sessions;
}

// One VM of the listing; false when it was left with a failure, which is
// logged.
bool read_vm(reading::Ctx& ctx, const reading::Visitor& vis, VmRecord& vm, VmSummary& sum, INT32& rv) {
    const driver_tree::Node vm_dir = driver_tree::vm_dir_listed(vm.dir_name);
    UINT32 nr_bytes = VORN_USIF_MAXDATALEN;
    rv = reading::read_data(ctx, vm_dir.c_str(), "name", g_vm_name_buf, &nr_bytes);
    // A name is needed for every path below the VM directory, so an empty one is as final as a
    // failed read; the two differ in the state recorded.
    if (rv != 0 || nr_bytes == 0) {
        vm.name = rv != 0 ? State::unreadable : State::invalid;
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read VM info (%s)!\n", vm_dir.c_str());
        // An empty name comes with rv 0. Without this code read_vms would take over a 0 and report
        // success.
        if (rv == 0) rv = VORN_ERR_GENERAL;
        return false;
    }
    vm.name = State::ok;
    // Points into the shared buffer, so the name holds until the next VM's name is read. vm_end
    // runs before that.
    vm.name_text = g_vm_name_buf;
    // Set before the read so that a value the read leaves untouched shows as unavailable. A failed
    // state read is not a failure of the VM: it is kept in gmi_state and the walk goes on.
    vm.gmi_state_value = VORN_GMI_ST_UNAVAILABLE;
    const driver_tree::Node gmi = driver_tree::gmi_in(vm_dir, vm.name_text);
    vm.gmi_state = reading::state_of(reading::read_word32(ctx, gmi.c_str(), "state", &vm.gmi_state_value));
    // A VM that is not ready is a normal result: it adds nothing to enabled_vms and its sessions
    // are not read.
    if (!vm.ready()) return true;
    sum.enabled_vms++;
    vm.nr_sessions_value = read_nr_sessions(ctx, vm.name_text, vm.nr_sessions);
    if (vm.nr_sessions_value > reading::MAX_SESSIONS) {
        // Marks the count as unusable, which also keeps the text view from claiming that no active
        // sessions were found. The VM stays in enabled_vms, counted above.
        vm.nr_sessions = State::invalid;
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid number of sessions (%u) for vm (%s)!\n", vm.nr_sessions_value,
                 vm.name_text);
        rv = VORN_ERR_GENERAL;
        return false;
    }
    // Must be set before any session is reported, as both views choose their layout by it. Counts
    // of 0 and 1 both give the single form.
    vm.single_form = vm.nr_sessions_value <= 1;
    if (ctx.sessions == reading::SessionReads::none) return true;
    if (vm.single_form)
        read_single_session(ctx, vis, vm, sum);
    else
        read_sessions(ctx, vis, vm, sum);
    return true;
}

// Prints one field per slot, keeping the slot order. Slot 0 at 1920x1080 online gives
// "**[0](1920x1080)", the same size offline in slot 1 gives "--[1](1920x1080)", and a slot lacking
// a width or height gives "--[2](N/A)".
void print_display_list(const SessionRecord& s) {
    for (UINT32 d = 0; d < VORN_IFUN_PROTO_NR_DISPS; ++d) {
        const sRAW_DISP_RECORD& r = s.displays[d];
        if (r.disp_width != 0 && r.disp_height != 0) {
            fputs(r.disp_is_online != 0 ? "**" : "--", stdout);
            printf("[%d](%dx%d) ", static_cast<int>(d), static_cast<int>(r.disp_width),
                   static_cast<int>(r.disp_height));
        } else {
            printf("--[%d](N/A) ", static_cast<int>(d));
        }
    }
}

// The text of the VM summary.
struct VmText {
    static void vms_begin(UINT32 nr) { printf(" (%d) VM%s found!\n", static_cast<int>(nr), nr == 1 ? "" : "s"); }
    static void session(const VmRecord& vm, const SessionRecord& s) {
        if (vm.single_form) {
            if (!s.active) {
                printf("   -- (%s) Kelvo Session Closed\n", vm.name_text);
                return;
            }
            printf("   ++ (%s)[%u][%s] ", vm.name_text, s.vsmbus_version_value, s.enabled() ? "E" : "D");
        } else {
            // With several sessions the VM has no line of its own until one is active, so the
            // first active session prints the heading, with its own vsmbus version.
            if (s.first_active) printf("   ++ (%s)[%u]\n", vm.name_text, s.vsmbus_version_value);
            printf("      ++ (%s)[%s] ", s.name_text, s.enabled() ? "E" : "D");
        }
        print_display_list(s);
        fputs("\n", stdout);
    }
    // Adds a line for VMs whose sessions printed none. A VM without a readable name gets nothing
    // here, since read_vm has logged it.
    static void vm_end(const VmRecord& vm) {
        if (vm.name != State::ok) return;
        if (vm.ready()) {
            // The single form has already printed its open or closed line, and an invalid count
            // means that no session was looked at.
            if (vm.nr_sessions != State::invalid && !vm.single_form && vm.active_sessions == 0)
                printf("   -- (%s) No Active Kelvo Sessions Found\n", vm.name_text);
        } else if (vm.gmi_state_value == VORN_GMI_ST_PILOT_PAGE_SEARCH) {
            printf("   -- (%s) Searching\n", vm.name_text);
        } else if (vm.gmi_state_value == VORN_GMI_ST_UNAVAILABLE) {
            printf("   -- (%s) Unavailable\n", vm.name_text);
        }
    }
    static void vms_end(const VmSummary& s) {
        printf(" (%d) Displays Offloaded\n", static_cast<int>(s.displays_offloaded));
    }
};

// Unlisted values become "UNKNOWN"; vm_end puts the number beside the name, so the value itself is
// not lost.
const char* gmi_state_name(UINT32 state) {
    switch (state) {
        case VORN_GMI_ST_PILOT_PAGE_SEARCH: return "PILOT_PAGE_SEARCH";
        case VORN_GMI_ST_READY: return "READY";
        case VORN_GMI_ST_UNAVAILABLE: return "UNAVAILABLE";
        default: return "UNKNOWN";
    }
}

// A session's four display slots: present when the slot has a size,
// offloaded when it is also online (the text's "**").
JsonValue displays_json(const SessionRecord& s) {
    JsonValue list = json_array();
    for (UINT32 d = 0; d < VORN_IFUN_PROTO_NR_DISPS; ++d) {
        const sRAW_DISP_RECORD& r = s.displays[d];
        const bool present = r.disp_width != 0 && r.disp_height != 0;
        JsonValue j = json_object();
        json_put_u32(j, "display", d);
        // The display's id, the number -j and -k take (format 1.1).
        if (present) {
            json_put_u32(j, "display_id", r.ldisp_id);
        } else {
            json_put_null(j, "display_id");
            json_put_str(j, "display_id_state", "no_display");
        }
        json_put_bool(j, "present", present);
        if (present) {
            json_put_u32(j, "width", r.disp_width);
            json_put_u32(j, "height", r.disp_height);
        } else {
            json_put_null(j, "width");
            json_put_null(j, "height");
        }
        // Uses the same three conditions as the count in take_displays, so the entries marked true
        // here add up to the VM's displays_offloaded.
        json_put_bool(j, "offloaded", present && r.disp_is_online != 0);
        json_push(list, static_cast<JsonValue&&>(j));
    }
    return list;
}

// The VM summary as the JSON document's "vms": each VM with its GMI state and
// its sessions (the active ones; in the single form, session 0 even closed).
struct VmJson {
    // Collects the sessions of the current VM between two vm_end calls.
    JsonValue sessions = json_array();
    // Creates the array before any VM is known: vm_end appends to it, and a listing without VMs
    // still yields an empty "vms".
    static void vms_begin(UINT32 /*nr_vms*/) { json_put(json_root(), "vms", json_array()); }
    void session(const VmRecord& vm, const SessionRecord& s) {
        JsonValue j = json_object();
        json_put_u32(j, "number", s.number);
        if (vm.single_form) {
            json_put_null(j, "name");
            json_put_str(j, "name_state", "single_session");
        } else {
            json_put_read_text(j, "name", s.name, s.name_text);
            // In this case the walk has filled name_text with the node name, so it goes out under
            // a key of its own and cannot be taken for the session's name.
            if (s.name != State::ok) json_put_text(j, "node_name", s.name_text);
        }
        json_put_bool(j, "active", s.active);
        // A closed session has no values read, so its object ends with "active" false.
        if (s.active) {
            json_put_bool(j, "enabled", s.enabled());
            json_put_read_u32(j, "state", s.state, s.state_value);
            json_put_read_u32(j, "vsmbus_version", s.vsmbus_version, s.vsmbus_version_value);
            json_put(j, "displays", displays_json(s));
        }
        json_push(sessions, static_cast<JsonValue&&>(j));
    }
    void vm_end(const VmRecord& vm) {
        JsonValue j = json_object();
        json_put_read_text(j, "name", vm.name, vm.name_text);
        if (vm.name != State::ok) json_put_text(j, "directory", vm.dir_name);
        if (vm.name == State::ok) {
            json_put_u32(j, "gmi_state", vm.gmi_state_value);
            json_put_str(j, "gmi_state_name", gmi_state_name(vm.gmi_state_value));
            json_put_state(j, "gmi_state", vm.gmi_state);
            json_put_bool(j, "ready", vm.ready());
        }
        if (vm.ready()) {
            json_put_read_u32(j, "nr_sessions", vm.nr_sessions, vm.nr_sessions_value);
            json_put_u32(j, "active_sessions", vm.active_sessions);
            json_put_u32(j, "displays_offloaded", vm.displays_offloaded);
        }
        json_put(j, "sessions", static_cast<JsonValue&&>(sessions));
        // The array was moved into the VM's object just above. The same VmJson serves the next VM,
        // so the member must become an empty array again.
        sessions.SetArray();
        json_push(json_root()["vms"], static_cast<JsonValue&&>(j));
    }
    static void vms_end(const VmSummary& s) {
        JsonValue& root = json_root();
        json_put_u32(root, "vms_found", s.total_vms);
        json_put_u32(root, "vms_ready", s.enabled_vms);
        json_put_u32(root, "sessions_active", s.sessions);
        json_put_u32(root, "displays_offloaded", s.displays_offloaded);
    }
};

}  // namespace

INT32 read_vms(reading::Ctx& ctx, const reading::Visitor& vis, VmSummary& sum) {
    // Clears the counts first, so a failed listing leaves zeros and not the counts of an earlier
    // walk.
    sum = VmSummary{};
    memset(g_vm_dirs, 0, sizeof g_vm_dirs);
    memset(g_vm_entries, 0, sizeof g_vm_entries);
    UINT32 nr_dirs = VM_LIST_DIRS;
    UINT32 nr_entries = VM_LIST_ENTRIES;
    INT32 rv = reading::list(ctx, driver_tree::VMINFO_MGR, &nr_dirs, g_vm_dirs, &nr_entries, g_vm_entries);
    sum.listing = reading::state_of(rv);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot get directory listing!\n");
        // Leaves before vms_begin, so the visitor gets no call at all; callers learn of the
        // failure from sum.listing and the return value.
        return rv;
    }

    INT32 result = 0;
    sum.total_vms = nr_dirs;
    vis.vms_begin(nr_dirs);
    for (UINT32 i = 0; i < nr_dirs && !ctx.stopped; ++i) {
        const driver_tree::ListedName dir = driver_tree::field_name(g_vm_dirs[i].dir_name);
        VmRecord vm;
        vm.dir_name = dir.text;
        // A later VM that reads well does not clear the code: if the second of three VMs fails,
        // its code is returned after the third.
        if (!read_vm(ctx, vis, vm, sum, rv)) result = rv;
        // Also called for a VM that failed, so the JSON view can list it with its directory and
        // state.
        vis.vm_end(vm);
    }
    vis.vms_end(sum);
    return result;
}

void store_vm_summary(sVORN_APP* app, const VmSummary& sum) {
    app->total_nr_vms = sum.total_vms;
    app->enabled_vms = sum.enabled_vms;
    app->nr_kelvo_sessions = sum.sessions;
    app->nr_disps_offloaded = sum.displays_offloaded;
}

// The state is dropped, so a caller cannot tell a failed read from a real count of 1. The count is
// not checked against MAX_SESSIONS here, unlike in read_vm.
UINT32 get_max_sessions(sVORN_APP* app, const char* vm_name) {
    reading::Ctx ctx = reading::unbounded(app->hndl);
    State state = State::not_read;
    return read_nr_sessions(ctx, vm_name, state);
}

INT32 output_vm_info(sVORN_APP* app, UINT32 verbose) {
    // Both views are declared here so that the one chosen outlives the walk that reports to it.
    VmText text;
    VmJson json;
    reading::Visitor vis{};
    if (verbose != 0) vis = app->json != 0 ? reading::visitor_for(json) : reading::visitor_for(text);
    reading::Ctx ctx = reading::unbounded(app->hndl);
    VmSummary sum;
    INT32 rc = read_vms(ctx, vis, sum);
    // The visitor was not called when the listing failed, so "vms" would be absent from the
    // document; null with a state tells this from an empty list.
    if (verbose != 0 && app->json != 0 && sum.listing != State::ok) {
        json_put_null(json_root(), "vms");
        json_put_state(json_root(), "vms", sum.listing);
    }
    store_vm_summary(app, sum);
    return rc;
}
