/*
 * Checks messages written to the simulated device, encodes the answers and writes the trace text,
 * leaving the byte layout to the wire helpers. A message passes decode_request first; the encoders
 * then copy the type and id of the Request it filled into their answer. No state is kept between
 * calls. A Request only borrows the message's bytes, so that buffer must stay alive and unchanged
 * until the last use of the Request.
 */
#include "protocol.h"

#include <cstdio>
#include <cstring>

#include "sim_tree.h"

namespace ksim {

namespace {

constexpr std::string_view kRoot = VORN_USIF_ROOT;

const char* type_name(std::uint32_t type) {
    switch (type) {
        case VORN_USIF_SYS_REQ_TYPE_READ: return "READ";
        case VORN_USIF_SYS_REQ_TYPE_WRITE: return "WRITE";
        case VORN_USIF_SYS_REQ_TYPE_LIST: return "LIST";
        default: return "?";
    }
}

// The separator is added only before a second or later problem, so an empty string keeps meaning
// that the request is valid.
void add_problem(std::string& problems, const std::string& text) {
    if (!problems.empty()) problems += "; ";
    problems += text;
}

// The prefix alone would also let "/kelvox" through, so the byte after the root must be a slash.
// The size test comes first and keeps that index inside the path.
bool under_root(std::string_view path) {
    if (path.substr(0, kRoot.size()) != kRoot) return false;
    return path.size() == kRoot.size() || path[kRoot.size()] == '/';
}

// Pads to at least three digits and never cuts: 7 gives "007", 1234 gives "1234".
std::string padded(std::uint32_t i) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(i));
    return digits;
}

}  // namespace

std::string decode_request(std::span<const std::uint8_t> msg, Request& req) {
    std::string problems;
    // The one early return: without a full header there are no fields to check. Later checks add
    // up, so one answer can name several problems.
    if (msg.size() < kRequestHeader) {
        add_problem(problems,
                    "request of " + std::to_string(msg.size()) + " bytes is shorter than the 268-byte header");
        return problems;
    }
    const wire::RequestFields hdr = wire::request_fields(msg.data(), msg.size());
    if (hdr.nr_bytes > kMaxData) add_problem(problems, "nr_bytes " + std::to_string(hdr.nr_bytes) + " is above 64000");
    // The sum is made in 64 bits so that a huge nr_bytes cannot wrap round to a matching size.
    // With nr_bytes 5 the message must have exactly 273 bytes; a longer one is refused too.
    if (msg.size() != kRequestHeader + std::uint64_t{hdr.nr_bytes})
        add_problem(problems, "request of " + std::to_string(msg.size()) + " bytes is not 268 + nr_bytes (" +
                                  std::to_string(hdr.nr_bytes) + ")");
    if (hdr.type >= VORN_USIF_SYS_REQ_TYPE_MAX)
        add_problem(problems, "type " + std::to_string(hdr.type) + " is not READ (0), WRITE (1) or LIST (2)");
    if (!hdr.path_terminated) {
        add_problem(problems, "path is not zero-terminated within its 256 bytes");
    } else if (!under_root(hdr.path)) {
        std::string text = "path \"";
        // The path holds whatever bytes were sent, so it is escaped to keep the message printable.
        append_escaped(text, hdr.path);
        add_problem(problems, text + "\" is not /kelvo or under /kelvo/");
    }
    // The upper bound on the type keeps an unknown type from being reported a second time here.
    if (hdr.type != VORN_USIF_SYS_REQ_TYPE_WRITE && hdr.type < VORN_USIF_SYS_REQ_TYPE_MAX && hdr.nr_bytes != 0)
        add_problem(problems, std::string(type_name(hdr.type)) + " request with nr_bytes " +
                                  std::to_string(hdr.nr_bytes) + " (must be 0)");
    if (!problems.empty()) return problems;

    // Reached only when no problem was found; after a refusal req is as the caller left it.
    req.type = hdr.type;
    req.id = hdr.id;
    req.path = hdr.path;
    req.data = hdr.data;
    return problems;
}

// substr throws std::out_of_range for a path shorter than the root, hence the need for an accepted
// path.
std::string_view tree_path(std::string_view path) { return path.substr(kRoot.size()); }

std::size_t encode_read(std::uint8_t* out, const Request& req, std::string_view value) {
    return wire::put_read_response(out, req.type, req.id, value);
}

std::size_t encode_write(std::uint8_t* out, const Request& req) {
    return wire::put_response_header(out, req.type, req.id, 0);
}

std::size_t encode_list(std::uint8_t* out, const Request& req, const Dir& dir, std::uint32_t extra_dirs,
                        std::uint32_t extra_entries) {
    // 64-bit sums keep the loop bounds from wrapping when extra_dirs or extra_entries is near the
    // 32-bit limit.
    const std::uint64_t nr_dirs = dir.dirs.size() + std::uint64_t{extra_dirs};
    const std::uint64_t nr_entries = dir.entries.size() + std::uint64_t{extra_entries};
    wire::ListWriter list(out);
    std::uint64_t i = 0;
    for (; i < nr_dirs; ++i) {
        // Indexes past the real directories count the generated ones from 0: with 2 real ones, i =
        // 2 gives "extra_dir_000".
        bool fits = i < dir.dirs.size() ? list.add_dir(dir.dirs[i]->name)
                                        : list.add_dir(extra_dir_name(static_cast<std::uint32_t>(i - dir.dirs.size())));
        // Stopping here leaves i below nr_dirs, which is how the test after the loop knows that a
        // directory was left out.
        if (!fits) break;
    }
    // Entries follow only once every directory record was sent.
    if (i == nr_dirs) {
        for (std::uint64_t k = 0; k < nr_entries; ++k) {
            bool fits = k < dir.entries.size()
                            ? list.add_entry(dir.entries[k]->name, dir.entries[k]->pmask)
                            : list.add_entry(extra_entry_name(static_cast<std::uint32_t>(k - dir.entries.size())), 0);
            if (!fits) break;
        }
    }
    return list.finish(req.type, req.id, static_cast<std::uint32_t>(nr_dirs), static_cast<std::uint32_t>(nr_entries));
}

std::string extra_dir_name(std::uint32_t i) { return "extra_dir_" + padded(i); }
std::string extra_entry_name(std::uint32_t i) { return "extra_entry_" + padded(i); }

void append_escaped(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (char ch : bytes) {
        // Where char is signed, a byte such as 0xe9 would be negative, and the shift below would
        // then index outside kHex.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += ch;
                } else {
                    out += "\\x";
                    // High half first: 0x1b gives digits 1 and 11, written as \x1b.
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                }
        }
    }
}

void format_request(std::string& out, const Request& req) {
    out.clear();
    out += type_name(req.type);
    out += ' ';
    append_escaped(out, req.path);
    out += ' ';
    // Counts the raw bytes, not the escaped text: a value of "1" and a newline counts as 2 but is
    // shown with three characters.
    out += std::to_string(req.data.size());
    if (req.type == VORN_USIF_SYS_REQ_TYPE_WRITE) {
        out += " \"";
        append_escaped(out, req.data);
        out += '"';
    }
}

}  // namespace ksim
