// Device and driver summary: the driver's build and display settings, every
// card the driver lists with its identification, temperatures, utilisation
// and PCIe lane warning, and the counts of the VM summary. The reader fills
// the records of report_visitor.h; the text view prints them at once.
#include "report_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver_tree.h"
#include "report_vm.h"
#include "resolution.h"
#include "text_num.h"
#include "vorn_log.h"

namespace {

using reading::CardField;
using reading::CardRecord;
using reading::DriverField;
using reading::DriverRecord;
using reading::State;

constexpr UINT32 DEV_LIST_ROOM = 16;

// Allocated once for the process. text_buf is shared by the build
// information, the display manager's state and each card's statistics.
char text_buf[VORN_USIF_VALUE_BUF_LEN];
char part_info_buf[VORN_USIF_VALUE_BUF_LEN];
char fw_build_buf[VORN_USIF_VALUE_BUF_LEN];
sVORN_USIF_DIR_ENTRY dev_dirs[DEV_LIST_ROOM];
sVORN_USIF_USER_ENTRY dev_entries[DEV_LIST_ROOM];

INT32 failure_code(INT32 rv) { return rv != 0 ? rv : VORN_ERR_GENERAL; }

// The driver section; false when it ended the report.
bool read_driver_section(reading::Ctx& ctx, const reading::Visitor& vis, INT32& result) {
    DriverRecord d;
    INT32 rv = 0;
    if (!reading::read_text(ctx, driver_tree::ROOT, "build_info", text_buf, VORN_USIF_MAXDATALEN, rv, d.build_info)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read 'build_info'!\n");
        result = failure_code(rv);
        return false;
    }
    d.build_info_text = text_buf;
    vis.driver_field(d, DriverField::build_info);

    if (!reading::read_text(ctx, driver_tree::DISP_MGR, "enable", text_buf, VORN_USIF_MAXDATALEN, rv,
                            d.display_manager)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read 'disp_mgr/enable'!\n");
        result = failure_code(rv);
        return false;
    }
    d.build_info_text = "";  // text_buf now holds the display manager's state
    d.display_manager_enabled = strtol(text_buf, nullptr, 10) > 0;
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
    UINT32* fields[] = {&st.device_utilization, &st.pipe_kpps,     &st.avg_q_delay,
                        &st.slice_rate,         &st.ipc_loop_rate, &st.cpu_utilization,
                        &st.cpu_temperature,    &st.board_temperature, &st.device_util_dominant_factor_id};
    const char* pos = text;
    for (UINT32* f : fields)
        if (!scan_u32(pos, *f)) return false;
    return true;
}

// One card of the device section, up to the first failure, which is logged;
// c.result is 0 or the failure's code. With identity_only the reading ends
// after the card's state.
void read_card(reading::Ctx& ctx, const reading::Visitor& vis, CardRecord& c, bool identity_only) {
    int dev = 0;
    if (!driver_tree::parse_bus_dir_name(c.dir_name, dev)) {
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
    if (!reading::read_text(ctx, node, "fw_part_info", part_info_buf, VORN_USIF_MAXDATALEN, rv, c.part_info)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'fw_part_info'!\n", dev);
        c.result = failure_code(rv);
        return;
    }
    c.part_info_text = part_info_buf;
    rv = reading::read_word32(ctx, node, "fw_part_number", &c.part_number_value);
    c.part_number = reading::state_of(rv);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'fw_part_number'!\n", dev);
        c.result = rv;
        return;
    }
    if (!reading::read_text(ctx, node, "fw_build_info", fw_build_buf, VORN_USIF_MAXDATALEN, rv, c.fw_build_info)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'fw_build_info'!\n", dev);
        c.result = failure_code(rv);
        return;
    }
    c.fw_build_info_text = fw_build_buf;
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

    if (!reading::read_text(ctx, node, "raw_stats", text_buf, VORN_USIF_MAXDATALEN, rv, c.stats)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'raw_stats'!\n", dev);
        c.result = failure_code(rv);
        return;
    }
    if (!parse_device_stats(text_buf, c.stats_values)) {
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

const char* enabled_text(bool on) { return on ? "ENABLED" : "DISABLED"; }

void print_lane_warning(const CardRecord& c) {
    const int lane_count = static_cast<int>(c.pcie_lanes_value);
    fputs("        ****** !!! WARNING !!! ******\n", stdout);
    printf("        ****** This device has only (%d) PCIe lanes negotiated!\n", lane_count);
    if (!c.disabled_for_lanes()) return;
    printf("        ****** This device has been disabled because only (%d) PCIe lanes\n", lane_count);
    fputs("        ****** are available.\n", stdout);
    if (c.part_number_value == reading::PART_GEN2_X4)
        fputs("        ****** This ZOLT6100 card must be inserted into a PCIe Gen-2 x4 or higher slot.\n", stdout);
    else
        fputs("        ****** This ZOLT6100 card must be inserted into a PCIe Gen-1 x8 or higher slot.\n", stdout);
    fputs("        ****** Please consult your server documentation to identify a suitable slot.\n", stdout);
}

// The text of the device summary.
struct InfoText {
    static void driver_field(const DriverRecord& d, DriverField f) {
        switch (f) {
            case DriverField::build_info: printf("\n ZOLT6100 Driver Information:\n   - %s\n", d.build_info_text); break;
            case DriverField::display_manager:
                printf("   - Display Manager is (%s)\n", enabled_text(d.display_manager_enabled));
                break;
            case DriverField::portrait_mode:
                printf("   - Display Portrait Mode is (%s)\n", enabled_text(d.portrait_mode_enabled));
                break;
            case DriverField::max_resolution:
                if (d.max_resolution != State::ok)
                    fputs("   - Maximum Resolution Supported: unknown\n", stdout);
                else
                    printf("   - Maximum Resolution Supported: %u x %u\n", d.max_resolution_width,
                           d.max_resolution_height);
                break;
            case DriverField::max_displays: printf("   - Number of displays supported: %u\n", d.max_displays_value); break;
        }
    }
    static void cards_begin(UINT32 nr) {
        fputs("\n ZOLT6100 Device Summary:\n", stdout);
        printf("   (%d) ZOLT6100 device%s present\n", static_cast<int>(nr), nr <= 1 ? "" : "s");
    }
    static void card_field(const CardRecord& c, CardField f) {
        switch (f) {
            case CardField::identity:
                printf("     -- %s (Bus %d) (%s)\n", c.part_info_text, c.card, c.state_text);
                printf("        ++ Serial Number (%s)\n",
                       c.serial_number == State::ok ? c.serial_number_text : "unknown/invalid");
                printf("        ++ %s\n", c.fw_build_info_text);
                break;
            case CardField::stats:
                if (c.has_temperatures())
                    printf("        ++ CPU Temperature (%uc), Ambient/Board Temperature (%uc)\n",
                           c.stats_values.cpu_temperature, c.stats_values.board_temperature);
                printf("        ++ Device Util (%u), Image Pipeline (%u) Kpps \n", c.stats_values.device_utilization,
                       c.stats_values.pipe_kpps);
                break;
            case CardField::pcie_lanes:
                if (c.lane_warning()) print_lane_warning(c);
                break;
        }
    }
    static void vm_summary(const reading::VmSummary& s) {
        fputs("\n Virtual Machine Summary:\n", stdout);
        printf("  -- (%d) Virtual Machine%s Found\n", static_cast<int>(s.total_vms), s.total_vms == 1 ? "" : "s");
        printf("  -- (%d) Kelvo Session%s Found\n", static_cast<int>(s.sessions), s.sessions == 1 ? "" : "s");
        printf("  -- (%d) Kelvo Display%s Offloaded\n", static_cast<int>(s.displays_offloaded),
               s.displays_offloaded == 1 ? "" : "s");
    }
};

// Lists "devices" into dev_dirs; false (after its ERROR line, rv set) when
// that failed.
bool list_devices(reading::Ctx& ctx, UINT32& nr_dirs, INT32& rv) {
    memset(dev_dirs, 0, sizeof dev_dirs);
    memset(dev_entries, 0, sizeof dev_entries);
    nr_dirs = DEV_LIST_ROOM;
    UINT32 nr_entries = DEV_LIST_ROOM;
    rv = reading::list(ctx, driver_tree::DEVICES, &nr_dirs, dev_dirs, &nr_entries, dev_entries);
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
        const driver_tree::ListedName name = driver_tree::field_name(dev_dirs[i].dir_name);
        CardRecord c;
        c.dir_name = name.text;
        read_card(ctx, vis, c, identity_only);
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

INT32 output_info(sVORN_APP* app) {
    InfoText view;
    reading::Ctx ctx = reading::unbounded(app->hndl);
    reading::VmSummary vms;
    INT32 rc = read_info(ctx, reading::visitor_for(view), vms);
    store_vm_summary(app, vms);
    return rc;
}

namespace {

// The cards handed to read_devices' callback.
struct DeviceLines {
    void (*each)(const DeviceLine& card, void* ctx);
    void* ctx;
    void card_end(const CardRecord& c) const {
        if (c.result != 0) return;
        const DeviceLine line{c.card, c.state_text, c.part_info_text, c.part_number_value,
                              c.serial_number == State::ok ? c.serial_number_text : "unknown/invalid"};
        each(line, ctx);
    }
};

}  // namespace

INT32 read_devices(sVORN_APP* app, void (*each)(const DeviceLine& card, void* ctx), void* ctx) {
    reading::Ctx rctx = reading::unbounded(app->hndl);
    UINT32 nr_dirs = 0;
    INT32 rv = 0;
    if (!list_devices(rctx, nr_dirs, rv)) return rv;
    DeviceLines lines{each, ctx};
    return read_cards(rctx, reading::visitor_for(lines), nr_dirs, true);
}

INT32 show_devices(sVORN_APP* app) {
    UINT32 shown = 0;
    INT32 rc = read_devices(
        app,
        [](const DeviceLine& card, void* ctx) {
            ++*static_cast<UINT32*>(ctx);
            printf("Card %d: %s, %s (part number %u), serial number %s\n", card.card, card.state, card.part_info,
                   card.part_number, card.serial);
        },
        &shown);
    if (rc == 0 && shown == 0) fputs("No ZOLT6100 card is listed by the driver.\n", stdout);
    return rc;
}
