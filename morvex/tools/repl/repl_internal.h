#pragma once
// Short names of the state records the REPL's files share. Not for other
// packages.
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/tools/repl/states/states.h"

namespace morvex::tools::repl::internal {

inline const states::ReplStatesDef& ss = states::ReplStates;
inline const rpc::states::ClientStatesDef& cs = rpc::states::ClientStates;

}  // namespace morvex::tools::repl::internal
