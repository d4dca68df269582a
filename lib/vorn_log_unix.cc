// Log and assertion facility: one levelled, time-stamped line per call.
#include <execinfo.h>
#include <sys/time.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kelvo/log_sink.h"
#include "kelvo/vorn_log_hooks.h"
#include "vorn_log.h"

namespace {

FILE* g_file = nullptr;
bool g_raw_text = false;
fVORN_LOG_CBACK g_log_cb = nullptr;
fVORN_ASSERT_HOOK g_assert_hook = nullptr;
eVORN_LOG_LVL g_default_log_level = VORN_LOG_LVL_DEBUG;

constexpr std::size_t kPrefixLen = 2048;
constexpr int kMaxFrames = 100;

const char* level_tag(eVORN_LOG_LVL lvl) {
    switch (static_cast<unsigned>(lvl)) {
        case VORN_LOG_LVL_CRITICAL: return "<CRITICAL>";
        case VORN_LOG_LVL_ERROR: return "<ERROR>";
        case VORN_LOG_LVL_INFO: return "<INFO>";
        case VORN_LOG_LVL_DEBUG: return "<DEBUG>";
        default: return "<UNKNOWN>";
    }
}

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Appends one formatted piece, cut to the room left in the prefix buffer.
void append(char* buf, std::size_t& len, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void append(char* buf, std::size_t& len, const char* fmt, ...) {
    if (len >= kPrefixLen - 1) return;
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buf + len, kPrefixLen - len, fmt, args);
    va_end(args);
    if (n < 0) return;
    len = std::min(len + static_cast<std::size_t>(n), kPrefixLen - 1);
}

// Writes a message so that it stays on its line: a control character (a line
// end, ESC, a carriage return, a C1 control in UTF-8, from names and values
// the driver returned) is written as \n, \r, \t or \xHH; only the line ends that end the message are
// kept (one, or more for a block followed by empty lines). Backslashes are
// left as they are, as every other byte. While raw text is asked for, the
// message is written as formatted.
void write_text(FILE* f, const char* text, std::size_t n) {
    if (g_raw_text) {
        std::fwrite(text, 1, n, f);
        return;
    }
    std::size_t end = n;
    while (end > 0 && text[end - 1] == '\n') --end;
    std::size_t plain = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A C1 control in UTF-8 (U+0080 to U+009F: CSI is U+009B), which a
        // UTF-8 terminal acts on as ESC's sequences: both bytes as \xHH.
        if (c == 0xc2 && i + 1 < end && (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80) {
            std::fwrite(text + plain, 1, i - plain, f);
            std::fprintf(f, "\\xc2\\x%02x", static_cast<unsigned char>(text[i + 1]));
            ++i;
            plain = i + 1;
            continue;
        }
        if (c >= 0x20 && c != 0x7f) continue;
        std::fwrite(text + plain, 1, i - plain, f);
        switch (c) {
            case '\n': std::fputs("\\n", f); break;
            case '\r': std::fputs("\\r", f); break;
            case '\t': std::fputs("\\t", f); break;
            default: std::fprintf(f, "\\x%02x", c); break;
        }
        plain = i + 1;
    }
    std::fwrite(text + plain, 1, n - plain, f);
}

// The line's message formatted once: in the local buffer, or in allocated
// room when longer.
struct Message {
    char local[kPrefixLen];
    char* text = local;
    std::size_t len = 0;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    Message(const char* fmt, va_list args) __attribute__((format(printf, 2, 0))) {
        va_list again;
        va_copy(again, args);
        int n = std::vsnprintf(local, sizeof local, fmt, args);
        if (n >= static_cast<int>(sizeof local)) {
            text = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1));
            if (text != nullptr)
                std::vsnprintf(text, static_cast<std::size_t>(n) + 1, fmt, again);
            else
                text = local;
        }
        va_end(again);
        if (n < 0) local[0] = '\0';
        const std::size_t room = text == local ? sizeof local - 1 : static_cast<std::size_t>(n);
        len = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), room);
    }
    ~Message() {
        if (text != local) std::free(text);
    }
};

// The message with the failed exchange's " [TYPE PATH]" before its line ends.
void print_naming_exchange(FILE* out, const char* text, std::size_t len, const LogExchange& x) {
    std::size_t body = len;
    while (body > 0 && (text[body - 1] == '\n' || text[body - 1] == '\r')) --body;
    char what[300];
    log_exchange_text(x, what, sizeof what);
    write_text(out, text, body);
    std::fputs(" [", out);
    write_text(out, what, std::strlen(what));
    std::fputc(']', out);
    write_text(out, text + body, len - body);
}

}  // namespace

INT32 vorn_log_init(void) {
    if (g_file == nullptr) g_file = stdout;
    return 0;
}

