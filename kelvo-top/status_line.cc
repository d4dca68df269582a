#include "status_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace ktop {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Printable ASCII only: driver text of other bytes shows as '?'.
std::string ascii(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e) c = '?';
    }
    return out;
}

// The start of `s` in `width` columns, "..." where it was cut.
std::string cut_end(const std::string& s, std::size_t width) {
    if (s.size() <= width) return s;
    if (width <= 3) return s.substr(0, width);
    return s.substr(0, width - 3) + "...";
}

// Short words for the errnos a driver exchange meets; else the C library's.
std::string reason_of(int sys_errno) {
    switch (sys_errno) {
        case ETIMEDOUT: return "timed out";
        case ENOENT: return "no such entry";
        case EACCES:
        case EPERM: return "permission denied";
        case EINVAL: return "refused";
        case EIO: return "I/O error";
        default: return std::strerror(sys_errno);
    }
}

std::string joined(const std::vector<std::string>& parts, std::size_t head, std::size_t tail) {
    std::string out;
    for (std::size_t i = 0; i < head; ++i) out += parts[i] + "/";
    if (head < tail) out += ".../";
    for (std::size_t i = tail; i < parts.size(); ++i) out += parts[i] + (i + 1 < parts.size() ? "/" : "");
    return out;
}

// The path in at most `room` columns: without the root all paths share,
// then with directories in its middle left out ("..."): those nearest its
// entry are kept first, then those nearest the root. Its last name is kept
// even when it alone is wider.
std::string shorten_path(std::string path, std::size_t room) {
    if (path.rfind("/kelvo/", 0) == 0) path.erase(0, 7);
    if (path.size() <= room) return path;
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::size_t head = 0;
    std::size_t tail = parts.size() - 1;
    for (bool grew = true; grew;) {
        grew = false;
        if (tail > head && joined(parts, head, tail - 1).size() <= room) {
            --tail;
            grew = true;
        } else if (head + 1 < tail && joined(parts, head + 1, tail).size() <= room) {
            ++head;
            grew = true;
        }
    }
    return joined(parts, head, tail);
}

}  // namespace

std::string status_line(const LogLine& line, std::size_t width) {
    if (line.request_type.empty()) return cut_end(lower(line.level) + ": " + ascii(line.text), width);
    // The reason, cut to leave the path room, then the path in what is left.
    constexpr std::size_t kReasonCap = 32;
    const std::string reason = cut_end(ascii(line.sys_errno != 0 ? reason_of(line.sys_errno) : line.text), kReasonCap);
    const std::string what = lower(line.request_type) + " failed (" + reason + "): ";
    const std::string path = shorten_path(ascii(line.path), width > what.size() ? width - what.size() : 0);
    return cut_end(what + path, width);
}

}  // namespace ktop
