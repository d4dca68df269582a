// Request messages and response fields for the simulator's protocol tests,
// in the form those tests hand to the server, on the shared wire codec.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "usif_wire.h"

namespace simtest {

// A request message: the 268-byte header with the given fields, then data.
inline std::vector<std::uint8_t> request(std::uint32_t type, const std::string& path, const std::string& data = "",
                                         std::uint32_t id = 0) {
    const std::string msg = wire::request(type, path, data, id);
    return {msg.begin(), msg.end()};
}

inline std::uint32_t u32_at(const std::uint8_t* p, std::size_t off) { return wire::get_u32(p + off); }

inline void put_u32_at(std::vector<std::uint8_t>& msg, std::size_t off, std::uint32_t v) {
    wire::put_u32(msg.data() + off, v);
}

// The bytes of a record field up to its first zero, at most 64.
inline std::string name_at(const std::uint8_t* p, std::size_t off) { return std::string(wire::name_of(p + off)); }

}  // namespace simtest
