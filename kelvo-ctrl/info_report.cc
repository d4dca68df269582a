// The device and driver summary (I) and the list of cards (--show-devices):
// one reading shown by the text or the JSON view.
#include "info_report.h"

#include "info_json.h"
#include "info_text.h"
#include "vm_report.h"

INT32 output_info(sVORN_APP* app) {
    reading::Ctx ctx = reading::unbounded(app->hndl);
    reading::VmSummary vms;
    INT32 rc = app->json != 0 ? put_info(ctx, vms) : print_info(ctx, vms);
    store_vm_summary(app, vms);
    return rc;
}

INT32 show_devices(sVORN_APP* app) {
    reading::Ctx ctx = reading::unbounded(app->hndl);
    return app->json != 0 ? put_devices(ctx) : print_devices(ctx);
}
