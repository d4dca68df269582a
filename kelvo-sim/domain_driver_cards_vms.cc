#include "domains.h"

namespace ksim {

void build_driver_cards_vms(Sim& /*sim*/, const nlohmann::json& /*scenario*/) {}

}  // namespace ksim
