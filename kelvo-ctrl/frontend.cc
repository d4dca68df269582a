// Start-up, options, the device-number check, and the dispatch of the one
// command a run performs, with the raw entry commands (c, w, D).
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelvo_app.h"
#include "std_streams.h"
#include "text_num.h"
#include "vorn_log.h"

namespace {


// Option identifiers, one per name of the option table (equivalent names
// share one).
enum OptId {
    OPT_WRITE = 1000, OPT_CAT, OPT_DEVICE, OPT_PERIOD, OPT_GFUN, OPT_ENABLE_DISP, OPT_VM_NAME, OPT_SESSION,
    OPT_LOG_DIR, OPT_DISABLE_DISP, OPT_FLASH, OPT_FW_LOG, OPT_SET_LOG_LEVEL, OPT_DISP_MGR, OPT_PROPERTY,
    OPT_REMOVE_PROPERTY, OPT_ACTIVATE, OPT_DEACTIVATE, OPT_RESET_FIRMWARE, OPT_IFUN, OPT_FOLLOW, OPT_DISABLE,
    OPT_ENABLE, OPT_RESET, OPT_RESET_ENABLE, OPT_RESET_DISABLE, OPT_LIST, OPT_SHUTDOWN, OPT_INFO, OPT_EMU_TOOL,
    OPT_ALL_VMS, OPT_LIST_PROPERTIES, OPT_COLLECTOR_STATS, OPT_LIST_COLLECTORS, OPT_GET_MAX_RES, OPT_SET_MAX_RES,
    OPT_GET_MAX_DEV_UTIL, OPT_SET_MAX_DEV_UTIL, OPT_GET_MAX_ACT, OPT_SET_MAX_ACT, OPT_RESET_PROPS,
    OPT_LIST_ALL_PROPS, OPT_ENABLE_PORTRAIT, OPT_DISABLE_PORTRAIT, OPT_GET_ENC_THRESH, OPT_SET_ENC_THRESH,
    OPT_HELP,
};

const option kOptions[] = {
    {"w", required_argument, nullptr, OPT_WRITE},
    {"write", required_argument, nullptr, OPT_WRITE},
    {"c", required_argument, nullptr, OPT_CAT},
    {"cat", required_argument, nullptr, OPT_CAT},
    {"d", required_argument, nullptr, OPT_DEVICE},
    {"device", required_argument, nullptr, OPT_DEVICE},
    {"t", required_argument, nullptr, OPT_PERIOD},
    {"g", required_argument, nullptr, OPT_GFUN},
    {"j", required_argument, nullptr, OPT_ENABLE_DISP},
    {"v", required_argument, nullptr, OPT_VM_NAME},
    {"s", required_argument, nullptr, OPT_SESSION},
    {"vm-name", required_argument, nullptr, OPT_VM_NAME},
    {"Z", required_argument, nullptr, OPT_LOG_DIR},
    {"k", required_argument, nullptr, OPT_DISABLE_DISP},
    {"F", required_argument, nullptr, OPT_FLASH},
    {"flash", required_argument, nullptr, OPT_FLASH},
    {"C", optional_argument, nullptr, OPT_FW_LOG},
    {"L", required_argument, nullptr, OPT_SET_LOG_LEVEL},
    {"set-log-level", required_argument, nullptr, OPT_SET_LOG_LEVEL},
    {"D", required_argument, nullptr, OPT_DISP_MGR},
    {"enable-disable-disp-mgr", required_argument, nullptr, OPT_DISP_MGR},
    {"P", required_argument, nullptr, OPT_PROPERTY},
    {"X", required_argument, nullptr, OPT_REMOVE_PROPERTY},
    {"A", required_argument, nullptr, OPT_ACTIVATE},
    {"activate-collector", required_argument, nullptr, OPT_ACTIVATE},
    {"B", required_argument, nullptr, OPT_DEACTIVATE},
    {"deactivate-collector", required_argument, nullptr, OPT_DEACTIVATE},
    {"R", no_argument, nullptr, OPT_RESET_FIRMWARE},
    {"i", no_argument, nullptr, OPT_IFUN},
    {"f", no_argument, nullptr, OPT_FOLLOW},
    {"x", no_argument, nullptr, OPT_DISABLE},
    {"e", no_argument, nullptr, OPT_ENABLE},
    {"r", no_argument, nullptr, OPT_RESET},
    {"reset", no_argument, nullptr, OPT_RESET},
    {"a", no_argument, nullptr, OPT_RESET_ENABLE},
    {"b", no_argument, nullptr, OPT_RESET_DISABLE},
    {"l", no_argument, nullptr, OPT_LIST},
    {"S", no_argument, nullptr, OPT_SHUTDOWN},
    {"I", no_argument, nullptr, OPT_INFO},
    {"E", no_argument, nullptr, OPT_EMU_TOOL},
    {"emu-tool", no_argument, nullptr, OPT_EMU_TOOL},
    {"V", no_argument, nullptr, OPT_ALL_VMS},
    {"all-vms", no_argument, nullptr, OPT_ALL_VMS},
    {"O", no_argument, nullptr, OPT_LIST_PROPERTIES},
    {"G", no_argument, nullptr, OPT_COLLECTOR_STATS},
    {"get-collector-stats", no_argument, nullptr, OPT_COLLECTOR_STATS},
    {"M", no_argument, nullptr, OPT_LIST_COLLECTORS},
    {"list-collectors", no_argument, nullptr, OPT_LIST_COLLECTORS},
    {"get-max-resolution", no_argument, nullptr, OPT_GET_MAX_RES},
    {"set-max-resolution", required_argument, nullptr, OPT_SET_MAX_RES},
    {"get-max-device-util", no_argument, nullptr, OPT_GET_MAX_DEV_UTIL},
    {"set-max-device-util", required_argument, nullptr, OPT_SET_MAX_DEV_UTIL},
    {"get-max-activity-threshold", no_argument, nullptr, OPT_GET_MAX_ACT},
    {"set-max-activity-threshold", required_argument, nullptr, OPT_SET_MAX_ACT},
    {"reset-properties", no_argument, nullptr, OPT_RESET_PROPS},
    {"list-all-properties", no_argument, nullptr, OPT_LIST_ALL_PROPS},
    {"enable-portrait-mode", no_argument, nullptr, OPT_ENABLE_PORTRAIT},
    {"disable-portrait-mode", no_argument, nullptr, OPT_DISABLE_PORTRAIT},
    {"get-encoder-mode-switch-thresholds", no_argument, nullptr, OPT_GET_ENC_THRESH},
    {"set-encoder-mode-switch-thresholds", required_argument, nullptr, OPT_SET_ENC_THRESH},
    {"h", no_argument, nullptr, OPT_HELP},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};
static_assert(sizeof(kOptions) / sizeof(kOptions[0]) == 62 + 1);

// Copies text into a fixed field, cut to the field's size less one.
template <std::size_t N>
void copy_field(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

UINT32 option_number(const char* text) { return static_cast<UINT32>(parse_i32_saturating(text)); }

// "<name> <value>": the first run of non-blanks (cut to the key's size) and an
// unsigned decimal number after blanks.
bool parse_property(const char* arg, sVORN_APP* app) {
    const char* p = arg;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    std::size_t n = std::strcspn(p, " \t\n\r\f\v");
    if (n == 0) return false;
    unsigned value = 0;
    if (std::sscanf(p + n, "%u", &value) != 1) return false;
    std::size_t keep = n < sizeof(app->key) - 1 ? n : sizeof(app->key) - 1;
    std::memcpy(app->key, p, keep);
    app->key[keep] = '\0';
    app->value = value;
    return true;
}

// Splits "dir/entry" at its last "/". Without one, dir is empty and false is
// returned.
bool split_entry(const char* arg, char (&dir)[256], const char*& entry) {
    const char* slash = std::strrchr(arg, '/');
    if (slash == nullptr) {
        dir[0] = '\0';
        entry = arg;
        return false;
    }
    std::size_t n = static_cast<std::size_t>(slash - arg);
    std::memcpy(dir, arg, n);
    dir[n] = '\0';
    entry = slash + 1;
    return true;
}

// The exit status of a command entry point's result.
int status_of(INT32 rc) { return rc == 0 ? 0 : 1; }

int fetch_metadata_or_fail(sVORN_APP* app) {
    INT32 rc = get_stats_metadata(app);
    if (rc != 0) {
        VORN_LOG_ERROR(rc, "Cannot gather stats metadata!\n");
        return 1;
    }
    return 0;
}

struct RunArgs {
    int argc;
    char** argv;
};

// One row of the dispatch: the first row whose condition holds runs.
struct Command {
    bool (*selected)(const sVORN_APP& app);
    int (*run)(sVORN_APP* app, const RunArgs& args);
};

constexpr Command kCommands[] = {
    {[](const sVORN_APP& a) { return a.emu_tool != 0; },
     [](sVORN_APP* app, const RunArgs&) {
         if (app->dev_idx < 0) {
             VORN_LOG_ERROR(0, "Must specify the device number to control with emu-tool!");
             return 1;
         }
         return status_of(emu_tool_server(app));
     }},
    {[](const sVORN_APP& a) { return a.disp_mgr != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(switch_disp_mgr(app)); }},
    {[](const sVORN_APP& a) { return a.cat != 0; },
     [](sVORN_APP* app, const RunArgs& args) { return status_of(cat_entry(app, args.argc, args.argv)); }},
    {[](const sVORN_APP& a) { return a.info != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(output_info(app)); }},
    {[](const sVORN_APP& a) { return a.help != 0; },
     [](sVORN_APP*, const RunArgs& args) {
         print_usage(args.argc, args.argv);
         return 0;
     }},
    {[](const sVORN_APP& a) { return a.vm_info != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(output_vm_info(app, 1)); }},
    {[](const sVORN_APP& a) { return a.echo != 0; },
     [](sVORN_APP* app, const RunArgs& args) { return status_of(echo_entry(app, args.argc, args.argv)); }},
    {[](const sVORN_APP& a) { return a.vm_property == 2; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(output_properties(app)); }},
    {[](const sVORN_APP& a) { return a.vm_property != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(add_remove_property(app)); }},
    {[](const sVORN_APP& a) { return a.cmd_max_resolution != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(process_cmd_max_resolution(app)); }},
    {[](const sVORN_APP& a) { return a.cmd_client_cap_thresh != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(process_cmd_client_cap_thresh(app)); }},
    {[](const sVORN_APP& a) { return a.cmd_max_dev_util != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(process_cmd_max_dev_util(app)); }},
    {[](const sVORN_APP& a) { return a.cmd_max_activity_thresh != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(process_cmd_max_activity_thresh(app)); }},
    {[](const sVORN_APP& a) { return a.cmd_reset_props_to_manu_default != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(process_cmd_reset_properties(app)); }},
    {[](const sVORN_APP& a) { return a.cmd_list_all_props != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(process_cmd_list_all_props(app)); }},
    {[](const sVORN_APP& a) { return a.cmd_portrait_mode != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(process_cmd_portrait_mode(app)); }},
    {[](const sVORN_APP& a) { return a.reset_enable != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(reset_device_enable(app)); }},
    {[](const sVORN_APP& a) { return a.reset_disable != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(reset_device_disable(app)); }},
    {[](const sVORN_APP& a) { return a.reset != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(reset_device(app)); }},
    {[](const sVORN_APP& a) { return a.shutdown != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(shutdown_device(app)); }},
    {[](const sVORN_APP& a) { return a.disable != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(disable_device(app)); }},
    {[](const sVORN_APP& a) { return a.enable != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(enable_device(app)); }},
    {[](const sVORN_APP& a) { return a.list != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(lstree(app, "", 1)); }},
    {[](const sVORN_APP& a) { return a.enable_display != 0; },
     [](sVORN_APP* app, const RunArgs&) {
         if (app->vm_name[0] == '\0') {
             VORN_LOG_ERROR(0, "VM name not specified! use -v vm_name!\n");
             return 1;
         }
         return status_of(configure_display(app, 1));
     }},
    {[](const sVORN_APP& a) { return a.disable_display != 0; },
     [](sVORN_APP* app, const RunArgs&) {
         if (app->vm_name[0] == '\0') {
             VORN_LOG_ERROR(0, "VM name not specified! use -v vm_name!\n");
             return 1;
         }
         return status_of(configure_display(app, 0));
     }},
    {[](const sVORN_APP& a) { return a.flash_firmware != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(flash_firmware_image(app)); }},
    {[](const sVORN_APP& a) { return a.reset_firmware != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(reset_firmware_image(app)); }},
    {[](const sVORN_APP& a) { return a.set_log_level != 0; },
     [](sVORN_APP* app, const RunArgs&) { return process_log_level_cmd(app); }},
    {[](const sVORN_APP& a) { return a.fw_log_level != 0; },
     [](sVORN_APP* app, const RunArgs&) {
         if (app->dev_idx == -1) {
             VORN_LOG_ERROR(0, "You must specify the device number!\n");
             return 1;
         }
         return status_of(output_fw_log_info(app));
     }},
    {[](const sVORN_APP& a) { return a.activate_id != 0 || a.deactivate_id != 0; },
     [](sVORN_APP* app, const RunArgs&) {
         if (fetch_metadata_or_fail(app) != 0) return 1;
         return status_of(activate_collector(app, app->activate_id != 0 ? 1 : 0));
     }},
    {[](const sVORN_APP& a) { return a.ifun != 0 || a.gfun != 0 || a.vm != 0 || a.output_collector_stats != 0; },
     [](sVORN_APP* app, const RunArgs&) {
         if (app->output_collector_metadata != 0 || app->output_collector_stats != 0) {
             if (fetch_metadata_or_fail(app) != 0) return 1;
         }
         if (app->output_collector_metadata != 0) return status_of(output_stats_metadata(app));
         return run_stats_loop(app);
     }},
    {[](const sVORN_APP& a) { return a.output_collector_metadata != 0; },
     [](sVORN_APP* app, const RunArgs&) {
         if (fetch_metadata_or_fail(app) != 0) return 1;
         return status_of(output_stats_metadata(app));
     }},
    {[](const sVORN_APP&) { return true; },
     [](sVORN_APP*, const RunArgs& args) {
         print_usage(args.argc, args.argv);
         return 0;
     }},
};
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == 33);

}  // namespace

