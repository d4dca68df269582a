// Scenario files: the JSON description of a simulated driver and card.
// Loading one fills the shared model, runs every behaviour's builder in
// order, then applies the raw "tree" section and reads the "faults".
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "faults.h"
#include "scenario_keys.h"
#include "sim_tree.h"

namespace ksim {

// The scenario used when none is given: a root with "build_info", the
// display manager's "enable" and one card under "devices".
extern const char* const kDefaultScenario;

// The keys of the scenario's own sections ("tree", "faults"), and the
// tables of every behaviour, in the order the README shows them.
extern const KeyTable kScenarioKeys;
extern const KeyTable* const kAllScenarioKeys[6];

// Builds sim from a parsed scenario and returns its faults. Throws
// std::runtime_error with a message naming the faulty key.
// The document is read with its objects in file order, which is the
// listing order of the tree it describes.
std::vector<Fault> build_scenario(const nlohmann::ordered_json& doc, Sim& sim);

// Reads and builds a scenario file; errors start with the file's name.
std::vector<Fault> load_scenario_file(const std::string& path, Sim& sim);
// The same for scenario text (name is used in error messages).
std::vector<Fault> load_scenario_text(const std::string& text, const std::string& name, Sim& sim);

// Applies a "tree" object to the tree: an object is a directory, a string or
// an integer an entry's value, {"value": "...", "pmask": N} or
// {"hex": "...", "pmask": N} an entry with its mask, null removes the node.
// Keys may hold several levels ("disp_mgr/enable"). A node set here replaces
// what a behaviour built under that name, hooks included.
// long_paths: paths beyond the driver's 255 bytes are taken rather than refused.
void apply_tree(const nlohmann::ordered_json& tree, Sim& sim, bool long_paths = false);

}  // namespace ksim
