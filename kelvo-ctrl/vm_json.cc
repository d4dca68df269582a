// The virtual machine and session summary (V) as the JSON document's "vms".
#include "vm_json.h"

#include "json_records.h"
#include "kelvo/read_vms.h"
#include "vorn_gmi.h"
#include "vorn_ifun_proto.h"

namespace {

using reading::SessionRecord;
using reading::State;
using reading::VmRecord;
using reading::VmSummary;

// A value outside the three known states becomes "UNKNOWN"; vm_end writes the number beside the
// name, so it is not lost.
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
    // Every slot gets an element, empty ones too, so an element's position equals its "display"
    // number.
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
            // An empty slot keeps the keys with null values, and display_id_state tells why there
            // is no id.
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
        // Online alone is not enough: a slot flagged online but without a size is not offloaded. A
        // 1920x1080 slot that is not online is present but not offloaded.
        json_put_bool(j, "offloaded", present && r.disp_is_online != 0);
        // The cast does what std::move does: j is handed over and must not be used afterwards.
        json_push(list, static_cast<JsonValue&&>(j));
    }
    return list;
}

// The VM summary as the JSON document's "vms": each VM with its GMI state and
// its sessions (the active ones; in the single form, session 0 even closed).
struct VmJson {
    // Sessions of the VM being read. They are reported before their VM ends, so they gather here
    // until vm_end moves them into that VM's object.
    JsonValue sessions = json_array();
    // Puts the empty array in place first, because vm_end appends to it.
    static void vms_begin(UINT32 /*nr_vms*/) { json_put(json_root(), "vms", json_array()); }
    void session(const VmRecord& vm, const SessionRecord& s) {
        JsonValue j = json_object();
        json_put_u32(j, "number", s.number);
        // The single form has no session name to report, so the name is null with a state saying
        // why. Otherwise, a name that could not be read is accompanied by node_name, which still
        // identifies the session.
        if (vm.single_form) {
            json_put_null(j, "name");
            json_put_str(j, "name_state", "single_session");
        } else {
            json_put_read_text(j, "name", s.name, s.name_text);
            if (s.name != State::ok) json_put_text(j, "node_name", s.name_text);
        }
        json_put_bool(j, "active", s.active);
        // A session that is not active ends with its number, name and active flag; the keys below
        // are absent rather than null.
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
        // Without a readable name, the directory is what still tells this VM apart from the
        // others.
        if (vm.name != State::ok) json_put_text(j, "directory", vm.dir_name);
        // The GMI state is written only for a VM whose name was read; for the others its keys are
        // absent.
        if (vm.name == State::ok) {
            json_put_u32(j, "gmi_state", vm.gmi_state_value);
            json_put_str(j, "gmi_state_name", gmi_state_name(vm.gmi_state_value));
            json_put_state(j, "gmi_state", vm.gmi_state);
            json_put_bool(j, "ready", vm.ready());
        }
        // Session and display counts are given only for a ready VM, so a missing count means not
        // ready, while 0 means ready with none.
        if (vm.ready()) {
            json_put_read_u32(j, "nr_sessions", vm.nr_sessions, vm.nr_sessions_value);
            json_put_u32(j, "active_sessions", vm.active_sessions);
            json_put_u32(j, "displays_offloaded", vm.displays_offloaded);
        }
        json_put(j, "sessions", static_cast<JsonValue&&>(sessions));
        // The array was just moved from, so it is made an empty array again; the next VM's
        // sessions are then appended to a valid list of their own.
        sessions.SetArray();
        json_push(json_root()["vms"], static_cast<JsonValue&&>(j));
    }
    // Totals over all VMs go at the document's root; displays_offloaded there is the sum, while
    // the same key inside a VM is that VM's share.
    static void vms_end(const VmSummary& s) {
        JsonValue& root = json_root();
        json_put_u32(root, "vms_found", s.total_vms);
        json_put_u32(root, "vms_ready", s.enabled_vms);
        json_put_u32(root, "sessions_active", s.sessions);
        json_put_u32(root, "displays_offloaded", s.displays_offloaded);
    }
};

}  // namespace

// The listing's state is tested rather than rc, so an error elsewhere in the reading keeps the VMs
// already gathered. With a failed listing, null sets "could not be listed" apart from an empty
// array, which means no VMs.
INT32 put_vms(reading::Ctx& ctx, VmSummary& sum) {
    VmJson json;
    INT32 rc = read_vms(ctx, reading::visitor_for(json), sum);
    if (sum.listing != State::ok) {
        json_put_null(json_root(), "vms");
        json_put_state(json_root(), "vms", sum.listing);
    }
    return rc;
}