// The context ends with the process; a global keeps it reachable to the end.
sVORN_APP* g_kelvo_app = nullptr;

void print_usage(int /*argc*/, char** argv) {
    std::fprintf(stderr, "%s [-L log level] [-I] [-V]\n", argv[0]);
    std::fputs("    where:\n"
               "       -I  Output general driver and device information.\n"
               "       -V  (--all-vms) Output virtual machine and display usage information.\n"
               "       -P  \"<property name> <value>\" Create and/or set the value for a VM property.\n"
               "       -X  \"<property name> \" Remove a VM property.\n"
               "       -O  Output all VM properties.\n"
               "       --get-max-resolution  Retrieve a list of supported maximum resolutions and the current "
               "maximum resolution.\n"
               "       --set-max-resolution  Select a particular maximum resolution.\n"
               "       --enable-portrait-mode  Enables portrait mode. It is disabled by default.\n"
               "       --disable-portrait-mode  Disables portrait mode.\n"
               "       --reset-properties  Reset all properties to the manufacturing default (deletes all "
               "properties set by the user).\n"
               "       --get-encoder-mode-switch-thresholds Retrieves the client capability thresholds at which "
               "the encoder mode is switched.\n"
               "       --set-encoder-mode-switch-thresholds \"<enable_kbps> <disable_kbps>\"  Sets the client "
               "capabilit thresholds at which the encoder mode is switched.\n"
               "       -C  Output all firmware log event categories and current levels.\n"
               "       -L (--set-log-level) <Log level>  Sets the default log level in the ZOLT6100 HYV driver or "
               "firmware.\n"
               "           Valid log levels are:.\n"
               "              -- 0 - CRITICAL\n"
               "              -- 1 - ERROR\n"
               "              -- 2 - INFO\n"
               "              -- 3 - DEBUG\n\n",
               stderr);
}

