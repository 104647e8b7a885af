// The structural planners that the sampler runs per step pair with the
// Ostrel engine.
// FIXME: board reveal, outline and sequence trace are not built
// yet; until they are, no step pair gets such a plan, and those steps
// animate through opacity, ink and table rows alone.
#include "vela/velalib/transitions_internal.h"

namespace vela::velalib::internal {

struct BoardReveal {
  bool departing = false;
};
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

std::shared_ptr<const BoardReveal> BuildBoardReveal(const v2irizoz::Diagram&,
                                                    const v2irizoz::Diagram&,
                                                    const velagraph::Graph*, bool) {
  return nullptr;
}

std::shared_ptr<const BoardReveal> OrdinaryLeaves(const BoardReveal*, const v2irizoz::Diagram&,
                                                  const v2irizoz::Diagram&,
                                                  const velagraph::Graph*) {
  return nullptr;
}

std::shared_ptr<const BoardReveal> PlanBoardDeparture(const v2irizoz::Diagram&,
                                                      const v2irizoz::Diagram&,
                                                      const velagraph::Graph*) {
  return nullptr;
}

std::shared_ptr<const BoardOutline> PlanBoardOutline(const v2irizoz::Diagram&,
                                                     const v2irizoz::Diagram&,
                                                     const velagraph::Graph*,
                                                     const velagraph::Graph*) {
  return nullptr;
}

bool RevealDeparting(const BoardReveal& reveal) { return reveal.departing; }
bool OutlineNeedsReveal(const BoardOutline& outline) { return outline.needs_reveal; }

void ApplyBoardReveal(const BoardReveal&, v2irizoz::Diagram&, double) {}
void ApplyBoardOutline(const BoardOutline&, v2irizoz::Diagram&, double) {}
void ApplySequenceTrace(const SequenceTrace&, v2irizoz::Diagram&, double) {}

}  // namespace vela::velalib::internal
