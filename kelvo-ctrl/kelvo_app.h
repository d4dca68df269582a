// The application context of one kelvo-ctrl run and its start-up values.
// Every command receives the context; it is allocated and zero-filled at
// start-up and ends with the process. Each command family declares its
// entry points in its own header.
#pragma once

#include "vorn_gfun_dma.h"
#include "vorn_ifun_dma.h"
#include "vorn_ifun_proto.h"
#include "vorn_mgmt_stats_proto.h"
#include "vorn_types.h"
#include "vorn_usif_userspace.h"
#include "vorn_vsmbus_chnl.h"

// Command kinds of the get/set commands (values of the cmd_... fields).
typedef enum {
    VORN_APP_CMD_NONE = 0,
    VORN_APP_CMD_GET = 1,
    VORN_APP_CMD_SET = 2,
    VORN_APP_CMD_TOTAL = 3,  // count
} eVORN_APP_CMD;

struct sVORN_APP {
    UINT32 follow;
    UINT32 list;
    INT32 dev_idx;
    UINT32 emu_tool;
    char emu_owner[64];
    UINT32 vm_info;
    UINT32 cat;
    UINT32 echo;
    INT32 vm_property;
    char key[32];
    UINT32 value;
    UINT32 cmd_max_resolution;
    UINT32 cmd_max_dev_util;
    UINT32 cmd_max_activity_thresh;
    UINT32 cmd_reset_props_to_manu_default;
    UINT32 cmd_list_all_props;
    UINT32 cmd_portrait_mode;
    UINT32 cmd_client_cap_thresh;
    UINT32 client_cap_enable_thresh;
    UINT32 client_cap_disable_thresh;
    char echo_entry[256];
    char cat_entry[256];
    UINT32 gdma_idx;
    UINT32 vsmbus;
    UINT32 ifun;
    UINT32 gfun;
    UINT32 vm;
    UINT32 period;
    UINT32 disable;
    UINT32 enable;
    UINT32 reset_enable;
    UINT32 reset_disable;
    UINT32 enable_display;
    UINT32 disable_display;
    UINT32 set_log_level;
    UINT32 default_log_level;
    UINT32 disp_mgr;
    UINT32 disp_mgr_state;
    UINT32 ldisp_id;
    UINT32 reset;
    UINT32 shutdown;
    UINT32 kelvo_mon_log;
    char log_dir[256];
    UINT32 info;
    UINT32 help;
    UINT32 flash_firmware;
    UINT32 reset_firmware;
    char firmware_image[256];
    UINT32 enabled_vms;
    UINT32 nr_kelvo_sessions;
    UINT32 total_nr_vms;
    UINT32 nr_disps_offloaded;
    hVORN_USIF_DESCR hndl;
    char vm_name[64];
    char session_name[64];
    sVORN_VSMBUS_CHNL_STATS vchnl_img;
    sVORN_VSMBUS_CHNL_STATS vchnl_data;
    sVORN_IFUN_PROTO_DISP_STATS_QUERY ifproto_disp_stats;
    sVORN_IFUN_DMA_STATS ifdma_stats[VORN_IFUN_NR_FUNCS];
    sVORN_GFUN_DMA_STATS gdma_stats[VORN_GFUN_NR_FUNCS][VORN_GFUN_NR_DMA_PER_FUNC];
    UINT32 pixel_rate;
    UINT32 fw_log_level;
    char fw_log_cat[64];
    UINT32 output_collector_stats;
    UINT32 output_collector_metadata;
    char metadata_buffer[VORN_USIF_VALUE_BUF_LEN];
    char collector_name[64];
    sVORN_STATS_META_DATA_HEADER* mdhdr;
    sVORN_STATS_COLLECTOR_META_DATA* collectors[VORN_STATS_MAX_COLLECTORS];
    sVORN_STATS_EVENT_INFO* events[VORN_STATS_MAX_COLLECTORS][VORN_STATS_MAX_EVENTS];
    UINT32 nr_events[VORN_STATS_MAX_COLLECTORS];
    UINT32 activate_id;
    UINT32 deactivate_id;
    UINT32 json;          // --json: one JSON document instead of text
    UINT32 count;         // --count: samples of the loop, 0 for no end
    UINT32 version;       // --version
    UINT32 full_help;     // --full-help
    UINT32 show_devices;  // --show-devices
    UINT32 dry_run;       // --dry-run (with F)
    // The setting queries: --query-display-manager, --query-log-level,
    // --query-reset-permission (with d).
    UINT32 query_disp_mgr;
    UINT32 query_log_level;
    UINT32 query_reset_permission;
    // Program name for the usage text and the help blocks.
    const char* prog_name;
};

// Start-up values of the fields that do not start at zero.
constexpr INT32 VORN_APP_NO_DEVICE = -1;     // dev_idx: no -d given
constexpr UINT32 VORN_APP_PERIOD_MS = 1000;  // period: the sampling period
inline void vorn_app_set_defaults(sVORN_APP* app, const char* prog_name) {
    app->dev_idx = VORN_APP_NO_DEVICE;
    app->period = VORN_APP_PERIOD_MS;
    app->vsmbus = 1;
    app->prog_name = prog_name;
}

// Command results. A command entry point returns 0 when its own operation
// succeeded (or only met what it handles silently) and a negative code when
// it failed; the front end turns a failure into exit status 1.
