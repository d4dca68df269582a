// The register server (E): its limits, its serving loop and the handling of
// one request, shared with the tests.
#pragma once

#include "kelvo_app.h"

constexpr int EMU_TOOL_PORT = 5055;
constexpr int EMU_MAX_CLIENTS = 32;
// The listen queue holds as many connections as the server serves.
constexpr int EMU_BACKLOG = EMU_MAX_CLIENTS;
// A request is at most EMU_REQ_BUF_LEN - 1 bytes, terminated after them.
constexpr int EMU_REQ_BUF_LEN = 1024;
constexpr UINT32 EMU_MAX_READ_WORDS = 2048;
constexpr UINT32 EMU_WORD_STEP = 4;
// Room for the largest reply: "0xffffffff : ", EMU_MAX_READ_WORDS words of
// "0xffffffff ", "\r\n" and the terminator. Every reply buffer handed to
// process_emu_request holds this many bytes.
constexpr int EMU_RSP_BUF_LEN = 13 + static_cast<int>(EMU_MAX_READ_WORDS) * 11 + 2 + 1;
// The send buffer of a client socket: room for two of the largest replies,
// and a bound on what a client that does not read pins in the kernel.
constexpr int EMU_CLIENT_SNDBUF = 2 * EMU_RSP_BUF_LEN;

// Listens on the port and serves clients until the serving loop ends.
INT32 emu_tool_server(sVORN_APP* app);
int create_server_port(sVORN_APP* app, int port);
void process_emu_request(sVORN_APP* app, int sockfd, char* req, int req_len, char* rsp, int* rsp_len);
void do_emu_read_req(sVORN_APP* app, char* req, int req_len, char* rsp, int* rsp_len);
void do_emu_write_req(sVORN_APP* app, char* req, int req_len, char* rsp, int* rsp_len);

// Serves clients on the listening socket (which it takes over and closes)
// until waiting for the sockets fails; returns VORN_ERR_GENERAL then.
INT32 serve_emu_clients(sVORN_APP* app, int emu_server_sockfd);
