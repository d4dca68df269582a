// The capture hook and the transport's errno note of the log facility.
#include "kelvo/log_sink.h"

#include <cstdio>
#include <cstring>

namespace {

LogCaptureFn g_capture = nullptr;
LogCaptureFn g_observer = nullptr;
int g_noted_errno = 0;
bool g_name_exchanges = false;

// After a failure pending stays true, so current serves both the exchange under way and the one
// that just failed. last_failed is a separate copy because the next noted exchange overwrites
// current.
struct ExchangeNotes {
    LogExchange current;  // under way, or failed and the last of the thread
    bool pending = false;
    LogExchange last_failed;
    bool any_failed = false;
};
// Each thread has its own notes, while g_noted_errno above is one value shared by all threads.
thread_local ExchangeNotes g_exchanges;

}  // namespace

// Also moves the log output: stderr while a capture is set, stdout once it is null, whatever file
// was in use before.
void log_sink_capture(LogCaptureFn fn) {
    g_capture = fn;
    vorn_log_set_output_file(fn != nullptr ? stderr : stdout);
}

LogCaptureFn log_sink_capture_fn() { return g_capture; }

void log_note_errno(int sys_errno) { g_noted_errno = sys_errno; }

int log_noted_errno() { return g_noted_errno; }

void log_sink_observe(LogCaptureFn fn) { g_observer = fn; }

LogCaptureFn log_sink_observe_fn() { return g_observer; }

void log_note_exchange(const char* request_type, const char* path) {
    ExchangeNotes& n = g_exchanges;
    // Only the pointer is kept, so the string must outlive the notes; the path is copied, and cut
    // if too long.
    n.current.request_type = request_type;
    const std::size_t len = strnlen(path, sizeof n.current.path - 1);
    std::memcpy(n.current.path, path, len);
    n.current.path[len] = '\0';
    n.current.code = 0;
    n.current.sys_errno = 0;
    n.pending = true;
}

void log_clear_exchange() { g_exchanges.pending = false; }

void log_end_exchange(INT32 code) {
    ExchangeNotes& n = g_exchanges;
    // Without a noted exchange, or after a clear, there is no path to attach the code to.
    if (!n.pending) return;
    if (code == 0) {
        n.pending = false;
        return;
    }
    n.current.code = code;
    // log_note_errno has to run before this call for its value to be recorded with the failure.
    n.current.sys_errno = g_noted_errno;
    n.last_failed = n.current;
    n.any_failed = true;
}

const LogExchange* log_failed_exchange() { return g_exchanges.pending ? &g_exchanges.current : nullptr; }

const LogExchange* log_last_failed_exchange() { return g_exchanges.any_failed ? &g_exchanges.last_failed : nullptr; }

// Drops only the kept copy; a failure still pending is still returned by log_failed_exchange.
void log_forget_failed_exchanges() { g_exchanges.any_failed = false; }

std::size_t log_exchange_text(const LogExchange& x, char* out, std::size_t cap) {
    int n = std::snprintf(out, cap, "%s %s", x.request_type != nullptr ? x.request_type : "?", x.path);
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    // snprintf returns the untruncated length, so a cut text reports what fits: "READ
    // /kelvo/vorn2_003" is 21 characters, and with cap 16 the result is 15. cap must be at least
    // 1.
    return static_cast<std::size_t>(n) < cap ? static_cast<std::size_t>(n) : cap - 1;
}

void log_name_exchanges(bool on) { g_name_exchanges = on; }

bool log_names_exchanges() { return g_name_exchanges; }

const char* vorn_err_name(INT32 code) {
    switch (code) {
        case VORN_OK: return "VORN_OK";
        case VORN_ERR_GENERAL: return "VORN_ERR_GENERAL";
        case VORN_ERR_TIMEOUT: return "VORN_ERR_TIMEOUT";
        case VORN_ERR_IO: return "VORN_ERR_IO";
        case VORN_ERR_NO_MEMORY: return "VORN_ERR_NO_MEMORY";
        case VORN_ERR_EXISTS: return "VORN_ERR_EXISTS";
        case VORN_ERR_NO_RESPONSE: return "VORN_ERR_NO_RESPONSE";
        // An unknown code gives null, unlike log_level_name, so callers must test the result
        // before printing it.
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
