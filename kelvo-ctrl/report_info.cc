// Device and driver summary: the driver's build and display settings, every
// card the driver lists with its identification, temperatures, utilisation
// and PCIe lane warning, and the counts of the VM summary.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver_tree.h"
#include "report_info.h"
#include "report_vm.h"
#include "resolution.h"
#include "text_num.h"
#include "vorn_log.h"

namespace {

constexpr UINT32 DEV_LIST_ROOM = 16;
constexpr UINT32 SHORT_CAP = 64;  // serial number and state
constexpr UINT32 PART_NO_TEMPERATURE = 13;
constexpr UINT32 PART_GEN2_X4 = 25;
constexpr UINT32 FULL_LANES = 8;

// Allocated once for the process. text_buf is shared by the build
// information, the display manager's state and each card's statistics.
char text_buf[VORN_USIF_VALUE_BUF_LEN];
char part_info_buf[VORN_USIF_VALUE_BUF_LEN];
char fw_build_buf[VORN_USIF_VALUE_BUF_LEN];

const char* enabled_text(bool on) { return on ? "ENABLED" : "DISABLED"; }

// Reads a text entry; a failed read or an empty value is a failure, whose
// code is the read's (0 for an empty value).
bool read_text(sVORN_APP* app, const char* dir, const char* entry, char* buf, UINT32 cap, INT32& rv) {
    UINT32 nr_bytes = cap;
    rv = vorn_usif_user_read_data(app->hndl, dir, entry, buf, &nr_bytes);
    return rv == 0 && nr_bytes > 0;
}

INT32 failure_code(INT32 rv) { return rv != 0 ? rv : VORN_ERR_GENERAL; }

// The driver section; false when it ended the report.
bool output_driver_info(sVORN_APP* app, INT32& result) {
    INT32 rv = 0;
    if (!read_text(app, driver_tree::ROOT, "build_info", text_buf, VORN_USIF_MAXDATALEN, rv)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read 'build_info'!\n");
        result = failure_code(rv);
        return false;
    }
    printf("\n ZOLT6100 Driver Information:\n   - %s\n", text_buf);

    if (!read_text(app, driver_tree::DISP_MGR, "enable", text_buf, VORN_USIF_MAXDATALEN, rv)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read 'disp_mgr/enable'!\n");
        result = failure_code(rv);
        return false;
    }
    printf("   - Display Manager is (%s)\n", enabled_text(strtol(text_buf, nullptr, 10) > 0));

    UINT32 portrait = 0;
    rv = vorn_usif_user_read_word32(app->hndl, driver_tree::ROOT, "portrait_mode", &portrait);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read Portrait Mode\n");
        result = rv;
        return false;
    }
    printf("   - Display Portrait Mode is (%s)\n", enabled_text(portrait != 0));

    sVORN_APP_RES res[VORN_APP_MAX_RES] = {};
    UINT32 nr_res = VORN_APP_MAX_RES;
    rv = get_max_resolution_list(app, res, &nr_res);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read max. display resolution\n");
        result = rv;
        return false;
    }
    if (nr_res == 0)
        fputs("   - Maximum Resolution Supported: unknown\n", stdout);  // no line in force
    else
        printf("   - Maximum Resolution Supported: %u x %u\n", res[nr_res - 1].width, res[nr_res - 1].height);

    UINT32 max_disps = 0;
    rv = vorn_usif_user_read_word32(app->hndl, driver_tree::DISP_MGR, "max_disps", &max_disps);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read number of displays supported\n");
        result = rv;
        return false;
    }
    printf("   - Number of displays supported: %u\n", max_disps);
    return true;
}

// The nine numbers of a card's "raw_stats" text.
struct DeviceStats {
    UINT32 device_utilization;
    UINT32 pipe_kpps;
    UINT32 avg_q_delay;
    UINT32 slice_rate;
    UINT32 ipc_loop_rate;
    UINT32 cpu_utilization;
    UINT32 cpu_temperature;
    UINT32 board_temperature;
    UINT32 device_util_dominant_factor_id;
};