INT32 validate_dev_idx(const char* optarg, INT32* id) {
    VORN_ASSERT(optarg != nullptr && id != nullptr);
    UINT32 number = 0;
    for (const char* p = optarg; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return VORN_ERR_GENERAL;
        number = number * 10 + static_cast<UINT32>(*p - '0');
    }

    hVORN_USIF_DESCR hud = nullptr;
    INT32 rc = vorn_usif_user_open(&hud);
    if (rc != 0) {
        VORN_LOG_ERROR(rc, "Cannot open USIF interface!\n");
        return VORN_ERR_GENERAL;
    }

    sVORN_USIF_DIR_ENTRY dirs[16];
    sVORN_USIF_USER_ENTRY entries[16];
    std::memset(dirs, 0, sizeof dirs);
    std::memset(entries, 0, sizeof entries);
    UINT32 nr_dirs = 16;
    UINT32 nr_entries = 16;
    rc = vorn_usif_user_list(hud, "devices", &nr_dirs, dirs, &nr_entries, entries);
    INT32 result = VORN_ERR_GENERAL;
    if (rc != 0) {
        VORN_LOG_ERROR(rc, "Cannot get directory listing!\n");
    } else {
        for (UINT32 i = 0; i < nr_dirs; ++i) {
            char name[65];
            std::memcpy(name, dirs[i].dir_name, 64);
            name[64] = '\0';
            int bus = 0;
            if (std::sscanf(name, "vorn2_bus_%d", &bus) != 1) {
                VORN_LOG_ERROR(0, "Cannot parse device entry (%s)\n", name);
                continue;
            }
            if (static_cast<UINT32>(bus) == number) {
                *id = bus;
                result = 0;
                break;
            }
        }
    }
    // The check keeps nothing: its connection is released once it is done.
    vorn_usif_user_close(hud);
    return result;
}

