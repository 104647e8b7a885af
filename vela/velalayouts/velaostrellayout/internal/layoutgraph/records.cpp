/*
 * Builds the debug text of clusters and sequences from their node lists, creates a hierarchy's
 * level map on first request and duplicates herd assignments.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/records.h"

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/nodes.h"

namespace vela::layoutgraph {

std::string Cluster::DebugID() const {
  return Nodes(nodes).DebugID() + "; Arrangement: " + arrangement;
}

std::string Sequence::DebugID() const { return Nodes(nodes).DebugID(); }

OrderedMap<Node*, int64_t>& Hierarchy::Levels() {
  if (!level) level = std::make_unique<OrderedMap<Node*, int64_t>>();
  return *level;
}

// Frees the previous map, so a reference taken earlier from Levels() must not be used after this
// call.
void Hierarchy::ReplaceLevels(OrderedMap<Node*, int64_t> levels) {
  level = std::make_unique<OrderedMap<Node*, int64_t>>(std::move(levels));
}

// Each set gets its own allocation, so changing the copy's sets leaves this one alone; both still
// point at the same nodes.
std::unique_ptr<HerdAssignment> HerdAssignment::Copy() const {
  auto copy = std::make_unique<HerdAssignment>();
  if (opposite_side_paired) {
    copy->opposite_side_paired = std::make_unique<OrderedSet<Node*>>(*opposite_side_paired);
  }
  if (same_side_paired) {
    copy->same_side_paired = std::make_unique<OrderedSet<Node*>>(*same_side_paired);
  }
  copy->orientation = orientation;
  copy->val = val;
  return copy;
}

}  // namespace vela::layoutgraph
