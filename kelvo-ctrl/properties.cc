// VM property commands: create, set and remove a property, print the
// properties of the global set or of one VM, list every property the driver
// knows, and reset them all to the manufacturing default.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "json_doc.h"
#include "kelvo/driver_tree.h"
#include "kelvo/text_num.h"
#include "properties.h"
#include "vorn_log.h"

namespace {

// Width of the name and value fields the listings read into (31 characters).
constexpr std::size_t FIELD_LEN = 32;

// One 64000-byte value buffer for the listings, allocated once.
char* value_buffer() {
    static char buf[VORN_USIF_VALUE_BUF_LEN];
    return buf;
}

// The property node: the driver-tree root, or the named VM's directory.
driver_tree::Node property_node(const sVORN_APP* app) {
    return driver_tree::property_node(app->vm ? app->vm_name : nullptr);
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads the next run of non-white characters from pos, skipping leading white
// space but not crossing `limit`. A run longer than the field is cut to its
// first 31 characters; the whole run is consumed, so what follows it is read
// as the next field. Returns false when there is no run.
bool scan_word(const char*& pos, const char* limit, char (&out)[FIELD_LEN]) {
    const char* p = pos;
    while (p < limit && is_space(*p)) ++p;
    const char* start = p;
    while (p < limit && *p != '\0' && !is_space(*p)) ++p;
    if (p == start) return false;
    std::size_t n = static_cast<std::size_t>(p - start);
    if (n > FIELD_LEN - 1) n = FIELD_LEN - 1;
    std::memcpy(out, start, n);
    out[n] = '\0';
    pos = p;
    return true;
}

// Reads a hexadecimal number, with or without a leading "0x", from pos,
// skipping leading white space up to `limit`. Digits beyond 32 bits saturate.
bool scan_hex(const char*& pos, const char* limit, UINT32& out) {
    const char* p = pos;
    while (p < limit && is_space(*p)) ++p;
    if (limit - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(p[2]))) {
        p += 2;
    }
    UINT64 v = 0;
    const char* start = p;
    for (; p < limit && std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        UINT64 d = (c >= 'a') ? static_cast<UINT64>(c - 'a' + 10) : static_cast<UINT64>(c - '0');
        v = (v > UINT32_MAX) ? v : v * 16 + d;
    }
    if (p == start) return false;
    out = (v > UINT32_MAX) ? UINT32_MAX : static_cast<UINT32>(v);
    pos = p;
    return true;
}

}  // namespace

INT32 add_remove_property(sVORN_APP* app) {
    VORN_ASSERT(app != nullptr);
    // A name of at most 31 characters, a blank and ten digits fit easily.
    char text[64];
    if (app->vm_property == 1) {
        std::snprintf(text, sizeof text, "%s %u", app->key, app->value);
    } else {
        std::snprintf(text, sizeof text, "%s", app->key);
    }
    const driver_tree::Node dir = property_node(app);
    INT32 rc = vorn_usif_user_write_data(app->hndl, dir.c_str(), "vm_properties", text,
                                         static_cast<UINT32>(std::strlen(text)));
    if (rc != VORN_OK) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Failed to write property (%s:%u)\n", app->key, app->value);
        return rc;
    }
    return VORN_OK;
}

