// The structural planners that the sampler runs per step pair with the
// Ostrel engine.
// FIXME: the sequence trace is not built yet; until it is, new sequence
// messages animate through the reveal, opacity and ink alone.
#include "vela/velalib/transitions_internal.h"

namespace vela::velalib::internal {

struct SequenceTrace {};

std::shared_ptr<const SequenceTrace> PlanSequenceTrace(const v2irizoz::Diagram&,
                                                       const v2irizoz::Diagram&,
                                                       const velagraph::Graph*,
                                                       const velagraph::Graph*) {
  return nullptr;
}

void ApplySequenceTrace(const SequenceTrace&, v2irizoz::Diagram&, double) {}

}  // namespace vela::velalib::internal
