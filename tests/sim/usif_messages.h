// Request messages and response fields for the simulator's protocol tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vorn_usif_sys_msg.h"

namespace simtest {

// A request message: the 268-byte header with the given fields, then data.
inline std::vector<std::uint8_t> request(std::uint32_t type, const std::string& path,
                                         const std::string& data = "", std::uint32_t id = 0) {
    sVORN_USIF_SYS_REQ hdr{};
    hdr.type = type;
    hdr.id = id;
    std::memcpy(hdr.path, path.data(), path.size() < sizeof hdr.path ? path.size() : sizeof hdr.path);
    hdr.nr_bytes = static_cast<std::uint32_t>(data.size());
    std::vector<std::uint8_t> msg(sizeof hdr + data.size());
    std::memcpy(msg.data(), &hdr, sizeof hdr);
    std::memcpy(msg.data() + sizeof hdr, data.data(), data.size());
    return msg;
}

inline std::uint32_t u32_at(const std::uint8_t* p, std::size_t off) {
    std::uint32_t v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}

inline void put_u32_at(std::vector<std::uint8_t>& msg, std::size_t off, std::uint32_t v) {
    std::memcpy(msg.data() + off, &v, sizeof v);
}

// The bytes of a record field up to its first zero, at most 64.
inline std::string name_at(const std::uint8_t* p, std::size_t off) {
    const char* s = reinterpret_cast<const char*>(p + off);
    return std::string(s, strnlen(s, 64));
}

}  // namespace simtest
