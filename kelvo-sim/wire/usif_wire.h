// The USIF wire format as the driver's side sees it: putting and reading the
// little-endian fields of requests and responses, listing records, and
// whole messages as byte strings. Shared by the simulated driver, the
// in-process fake driver of the unit tests, the fuzzers' device stand-in
// and the device probe. Every builder only lays out the fields it is given,
// so a test can still make a malformed or truncated message from the
// pieces (a header announcing more than follows, a record cut short).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_usif_sys_msg.h"

namespace wire {

constexpr std::size_t kRequestHeader = VORN_USIF_SYS_REQ_HDR_LEN;    // 268
constexpr std::size_t kResponseHeader = VORN_USIF_SYS_RSP_HDR_LEN;   // 12
constexpr std::size_t kListHeader = VORN_USIF_SYS_LIST_HDR_LEN;      // 20
constexpr std::size_t kMaxData = VORN_USIF_MAXDATALEN;               // 64000
constexpr std::size_t kMaxRequest = kRequestHeader + kMaxData;       // 64268
constexpr std::size_t kMaxResponse = kResponseHeader + kMaxData;     // 64012
constexpr std::size_t kPathField = VORN_USIF_PATH_LEN;               // 256
constexpr std::size_t kNameField = sizeof(sVORN_USIF_DIR_ENTRY);     // 64
constexpr std::size_t kDirRecord = sizeof(sVORN_USIF_DIR_ENTRY);     // 64
constexpr std::size_t kEntryRecord = sizeof(sVORN_USIF_USER_ENTRY);  // 68

static_assert(kRequestHeader == 268 && kResponseHeader == 12 && kListHeader == 20);
static_assert(kDirRecord == 64 && kEntryRecord == 68 && kPathField == 256);
static_assert(offsetof(sVORN_USIF_SYS_REQ, nr_bytes) == 264);
static_assert(offsetof(sVORN_USIF_USER_ENTRY, pmask) == kNameField);

// ---- Fields in a buffer ----

inline void put_u32(std::uint8_t* out, std::uint32_t v) { std::memcpy(out, &v, sizeof v); }

inline std::uint32_t get_u32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A zero-padded field of `size` bytes; a text of the field's size or longer
// fills it without a terminator.
inline void put_text_field(std::uint8_t* field, std::string_view text, std::size_t size) {
    std::size_t n = text.size() < size ? text.size() : size;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

inline void put_name(std::uint8_t* field, std::string_view name) { put_text_field(field, name, kNameField); }

// A field's text: its bytes up to the first zero, at most `size`.
inline std::string_view text_field(const std::uint8_t* field, std::size_t size) {
    const void* end = std::memchr(field, 0, size);
    std::size_t n = end ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - field) : size;
    return {reinterpret_cast<const char*>(field), n};
}

inline std::string_view name_of(const std::uint8_t* field) { return text_field(field, kNameField); }

// The response header; returns its length.
inline std::size_t put_response_header(std::uint8_t* out, std::uint32_t type, std::uint32_t id,
                                       std::uint32_t nr_bytes) {
    put_u32(out + offsetof(sVORN_USIF_SYS_RSP, type), type);
    put_u32(out + offsetof(sVORN_USIF_SYS_RSP, id), id);
    put_u32(out + offsetof(sVORN_USIF_SYS_RSP, nr_bytes), nr_bytes);
    return kResponseHeader;
}

// A READ response carrying the value, cut to kMaxData bytes, into a buffer
// of at least kMaxResponse bytes; returns its length.
inline std::size_t put_read_response(std::uint8_t* out, std::uint32_t type, std::uint32_t id, std::string_view value) {
    std::size_t n = value.size() < kMaxData ? value.size() : kMaxData;
    put_response_header(out, type, id, static_cast<std::uint32_t>(n));
    std::memcpy(out + kResponseHeader, value.data(), n);
    return kResponseHeader + n;
}

// A LIST response built record by record into a buffer of at least
// kMaxResponse bytes. Records that would go beyond kMaxData data bytes are
// not written (add_* returns false); finish() announces the given counts,
// which may be more than the records written.
class ListWriter {
public:
    explicit ListWriter(std::uint8_t* out) : out_(out), pos_(out + kListHeader) {}

