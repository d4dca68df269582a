// The run's JSON document: pool, envelope, captured log lines, writing.
#include "json_doc.h"

#include <sys/time.h>

#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kelvo/log_sink.h"
#include "kelvo/utf8_text.h"
#include "std_streams.h"
#include "version.h"

namespace {

// Large enough for the largest report (the scale tree's VM report needs
// about a megabyte); beyond it the pool takes further chunks from malloc.
constexpr std::size_t kPoolBytes = std::size_t{4} << 20;
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kOutBytes = 65536;
constexpr std::size_t kWriterBytes = 16384;

struct JsonState {
    rapidjson::CrtAllocator base;
    JsonAlloc pool;
    JsonValue root;
    JsonValue messages;
    JsonAlloc writer_pool;  // the writer's stack of open objects and arrays
    JsonState(void* buf, std::size_t size, void* writer_buf, std::size_t writer_size)
        : pool(buf, size, kChunkBytes, &base),
          root(rapidjson::kObjectType),
          messages(rapidjson::kArrayType),
          writer_pool(writer_buf, writer_size, kWriterBytes, &base) {}
};

alignas(16) unsigned char g_pool_buf[kPoolBytes];
alignas(16) unsigned char g_writer_buf[kWriterBytes];
alignas(JsonState) unsigned char g_state_buf[sizeof(JsonState)];
JsonState* g_state = nullptr;
bool g_active = false;
bool g_lines = false;
const char* g_command = "";
int g_argc = 0;
char** g_argv = nullptr;
char g_out_buf[kOutBytes];
FILE* g_out = nullptr;

// The writer of a document whose members are being streamed (null while
// none is): its stream stays open from json_stream_member to the end.
struct JsonStream {
    JsonOutStream os;
    JsonWriter w;
    JsonStream(FILE* out, char* buf, std::size_t size, JsonAlloc* stack) : os(out, buf, size), w(os, stack) {}
};
alignas(JsonStream) unsigned char g_stream_buf[sizeof(JsonStream)];
JsonStream* g_stream = nullptr;

FILE* out_file() { return g_out != nullptr ? g_out : stdout; }

JsonState& state() {
    if (g_state == nullptr)
        g_state = ::new (g_state_buf) JsonState(g_pool_buf, sizeof g_pool_buf, g_writer_buf, sizeof g_writer_buf);
    return *g_state;
}

rapidjson::GenericStringRef<char> key_ref(const char* key) {
    return rapidjson::GenericStringRef<char>(key, static_cast<rapidjson::SizeType>(std::strlen(key)));
}

// A key built from a base and a suffix, copied into the pool.
JsonValue suffixed_key(const char* key, const char* suffix) {
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, "%s%s", key, suffix);
    if (n < 0) n = 0;
    if (n >= static_cast<int>(sizeof buf)) n = sizeof buf - 1;
    return {buf, static_cast<rapidjson::SizeType>(n), json_alloc()};
}

// The UTC date and time of a count of seconds since the epoch, as gmtime_r
// gives them, without the zone file that gmtime_r reads at its first call
// for the zone's leap seconds: 50 to 70 µs, a twentieth of a one-exchange
// command. (Only a zone of the right/ kind, made for a clock that counts leap
// seconds, has any; a clock set by NTP counts none.) The days become a date of
// the Gregorian calendar in eras of 400 years counted from 0000-03-01, so
// that the leap day ends a year. False where the year does not fit a tm.
bool utc_fields(time_t secs, tm& t) {
    constexpr std::int64_t kDay = 86400;
    std::int64_t days = secs / kDay;
    std::int64_t rem = secs % kDay;
    if (rem < 0) {
        rem += kDay;
        --days;
    }
    const std::int64_t z = days + 719468;  // days from 0000-03-01
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;                                       // 0 to 146096
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0 to 399
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // 0 to 365
    const std::int64_t mp = (5 * doy + 2) / 153;                                     // 0 (March) to 11
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0) - 1900;
    if (year < INT_MIN || year > INT_MAX) return false;
    t.tm_year = static_cast<int>(year);
    t.tm_mon = static_cast<int>(month - 1);
    t.tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.tm_hour = static_cast<int>(rem / 3600);
    t.tm_min = static_cast<int>(rem / 60 % 60);
    t.tm_sec = static_cast<int>(rem % 60);
    return true;
}

