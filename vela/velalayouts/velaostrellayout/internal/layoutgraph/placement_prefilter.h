#pragma once
// The scratch of the placement prefilter (Transaction::PlacementRejected),
// kept on the graph and reused by every call: stamps over the baseline's
// slots mark the movers of one call without clearing between calls.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/commit_scratch.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"

namespace vela::layoutgraph {

// Ancestors a mover may have before the prefilter gives up on it.
inline constexpr size_t kMaxPrefilterAncestors = 256;

struct PlacementMover {
  Node* node = nullptr;
  int32_t trial = 0;     // position in the caller's lists
  int32_t position = 0;  // position in the graph's node list
};

// A placed, finite baseline box, with its place in the node list and its
// slot; corner and size side by side, as in a node's box.
struct PrefilterBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  int32_t position = 0;
  int32_t slot = 0;
};

// What the prefilter keeps of one baseline (refill `stamp`, 0: none). While
// the graph's node list is the baseline's and the arena's geometry marks
// track that baseline, an unmarked node still has its baseline box: a call
// then reads, for the nodes that stay, only the run of `boxes` (in the
// order of their left edges) that can reach its window, and the marked
// nodes and those sharing a point object through their current boxes.
struct PrefilterBaseline {
  uint64_t stamp = 0;
  // Every listed node lies in the graph's arena and has a slot of its own.
  bool usable = false;
  bool has_null = false;  // the node list holds a null entry
  BaselineOrder order;
  std::vector<PrefilterBox> boxes;                      // in the order of `order.positions`
  std::vector<int32_t> position_of_slot;                // -1: the slot's node is not listed
  std::vector<int32_t> slot_of_position;                // -1: a null entry
  std::vector<int32_t> shared_positions;                // another slot saved the same point object
  std::vector<std::pair<const void*, int32_t>> points;  // scratch: point object, slot
};

struct PlacementPrefilter {
  std::vector<uint32_t> stamps;       // per baseline slot
  std::vector<uint32_t> live_stamps;  // per baseline slot: read through the current box
  std::vector<int32_t> trial_index;   // per baseline slot
  uint32_t generation = 0;
  PrefilterBaseline baseline;
  int64_t baseline_calls = 0;       // calls answered through `baseline` (tests read it)
  std::vector<int32_t> live;        // positions read live in this call
  std::vector<int32_t> candidates;  // positions inside one mover's window
  std::vector<PlacementMover> movers;
  // The movers of the current call by node (open addressing, 2^mover_bits
  // entries), beside their positions in the caller's lists.
  std::vector<Node*> mover_keys;
  std::vector<int32_t> mover_trials;
  int mover_bits = 0;
  std::vector<Node*> ancestors;
};

}  // namespace vela::layoutgraph
