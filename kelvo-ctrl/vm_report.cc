// The virtual machine and session summary (V): one reading of the VMs shown
// by the text or the JSON view, or by none (the counts only).
#include "vm_report.h"

#include "kelvo/read_vms.h"
#include "vm_json.h"
#include "vm_text.h"

using reading::State;
using reading::VmSummary;

void store_vm_summary(sVORN_APP* app, const VmSummary& sum) {
    app->total_nr_vms = sum.total_vms;
    app->enabled_vms = sum.enabled_vms;
    app->nr_kelvo_sessions = sum.sessions;
    app->nr_disps_offloaded = sum.displays_offloaded;
}

UINT32 get_max_sessions(sVORN_APP* app, const char* vm_name) {
    reading::Ctx ctx = reading::unbounded(app->hndl);
    State state = State::not_read;
    return read_nr_sessions(ctx, vm_name, state);
}

INT32 output_vm_info(sVORN_APP* app, UINT32 verbose) {
    reading::Ctx ctx = reading::unbounded(app->hndl);
    VmSummary sum;
    INT32 rc = 0;
    if (verbose == 0)
        rc = read_vms(ctx, reading::Visitor{}, sum);
    else if (app->json != 0)
        rc = put_vms(ctx, sum);
    else
        rc = print_vms(ctx, sum);
    store_vm_summary(app, sum);
    return rc;
}