// "2026-01-02T03:04:05.123456+01:00" (local) or "...Z" (UTC).
void time_text(const timeval& tv, bool utc, char (&out)[64]) {
    time_t secs = tv.tv_sec;
    tm t{};
    if (utc ? !utc_fields(secs, t) : localtime_r(&secs, &t) == nullptr) {
        out[0] = '\0';
        return;
    }
    char zone[16] = "Z";
    if (!utc) {
        // Offsets are within a day: at most 14 hours either way.
        int off = static_cast<int>(t.tm_gmtoff / 60) % (24 * 60);
        char sign = off < 0 ? '-' : '+';
        if (off < 0) off = -off;
        std::snprintf(zone, sizeof zone, "%c%02d:%02d", sign, off / 60, off % 60);
    }
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%06d%s", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(tv.tv_usec % 1000000), zone);
}

// The message that decides a failed run's error: the last ERROR or CRITICAL
// message of the document (a command's own line comes after the client's and
// the transport's about the same failure), with the errno as a number.
struct ErrorCandidate {
    bool set = false;
    rapidjson::SizeType index = 0;  // in the messages
    int sys_errno = 0;
};
ErrorCandidate g_error;

void put_errno_name(JsonValue& obj, const char* key, int sys_errno) {
    const char* errno_name = sys_errno != 0 ? strerrorname_np(sys_errno) : nullptr;
    if (errno_name != nullptr)
        json_put_str(obj, key, errno_name);
    else
        json_put_null(obj, key);
}

void put_exchange(JsonValue& obj, const char* request_type, const char* path) {
    if (request_type != nullptr) {
        json_put_str(obj, "request_type", request_type);
        json_put_text(obj, "path", path);
    } else {
        json_put_null(obj, "request_type");
        json_put_null(obj, "path");
    }
}

// error_errno: the errno an error object made from the message carries.
void put_message(const LogEvent& e, const char* level, int error_errno) {
    JsonState& s = state();
    JsonValue m = json_object();
    json_put_str(m, "level", level);
    json_put_code(m, e.code);
    std::size_t len = std::strlen(e.text);
    while (len > 0 && (e.text[len - 1] == '\n' || e.text[len - 1] == '\r')) --len;
    json_put_text(m, "text", e.text, len);
    put_errno_name(m, "errno", e.sys_errno);
    if (e.file != nullptr)
        json_put_str(m, "source_file", e.file);
    else
        json_put_null(m, "source_file");
    // Format 1.1: whether the line carries a code at all ("code" 0 then says
    // nothing), and the exchange the line is about.
    json_put_bool(m, "has_code", e.code != 0);
    put_exchange(m, e.request_type, e.path);
    if (e.level == VORN_LOG_LVL_ERROR || e.level == VORN_LOG_LVL_CRITICAL)
        g_error = ErrorCandidate{true, s.messages.Size(), error_errno};
    s.messages.PushBack(m, s.pool);
}

void capture_line(const LogEvent& e) { put_message(e, log_level_name(e.level), e.sys_errno); }

// The copy of a message's member (a string, or null) into the error object.
void copy_member(JsonValue& to, const char* key, const JsonValue& message) {
    auto it = message.FindMember(key);
    if (it == message.MemberEnd()) {
        json_put_null(to, key);
        return;
    }
    json_put(to, key, JsonValue(it->value, json_alloc()));
    JsonValue k64 = suffixed_key(key, "_base64");
    auto b64 = message.FindMember(k64);
    if (b64 != message.MemberEnd()) to.AddMember(k64, JsonValue(b64->value, json_alloc()), json_alloc());
}

void put_code_or_null(JsonValue& obj, INT32 code) {
    if (code != 0) {
        json_put_code(obj, code);
    } else {
        json_put_null(obj, "code");
        json_put_null(obj, "code_name");
    }
}

void put_errno(JsonValue& obj, int sys_errno) {
    if (sys_errno != 0)
        json_put_i64(obj, "errno", sys_errno);
    else
        json_put_null(obj, "errno");
    put_errno_name(obj, "errno_name", sys_errno);
}

