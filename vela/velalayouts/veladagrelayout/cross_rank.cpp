// Cross-rank shifts.
// FIXME: no room is made across the ranks yet; objects keep the engine's
// places there.
#include "vela/velalayouts/veladagrelayout/layout_internal.h"

namespace vela::veladagrelayout::internal {

struct CrossRankState {};

void CrossRankStateDeleter::operator()(CrossRankState* state) const { delete state; }

bool ReleaseCrossRankState(CrossRankState& state) {
  (void)state;
  return true;
}

void AdjustCrossRankSpacingWith(Graph& g, ObjectIndex& ix, bool horizontal) {
  (void)g;
  (void)ix;
  (void)horizontal;
}

}  // namespace vela::veladagrelayout::internal
