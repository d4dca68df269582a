// The reading of the device and driver summary: the driver's build and
// display settings, every card the driver lists with its identification,
// temperatures, utilisation and PCIe lanes, and the VM walk's counts. The
// reader fills the records of report_visitor.h and logs each failure where
// the text report shows it; the views print or collect the records.
#include "kelvo/read_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelvo/device_list.h"
#include "kelvo/driver_tree.h"
#include "kelvo/read_resolution.h"
#include "kelvo/read_vms.h"
#include "kelvo/text_num.h"
#include "vorn_log.h"

namespace {

using reading::CardField;
using reading::CardRecord;
using reading::DriverField;
using reading::DriverRecord;
using reading::State;

// Allocated once for the process. text_buf is shared by the build
// information, the display manager's state and each card's statistics.
char g_text_buf[VORN_USIF_VALUE_BUF_LEN];
char g_part_info_buf[VORN_USIF_VALUE_BUF_LEN];
char g_fw_build_buf[VORN_USIF_VALUE_BUF_LEN];
reading::DeviceList g_devices;

INT32 failure_code(INT32 rv) { return rv != 0 ? rv : VORN_ERR_GENERAL; }

// The driver section; false when it ended the report.
bool read_driver_section(reading::Ctx& ctx, const reading::Visitor& vis, INT32& result) {
    DriverRecord d;
    INT32 rv = 0;
    if (!reading::read_text(ctx, driver_tree::ROOT, "build_info", g_text_buf, VORN_USIF_MAXDATALEN, rv, d.build_info)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read 'build_info'!\n");
        result = failure_code(rv);
        return false;
    }
    d.build_info_text = g_text_buf;
    vis.driver_field(d, DriverField::build_info);

    if (!reading::read_text(ctx, driver_tree::DISP_MGR, "enable", g_text_buf, VORN_USIF_MAXDATALEN, rv,
                            d.display_manager)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read 'disp_mgr/enable'!\n");
        result = failure_code(rv);
        return false;
    }
    d.build_info_text = "";  // text_buf now holds the display manager's state
    d.display_manager_enabled = display_manager_on(g_text_buf);
    vis.driver_field(d, DriverField::display_manager);

    UINT32 portrait = 0;
    rv = reading::read_word32(ctx, driver_tree::ROOT, "portrait_mode", &portrait);
    d.portrait_mode = reading::state_of(rv);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read Portrait Mode\n");
        result = rv;
        return false;
    }
    d.portrait_mode_enabled = portrait != 0;
    vis.driver_field(d, DriverField::portrait_mode);

    sVORN_APP_RES res[VORN_APP_MAX_RES] = {};
    UINT32 nr_res = VORN_APP_MAX_RES;
    rv = read_max_resolution_list(ctx, res, &nr_res);
    if (rv != 0) {
        d.max_resolution = State::unreadable;
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read max. display resolution\n");
        result = rv;
        return false;
    }
    d.max_resolution = nr_res == 0 ? State::invalid : State::ok;  // no line in force
    if (nr_res != 0) {
        d.max_resolution_width = res[nr_res - 1].width;
        d.max_resolution_height = res[nr_res - 1].height;
    }
    vis.driver_field(d, DriverField::max_resolution);

    rv = reading::read_word32(ctx, driver_tree::DISP_MGR, "max_disps", &d.max_displays_value);
    d.max_displays = reading::state_of(rv);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read number of displays supported\n");
        result = rv;
        return false;
    }
    vis.driver_field(d, DriverField::max_displays);
    return true;
}

bool parse_device_stats(const char* text, reading::DeviceStats& st) {
    UINT32* fields[] = {&st.device_utilization, &st.pipe_kpps,         &st.avg_q_delay,
                        &st.slice_rate,         &st.ipc_loop_rate,     &st.cpu_utilization,
                        &st.cpu_temperature,    &st.board_temperature, &st.device_util_dominant_factor_id};
    const char* pos = text;
    for (UINT32* f : fields)
        if (!scan_u32(pos, *f)) return false;
    return true;
}

