// The JSON document of one run (or of one loop sample): the envelope every
// document carries, the members a command adds, the captured log lines, and
// its writing as one line on standard output. Values come from a pool over a
// fixed buffer that is reused from one document to the next, so a loop
// allocates nothing per sample once the first has been written.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdio>

#include "json_rapid.h"
#include "vorn_types.h"

constexpr int kJsonFormatMajor = 1;
constexpr int kJsonFormatMinor = 1;

// Starts the document: format_version, tool_version, command, arguments
// (argv[1] on), time (UTC), and the empty messages; from here on every log line is
// also captured into it. command is the name the command goes by.
void json_doc_begin(const char* command, int argc, char** argv);
// Where documents are written (standard output unless set).
void json_doc_set_output(FILE* out);
// Where the documents go (standard output unless set).
FILE* json_doc_output();
// Names the command of the document (and of the samples that follow).
void json_doc_set_command(const char* command);
// A loop sample after the first (which is the document already begun): the
// same envelope with a new time; its messages are its own.
void json_sample_begin();
// True once a sample line has been written: the run's output is JSON Lines.
bool json_doc_lines_written();
bool json_doc_active();

JsonValue& json_root();
JsonAlloc& json_alloc();

// Adds error (null when exit_status is 0), exit_status (when not a sample), writes the document as one line on
// standard output, flushes it and returns exit_status. Log lines go back to
// standard output only once json_doc_close() is called.
int json_doc_end(int exit_status);
// A sample's document; failed: the sample ended the loop with a failure
// (its error member).
void json_sample_end(bool failed);
// The last line of a loop that ended by itself.
void json_end_line(UINT32 samples, int exit_status);
void json_doc_close();

// A member too large to hold in the pool, written as it is read (the tree
// listing): json_stream_member writes the document's members so far and
// key, and returns the writer on which the caller writes the member's value
// (json_stream_text for driver text); json_doc_end then writes the members
// added after it. The bytes are those the held document would have had.
JsonWriter& json_stream_member(const char* key);
// Driver text as json_put_text puts it: "key" and the text, and "key_base64"
// when it is not valid UTF-8.
void json_stream_text(JsonWriter& w, const char* key, const char* data, std::size_t len);

// A message that is not a log line (a refusal of the front end), with the
// same members as a captured line.
void json_add_message(const char* level, INT32 code, const char* text);

// Members. key must live as long as the document (a literal). The *_text
// sibling of a 64-bit counter and the *_base64 sibling of driver text that is
// not valid UTF-8 get their keys built here.
JsonValue json_object();
JsonValue json_array();
void json_put(JsonValue& obj, const char* key, JsonValue&& value);
void json_put_u32(JsonValue& obj, const char* key, UINT32 value);
void json_put_i64(JsonValue& obj, const char* key, INT64 value);
void json_put_u64(JsonValue& obj, const char* key, UINT64 value);  // and <key>_text
void json_put_double(JsonValue& obj, const char* key, double value);
void json_put_bool(JsonValue& obj, const char* key, bool value);
void json_put_null(JsonValue& obj, const char* key);
void json_put_str(JsonValue& obj, const char* key, const char* ascii);  // a name of ours, copied
// "<key>_reason": why <key> is null; reason is a name of ours with static storage.
void json_put_reason(JsonValue& obj, const char* key, const char* reason);
// Driver text: valid UTF-8 as it is, else repaired plus <key>_base64.
void json_put_text(JsonValue& obj, const char* key, const char* data, std::size_t len);
void json_put_text(JsonValue& obj, const char* key, const char* text);
// The same for text that stays in the caller's buffer, unchanged, until the
// document is written: valid UTF-8 is not copied (an entry's value of up to
// 64000 bytes).
void json_put_text_ref(JsonValue& obj, const char* key, const char* data, std::size_t len);
JsonValue json_text(const char* data, std::size_t len);  // repaired, for arrays
// "code" and "code_name" (null for a code without a name).
void json_put_code(JsonValue& obj, INT32 code);
// A value that could not be read: <key> null, <key>_state "unreadable", and
// the read's code, its name and the transport's errno (null when none).
void json_put_failure(JsonValue& obj, const char* key, INT32 code);
void json_push(JsonValue& array, JsonValue&& value);
// ISO 8601 with microseconds: local time with its offset, or UTC ("Z").
void json_put_time(JsonValue& obj, const char* key, const timeval& tv, bool utc);

// Standard base64 with padding; returns the length, at most out_cap bytes written.
std::size_t base64_encode(const unsigned char* data, std::size_t len, char* out, std::size_t out_cap);
