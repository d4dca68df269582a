// USIF client: builds each request in the connection's request buffer, hands
// it to the transport and interprets the response. Nothing is allocated per
// exchange.
#include <cstdio>
#include <cstring>

#include "kelvo/bounded_text.h"
#include "kelvo/log_sink.h"
#include "kelvo/text_num.h"
#include "kelvo/usif_observer.h"
#include "vorn_log.h"
#include "vorn_usif_userspace.h"
#include "vorn_usif_userspace_impl.h"

namespace {

UsifWriteFn g_write_observer = nullptr;

INT32 list_records(hVORN_USIF_DESCR hud, const char* path, UINT32* nr_dirs, sVORN_USIF_DIR_ENTRY* dirs,
                   UINT32* nr_entries, sVORN_USIF_USER_ENTRY* entries, bool with_masks);

sVORN_USIF_SYS_REQ* request_of(hVORN_USIF_DESCR hud) { return reinterpret_cast<sVORN_USIF_SYS_REQ*>(hud->hdr.req_buf); }

sVORN_USIF_SYS_RSP* response_of(hVORN_USIF_DESCR hud) {
    return reinterpret_cast<sVORN_USIF_SYS_RSP*>(hud->hdr.rsp_buf);
}

const char* drop_leading_slash(const char* dir) { return dir[0] == '/' ? dir + 1 : dir; }

// Read and write paths: "/kelvo/<entry>" for the root, "/kelvo/<dir>/<entry>"
// otherwise. A read tests the directory for emptiness after dropping one
// leading "/", a write before, so a write to "/" keeps an empty level.
void entry_path(char* out, const char* dir, const char* entry, bool is_write) {
    const char* d = drop_leading_slash(dir);
    bool root = is_write ? dir[0] == '\0' : d[0] == '\0';
    BoundedText path(out, VORN_USIF_PATH_LEN);
    path.put(VORN_USIF_ROOT).put("/");
    if (!root) path.put(d).put("/");
    path.put(entry);
}

void list_path(char* out, const char* dir) {
    const char* d = drop_leading_slash(dir);
    BoundedText path(out, VORN_USIF_PATH_LEN);
    path.put(VORN_USIF_ROOT);
    if (d[0] != '\0') path.put("/").put(d);
}

// Copies a name field of a list record: up to its first zero byte, at most
// 64 bytes, the rest of the caller's field zero-filled.
void copy_name(char* dst, const UINT8* src) {
    std::size_t n = strnlen(reinterpret_cast<const char*>(src), 64);
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, 64 - n);
}

const char* request_type_name(UINT32 type) {
    switch (type) {
        case VORN_USIF_SYS_REQ_TYPE_READ: return "READ";
        case VORN_USIF_SYS_REQ_TYPE_WRITE: return "WRITE";
        case VORN_USIF_SYS_REQ_TYPE_LIST: return "LIST";
        default: return "UNKNOWN";
    }
}

// One request and its response. The exchange is noted for the log lines
// (those of the transport and the caller's about a failure name it).
INT32 exchange(hVORN_USIF_DESCR hud, bool log_rcv_failure) {
    log_note_errno(0);
    const sVORN_USIF_SYS_REQ* req = request_of(hud);
    log_note_exchange(request_type_name(req->type), req->path);
    INT32 rc = vorn_usif_user_impl_send(hud, request_of(hud));
    if (rc != 0) {
        log_end_exchange(rc);
        VORN_LOG_ERROR(rc, "Cannot send USIF request!\n");
        return rc;
    }
    rc = vorn_usif_user_impl_rcv(hud, response_of(hud));
    log_end_exchange(rc);
    if (rc != 0 && log_rcv_failure) VORN_LOG_ERROR(rc, "Cannot receive USIF response!\n");
    return rc;
}

}  // namespace

void usif_observe_writes(UsifWriteFn fn) { g_write_observer = fn; }