    bool add_dir(std::string_view name) {
        if (pos_ + kDirRecord > out_ + kMaxResponse) return false;
        put_name(pos_, name);
        pos_ += kDirRecord;
        return true;
    }
    bool add_entry(std::string_view name, std::uint32_t pmask) {
        if (pos_ + kEntryRecord > out_ + kMaxResponse) return false;
        put_name(pos_, name);
        put_u32(pos_ + kNameField, pmask);
        pos_ += kEntryRecord;
        return true;
    }
    // Writes the headers; returns the response's length.
    std::size_t finish(std::uint32_t type, std::uint32_t id, std::uint32_t nr_dirs, std::uint32_t nr_entries) {
        const auto len = static_cast<std::size_t>(pos_ - out_);
        put_response_header(out_, type, id, static_cast<std::uint32_t>(len - kResponseHeader));
        put_u32(out_ + offsetof(sVORN_USIF_SYS_LIST_RSP, nr_dirs), nr_dirs);
        put_u32(out_ + offsetof(sVORN_USIF_SYS_LIST_RSP, nr_entries), nr_entries);
        return len;
    }

private:
    std::uint8_t* out_;
    std::uint8_t* pos_;
};

// The fields of a request header as sent, unchecked. Only for messages of
// at least kRequestHeader bytes.
struct RequestFields {
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    std::uint32_t nr_bytes = 0;
    const std::uint8_t* path_field = nullptr;  // the 256-byte path field
    bool path_terminated = false;              // a zero byte within the field
    std::string_view path;                     // up to the terminator, or the whole field
    std::string_view data;                     // every byte after the header
};

inline RequestFields request_fields(const std::uint8_t* msg, std::size_t len) {
    RequestFields f;
    f.type = get_u32(msg + offsetof(sVORN_USIF_SYS_REQ, type));
    f.id = get_u32(msg + offsetof(sVORN_USIF_SYS_REQ, id));
    f.nr_bytes = get_u32(msg + offsetof(sVORN_USIF_SYS_REQ, nr_bytes));
    f.path_field = msg + offsetof(sVORN_USIF_SYS_REQ, path);
    f.path = text_field(f.path_field, kPathField);
    f.path_terminated = f.path.size() < kPathField;
    f.data = {reinterpret_cast<const char*>(msg) + kRequestHeader, len - kRequestHeader};
    return f;
}

// A request into a buffer of at least kRequestHeader + data.size() bytes:
// the header (path zero-padded, cut to 256 bytes; nr_bytes the data's
// size), then the data. Returns its length.
inline std::size_t put_request(std::uint8_t* out, std::uint32_t type, std::uint32_t id, std::string_view path,
                               std::string_view data = {}) {
    put_u32(out + offsetof(sVORN_USIF_SYS_REQ, type), type);
    put_u32(out + offsetof(sVORN_USIF_SYS_REQ, id), id);
    put_text_field(out + offsetof(sVORN_USIF_SYS_REQ, path), path, kPathField);
    put_u32(out + offsetof(sVORN_USIF_SYS_REQ, nr_bytes), static_cast<std::uint32_t>(data.size()));
    if (!data.empty()) std::memcpy(out + kRequestHeader, data.data(), data.size());
    return kRequestHeader + data.size();
}

// ---- Whole messages as byte strings, for tests ----

inline std::string u32(std::uint32_t v) {
    std::string s(4, '\0');
    put_u32(reinterpret_cast<std::uint8_t*>(s.data()), v);
    return s;
}

// A zero-padded name field of `size` bytes.
inline std::string text_field_bytes(std::string_view text, std::size_t size = kNameField) {
    std::string s(size, '\0');
    put_text_field(reinterpret_cast<std::uint8_t*>(s.data()), text, size);
    return s;
}

inline std::string response_header(std::uint32_t type, std::uint32_t nr_bytes, std::uint32_t id = 0) {
    return u32(type) + u32(id) + u32(nr_bytes);
}

inline std::string read_response(std::string_view value, std::uint32_t id = 0) {
    return response_header(VORN_USIF_SYS_REQ_TYPE_READ, static_cast<std::uint32_t>(value.size()), id) +
           std::string(value);
}

inline std::string write_response(std::uint32_t id = 0) { return response_header(VORN_USIF_SYS_REQ_TYPE_WRITE, 0, id); }

// The records of a listing (directory names, then entry names each with
// pmask) after the two counts, which announce the names given.
inline std::string list_body(const std::vector<std::string>& dirs, const std::vector<std::string>& entries,
                             std::uint32_t pmask = 0) {
    std::string body = u32(static_cast<std::uint32_t>(dirs.size())) + u32(static_cast<std::uint32_t>(entries.size()));
    for (const auto& d : dirs) body += text_field_bytes(d);
    for (const auto& e : entries) body += text_field_bytes(e) + u32(pmask);
    return body;
}

inline std::string list_response(const std::vector<std::string>& dirs, const std::vector<std::string>& entries,
                                 std::uint32_t pmask = 0, std::uint32_t id = 0) {
    std::string body = list_body(dirs, entries, pmask);
    return response_header(VORN_USIF_SYS_REQ_TYPE_LIST, static_cast<std::uint32_t>(body.size()), id) + body;
}

// A request message: the header with the given fields (path zero-padded to
// 256 bytes, cut there; nr_bytes the data's size), then the data.
inline std::string request(std::uint32_t type, std::string_view path, std::string_view data = {},
                           std::uint32_t id = 0) {
    std::string s(kRequestHeader + data.size(), '\0');
    put_request(reinterpret_cast<std::uint8_t*>(s.data()), type, id, path, data);
    return s;
}

}  // namespace wire
