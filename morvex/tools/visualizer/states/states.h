#pragma once
// The machine visualizer's state schema: the basic and disposal sets and
// the telemetry receiver's states, with none of its own. No machine is made
// from it; the debugger merges it into its own.
//
//   const machine::Schema& schema = VisualizerSchema();
//   VisualizerStates().Names();  // [Exception ErrNetwork ... InitClient]
#include "base/record/record.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/states.h"
#include "morvex/pkg/states/state_sets.h"
#include "morvex/tools/debugger/server/types.h"

namespace morvex::tools::visualizer::states {

struct VisualizerStatesDef : virtual machine::StatesBase,
                             morvex::states::BasicStatesDef,
                             morvex::states::DisposedStatesDef,
                             debugger::server::ServerStatesDef {
  LARIMO_RECORD(VisualizerStatesDef, "states.VisualizerStatesDef",
                LARIMO_EMBED(machine::StatesBase), LARIMO_EMBED(morvex::states::BasicStatesDef),
                LARIMO_EMBED(morvex::states::DisposedStatesDef),
                LARIMO_EMBED(debugger::server::ServerStatesDef))
};

struct VisualizerGroupsDef {
  LARIMO_RECORD(VisualizerGroupsDef, "states.VisualizerGroupsDef")
};

// Built on first use, never changed.
const VisualizerStatesDef& VisualizerStates();
const VisualizerGroupsDef& VisualizerGroups();
// The basic set's schema, then the disposal set's, then the receiver's.
const machine::Schema& VisualizerSchema();

}  // namespace morvex::tools::visualizer::states