INT32 vorn_usif_user_open(hVORN_USIF_DESCR* phud) {
    VORN_ASSERT(phud != nullptr);
    hVORN_USIF_DESCR hud = nullptr;
    INT32 rc = vorn_usif_user_impl_open(&hud);
    if (rc != 0) {
        VORN_LOG_ERROR(rc, "Cannot create backend USIF handle!\n");
        return rc;
    }
    *phud = hud;
    return 0;
}

INT32 vorn_usif_user_close(hVORN_USIF_DESCR hud) {
    VORN_ASSERT(hud != nullptr);
    vorn_usif_user_impl_close(hud);
    return 0;
}

INT32 vorn_usif_user_list(hVORN_USIF_DESCR hud, const char* path, UINT32* nr_dirs, sVORN_USIF_DIR_ENTRY* dirs,
                          UINT32* nr_entries, sVORN_USIF_USER_ENTRY* entries) {
    return list_records(hud, path, nr_dirs, dirs, nr_entries, entries, false);
}

INT32 vorn_usif_user_list_masked(hVORN_USIF_DESCR hud, const char* path, UINT32* nr_dirs, sVORN_USIF_DIR_ENTRY* dirs,
                                 UINT32* nr_entries, sVORN_USIF_USER_ENTRY* entries) {
    return list_records(hud, path, nr_dirs, dirs, nr_entries, entries, true);
}

namespace {

INT32 list_records(hVORN_USIF_DESCR hud, const char* path, UINT32* nr_dirs, sVORN_USIF_DIR_ENTRY* dirs,
                   UINT32* nr_entries, sVORN_USIF_USER_ENTRY* entries, bool with_masks) {
    VORN_ASSERT(hud != nullptr && path != nullptr && nr_dirs != nullptr && dirs != nullptr && nr_entries != nullptr &&
                entries != nullptr);
    VORN_ASSERT(*nr_dirs >= 1 && *nr_entries >= 1);

    // Only the header and the data written after it are sent; the response
    // buffer is kept clear by the receive.
    std::memset(hud->hdr.req_buf, 0, VORN_USIF_SYS_REQ_HDR_LEN);
    sVORN_USIF_SYS_REQ* req = request_of(hud);
    list_path(req->path, path);
    req->type = VORN_USIF_SYS_REQ_TYPE_LIST;
    req->nr_bytes = 0;

    INT32 rc = exchange(hud, true);
    if (rc != 0) return rc;

    sVORN_USIF_SYS_LIST_RSP lrsp;
    std::memcpy(&lrsp, hud->hdr.rsp_buf, sizeof lrsp);
    if (lrsp.nr_dirs > *nr_dirs || lrsp.nr_entries > *nr_entries) {
        log_note_exchange("LIST", req->path);  // the listing did not fit: a failure of this exchange
        log_end_exchange(VORN_ERR_GENERAL);
    }
    if (lrsp.nr_dirs > *nr_dirs) {
        VORN_LOG_INFO(0, "Not enough room to return all directories!\n");
        return VORN_ERR_GENERAL;
    }
    if (lrsp.nr_entries > *nr_entries) {
        VORN_LOG_INFO(0, "Not enough room to return all directory entries!\n");
        return VORN_ERR_GENERAL;
    }

    // Records are taken only where they lie wholly inside the response buffer.
    std::size_t off = VORN_USIF_SYS_LIST_HDR_LEN;
    for (UINT32 i = 0; i < lrsp.nr_dirs; ++i) {
        if (off + sizeof(sVORN_USIF_DIR_ENTRY) > VORN_USIF_RSP_BUF_LEN) {
            VORN_LOG_ERROR(0, "USIF response directory entries extend beyond the available buffer!\n");
            break;
        }
        copy_name(dirs[i].dir_name, hud->hdr.rsp_buf + off);
        off += sizeof(sVORN_USIF_DIR_ENTRY);
    }
    *nr_dirs = lrsp.nr_dirs;

    for (UINT32 i = 0; i < lrsp.nr_entries; ++i) {
        if (off + sizeof(sVORN_USIF_USER_ENTRY) > VORN_USIF_RSP_BUF_LEN) {
            VORN_LOG_ERROR(0, "USIF response entries extend beyond the available buffer!\n");
            break;
        }
        copy_name(entries[i].name, hud->hdr.rsp_buf + off);
        if (with_masks)
            std::memcpy(&entries[i].pmask, hud->hdr.rsp_buf + off + sizeof entries[i].name, sizeof entries[i].pmask);
        off += sizeof(sVORN_USIF_USER_ENTRY);
    }
    *nr_entries = lrsp.nr_entries;
    return 0;
}

}  // namespace

