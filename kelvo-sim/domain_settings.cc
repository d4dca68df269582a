#include "domains.h"

namespace ksim {

void build_settings(Sim& /*sim*/, const nlohmann::json& /*scenario*/) {}

}  // namespace ksim
