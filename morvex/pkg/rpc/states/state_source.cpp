/*
 * Builds the two-entry schema in which ErrOnClient requires a multi Exception, with names read
 * from the already filled StateSourceStates.
 */
#include "morvex/pkg/rpc/states/state_source.h"

namespace morvex::rpc::states::internal {

machine::Schema MakeStateSourceSchema() {
  const StateSourceStatesDef& ss = StateSourceStates;
  return machine::Schema{
      {ss.Exception, machine::State{.multi = true}},
      {ss.ErrOnClient, machine::State{.require = machine::S{ss.Exception}}},
  };
}

}  // namespace morvex::rpc::states::internal