// "error": null for a run (or sample) that succeeded; else the failure that
// decided it: the deciding message, or without one the last failed exchange
// (a read whose failure is the document's data, logged by no line).
void put_error(bool failed) {
    JsonState& s = state();
    if (!failed) {
        json_put_null(s.root, "error");
        return;
    }
    JsonValue err = json_object();
    const LogExchange* x = log_last_failed_exchange();
    if (g_error.set && g_error.index < s.messages.Size()) {
        const JsonValue& m = s.messages[g_error.index];
        copy_member(err, "text", m);
        put_code_or_null(err, m["code"].GetInt());
        put_errno(err, g_error.sys_errno);
        copy_member(err, "request_type", m);
        copy_member(err, "path", m);
        copy_member(err, "source_file", m);
    } else if (x != nullptr) {
        char text[320];
        char what[300];
        log_exchange_text(*x, what, sizeof what);
        std::snprintf(text, sizeof text, "%s failed", what);
        json_put_text(err, "text", text);
        put_code_or_null(err, x->code);
        put_errno(err, x->sys_errno);
        put_exchange(err, x->request_type, x->path);
        json_put_null(err, "source_file");
    } else {
        json_put_str(err, "text", "The command failed");
        put_code_or_null(err, 0);
        put_errno(err, 0);
        put_exchange(err, nullptr, nullptr);
        json_put_null(err, "source_file");
    }
    json_put(s.root, "error", static_cast<JsonValue&&>(err));
}

void begin(const char* command, int argc, char** argv) {
    g_command = command;
    g_argc = argc;
    g_argv = argv;
    JsonState& s = state();
    s.root.SetObject();
    s.messages.SetArray();
    s.pool.Clear();
    g_error = ErrorCandidate{};
    log_forget_failed_exchanges();
    g_active = true;
    log_sink_capture(capture_line);

    JsonValue version = json_array();
    version.PushBack(kJsonFormatMajor, s.pool).PushBack(kJsonFormatMinor, s.pool);
    json_put(s.root, "format_version", static_cast<JsonValue&&>(version));
    json_put_str(s.root, "tool_version", kKelvoVersion);
    json_put_str(s.root, "command", command);
    JsonValue args = json_array();
    for (int i = 1; i < argc; ++i) json_push(args, json_text(argv[i], std::strlen(argv[i])));
    json_put(s.root, "arguments", static_cast<JsonValue&&>(args));
    timeval tv{};
    gettimeofday(&tv, nullptr);
    json_put_time(s.root, "time", tv, true);
}

void attach_messages() {
    JsonState& s = state();
    json_put(s.root, "messages", static_cast<JsonValue&&>(s.messages));
    s.messages.SetArray();
}

// The root's members as Accept writes them inside its object.
void write_members(JsonWriter& w, const JsonValue& obj) {
    for (const auto& m : obj.GetObject()) {
        w.Key(m.name.GetString(), m.name.GetStringLength());
        m.value.Accept(w);
    }
}

void write_root() {
    JsonState& s = state();
    if (g_stream != nullptr) {  // the members before the streamed one are written
        JsonStream& st = *g_stream;
        write_members(st.w, s.root);
        st.w.EndObject();
        st.os.Put('\n');
        st.os.Flush();
        st.~JsonStream();
        g_stream = nullptr;
        (void)flush_output(out_file());
        return;
    }
    std::fflush(out_file());
    JsonOutStream os(out_file(), g_out_buf, sizeof g_out_buf);
    s.writer_pool.Clear();
    JsonWriter w(os, &s.writer_pool);
    s.root.Accept(w);
    os.Put('\n');
    os.Flush();
    (void)flush_output(out_file());  // a failure is reported at the end of the run
}

}  // namespace

void json_doc_begin(const char* command, int argc, char** argv) { begin(command, argc, argv); }

void json_doc_set_output(FILE* out) { g_out = out; }

FILE* json_doc_output() { return out_file(); }

void json_doc_set_command(const char* command) {
    g_command = command;
    state().root["command"].SetString(rapidjson::StringRef(command));
}

void json_sample_begin() { begin(g_command, g_argc, g_argv); }

bool json_doc_lines_written() { return g_lines; }

bool json_doc_active() { return g_active; }

JsonValue& json_root() { return state().root; }

JsonAlloc& json_alloc() { return state().pool; }

int json_doc_end(int exit_status) {
    put_error(exit_status != 0);
    attach_messages();
    json_put_i64(state().root, "exit_status", exit_status);
    write_root();
    return exit_status;
}

void json_sample_end(bool failed) {
    put_error(failed);
    attach_messages();
    write_root();
    g_lines = true;
}

