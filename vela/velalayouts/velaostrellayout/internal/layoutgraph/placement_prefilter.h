#pragma once
// The scratch of the placement prefilter (Transaction::PlacementRejected),
// kept on the graph and reused by every call: stamps over the baseline's
// slots mark the movers of one call without clearing between calls.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"

namespace vela::layoutgraph {

// Ancestors a mover may have before the prefilter gives up on it.
inline constexpr size_t kMaxPrefilterAncestors = 256;

struct PlacementMover {
  Node* node = nullptr;
  int32_t trial = 0;  // position in the caller's lists
};

struct PlacementPrefilter {
  std::vector<uint32_t> stamps;      // per baseline slot
  std::vector<int32_t> trial_index;  // per baseline slot
  uint32_t generation = 0;
  std::vector<PlacementMover> movers;
  // The movers of the current call by node (open addressing, 2^mover_bits
  // entries), beside their positions in the caller's lists.
  std::vector<Node*> mover_keys;
  std::vector<int32_t> mover_trials;
  int mover_bits = 0;
  std::vector<Node*> ancestors;
};

}  // namespace vela::layoutgraph
