// The text of the virtual machine and session summary (V), printed as the
// reader reports each session and VM.
#include "vm_text.h"

#include <cstdio>

#include "kelvo/read_vms.h"
#include "vorn_gmi.h"
#include "vorn_ifun_proto.h"

namespace {

using reading::SessionRecord;
using reading::State;
using reading::VmRecord;
using reading::VmSummary;

// Shows slot numbers, not display ids. An online 1920x1080 display in slot 0 prints as
// **[0](1920x1080), the same one not online as --[0](1920x1080), and an empty slot 1 as
// --[1](N/A).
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
        // In the single form the VM and its one session share a line, so a closed session is
        // reported here and vm_end stays silent about it.
        if (vm.single_form) {
            if (!s.active) {
                printf("   -- (%s) Kelvo Session Closed\n", vm.name_text);
                return;
            }
            printf("   ++ (%s)[%u][%s] ", vm.name_text, s.vsmbus_version_value, s.enabled() ? "E" : "D");
        } else {
            // The VM's heading waits for its first active session and shows that session's
            // version. A VM without active sessions therefore gets no heading, only the line from
            // vm_end.
            if (s.first_active) printf("   ++ (%s)[%u]\n", vm.name_text, s.vsmbus_version_value);
            printf("      ++ (%s)[%s] ", s.name_text, s.enabled() ? "E" : "D");
        }
        // Ends the line that either branch above left open.
        print_display_list(s);
        fputs("\n", stdout);
    }
    // Adds a line only for VMs that session() left unmentioned. A VM with an unread name, or in a
    // state other than those tested here, prints nothing.
    static void vm_end(const VmRecord& vm) {
        if (vm.name != State::ok) return;
        if (vm.ready()) {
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

}  // namespace

INT32 print_vms(reading::Ctx& ctx, VmSummary& sum) {
    VmText text;
    return read_vms(ctx, reading::visitor_for(text), sum);
}
