#pragma once
// Declaration order for interchangeable branches: sibling nodes of a
// layered layout with the same size, shape, label place and connections to
// the same hubs may land in any order along their row or column; this puts
// them in the order the source declares them by exchanging whole slots (a
// node's position with the routes of its edges), so the layout's geometry
// stays the same as a set and only which node owns which slot changes.
//
//   TRY(OrderEquivalentBranchSlots(ctx, board, best));  // in place
#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/scoring_internal.h"

namespace vela::velaostrellayout {

// How a board edge is drawn, by engine edge ID; only edges with a flag set
// are listed.
struct BranchEdgePresentation {
  bool decorated = false;  // an icon or a non-zero z-index
  bool reversed = false;   // an arrow at the source only
};
using BranchPresentations = std::unordered_map<int64_t, BranchEdgePresentation>;

// One side of a slot: the edge to a lower level (0) or a higher one (1).
struct BranchConnection {
  const layoutgraph::Node* hub = nullptr;
  bool from_branch = false;
  std::string source_arrow;
  std::string target_arrow;
  bool curve = false;
  bool reversed = false;
  friend auto operator<=>(const BranchConnection&, const BranchConnection&) = default;
};

// Nodes with equal keys are interchangeable.
struct BranchSlotKey {
  const layoutgraph::Hierarchy* hierarchy = nullptr;
  const layoutgraph::Node* container = nullptr;
  int64_t level = 0;
  std::string shape;
  double width = 0;
  double height = 0;
  label::Position label_position = label::kUnset;
  BranchConnection connections[2];
  bool has_link = false;
  bool has_tooltip = false;
  int64_t z_index = 0;
  friend auto operator<=>(const BranchSlotKey&, const BranchSlotKey&) = default;
};

// A place one of the interchangeable nodes occupies.
struct BranchSlot {
  layoutgraph::Node* node = nullptr;
  geo::PointRef position;
  layoutgraph::Edge* edges[2] = {nullptr, nullptr};
  geo::Route routes[2];
};

struct EquivalentBranch {
  bool ok = false;
  BranchSlotKey key;
  BranchSlot slot;
};
EquivalentBranch EquivalentBranchSlot(layoutgraph::Node& node,
                                      const BranchPresentations& presentations);

// Reorders the slots of the result's graph in place; only the context's
// end is an error.
base::Result<void> OrderEquivalentBranchSlots(const base::Context& ctx,
                                              const velagraph::Graph& board,
                                              const SeedResult& current);

}  // namespace vela::velaostrellayout