void json_end_line(UINT32 samples, int exit_status) {
    std::fprintf(out_file(), "{\"end\":true,\"samples\":%u,\"exit_status\":%d}\n", samples, exit_status);
    (void)flush_output(out_file());
}

void json_doc_close() {
    g_active = false;
    log_sink_capture(nullptr);
}

JsonWriter& json_stream_member(const char* key) {
    JsonState& s = state();
    std::fflush(out_file());
    s.writer_pool.Clear();
    g_stream = ::new (g_stream_buf) JsonStream(out_file(), g_out_buf, sizeof g_out_buf, &s.writer_pool);
    JsonWriter& w = g_stream->w;
    w.StartObject();
    write_members(w, s.root);
    s.root.SetObject();  // written; what is added from here on follows the streamed member
    w.Key(key);
    return w;
}

void json_stream_text(JsonWriter& w, const char* key, const char* data, std::size_t len) {
    w.Key(key);
    const bool valid = utf8_valid(data, len);
    // As json_put_text: the text, or repaired, then the exact bytes in
    // base64 when it is not valid UTF-8 or holds a zero byte; on the stack
    // for a listed name (at most 64 bytes), else from the pool.
    char repaired_buf[3 * 256];
    char b64_buf[(256 + 2) / 3 * 4 + 1];
    const bool small = len <= 256;
    if (valid) {
        w.String(data, static_cast<rapidjson::SizeType>(len));
        if (std::memchr(data, '\0', len) == nullptr) return;
    } else {
        const std::size_t cap = 3 * len;
        char* repaired = small ? repaired_buf : static_cast<char*>(json_alloc().Malloc(cap));
        w.String(repaired, static_cast<rapidjson::SizeType>(utf8_repair(data, len, repaired, cap)));
    }
    const std::size_t b64_cap = (len + 2) / 3 * 4;
    char* b64 = small ? b64_buf : static_cast<char*>(json_alloc().Malloc(b64_cap + 1));
    const std::size_t b64_len = base64_encode(reinterpret_cast<const unsigned char*>(data), len, b64, b64_cap);
    char b64_key[128];
    int k = std::snprintf(b64_key, sizeof b64_key, "%s_base64", key);
    if (k < 0) k = 0;
    if (k >= static_cast<int>(sizeof b64_key)) k = sizeof b64_key - 1;
    w.Key(b64_key, static_cast<rapidjson::SizeType>(k));
    w.String(b64, static_cast<rapidjson::SizeType>(b64_len));
}

void json_add_message(const char* level, INT32 code, const char* text) {
    eVORN_LOG_LVL lvl = std::strcmp(level, "ERROR") == 0 ? VORN_LOG_LVL_ERROR : VORN_LOG_LVL_INFO;
    const LogExchange* x = log_failed_exchange();
    // Its errno stays null as in format 1.0; the exchange it follows is named.
    put_message(LogEvent{lvl, code, nullptr, text, 0, x != nullptr ? x->request_type : nullptr,
                         x != nullptr ? x->path : nullptr},
                level, x != nullptr ? x->sys_errno : 0);
}

JsonValue json_object() { return JsonValue(rapidjson::kObjectType); }

JsonValue json_array() { return JsonValue(rapidjson::kArrayType); }

void json_put(JsonValue& obj, const char* key, JsonValue&& value) { obj.AddMember(key_ref(key), value, json_alloc()); }

void json_put_u32(JsonValue& obj, const char* key, UINT32 value) { json_put(obj, key, JsonValue(value)); }

void json_put_i64(JsonValue& obj, const char* key, INT64 value) {
    json_put(obj, key, JsonValue(static_cast<int64_t>(value)));
}

void json_put_u64(JsonValue& obj, const char* key, UINT64 value) {
    json_put(obj, key, JsonValue(static_cast<uint64_t>(value)));
    char text[24];
    int n = std::snprintf(text, sizeof text, "%" PRIu64, static_cast<uint64_t>(value));
    JsonValue k = suffixed_key(key, "_text");
    obj.AddMember(k, JsonValue(text, static_cast<rapidjson::SizeType>(n), json_alloc()), json_alloc());
}

void json_put_double(JsonValue& obj, const char* key, double value) { json_put(obj, key, JsonValue(value)); }

void json_put_bool(JsonValue& obj, const char* key, bool value) { json_put(obj, key, JsonValue(value)); }

