/*
 * Builds the visualizer's state names, groups and schema, each as a function-local static
 * initialised once, even when several threads make the first call.
 */
#include "morvex/tools/visualizer/states/states.h"

namespace morvex::tools::visualizer::states {

const VisualizerStatesDef& VisualizerStates() {
  static const VisualizerStatesDef states = machine::NewStates(VisualizerStatesDef{});
  return states;
}

const VisualizerGroupsDef& VisualizerGroups() {
  static const VisualizerGroupsDef groups = machine::NewStateGroups(VisualizerGroupsDef{});
  return groups;
}

const machine::Schema& VisualizerSchema() {
  // Merging on first call happens after start-up unless another global's initialiser calls this.
  static const machine::Schema schema = morvex::states::BasicSchema.Merge(
      morvex::states::DisposedSchema, debugger::server::ServerSchema(), machine::Schema{});
  return schema;
}

}  // namespace morvex::tools::visualizer::states