INT32 vorn_usif_user_read_in_place(hVORN_USIF_DESCR hud, const char* path, const char* entry, const char** data,
                                   UINT32* nr_bytes) {
    VORN_ASSERT(hud != nullptr && path != nullptr && entry != nullptr && data != nullptr && nr_bytes != nullptr);
    VORN_ASSERT(*nr_bytes >= 1);

    sVORN_USIF_SYS_REQ* req = request_of(hud);
    req->type = VORN_USIF_SYS_REQ_TYPE_READ;
    req->id = 0;
    req->nr_bytes = 0;
    entry_path(req->path, path, entry, false);

    INT32 rc = exchange(hud, false);
    if (rc != 0) return rc;

    UINT32 count = response_of(hud)->nr_bytes;
    if (count > *nr_bytes) {
        VORN_LOG_INFO(0, "Message to large for buffer!  Clipping (%d) bytes!\n", static_cast<int>(count - *nr_bytes));
        count = *nr_bytes;
    }
    // The transport refuses a response of more than VORN_USIF_MAXDATALEN
    // bytes of data: the buffer has room for the zero byte after them.
    UINT8* value = hud->hdr.rsp_buf + VORN_USIF_SYS_RSP_HDR_LEN;
    value[count] = 0;
    *data = reinterpret_cast<const char*>(value);
    *nr_bytes = count;
    return 0;
}

INT32 vorn_usif_user_read_data(hVORN_USIF_DESCR hud, const char* path, const char* entry, void* buf, UINT32* nr_bytes) {
    VORN_ASSERT(buf != nullptr && nr_bytes != nullptr);
    const char* value = nullptr;
    INT32 rc = vorn_usif_user_read_in_place(hud, path, entry, &value, nr_bytes);
    if (rc != 0) return rc;
    std::memcpy(buf, value, *nr_bytes + 1);
    return 0;
}

INT32 vorn_usif_user_write_data(hVORN_USIF_DESCR hud, const char* path, const char* entry, const void* buf,
                                UINT32 nr_bytes) {
    VORN_ASSERT(hud != nullptr && path != nullptr && entry != nullptr && buf != nullptr);
    VORN_ASSERT(nr_bytes <= VORN_USIF_MAXDATALEN);

    // Only the header and the data written after it are sent; the response
    // buffer is kept clear by the receive.
    std::memset(hud->hdr.req_buf, 0, VORN_USIF_SYS_REQ_HDR_LEN);
    sVORN_USIF_SYS_REQ* req = request_of(hud);
    entry_path(req->path, path, entry, true);
    req->type = VORN_USIF_SYS_REQ_TYPE_WRITE;
    req->nr_bytes = nr_bytes;
    std::memcpy(hud->hdr.req_buf + VORN_USIF_SYS_REQ_HDR_LEN, buf, nr_bytes);
    INT32 rc = exchange(hud, true);
    if (g_write_observer != nullptr) g_write_observer(req->path, buf, nr_bytes, rc);
    return rc;
}

INT32 vorn_usif_user_read_word32(hVORN_USIF_DESCR hud, const char* path, const char* entry, UINT32* word32) {
    VORN_ASSERT(word32 != nullptr);
    char text[257];
    UINT32 len = 256;
    INT32 rc = vorn_usif_user_read_data(hud, path, entry, text, &len);
    if (rc != 0) return rc;
    *word32 = parse_u32_base0(text);
    return 0;
}

INT32 vorn_usif_user_write_word32(hVORN_USIF_DESCR hud, const char* path, const char* entry, UINT32 word32) {
    char text[16];
    int len = std::snprintf(text, sizeof text, "%u", word32);
    return vorn_usif_user_write_data(hud, path, entry, text, static_cast<UINT32>(len));
}