void json_put_null(JsonValue& obj, const char* key) { json_put(obj, key, JsonValue()); }

void json_put_str(JsonValue& obj, const char* key, const char* ascii) {
    json_put(obj, key, JsonValue(ascii, json_alloc()));
}

void json_put_reason(JsonValue& obj, const char* key, const char* reason) {
    JsonValue k = suffixed_key(key, "_reason");
    obj.AddMember(k, JsonValue(rapidjson::StringRef(reason)), json_alloc());
}

namespace {

// The text as a value: copied when valid UTF-8, else repaired.
JsonValue text_value(const char* data, std::size_t len, bool valid) {
    if (valid) return {data, static_cast<rapidjson::SizeType>(len), json_alloc()};
    std::size_t cap = 3 * len;
    auto* out = static_cast<char*>(json_alloc().Malloc(cap));
    std::size_t n = utf8_repair(data, len, out, cap);
    return JsonValue(rapidjson::StringRef(out, static_cast<rapidjson::SizeType>(n)));
}

}  // namespace

JsonValue json_text(const char* data, std::size_t len) { return text_value(data, len, utf8_valid(data, len)); }

void json_put_text_ref(JsonValue& obj, const char* key, const char* data, std::size_t len) {
    if (!utf8_valid(data, len) || std::memchr(data, '\0', len) != nullptr) {  // with its exact bytes
        json_put_text(obj, key, data, len);
        return;
    }
    json_put(obj, key, JsonValue(rapidjson::StringRef(data, static_cast<rapidjson::SizeType>(len))));
}

void json_put_text(JsonValue& obj, const char* key, const char* data, std::size_t len) {
    const bool valid = utf8_valid(data, len);  // once: a value may be 64000 bytes
    json_put(obj, key, text_value(data, len, valid));
    // Text is valid UTF-8 without a zero byte: a value holding one (read
    // whole, to the length the driver returned) gets its exact bytes too.
    if (valid && std::memchr(data, '\0', len) == nullptr) return;
    std::size_t cap = (len + 2) / 3 * 4;
    auto* out = static_cast<char*>(json_alloc().Malloc(cap + 1));
    std::size_t n = base64_encode(reinterpret_cast<const unsigned char*>(data), len, out, cap);
    JsonValue k = suffixed_key(key, "_base64");
    obj.AddMember(k, JsonValue(rapidjson::StringRef(out, static_cast<rapidjson::SizeType>(n))), json_alloc());
}

void json_put_text(JsonValue& obj, const char* key, const char* text) {
    json_put_text(obj, key, text, std::strlen(text));
}

void json_put_code(JsonValue& obj, INT32 code) {
    json_put_i64(obj, "code", code);
    const char* name = vorn_err_name(code);
    if (name != nullptr)
        json_put_str(obj, "code_name", name);
    else
        json_put_null(obj, "code_name");
}

void json_put_failure(JsonValue& obj, const char* key, INT32 code) {
    json_put_null(obj, key);
    JsonValue state_key = suffixed_key(key, "_state");
    obj.AddMember(state_key, JsonValue("unreadable"), json_alloc());
    json_put_code(obj, code);
    put_errno_name(obj, "errno", log_noted_errno());
}

void json_push(JsonValue& array, JsonValue&& value) { array.PushBack(value, json_alloc()); }

void json_put_time(JsonValue& obj, const char* key, const timeval& tv, bool utc) {
    char when[64];
    time_text(tv, utc, when);
    json_put_str(obj, key, when);
}

std::size_t base64_encode(const unsigned char* data, std::size_t len, char* out, std::size_t out_cap) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t n = 0;
    auto put = [&](char c) {
        if (n < out_cap) out[n] = c;
        ++n;
    };
    for (std::size_t i = 0; i < len; i += 3) {
        unsigned v = static_cast<unsigned>(data[i]) << 16U;
        if (i + 1 < len) v |= static_cast<unsigned>(data[i + 1]) << 8U;
        if (i + 2 < len) v |= data[i + 2];
        put(kDigits[(v >> 18U) & 63U]);
        put(kDigits[(v >> 12U) & 63U]);
        put(i + 1 < len ? kDigits[(v >> 6U) & 63U] : '=');
        put(i + 2 < len ? kDigits[v & 63U] : '=');
    }
    return n;
}