void vorn_vlog(vorn_hdr* hdr, const char* file, int line, eVORN_LOG_LVL lvl, INT32 error, const char* fmt,
               va_list args) {
    if (static_cast<unsigned>(lvl) > static_cast<unsigned>(g_default_log_level)) return;
    if (hdr != nullptr && static_cast<unsigned>(lvl) > static_cast<unsigned>(hdr->log_level)) return;
    if (g_file == nullptr) return;

    char prefix[kPrefixLen];
    std::size_t len = 0;
    prefix[0] = '\0';

    timeval tv{};
    gettimeofday(&tv, nullptr);
    time_t secs = tv.tv_sec;
    tm local{};
    if (localtime_r(&secs, &local) != nullptr) {
        append(prefix, len, "(%d-%02d-%02d-%02d:%02d:%02d.%03lu) ", local.tm_year + 1900, local.tm_mon + 1,
               local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<unsigned long>(tv.tv_usec) / 1000);
    }
    append(prefix, len, "%s ", level_tag(lvl));
    if (file != nullptr) append(prefix, len, "%s:%d ", base_name(file), line);
    if (error != 0) append(prefix, len, "rv=(%d) ", error);
    if (hdr != nullptr) append(prefix, len, "%s: ", hdr->log_prefix[0] != '\0' ? hdr->log_prefix : hdr->name);

    LogCaptureFn fn = log_sink_capture_fn();
    LogCaptureFn observer = log_sink_observe_fn();
    const LogExchange* x = log_failed_exchange();
    std::fprintf(g_file, "%s ", prefix);
    if (g_raw_text && fn == nullptr && observer == nullptr && (x == nullptr || !log_names_exchanges())) {
        std::vfprintf(g_file, fmt, args);
        return;
    }
    const Message m(fmt, args);
    const LogEvent e{lvl,
                     error,
                     file != nullptr ? base_name(file) : nullptr,
                     m.text,
                     log_noted_errno(),
                     x != nullptr ? x->request_type : nullptr,
                     x != nullptr ? x->path : nullptr};
    // The observer first: whoever waits for the text finds the data in place.
    if (observer != nullptr) observer(e);
    if (x != nullptr && log_names_exchanges())
        print_naming_exchange(g_file, m.text, m.len, *x);
    else
        write_text(g_file, m.text, m.len);
    if (fn != nullptr) fn(e);
}

void vorn_log(vorn_hdr* hdr, const char* file, int line, eVORN_LOG_LVL lvl, INT32 error, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vorn_vlog(hdr, file, line, lvl, error, fmt, args);
    va_end(args);
}

void vorn_assert(const char* cond, const char* file, int line) {
    VORN_LOG(VORN_LOG_LVL_CRITICAL, 0, "Condition (%s) failed at (%s:%d)\n", cond, file, line);
    void* frames[kMaxFrames];
    int n = backtrace(frames, kMaxFrames);
    char** symbols = backtrace_symbols(frames, n);
    if (symbols != nullptr) {
        for (int i = 0; i < n; ++i) VORN_LOG(VORN_LOG_LVL_CRITICAL, 0, "%s\n", symbols[i]);
        std::free(symbols);
    }
    // The report must survive the signal: buffered lines would die with the process.
    if (g_file != nullptr) std::fflush(g_file);
    if (g_assert_hook != nullptr) g_assert_hook();
    // End the process with the default action of signal 11, whatever a runtime
    // (a sanitizer, a debugger preload) may have installed for it.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    std::abort();
}

void vorn_assert_set_hook(fVORN_ASSERT_HOOK hook) { g_assert_hook = hook; }

eVORN_LOG_LVL vorn_log_default_log_level(void) { return g_default_log_level; }

void vorn_log_set_raw_text(bool raw) { g_raw_text = raw; }

INT32 vorn_log_set_default_log_level(eVORN_LOG_LVL level) {
    if (static_cast<unsigned>(level) > static_cast<unsigned>(VORN_LOG_LVL_DEBUG)) {
        vorn_log(nullptr, nullptr, 0, VORN_LOG_LVL_ERROR, 0, "Invalid default log level specified! (%d)\n",
                 static_cast<int>(level));
        return VORN_ERR_GENERAL;
    }
    g_default_log_level = level;
    return 0;
}

void vorn_log_set_output_file(FILE* f) {
    g_file = f;
    g_log_cb = nullptr;
}

INT32 vorn_log_set_cb(fVORN_LOG_CBACK log_cb) {
    if (log_cb == nullptr) return VORN_ERR_GENERAL;
    if (g_log_cb != nullptr) return VORN_ERR_EXISTS;
    g_log_cb = log_cb;
    g_file = nullptr;
    return 0;
}

INT32 vorn_log_destroy(void) {
    g_log_cb = nullptr;
    return 0;
}