INT32 process_options(int argc, char** argv, sVORN_APP* app) {
    optind = 0;  // a full rescan, also when called more than once in a process
    opterr = 1;
    for (;;) {
        int index = 0;
        int c = getopt_long_only(argc, argv, "", kOptions, &index);
        if (c == -1) break;
        switch (c) {
            case OPT_WRITE: app->echo = 1; copy_field(app->echo_entry, optarg); break;
            case OPT_CAT: app->cat = 1; copy_field(app->cat_entry, optarg); break;
            case OPT_DEVICE:
                if (validate_dev_idx(optarg, &app->dev_idx) != 0) {
                    std::fprintf(stderr, "Invalid device number specified!\n");
                    return VORN_ERR_GENERAL;
                }
                break;
            case OPT_PERIOD:
                app->period = option_number(optarg);
                if (app->period == 0) {
                    std::fprintf(stderr, "Invalid polling period specified!\n");
                    print_usage(argc, argv);
                    return VORN_ERR_GENERAL;
                }
                break;
            case OPT_GFUN: app->gfun = 1; app->gdma_idx = option_number(optarg); break;
            case OPT_ENABLE_DISP: app->enable_display = 1; app->ldisp_id = option_number(optarg); break;
            case OPT_DISABLE_DISP: app->disable_display = 1; app->ldisp_id = option_number(optarg); break;
            case OPT_VM_NAME: app->vm = 1; copy_field(app->vm_name, optarg); break;
            case OPT_SESSION: copy_field(app->session_name, optarg); break;
            case OPT_LOG_DIR: app->kelvo_mon_log = 1; copy_field(app->log_dir, optarg); break;
            case OPT_FLASH: app->flash_firmware = 1; copy_field(app->firmware_image, optarg); break;
            case OPT_FW_LOG:
                app->fw_log_level = 1;
                if (optarg != nullptr) copy_field(app->fw_log_cat, optarg);
                break;
            case OPT_SET_LOG_LEVEL: app->set_log_level = 1; app->default_log_level = option_number(optarg); break;
            case OPT_DISP_MGR: app->disp_mgr = 1; app->disp_mgr_state = option_number(optarg) != 0 ? 1 : 0; break;
            case OPT_PROPERTY:
                app->vm_property = 1;
                if (!parse_property(optarg, app)) {
                    std::fprintf(stderr, "Invalid property key/value specified! (%s)\n", optarg);
                    print_usage(argc, argv);
                    return VORN_ERR_GENERAL;
                }
                break;
            case OPT_REMOVE_PROPERTY: app->vm_property = -1; copy_field(app->key, optarg); break;
            case OPT_ACTIVATE: copy_field(app->collector_name, optarg); app->activate_id = 1; break;
            case OPT_DEACTIVATE: copy_field(app->collector_name, optarg); app->deactivate_id = 1; break;
            case OPT_RESET_FIRMWARE: app->reset_firmware = 1; break;
            case OPT_IFUN: app->ifun = 1; break;
            case OPT_FOLLOW: app->follow = 1; break;
            case OPT_DISABLE: app->disable = 1; break;
            case OPT_ENABLE: app->enable = 1; break;
            case OPT_RESET: app->reset = 1; break;
            case OPT_RESET_ENABLE: app->reset_enable = 1; break;
            case OPT_RESET_DISABLE: app->reset_disable = 1; break;
            case OPT_LIST: app->list = 1; break;
            case OPT_SHUTDOWN: app->shutdown = 1; break;
            case OPT_INFO: app->info = 1; break;
            case OPT_EMU_TOOL: app->emu_tool = 1; break;
            case OPT_ALL_VMS: app->vm_info = 1; break;
            case OPT_LIST_PROPERTIES: app->vm_property = 2; break;
            case OPT_COLLECTOR_STATS: app->output_collector_stats = 1; break;
            case OPT_LIST_COLLECTORS: app->output_collector_metadata = 1; break;
            case OPT_GET_MAX_RES: app->cmd_max_resolution = VORN_APP_CMD_GET; break;
            case OPT_SET_MAX_RES: app->cmd_max_resolution = VORN_APP_CMD_SET; app->value = option_number(optarg); break;
            case OPT_GET_MAX_DEV_UTIL: app->cmd_max_dev_util = VORN_APP_CMD_GET; break;
            case OPT_SET_MAX_DEV_UTIL: app->cmd_max_dev_util = VORN_APP_CMD_SET; app->value = option_number(optarg); break;
            case OPT_GET_MAX_ACT: app->cmd_max_activity_thresh = VORN_APP_CMD_GET; break;
            case OPT_SET_MAX_ACT:
                app->cmd_max_activity_thresh = VORN_APP_CMD_SET;
                app->value = option_number(optarg);
                break;
            case OPT_RESET_PROPS: app->cmd_reset_props_to_manu_default = VORN_APP_CMD_SET; break;
            case OPT_LIST_ALL_PROPS: app->cmd_list_all_props = 1; break;
            case OPT_ENABLE_PORTRAIT: app->cmd_portrait_mode = VORN_APP_CMD_SET; app->value = 1; break;
            case OPT_DISABLE_PORTRAIT: app->cmd_portrait_mode = VORN_APP_CMD_SET; app->value = 0; break;
            case OPT_GET_ENC_THRESH: app->cmd_client_cap_thresh = VORN_APP_CMD_GET; break;
            case OPT_SET_ENC_THRESH: {
                app->cmd_client_cap_thresh = VORN_APP_CMD_SET;
                unsigned enable = 0, disable = 0;
                if (std::sscanf(optarg, "%u %u", &enable, &disable) != 2) {
                    std::fprintf(stderr, "Invalid enable/disable thresholds! (%s)\n", optarg);
                    print_usage(argc, argv);
                    return VORN_ERR_GENERAL;
                }
                app->client_cap_enable_thresh = enable;
                app->client_cap_disable_thresh = disable;
                break;
            }
            case OPT_HELP: app->help = 1; break;
            default:  // the parser has written its own diagnostic
                print_usage(argc, argv);
                return VORN_ERR_GENERAL;
        }
    }
    return 0;
}

