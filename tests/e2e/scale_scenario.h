// Scenarios at the driver's limits, written by scenarios/gen_scale.py.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_util.h"

namespace e2e {

// Writes the generated scenario (with the generator's extra options) to a
// temporary file and returns its path; empty when the generator failed.
inline std::string write_scale_scenario(const std::vector<std::string>& options = {}) {
    const std::string path =
        "/tmp/kelvo-e2e-scale-" + std::to_string(getpid()) + "-" + std::to_string(options.size()) + ".json";
    std::vector<std::string> argv = {"/usr/bin/python3", scenario_path("gen_scale.py"), "-o", path};
    argv.insert(argv.end(), options.begin(), options.end());
    return run_command(argv).status == 0 ? path : std::string();
}

}  // namespace e2e
