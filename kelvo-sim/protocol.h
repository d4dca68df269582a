// The USIF messages as the simulated driver sees them: decoding and strict
// validation of a request written to the device, encoding of the READ,
// WRITE and LIST responses, and the text form of a request in the trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "usif_wire.h"

namespace ksim {

struct Dir;

using wire::kDirRecord;
using wire::kEntryRecord;
using wire::kListHeader;
using wire::kMaxData;
using wire::kMaxRequest;
using wire::kMaxResponse;
using wire::kRequestHeader;
using wire::kResponseHeader;

// A decoded request. The views point into the message written.
struct Request {
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    std::string_view path;  // as sent, up to its terminator ("/kelvo/...")
    std::string_view data;  // the value of a WRITE; empty otherwise
};

// Decodes one message written to the device. Returns an empty string when
// it is a valid request (req is then filled), otherwise a description of
// every problem found, separated by "; ".
std::string decode_request(std::span<const std::uint8_t> msg, Request& req);

// The part of a request path below the root: "/kelvo/a/b" -> "/a/b",
// "/kelvo" -> "". Only for paths decode_request accepted.
std::string_view tree_path(std::string_view path);

// Responses are encoded into a buffer of at least kMaxResponse bytes; each
// returns the response's length. The header's type and id are the request's.
// READ: the header and the value, cut to kMaxData bytes.
std::size_t encode_read(std::uint8_t* out, const Request& req, std::string_view value);
// WRITE: the header alone.
std::size_t encode_write(std::uint8_t* out, const Request& req);
// LIST: the header, the counts, the directory records, then the entry
// records with their masks. extra_dirs and extra_entries generated records
// follow the directory's own ("extra_dir_000", ..., "extra_entry_000", ...).
// nr_dirs and nr_entries always announce the full counts; when the records
// do not fit in kMaxData data bytes, only those that fit are sent
// (directories first) and nr_bytes counts the bytes actually sent.
std::size_t encode_list(std::uint8_t* out, const Request& req, const Dir& dir, std::uint32_t extra_dirs = 0,
                        std::uint32_t extra_entries = 0);

// Names of the generated listing records.
std::string extra_dir_name(std::uint32_t i);
std::string extra_entry_name(std::uint32_t i);

// Appends bytes in the trace's escaped form: printable ASCII other than '"'
// and '\' as is; \" \\ \n \r \t; every other byte as \xNN (lower-case hex).
void append_escaped(std::string& out, std::string_view bytes);

// The trace line of a valid request, without the line end:
// READ <path> 0 | LIST <path> 0 | WRITE <path> <nr_bytes> "<data>".
void format_request(std::string& out, const Request& req);

}  // namespace ksim
