// Reader records as JSON members.
#include "json_records.h"

#include <cstdio>

const char* reading_state_name(reading::State state) {
    switch (state) {
        case reading::State::not_read: return "not_read";
        case reading::State::ok: return "ok";
        case reading::State::unreadable: return "unreadable";
        case reading::State::invalid: return "invalid";
    }
    // Reached only by a value outside the enumerators; with no default label above, a compiler can
    // still warn about an enumerator left out.
    return "invalid";
}

bool json_put_state(JsonValue& obj, const char* key, reading::State state) {
    if (state == reading::State::ok) return true;
    char k[128];
    int n = std::snprintf(k, sizeof k, "%s_state", key);
    // snprintf returns the length the whole text needs, which may exceed k, so it is checked
    // before it serves as the length to copy.
    if (n < 0 || n >= static_cast<int>(sizeof k)) n = 0;
    // The name is copied through the allocator because k ends with this call; the state's name is
    // a string literal and is only referenced.
    obj.AddMember(JsonValue(k, static_cast<rapidjson::SizeType>(n), json_alloc()),
                  JsonValue(rapidjson::StringRef(reading_state_name(state))), json_alloc());
    return false;
}

// An unreadable "x" becomes "x": null and "x_state": "unreadable", and value is ignored.
void json_put_read_u32(JsonValue& obj, const char* key, reading::State state, UINT32 value) {
    if (state == reading::State::ok)
        json_put_u32(obj, key, value);
    else
        json_put_null(obj, key);
    json_put_state(obj, key, state);
}

void json_put_read_bool(JsonValue& obj, const char* key, reading::State state, bool value) {
    if (state == reading::State::ok)
        json_put_bool(obj, key, value);
    else
        json_put_null(obj, key);
    json_put_state(obj, key, state);
}

// text is used only when the state is ok.
void json_put_read_text(JsonValue& obj, const char* key, reading::State state, const char* text) {
    if (state == reading::State::ok)
        json_put_text(obj, key, text);
    else
        json_put_null(obj, key);
    json_put_state(obj, key, state);
}
