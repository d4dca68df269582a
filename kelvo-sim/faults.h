// Faults a scenario injects into the simulated driver's answers, per
// request path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenario_keys.h"

namespace ksim {

struct Fault {
    std::string path;        // the exact request path, "/kelvo/build_info"; "*" matches every one
    std::uint32_t nth = 0;   // 0: every request to the path; n: only the n-th (from 1)
    std::uint32_t seen = 0;  // requests to the path so far

    bool withhold = false;                  // the response never becomes readable
    std::optional<std::uint32_t> type;      // the response header's type
    std::optional<std::uint32_t> nr_bytes;  // the response header's nr_bytes (the body is unchanged)
    enum class Fail { none, write, read } fail = Fail::none;
    int err = 0;                   // errno of the failed write() or read()
    bool oversize = false;         // the read returns as many bytes as it asked for
    std::uint32_t extra_dirs = 0;  // generated records added to a listing
    std::uint32_t extra_entries = 0;
    std::optional<std::uint32_t> delay_ms;  // the response becomes readable that much later
};

// What the faults do to one request: the effects of every matching fault,
// later ones overriding earlier ones.
struct FaultEffects {
    bool withhold = false;
    std::optional<std::uint32_t> type;
    std::optional<std::uint32_t> nr_bytes;
    int write_err = 0;
    int read_err = 0;
    bool oversize = false;
    std::uint32_t extra_dirs = 0;
    std::uint32_t extra_entries = 0;
    std::uint32_t delay_ms = 0;
};

// Counts the request against every fault of its path and merges the
// effects of those that apply to it.
FaultEffects match_faults(std::vector<Fault>& faults, std::string_view path);

// The keys of a fault entry.
extern const KeyTable kFaultKeys;

// Reads the scenario's "faults" array, its keys already checked against
// kFaultKeys. Throws std::runtime_error naming the
// faulty element and key.
std::vector<Fault> parse_faults(const nlohmann::json& faults);

}  // namespace ksim