// One card of the device section, up to the first failure, which is logged;
// c.result is 0 or the failure's code. With identity_only the reading ends
// after the card's state.
void read_card(reading::Ctx& ctx, const reading::Visitor& vis, const reading::ListedDevice& listed, CardRecord& c,
               bool identity_only) {
    const int dev = listed.card;
    if (!listed.parsed) {
        c.card_number = State::invalid;
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Cannot parse device entry (%s)\n", c.dir_name);
        c.result = VORN_ERR_GENERAL;
        return;
    }
    c.card_number = State::ok;
    c.card = dev;
    const driver_tree::Node card = driver_tree::card(dev);
    const char* node = card.c_str();

    INT32 rv = 0;
    if (!reading::read_text(ctx, node, "fw_part_info", g_part_info_buf, VORN_USIF_MAXDATALEN, rv, c.part_info)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'fw_part_info'!\n", dev);
        c.result = failure_code(rv);
        return;
    }
    c.part_info_text = g_part_info_buf;
    rv = reading::read_word32(ctx, node, "fw_part_number", &c.part_number_value);
    c.part_number = reading::state_of(rv);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'fw_part_number'!\n", dev);
        c.result = rv;
        return;
    }
    if (!reading::read_text(ctx, node, "fw_build_info", g_fw_build_buf, VORN_USIF_MAXDATALEN, rv, c.fw_build_info)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'fw_build_info'!\n", dev);
        c.result = failure_code(rv);
        return;
    }
    c.fw_build_info_text = g_fw_build_buf;
    if (!reading::read_text(ctx, node, "serial_number", c.serial_number_text, reading::SHORT_TEXT_CAP, rv,
                            c.serial_number))
        c.serial_number_text[0] = '\0';
    if (!reading::read_text(ctx, node, "state", c.state_text, reading::SHORT_TEXT_CAP, rv, c.state)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'state'!\n", dev);
        c.result = failure_code(rv);
        return;
    }
    vis.card_field(c, CardField::identity);
    if (identity_only) return;

    if (!reading::read_text(ctx, node, "raw_stats", g_text_buf, VORN_USIF_MAXDATALEN, rv, c.stats)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'raw_stats'!\n", dev);
        c.result = failure_code(rv);
        return;
    }
    if (!parse_device_stats(g_text_buf, c.stats_values)) {
        c.stats = State::invalid;
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Failed to parse raw_stats for device (%s)!\n", node);
        c.result = VORN_ERR_GENERAL;
        return;
    }
    vis.card_field(c, CardField::stats);

    rv = reading::read_word32(ctx, node, "pci_lane_count", &c.pcie_lanes_value);
    c.pcie_lanes = reading::state_of(rv);
    if (rv != 0) {
        // No lane count known: no warning rather than one naming a made-up number.
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'pci_lane_count'!\n", dev);
        c.result = rv;
        return;
    }
    vis.card_field(c, CardField::pcie_lanes);
}

// Lists "devices" into g_devices; false (after its ERROR line, rv set) when
// that failed.
bool list_devices(reading::Ctx& ctx, UINT32& nr_dirs, INT32& rv) {
    rv = reading::list_devices(ctx, g_devices);
    nr_dirs = g_devices.nr_dirs;
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot get directory listing!\n");
        return false;
    }
    return true;
}

// Every listed card; returns 0 or the first card's failure code.
INT32 read_cards(reading::Ctx& ctx, const reading::Visitor& vis, UINT32 nr_dirs, bool identity_only) {
    INT32 result = 0;
    for (UINT32 i = 0; i < nr_dirs && !ctx.stopped; ++i) {
        const reading::ListedDevice listed = reading::listed_device(g_devices, i);
        CardRecord c;
        c.dir_name = listed.name.text;
        read_card(ctx, vis, listed, c, identity_only);
        vis.card_end(c);
        if (c.result != 0 && result == 0) result = c.result;
    }
    return result;
}

}  // namespace

INT32 read_info(reading::Ctx& ctx, const reading::Visitor& vis, reading::VmSummary& vms) {
    INT32 result = 0;
    vms = reading::VmSummary{};
    if (!read_driver_section(ctx, vis, result)) return result;

    UINT32 nr_dirs = 0;
    INT32 rv = 0;
    if (!list_devices(ctx, nr_dirs, rv)) return rv;
    vis.cards_begin(nr_dirs);
    result = read_cards(ctx, vis, nr_dirs, false);

    if (!ctx.stopped) {
        rv = read_vms(ctx, vis, vms);
        if (rv != 0 && result == 0) result = rv;
    }
    vis.vm_summary(vms);
    return result;
}

namespace {

// The cards handed to read_devices' callback.
struct DeviceLines {
    void (*each)(const DeviceLine& card, void* ctx);
    void* ctx;
    void card_end(const CardRecord& c) const {
        if (c.result != 0) return;
        const DeviceLine line{c.card,
                              c.state_text,
                              c.part_info_text,
                              c.part_number_value,
                              c.serial_number == State::ok ? c.serial_number_text : "unknown/invalid",
                              c.serial_number == State::ok};
        each(line, ctx);
    }
};

}  // namespace

INT32 read_devices(reading::Ctx& rctx, void (*each)(const DeviceLine& card, void* each_ctx), void* each_ctx) {
    UINT32 nr_dirs = 0;
    INT32 rv = 0;
    if (!list_devices(rctx, nr_dirs, rv)) return rv;
    DeviceLines lines{each, each_ctx};
    return read_cards(rctx, reading::visitor_for(lines), nr_dirs, true);
}