INT32 output_properties(sVORN_APP* app) {
    VORN_ASSERT(app != nullptr);
    const driver_tree::Node dir = property_node(app);
    char* buf = value_buffer();
    UINT32 nr = VORN_USIF_MAXDATALEN;
    INT32 rc = vorn_usif_user_read_data(app->hndl, dir.c_str(), "vm_properties", buf, &nr);
    if (app->json != 0) {
        JsonValue& root = json_root();
        if (app->vm_name[0] != '\0')
            json_put_text(root, "vm", app->vm_name);
        else
            json_put_null(root, "vm");
        if (rc == VORN_OK)
            json_put(root, "properties", json_array());
        else
            json_put_failure(root, "properties", rc);
    }
    if (rc != VORN_OK) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Failed to read properties!\n");
        return rc;
    }
    // Pairs "name value" separated by single blanks; the text ends at its
    // first zero byte.
    const char* end = buf + std::strlen(buf);
    const char* cur = buf;
    for (;;) {
        const char* p = cur;
        char name[FIELD_LEN];
        UINT32 value = 0;
        if (!scan_word(p, end, name) || !scan_u32(p, value)) break;
        if (app->json != 0) {
            JsonValue j = json_object();
            json_put_text(j, "name", name);
            json_put_u32(j, "value", value);
            json_push(json_root()["properties"], static_cast<JsonValue&&>(j));
        }
        std::printf("%s ==> %u\n", name, value);
        // The blank after the name, then the blank after the value.
        const char* blank1 = std::strchr(cur + 1, ' ');
        if (blank1 == nullptr) break;
        const char* blank2 = std::strchr(blank1 + 1, ' ');
        if (blank2 == nullptr) break;
        cur = blank2;
    }
    return VORN_OK;
}

INT32 process_cmd_list_all_props(sVORN_APP* app) {
    VORN_ASSERT(app != nullptr);
    if (app->cmd_list_all_props != 1) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid command (%u)!\n", app->cmd_list_all_props);
        return VORN_ERR_GENERAL;
    }
    char* buf = value_buffer();
    UINT32 nr = VORN_USIF_MAXDATALEN;
    INT32 rc = vorn_usif_user_read_data(app->hndl, driver_tree::ROOT, "list_properties", buf, &nr);
    if (app->json != 0) {
        if (rc == VORN_OK)
            json_put(json_root(), "properties", json_array());
        else
            json_put_failure(json_root(), "properties", rc);
    }
    if (rc != VORN_OK) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rc, "Cannot read out properties!\n");
        return rc;
    }
    if (nr == 0) {
        VORN_LOG(VORN_LOG_LVL_INFO, 0, "No properties found!\n");
        return VORN_OK;
    }
    // One line per property: type mask, name and value, all read within
    // the line.
    const char* end = buf + std::strlen(buf);
    const char* line = buf;
    for (;;) {
        const char* eol = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        const char* limit = eol ? eol : end;
        const char* p = line;
        UINT32 mask = 0;
        char name[FIELD_LEN];
        char value[FIELD_LEN];
        if (!scan_hex(p, limit, mask) || !scan_word(p, limit, name) || !scan_word(p, limit, value)) break;
        if (app->json != 0) {
            JsonValue j = json_object();
            json_put_u32(j, "type_mask", mask);
            json_put_text(j, "name", name);
            // The value as the number it is, and as the word the driver gave.
            const char* v = value;
            UINT32 number = 0;
            const bool digits = value[0] >= '0' && value[0] <= '9' && scan_u32(v, number) && *v == '\0';
            if (digits)
                json_put_u32(j, "value", number);
            else
                json_put_null(j, "value");
            if (!digits) json_put_str(j, "value_state", "invalid");
            json_put_text(j, "value_text", value);
            json_push(json_root()["properties"], static_cast<JsonValue&&>(j));
        }
        std::printf("0x%x: %s ==> %s\n", mask, name, value);
        if (eol == nullptr) break;
        line = eol + 1;
    }
    return VORN_OK;
}

INT32 process_cmd_reset_properties(sVORN_APP* app) {
    VORN_ASSERT(app != nullptr);
    if (app->cmd_reset_props_to_manu_default != VORN_APP_CMD_SET) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid command (%u)!\n", app->cmd_reset_props_to_manu_default);
        return VORN_ERR_GENERAL;
    }
    INT32 rc = vorn_usif_user_write_word32(app->hndl, driver_tree::ROOT, "reset_properties", 0);
    if (rc != VORN_OK) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rc, "Unable to reset properties to manufacturing default!\n");
        return rc;
    }
    return VORN_OK;
}
