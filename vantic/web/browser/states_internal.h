#pragma once
// The agent's state names as the pages' sources read them (one name for
// every file of the package, so unity batches see a single definition).
#include "vantic/states/agent_states.h"

namespace vantic::web::browser {
inline const vantic::states::AgentBaseStatesDef& ss = vantic::states::AgentBaseStates;
}  // namespace vantic::web::browser
