#pragma once
// The working storage of one commit: change marks and boxes per position of
// the graph's node list, the overlap candidates, the fixed origins, and the
// container checks' marks and box table. A graph keeps used scratches in
// its free list, and every list keeps its storage between commits.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "vela/lib/geo/point.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_check.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"

namespace vela::layoutgraph {

struct TransactionSweepNode {
  Node* node = nullptr;
  int32_t index = 0;  // position in the graph's node list
};

struct CommitScratch {
  std::vector<bool> dirty;                                    // geometry differs from the baseline
  std::unordered_map<const Node*, geo::Point> fixed_origins;  // owner -> top-left minus fixed point
  std::vector<std::vector<int32_t>> candidates;               // positions near each position
  std::vector<int32_t> candidate_lists;                       // positions with candidates
  std::vector<TransactionSweepNode> sweep;
  std::vector<TransactionSweepNode> active;
  std::vector<bool> invalid;  // the box is not finite
  std::vector<TransactionBox> boxes;
  std::vector<char> has_box;  // the node is placed
  bool boxes_ready = false;   // the change scan filled boxes, has_box and invalid
  ContainerCheckScratch containers;
  std::vector<Node*> container_keys;
  SlotMarks exceptions;  // a moved node's own family
  std::vector<uint32_t> overlap_dirty_marks;
  uint32_t overlap_dirty_generation = 0;
  std::vector<int32_t> overlap_dirty_list;
};

}  // namespace vela::layoutgraph