INT32 cat_entry(sVORN_APP* app, int argc, char** argv) {
    char dir[256];
    const char* entry = nullptr;
    if (!split_entry(app->cat_entry, dir, entry)) {
        VORN_LOG_ERROR(0, "Invalid path entry specified!\n");
        print_usage(argc, argv);
        return VORN_ERR_GENERAL;
    }
    static char value[VORN_USIF_VALUE_BUF_LEN];
    UINT32 len = VORN_USIF_MAXDATALEN;
    INT32 rc = vorn_usif_user_read_data(app->hndl, dir, entry, value, &len);
    if (rc != 0) return rc;
    std::printf("%s\n", value);
    return 0;
}

INT32 echo_entry(sVORN_APP* app, int argc, char** argv) {
    char dir[256];
    const char* entry = nullptr;
    split_entry(app->echo_entry, dir, entry);
    // The option parser has moved the words that are not options to the end;
    // the last of them is the value.
    if (optind >= argc) {
        std::fprintf(stderr, "No value given to write to (%s)!\n", app->echo_entry);
        print_usage(argc, argv);
        return VORN_ERR_GENERAL;
    }
    const char* value = argv[argc - 1];
    std::size_t len = std::strlen(value);
    if (len > VORN_USIF_MAXDATALEN) {
        std::fprintf(stderr, "Value for (%s) is %zu bytes long; at most %u bytes can be written!\n",
                     app->echo_entry, len, VORN_USIF_MAXDATALEN);
        return VORN_ERR_GENERAL;
    }
    INT32 rc = vorn_usif_user_write_data(app->hndl, dir, entry, value, static_cast<UINT32>(len));
    if (rc != 0) {
        VORN_LOG_ERROR(0, "Cannot write (%s) to (%s/%s)\n", value, dir, entry);
        return rc;
    }
    return 0;
}

