#pragma once
// The state-source set: the states of a machine whose states a network peer
// reads (an mRPC server's source). Schemas of agents merge it so that a
// client-side failure has a state of its own.
//
//   Schema schema = states::BasicSchema.Merge(rpc::states::StateSourceSchema, own);
#include <string>

#include "base/record/record.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/states.h"

namespace morvex::rpc::states {

struct StateSourceStatesDef : virtual machine::StatesBase {
  // An error reported by a client of this source.
  std::string ErrOnClient;

  LARIMO_RECORD(StateSourceStatesDef, "rpc.StateSourceStatesDef", LARIMO_EMBED(machine::StatesBase),
                LARIMO_FIELD(ErrOnClient))
};

struct StateSourceGroupsDef {
  LARIMO_RECORD(StateSourceGroupsDef, "rpc.StateSourceGroupsDef")
};

namespace internal {
machine::Schema MakeStateSourceSchema();
}  // namespace internal

inline const StateSourceStatesDef StateSourceStates = machine::NewStates(StateSourceStatesDef{});
inline const machine::Schema StateSourceSchema = internal::MakeStateSourceSchema();

}  // namespace morvex::rpc::states
