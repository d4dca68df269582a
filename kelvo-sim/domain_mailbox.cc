#include "domains.h"

namespace ksim {

void build_mailbox(Sim& /*sim*/, const nlohmann::json& /*scenario*/) {}

}  // namespace ksim
