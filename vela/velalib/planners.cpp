// The structural planners that the sampler runs per step pair with the
// Ostrel engine.
// FIXME: board outline and sequence trace are not built
// yet; until they are, no step pair gets such a plan, and those steps
// animate through opacity, ink and table rows alone.
#include "vela/velalib/transitions_internal.h"

namespace vela::velalib::internal {

struct BoardOutline {
  bool needs_reveal = false;
};
struct SequenceTrace {};

std::shared_ptr<const SequenceTrace> PlanSequenceTrace(const v2irizoz::Diagram&,
                                                       const v2irizoz::Diagram&,
                                                       const velagraph::Graph*,
                                                       const velagraph::Graph*) {
  return nullptr;
}

std::shared_ptr<const BoardOutline> PlanBoardOutline(const v2irizoz::Diagram&,
                                                     const v2irizoz::Diagram&,
                                                     const velagraph::Graph*,
                                                     const velagraph::Graph*) {
  return nullptr;
}

bool OutlineNeedsReveal(const BoardOutline& outline) { return outline.needs_reveal; }

void ApplyBoardOutline(const BoardOutline&, v2irizoz::Diagram&, double) {}
void ApplySequenceTrace(const SequenceTrace&, v2irizoz::Diagram&, double) {}

}  // namespace vela::velalib::internal
