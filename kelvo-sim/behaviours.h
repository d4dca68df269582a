// Behaviours of the simulated driver and card, each built from its own part
// of the scenario after the shared model is loaded. They run in the order
// declared here; the scenario's raw "tree" section and its "faults" are
// applied after all of them.
#pragma once

#include <nlohmann/json.hpp>

#include "scenario_keys.h"
#include "sim_tree.h"

namespace ksim {

// Driver-wide entries, "devices", the card nodes and their state behaviours,
// "vminfo_mgr" with the VMs and sessions.
void build_driver_cards_vms(Sim& sim, const nlohmann::json& scenario);
// Properties, thresholds, display offload switches, flash and log levels.
void build_settings(Sim& sim, const nlohmann::json& scenario);
// Moving DMA, channel and display counters, and the firmware collectors.
void build_statistics(Sim& sim, const nlohmann::json& scenario);
// The firmware register mailbox.
void build_mailbox(Sim& sim, const nlohmann::json& scenario);

// Each behaviour's scenario keys.
extern const KeyTable kDriverCardsVmsKeys;
extern const KeyTable kSettingsKeys;
extern const KeyTable kStatisticsKeys;
extern const KeyTable kMailboxKeys;

}  // namespace ksim