INT32 switch_disp_mgr(sVORN_APP* app) {
    return vorn_usif_user_write_word32(app->hndl, "disp_mgr", "enable", app->disp_mgr_state);
}

int kelvo_main(int argc, char** argv) {
    // Before anything is opened: a device or socket must not become the
    // standard input, output or error of a run started without them.
    if (!open_missing_std_descriptors()) return 1;
    g_kelvo_app = static_cast<sVORN_APP*>(std::calloc(1, sizeof(sVORN_APP)));
    if (g_kelvo_app == nullptr) return -1;
    sVORN_APP* app = g_kelvo_app;

    vorn_log_init();
    app->dev_idx = -1;
    app->period = 1000;
    app->vsmbus = 1;
    app->prog_name = argv[0];

    if (process_options(argc, argv, app) != 0) return 1;
    if (argc == 1) {
        print_usage(argc, argv);
        return 0;
    }

    INT32 rc = vorn_usif_user_open(&app->hndl);
    if (rc != 0) {
        VORN_LOG_ERROR(rc, "Cannot open USIF interface!\n");
        std::fputs("\n", stderr);
        std::fputs("The ZOLT6100 driver is not installed.\n"
                   "Please check your system to ensure the ZOLT6100 driver has been loaded and initialized.\n",
                   stderr);
        std::fputs("On the HYV console, use 'kmodstat -l' to ensure the ZOLT6100 driver is present:\n\n", stderr);
        std::fputs("  #> kmodstat -l\n", stderr);
        std::fputs("  ...\n", stderr);
        std::fputs("  vorn2         1  888\n", stderr);
        std::fputs("  ...\n\n", stderr);
        return 1;
    }

    const RunArgs args{argc, argv};
    for (const Command& cmd : kCommands) {
        if (cmd.selected(*app)) return std_output_status(cmd.run(app, args));
    }
    return 0;
}
