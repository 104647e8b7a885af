#pragma once
// The working storage of one commit: change marks and boxes per position of
// the graph's node list, the overlap candidates, the fixed origins, and the
// container checks' marks and box table. A graph keeps used scratches in
// its free list, and every list keeps its storage between commits.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/errors/error.h"
#include "vela/lib/geo/point.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_check.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"

namespace vela::layoutgraph {

struct TransactionSweepNode {
  Node* node = nullptr;
  int32_t index = 0;  // position in the graph's node list
};

// What the structural pass found while the change scan walked the nodes:
// the steps up to where it stopped (or all of them) and why it stopped.
struct EarlyStructure {
  bool ready = false;
  int64_t steps = 0;
  bool refused = false;
  base::Error error;
};

// A baseline position's saved corner and size, side by side.
struct BaselineGeometry {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The placed positions of one baseline (refill `stamp`, 0: none) with
// finite boxes, in the order of their left edges (`lefts` beside them), and
// the placed ones with broken boxes (`others`). No box of `positions` is
// wider than `widest`, so the boxes that can reach a window lie in one run.
struct BaselineOrder {
  uint64_t stamp = 0;
  std::vector<int32_t> positions;
  std::vector<double> lefts;
  std::vector<int32_t> others;
  double widest = 0;
};
// Refills the order from the baseline's node-list geometry.
void BuildBaselineOrder(const GraphState& prior, BaselineOrder& o);

// What the change scan found of each position of the node list.
enum PositionFlag : uint8_t {
  kDirty = 1,       // geometry differs from the baseline
  kInvalidBox = 2,  // placed, but the box is not finite
  kPlaced = 4,
};

struct CommitScratch {
  std::vector<uint8_t> flags;            // PositionFlag bits per position
  std::vector<int32_t> dirty_positions;  // the positions marked dirty, in order (dirty_count)
  size_t dirty_count = 0;
  // Outside the first view_dirty dirty positions, `boxes` and `flags` show
  // the baseline of refill `view_stamp` (0: none), so a change scan against
  // that baseline writes only the positions that changed.
  uint64_t view_stamp = 0;
  size_t view_dirty = 0;
  size_t view_invalid = 0;  // baseline positions with a broken box
  // The saved x, y, width and height of each position of that baseline,
  // side by side; x is NaN where it was unplaced (so no node equals it).
  std::vector<BaselineGeometry> view_geometry;
  bool view_reused = false;  // the last scan found the view of its baseline in place
  BaselineOrder view_order;
  // Positions the structural pass has to look at (not plain: placed,
  // top-level, in no group, neither container nor pinned), in order.
  std::vector<int32_t> structural_positions;
  std::unordered_map<const Node*, geo::Point> fixed_origins;  // owner -> top-left minus fixed point
  std::vector<std::vector<int32_t>> candidates;               // positions near each position
  std::vector<int32_t> candidate_lists;                       // positions with candidates
  std::vector<TransactionSweepNode> sweep;
  std::vector<TransactionSweepNode> active;
  // x, y, x + width, y + height; an unplaced node's box lies beyond every
  // window (+inf), so a window test alone passes it over.
  std::vector<TransactionBox> boxes;
  // The change scan's summary, for the structural pass and the candidates.
  bool boxes_ready = false;
  int64_t ready_dirty = 0;
  int64_t ready_positions = 0;
  bool ready_structure = false;  // a null node, or a pinned node outside any cluster
  bool ready_invalid = false;
  EarlyStructure early;

  bool Dirty(size_t i) const { return (flags[i] & kDirty) != 0; }
  bool InvalidBox(size_t i) const { return (flags[i] & kInvalidBox) != 0; }
  bool Placed(size_t i) const { return (flags[i] & kPlaced) != 0; }
  ContainerCheckScratch containers;
  std::vector<Node*> container_keys;
  std::vector<uint32_t> overlap_dirty_marks;
  uint32_t overlap_dirty_generation = 0;
  std::vector<int32_t> overlap_dirty_list;
};

}  // namespace vela::layoutgraph
