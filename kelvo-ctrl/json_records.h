// The records of the readers as JSON members: a value that was read is the
// value; one that was not is null beside "<key>_state" naming why
// ("not_read", "unreadable", "invalid").
#pragma once

#include "json_doc.h"
#include "kelvo/reading.h"

const char* reading_state_name(reading::State state);

// Puts "<key>_state" unless the state is ok; true when it is ok.
bool json_put_state(JsonValue& obj, const char* key, reading::State state);

void json_put_read_u32(JsonValue& obj, const char* key, reading::State state, UINT32 value);
void json_put_read_bool(JsonValue& obj, const char* key, reading::State state, bool value);
void json_put_read_text(JsonValue& obj, const char* key, reading::State state, const char* text);
