// The capture hook and the transport's errno note of the log facility.
#include "kelvo/log_sink.h"

#include <cstdio>

namespace {

LogCaptureFn g_capture = nullptr;
int g_noted_errno = 0;

}  // namespace

void log_sink_capture(LogCaptureFn fn) {
    g_capture = fn;
    vorn_log_set_output_file(fn != nullptr ? stderr : stdout);
}

LogCaptureFn log_sink_capture_fn() { return g_capture; }

void log_note_errno(int sys_errno) { g_noted_errno = sys_errno; }

int log_noted_errno() { return g_noted_errno; }

const char* vorn_err_name(INT32 code) {
    switch (code) {
        case VORN_OK: return "VORN_OK";
        case VORN_ERR_GENERAL: return "VORN_ERR_GENERAL";
        case VORN_ERR_TIMEOUT: return "VORN_ERR_TIMEOUT";
        case VORN_ERR_IO: return "VORN_ERR_IO";
        case VORN_ERR_NO_MEMORY: return "VORN_ERR_NO_MEMORY";
        case VORN_ERR_EXISTS: return "VORN_ERR_EXISTS";
        case VORN_ERR_NO_RESPONSE: return "VORN_ERR_NO_RESPONSE";
        default: return nullptr;
    }
}

const char* log_level_name(eVORN_LOG_LVL level) {
    switch (level) {
        case VORN_LOG_LVL_CRITICAL: return "CRITICAL";
        case VORN_LOG_LVL_ERROR: return "ERROR";
        case VORN_LOG_LVL_INFO: return "INFO";
        case VORN_LOG_LVL_DEBUG: return "DEBUG";
        default: return "UNKNOWN";
    }
}
