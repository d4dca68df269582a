#include "domains.h"

namespace ksim {

void build_statistics(Sim& /*sim*/, const nlohmann::json& /*scenario*/) {}

}  // namespace ksim