bool parse_device_stats(const char* text, DeviceStats& st) {
    UINT32* fields[] = {&st.device_utilization, &st.pipe_kpps,     &st.avg_q_delay,
                        &st.slice_rate,         &st.ipc_loop_rate, &st.cpu_utilization,
                        &st.cpu_temperature,    &st.board_temperature, &st.device_util_dominant_factor_id};
    const char* pos = text;
    for (UINT32* f : fields)
        if (!scan_u32(pos, *f)) return false;
    return true;
}

void output_lane_warning(int lane_count, UINT32 part_number, const char* state) {
    fputs("        ****** !!! WARNING !!! ******\n", stdout);
    printf("        ****** This device has only (%d) PCIe lanes negotiated!\n", lane_count);
    if (strcmp(state, "IN_SERVICE") == 0) return;
    printf("        ****** This device has been disabled because only (%d) PCIe lanes\n", lane_count);
    fputs("        ****** are available.\n", stdout);
    if (part_number == PART_GEN2_X4)
        fputs("        ****** This ZOLT6100 card must be inserted into a PCIe Gen-2 x4 or higher slot.\n", stdout);
    else
        fputs("        ****** This ZOLT6100 card must be inserted into a PCIe Gen-1 x8 or higher slot.\n", stdout);
    fputs("        ****** Please consult your server documentation to identify a suitable slot.\n", stdout);
}

// A card's identification up to its state, as the device section reads it.
struct CardIdentity {
    int dev = 0;
    UINT32 part_number = 0;
    char serial[SHORT_CAP + 1] = {};  // "unknown/invalid" when unreadable or empty
    char state[SHORT_CAP + 1] = {};
    // part_info_buf and fw_build_buf hold the two long texts.
};

// Reads the identification of the card of one "devices" sub-directory;
// returns 0, or the failure's code after its ERROR line.
INT32 read_card_identity(sVORN_APP* app, const char* bus_dir_name, CardIdentity& id) {
    int dev = 0;
    if (!driver_tree::parse_bus_dir_name(bus_dir_name, dev)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Cannot parse device entry (%s)\n", bus_dir_name);
        return VORN_ERR_GENERAL;
    }
    id.dev = dev;
    const driver_tree::Node card = driver_tree::card(dev);
    const char* node = card.c_str();

    INT32 rv = 0;
    if (!read_text(app, node, "fw_part_info", part_info_buf, VORN_USIF_MAXDATALEN, rv)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'fw_part_info'!\n", dev);
        return failure_code(rv);
    }
    rv = vorn_usif_user_read_word32(app->hndl, node, "fw_part_number", &id.part_number);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'fw_part_number'!\n", dev);
        return rv;
    }
    if (!read_text(app, node, "fw_build_info", fw_build_buf, VORN_USIF_MAXDATALEN, rv)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'fw_build_info'!\n", dev);
        return failure_code(rv);
    }
    if (!read_text(app, node, "serial_number", id.serial, SHORT_CAP, rv))
        snprintf(id.serial, sizeof id.serial, "%s", "unknown/invalid");
    if (!read_text(app, node, "state", id.state, SHORT_CAP, rv)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'state'!\n", dev);
        return failure_code(rv);
    }
    return 0;
}

// Lists "devices"; false (after its ERROR line, rv set) when that failed.
bool list_devices(sVORN_APP* app, sVORN_USIF_DIR_ENTRY (&dirs)[DEV_LIST_ROOM], UINT32& nr_dirs, INT32& rv) {
    sVORN_USIF_USER_ENTRY entries[DEV_LIST_ROOM];
    memset(dirs, 0, sizeof dirs);
    memset(entries, 0, sizeof entries);
    nr_dirs = DEV_LIST_ROOM;
    UINT32 nr_entries = DEV_LIST_ROOM;
    rv = vorn_usif_user_list(app->hndl, driver_tree::DEVICES, &nr_dirs, dirs, &nr_entries, entries);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot get directory listing!\n");
        return false;
    }
    return true;
}

