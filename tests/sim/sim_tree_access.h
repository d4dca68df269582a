// In-process access to a simulator built from scenario text: reads and
// writes go through the entries' hooks as the device's requests would.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "scenario.h"

namespace simtest {

struct Tree {
    ksim::Sim sim;
    std::vector<std::string> notes;
    explicit Tree(const std::string& scenario) {
        sim.trace_sink = [this](std::string_view line) { notes.emplace_back(line); };
        ksim::load_scenario_text(scenario, "test", sim);
    }
    bool has(const std::string& path) { return sim.find_entry(path) != nullptr; }
    std::string read(const std::string& path) {
        ksim::Entry* e = sim.find_entry(path);
        if (!e) return "<missing>";
        if (!e->on_read) return e->value;
        std::string out;
        if (e->on_read(sim, *e, out).err) return "<refused>";
        return out;
    }
    int write(const std::string& path, std::string_view data) {
        ksim::Entry* e = sim.find_entry(path);
        if (!e) return ENOENT;
        if (!e->on_write) {
            e->value.assign(data);
            return 0;
        }
        return e->on_write(sim, *e, data).err;
    }
};

}  // namespace simtest
