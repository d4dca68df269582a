// The application context of one kelvo-ctrl run and the entry points of its
// commands. Every command receives the context; it is allocated and
// zero-filled at start-up and ends with the process.
#pragma once

#include "vorn_gfun_dma.h"
#include "vorn_ifun_dma.h"
#include "vorn_ifun_proto.h"
#include "vorn_log.h"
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

// One display resolution; a resolution list holds VORN_APP_MAX_RES of them.
struct sVORN_APP_RES {
    UINT32 width;
    UINT32 height;
};
constexpr UINT32 VORN_APP_MAX_RES = 5;

typedef UINT32 VMID;  // the driver's VM identifier, 0 meaning none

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
    // Program name for the usage text and the help blocks.
    const char* prog_name;
};

// Command results. A command entry point returns 0 when its own operation
// succeeded (or only met what it handles silently) and a negative code when
// it failed; the front end turns a failure into exit status 1.

// Front end (frontend.cc).
extern sVORN_APP* g_kelvo_app;  // the run's context, allocated at start-up
int kelvo_main(int argc, char** argv);
INT32 process_options(int argc, char** argv, sVORN_APP* app);
// The option parser's table of names (getopt_long_only's), ended by a zero row.
const struct option* frontend_options();
void print_usage(int argc, char** argv);
INT32 validate_dev_idx(const char* optarg, INT32* id);
INT32 cat_entry(sVORN_APP* app, int argc, char** argv);
INT32 echo_entry(sVORN_APP* app, int argc, char** argv);
INT32 switch_disp_mgr(sVORN_APP* app);

// Tree listing (lstree.cc).
INT32 lstree(sVORN_APP* app, const char* dir_name, int level);

// Reports (report_info.cc, report_vm.cc).
INT32 output_info(sVORN_APP* app);
INT32 output_vm_info(sVORN_APP* app, UINT32 verbose);
INT32 output_session_info(sVORN_APP* app, UINT32 verbose, const char* vm_name, UINT32 nr_sessions);
UINT32 get_max_sessions(sVORN_APP* app, const char* vm_name);
void vbfprintf(UINT32 verbose, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// VM properties and display settings (properties.cc, resolution.cc,
// thresholds.cc, offload.cc).
INT32 add_remove_property(sVORN_APP* app);
INT32 output_properties(sVORN_APP* app);
INT32 process_cmd_list_all_props(sVORN_APP* app);
INT32 process_cmd_reset_properties(sVORN_APP* app);
INT32 get_max_resolution_list(sVORN_APP* app, sVORN_APP_RES* disp_res, UINT32* num_entries);
INT32 process_cmd_max_resolution(sVORN_APP* app);
INT32 process_cmd_portrait_mode(sVORN_APP* app);
INT32 process_cmd_client_cap_thresh(sVORN_APP* app);
INT32 process_cmd_max_dev_util(sVORN_APP* app);
INT32 process_cmd_max_activity_thresh(sVORN_APP* app);
INT32 configure_display(sVORN_APP* app, UINT32 enable);
INT32 get_vmid(sVORN_APP* app, const char* vm_name, VMID* pvmid);
UINT32 get_session_id(sVORN_APP* app, const char* vm_name, const char* session_name,
                      UINT32 nr_sessions, UINT32* psession_id);
INT32 get_session_name(sVORN_APP* app, const char* vm_name, UINT32 session_id, char* session_name);

// Live statistics (statistics.cc).
INT32 output_stats(sVORN_APP* app);
INT32 output_ifun_dma_stats(sVORN_APP* app);
INT32 output_gfun_dma_stats(sVORN_APP* app);
INT32 output_vm_stats(sVORN_APP* app);
INT32 get_vsmbus_stats(sVORN_APP* app, sVORN_VSMBUS_CHNL_STATS* stats, const char* chnl_name);
// The sampling loop: one sample, or one per period with follow; returns the
// run's exit status.
int run_stats_loop(sVORN_APP* app);

// Firmware statistics collectors (collectors.cc).
INT32 poll_read_stats_data(sVORN_APP* app, const char* trigger_entry, const char* read_entry,
                           char* buffer, UINT32* plen);
INT32 get_stats_metadata(sVORN_APP* app);
INT32 activate_collector(sVORN_APP* app, UINT32 activate);
INT32 output_stats_metadata(sVORN_APP* app);
INT32 output_stats_collector(sVORN_APP* app);

// Device maintenance (device_state.cc, flash.cc, log_levels.cc).
INT32 reset_device_enable(sVORN_APP* app);
INT32 reset_device_disable(sVORN_APP* app);
INT32 reset_device(sVORN_APP* app);
INT32 shutdown_device(sVORN_APP* app);
INT32 disable_device(sVORN_APP* app);
INT32 enable_device(sVORN_APP* app);
INT32 flash_firmware_image(sVORN_APP* app);
INT32 reset_firmware_image(sVORN_APP* app);
INT32 set_fw_log_level(sVORN_APP* app);
INT32 output_fw_log_info(sVORN_APP* app);
// The L/C handling of the front end (level check, driver level write, choice
// of the firmware commands); returns the run's exit status.
int process_log_level_cmd(sVORN_APP* app);

// Register bridge (emu_server.cc, emu_mailbox.cc).
INT32 emu_tool_server(sVORN_APP* app);
int create_server_port(sVORN_APP* app, int port);
void process_emu_request(sVORN_APP* app, int sockfd, char* req, int req_len, char* rsp, int* rsp_len);
void do_emu_read_req(sVORN_APP* app, char* req, int req_len, char* rsp, int* rsp_len);
void do_emu_write_req(sVORN_APP* app, char* req, int req_len, char* rsp, int* rsp_len);
INT32 do_emu_one_read_req(sVORN_APP* app, UINT32 addr, UINT32* val);
INT32 do_emu_one_write_req(sVORN_APP* app, UINT32 addr, UINT32 val);
