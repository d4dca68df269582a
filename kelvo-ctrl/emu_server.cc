#include "kelvo_app.h"

INT32 emu_tool_server(sVORN_APP*) { return VORN_ERR_GENERAL; }
int create_server_port(sVORN_APP*, int) { return -1; }
void process_emu_request(sVORN_APP*, int, char*, int, char*, int* rsp_len) { *rsp_len = 0; }
void do_emu_read_req(sVORN_APP*, char*, int, char*, int* rsp_len) { *rsp_len = 0; }
void do_emu_write_req(sVORN_APP*, char*, int, char*, int* rsp_len) { *rsp_len = 0; }
