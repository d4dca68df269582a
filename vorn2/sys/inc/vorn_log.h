// Levelled, time-stamped log lines and the assertion report.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "vorn_types.h"

typedef enum {
    VORN_LOG_LVL_CRITICAL = 0,
    VORN_LOG_LVL_ERROR = 1,
    VORN_LOG_LVL_INFO = 2,
    VORN_LOG_LVL_DEBUG = 3,
    VORN_LOG_LVL_MAX = 4,  // count, not a level
} eVORN_LOG_LVL;

// Registered log callback. The facility stores it but never calls it.
typedef void (*fVORN_LOG_CBACK)(void);

// Component header a caller may pass to identify the component that logs.
struct vorn_hdr {
    eVORN_LOG_LVL log_level;  // the component's own threshold
    char log_prefix[64];      // shown when not empty
    char name[65];            // shown when log_prefix is empty
};

INT32 vorn_log_init(void);
void vorn_log(vorn_hdr* hdr, const char* file, int line, eVORN_LOG_LVL lvl, INT32 error,
              const char* fmt, ...) __attribute__((format(printf, 6, 7)));
void vorn_vlog(vorn_hdr* hdr, const char* file, int line, eVORN_LOG_LVL lvl, INT32 error,
               const char* fmt, va_list args) __attribute__((format(printf, 6, 0)));
[[noreturn]] void vorn_assert(const char* cond, const char* file, int line);
INT32 vorn_log_set_default_log_level(eVORN_LOG_LVL level);
void vorn_log_set_output_file(FILE* f);
INT32 vorn_log_set_cb(fVORN_LOG_CBACK log_cb);
INT32 vorn_log_destroy(void);

// Log from the calling source line, without a component header.
#define VORN_LOG(lvl, err, ...) vorn_log(nullptr, __FILE__, __LINE__, (lvl), (err), __VA_ARGS__)
#define VORN_LOG_ERROR(err, ...) VORN_LOG(VORN_LOG_LVL_ERROR, (err), __VA_ARGS__)
#define VORN_LOG_INFO(err, ...) VORN_LOG(VORN_LOG_LVL_INFO, (err), __VA_ARGS__)

// Internal checks only: conditions that a fault inside the program can produce.
#define VORN_ASSERT(cond) ((cond) ? (void)0 : vorn_assert(#cond, __FILE__, __LINE__))
