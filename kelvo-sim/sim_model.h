// The simulated cards and VMs as an administrator describes them in a
// scenario. Several behaviours read and change the same objects (a display is
// shown by the VM report, moves its counters for the statistics and is
// switched by the offload entries), so they live here, shared; each
// behaviour reads its own extra keys from the scenario's JSON object kept in
// `raw`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ksim {

// A counter that advances with the card's clock: start + rate x seconds.
// With reset_at >= 0 it drops back to 0 at that second and counts on from
// there, as after a counter reset on the card.
struct Counter {
    std::uint64_t start = 0;
    double rate = 0;       // per second
    double reset_at = -1;  // seconds since start; negative: never
    std::uint64_t at(double t) const;
};

// A counter as a scenario gives it: a number (a fixed value) or an object
// {"start", "rate", "reset_at"}. Throws std::runtime_error otherwise.
Counter parse_counter(const nlohmann::json& j);

struct Display {
    std::uint32_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool online = false;
    Counter pixels;
    Counter updates;
};

struct Session {
    std::string name;
    std::uint32_t number = 0;  // its "sess_%04d" node: "number", else one more than the previous
    std::uint32_t state = 1;   // non-zero: enabled
    std::uint32_t version = 0;
    bool open = true;  // a closed session has no display table
    std::array<Display, 4> displays{};
    nlohmann::json raw;
};

struct Vm {
    std::string name;
    std::string dir_name;  // "VMINFO-(<name>)" unless the scenario says otherwise
    std::uint32_t vmid = 0;
    std::uint32_t gmi_state = 1;  // 0 searching, 1 ready, 2 unavailable
    std::vector<Session> sessions;
    nlohmann::json raw;
};

struct Card {
    int bus = 0;  // the device number
    nlohmann::json raw;
};

struct Model {
    std::vector<Card> cards;
    std::vector<Vm> vms;
    nlohmann::json driver;  // the scenario's "driver" object (may be null)
};

// Fills the model from a scenario's "cards", "vms" and "driver" sections.
// Throws std::runtime_error with a message naming the faulty key.
void load_model(const nlohmann::json& scenario, Model& model);

}  // namespace ksim
