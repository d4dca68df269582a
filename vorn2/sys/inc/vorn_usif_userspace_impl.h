// USIF transport over the character device: one request written and one
// response read per exchange, with a bounded wait for the response.
#pragma once

#include <cstddef>

#include "vorn_types.h"
#include "vorn_usif_sys_msg.h"
#include "vorn_usif_userspace.h"

constexpr UINT32 VORN_USIF_REQ_BUF_LEN = VORN_USIF_SYS_REQ_HDR_LEN + VORN_USIF_MAXDATALEN;
constexpr UINT32 VORN_USIF_RSP_BUF_LEN = VORN_USIF_SYS_RSP_HDR_LEN + VORN_USIF_MAXDATALEN;
constexpr long VORN_USIF_RSP_TIMEOUT_SEC = 2;
constexpr long VORN_USIF_RSP_TIMEOUT_USEC = 0;

constexpr std::size_t VORN_USIF_PAGE_LEN = 4096;

// Buffers of one connection, allocated with it so an exchange allocates nothing.
// rsp_buf has one byte beyond the largest response so that an oversized one
// is detected rather than silently cut. Both start on a page: a read of the
// largest response then spans 16 pages rather than 17, and the device's
// driver pins, fills and releases one page less at every read.
struct sVORN_USIF_USER_IMPL_HDR {
    alignas(VORN_USIF_PAGE_LEN) UINT8 req_buf[VORN_USIF_REQ_BUF_LEN];
    alignas(VORN_USIF_PAGE_LEN) UINT8 rsp_buf[VORN_USIF_RSP_BUF_LEN + 1];
};

struct sVORN_USIF_CHDEV {
    sVORN_USIF_USER_IMPL_HDR hdr;
    int fd;  // negative when not open
    // Every byte of rsp_buf at or beyond this count is zero, so a receive
    // clears only what the previous response left behind it.
    UINT32 rsp_used;
    // CLOCK_MONOTONIC nanoseconds past which no wait for a response goes on
    // (a bounded reading's deadline, usif_wait.h); 0: the 2 s wait alone.
    INT64 rsp_deadline_ns;
};

// Memory for a descriptor, aligned as its buffers want and not cleared
// (usif_init_descriptor makes it ready), released with std::free; nullptr
// when there is none.
sVORN_USIF_CHDEV* vorn_usif_user_impl_alloc();

INT32 vorn_usif_user_impl_open(hVORN_USIF_DESCR* phud);
INT32 vorn_usif_user_impl_close(hVORN_USIF_DESCR hud);
INT32 vorn_usif_user_impl_send(hVORN_USIF_DESCR hud, sVORN_USIF_SYS_REQ* req);
INT32 vorn_usif_user_impl_rcv(hVORN_USIF_DESCR hud, sVORN_USIF_SYS_RSP* rsp);
