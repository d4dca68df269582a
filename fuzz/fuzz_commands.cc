// The commands that read and interpret what the driver publishes, run over
// a driver tree that the input describes: the device and VM summaries, the
// resolution list, the property listings, the live statistics, the tree
// listing, the thresholds, the firmware log levels, the offload switch and
// the upload of a firmware image file.
//
// Input: a tree document (see fuzz_device.h). Harness settings: "?cmd"
// chooses the command (I, V, res, O, Ovm, props, stats, l, thresh, fwlog,
// offload, flash; anything else runs I); "?dev", "?vm", "?session", "?gdma"
// and "?period" fill the context as the options would; "?image" is the
// content of the image file that flash uploads.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "flash.h"
#include "fuzz_device.h"
#include "info_report.h"
#include "log_levels.h"
#include "lstree.h"
#include "offload.h"
#include "properties.h"
#include "resolution.h"
#include "statistics.h"
#include "thresholds.h"
#include "vm_report.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

UINT32 number(const fuzzdev::Tree& t, const char* name, UINT32 fallback) {
    std::string v = t.option(name);
    return v.empty() ? fallback : static_cast<UINT32>(std::strtoul(v.c_str(), nullptr, 0));
}

void copy_text(char* field, std::size_t size, const std::string& v) { std::snprintf(field, size, "%s", v.c_str()); }

void check_vm_counters(const sVORN_APP& app) {
    check(app.enabled_vms <= app.total_nr_vms);
    check(app.nr_disps_offloaded <= 4 * app.nr_kelvo_sessions);
}

// The image file, in memory; the tool reaches it by its /proc path.
void flash(sVORN_APP& app, fuzzdev::Tree& tree) {
    const std::string image = tree.option("image");
    int fd = memfd_create("image", MFD_CLOEXEC);
    if (fd < 0 || write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size())) std::abort();
    std::snprintf(app.firmware_image, sizeof app.firmware_image, "/proc/self/fd/%d", fd);
    if (app.dev_idx <= 0) app.dev_idx = 1;
    const INT32 rc = flash_firmware_image(&app);
    close(fd);
    // A completed upload ends with the last piece of the file and the
    // completion written.
    char dir[64];
    std::snprintf(dir, sizeof dir, "vorn2_%03d/dmi/", app.dev_idx);
    if (rc == 0) {
        const std::string* ctrl = tree.find(std::string(dir) + "flash_ctrl");
        const std::string* chunk = tree.find(std::string(dir) + "flash_chunk");
        const std::size_t tail = image.size() % 2048 == 0 ? 2048 : image.size() % 2048;
        check(ctrl != nullptr && *ctrl == "0" && chunk != nullptr && *chunk == image.substr(image.size() - tail));
    }
}

void run(sVORN_APP& app, fuzzdev::Tree& tree, const std::string& cmd) {
    if (cmd == "V") {
        output_vm_info(&app, 1);
        check_vm_counters(app);
    } else if (cmd == "res") {
        app.cmd_max_resolution = VORN_APP_CMD_GET;
        process_cmd_max_resolution(&app);
        sVORN_APP_RES res[VORN_APP_MAX_RES];
        UINT32 n = VORN_APP_MAX_RES;
        if (get_max_resolution_list(&app, res, &n) == 0) check(n <= VORN_APP_MAX_RES);
    } else if (cmd == "O" || cmd == "Ovm") {
        app.vm = cmd == "Ovm";
        app.vm_property = 2;
        output_properties(&app);
    } else if (cmd == "props") {
        app.cmd_list_all_props = 1;
        process_cmd_list_all_props(&app);
    } else if (cmd == "stats") {
        app.ifun = 1;
        app.gfun = 1;
        app.vm = 1;
        output_stats(&app);
        // Each report on its own as well, so that one that fails does not
        // hide the others; twice, so that rates are taken against the
        // previous sample.
        for (int sample = 0; sample < 2; ++sample) {
            output_ifun_dma_stats(&app);
            output_gfun_dma_stats(&app);
            output_vm_stats(&app);
        }
    } else if (cmd == "l") {
        lstree(&app, "", 1);
    } else if (cmd == "thresh") {
        app.cmd_client_cap_thresh = VORN_APP_CMD_GET;
        app.cmd_max_dev_util = VORN_APP_CMD_GET;
        app.cmd_max_activity_thresh = VORN_APP_CMD_GET;
        process_cmd_client_cap_thresh(&app);
        process_cmd_max_dev_util(&app);
        process_cmd_max_activity_thresh(&app);
    } else if (cmd == "fwlog") {
        output_fw_log_info(&app);
    } else if (cmd == "flash") {
        flash(app, tree);
    } else if (cmd == "offload") {
        app.ldisp_id = 1;
        configure_display(&app, 1);
    } else {
        output_info(&app);
        check_vm_counters(app);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static sVORN_APP app;
    fuzzdev::Served& dev = fuzzdev::served_device();
    fuzzdev::Tree tree = fuzzdev::parse_tree(data, size);

    std::memset(&app, 0, sizeof app);
    app.hndl = dev.pair.hndl;
    app.dev_idx = static_cast<INT32>(number(tree, "dev", 0));
    app.period = number(tree, "period", 1000);
    if (app.period == 0) app.period = 1;  // the options refuse 0
    app.gdma_idx = number(tree, "gdma", 37);
    app.vsmbus = 1;
    copy_text(app.vm_name, sizeof app.vm_name, tree.option("vm", "vm1"));
    copy_text(app.session_name, sizeof app.session_name, tree.option("session"));

    dev.responder->serve(&tree);
    run(app, tree, tree.option("cmd", "I"));
    dev.responder->serve(nullptr);
    std::fflush(stdout);
    return 0;
}