// One card of the device section; returns 0, or the failure's code when the
// card was left early.
INT32 output_device(sVORN_APP* app, const char* bus_dir_name) {
    CardIdentity id;
    INT32 rv = read_card_identity(app, bus_dir_name, id);
    if (rv != 0) return rv;
    const int dev = id.dev;
    const UINT32 part_number = id.part_number;
    const char* state = id.state;
    const driver_tree::Node card = driver_tree::card(dev);
    const char* node = card.c_str();

    printf("     -- %s (Bus %d) (%s)\n", part_info_buf, dev, state);
    printf("        ++ Serial Number (%s)\n", id.serial);
    printf("        ++ %s\n", fw_build_buf);

    if (!read_text(app, node, "raw_stats", text_buf, VORN_USIF_MAXDATALEN, rv)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'raw_stats'!\n", dev);
        return failure_code(rv);
    }
    DeviceStats st{};
    if (!parse_device_stats(text_buf, st)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Failed to parse raw_stats for device (%s)!\n", node);
        return VORN_ERR_GENERAL;
    }
    if (part_number != PART_NO_TEMPERATURE)
        printf("        ++ CPU Temperature (%uc), Ambient/Board Temperature (%uc)\n", st.cpu_temperature,
               st.board_temperature);
    printf("        ++ Device Util (%u), Image Pipeline (%u) Kpps \n", st.device_utilization, st.pipe_kpps);

    UINT32 lane_count = 0;
    rv = vorn_usif_user_read_word32(app->hndl, node, "pci_lane_count", &lane_count);
    if (rv != 0) {
        // No lane count known: no warning rather than one naming a made-up number.
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'pci_lane_count'!\n", dev);
        return rv;
    }
    if (lane_count != FULL_LANES) output_lane_warning(static_cast<int>(lane_count), part_number, state);
    return 0;
}

}  // namespace

INT32 output_info(sVORN_APP* app) {
    INT32 result = 0;
    if (!output_driver_info(app, result)) return result;

    sVORN_USIF_DIR_ENTRY dirs[DEV_LIST_ROOM];
    UINT32 nr_dirs = 0;
    INT32 rv = 0;
    if (!list_devices(app, dirs, nr_dirs, rv)) return rv;
    fputs("\n ZOLT6100 Device Summary:\n", stdout);
    printf("   (%d) ZOLT6100 device%s present\n", static_cast<int>(nr_dirs), nr_dirs <= 1 ? "" : "s");
    for (UINT32 i = 0; i < nr_dirs; ++i) {
        rv = output_device(app, driver_tree::field_name(dirs[i].dir_name).text);
        if (rv != 0 && result == 0) result = rv;
    }

    rv = output_vm_info(app, 0);
    if (rv != 0 && result == 0) result = rv;
    fputs("\n Virtual Machine Summary:\n", stdout);
    printf("  -- (%d) Virtual Machine%s Found\n", static_cast<int>(app->total_nr_vms),
           app->total_nr_vms == 1 ? "" : "s");
    printf("  -- (%d) Kelvo Session%s Found\n", static_cast<int>(app->nr_kelvo_sessions),
           app->nr_kelvo_sessions == 1 ? "" : "s");
    printf("  -- (%d) Kelvo Display%s Offloaded\n", static_cast<int>(app->nr_disps_offloaded),
           app->nr_disps_offloaded == 1 ? "" : "s");
    return result;
}

INT32 read_devices(sVORN_APP* app, void (*each)(const DeviceLine& card, void* ctx), void* ctx) {
    sVORN_USIF_DIR_ENTRY dirs[DEV_LIST_ROOM];
    UINT32 nr_dirs = 0;
    INT32 rv = 0;
    if (!list_devices(app, dirs, nr_dirs, rv)) return rv;
    INT32 result = 0;
    for (UINT32 i = 0; i < nr_dirs; ++i) {
        CardIdentity id;
        rv = read_card_identity(app, driver_tree::field_name(dirs[i].dir_name).text, id);
        if (rv != 0) {
            if (result == 0) result = rv;
            continue;
        }
        const DeviceLine line{id.dev, id.state, part_info_buf, id.part_number, id.serial};
        each(line, ctx);
    }
    return result;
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
