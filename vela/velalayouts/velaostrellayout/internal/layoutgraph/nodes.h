#pragma once
// `Nodes`: a list of node references with the list-wide questions: debug
// text, bounds (also from the fixed origin of pinned nodes), centre and the
// extreme-member tests.
//
//   layoutgraph::Nodes children = ...;
//   layoutgraph::Corners bounds = children.BoundingBox(true);
//   if (!bounds.top_left) { ... }  // some child is not placed yet
#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "vela/lib/geo/point.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"

namespace vela::limits {
class WorkGuard;
}

namespace vela::layoutgraph {

// The rounded bounds with a flag: false when a member is unplaced.
struct FixedBounds {
  bool ok = false;
  Extent extent;
};

class Nodes : public std::vector<Node*> {
 public:
  using std::vector<Node*>::vector;
  Nodes(const std::vector<Node*>& nodes) : std::vector<Node*>(nodes) {}        // NOLINT
  Nodes(std::vector<Node*>&& nodes) : std::vector<Node*>(std::move(nodes)) {}  // NOLINT

  // "[a, b]".
  std::string DebugID() const;

  // Footprint bounds of the members (each measured against the list); the
  // infinite box for an empty list, absent corners when a member is
  // unplaced.
  Corners BoundingBox(bool rounded) const;
  // The rounded bounds charged to the guard: one step per member and 2 x
  // size per member with an outside caption. Without a guard: "OSTREL
  // BoundingBox requires a work guard".
  base::Result<Corners> BoundsWithWorkGuard(limits::WorkGuard* guard) const;
  // The middle of the rounded bounds; NaN coordinates for an empty list.
  geo::PointRef Center() const;
  base::Result<geo::PointRef> CenterWithWorkGuard(limits::WorkGuard* guard) const;
  FixedBounds FixedBoundsValues() const;
  // The rounded (or unrounded) bounds with the fixed origin as top-left.
  Corners FixedBoundingBox() const;
  Corners UnroundedFixedBounds() const;

  // The owning container nearest the top among the members' owning
  // containers, first in list order on a tie; none when the list is empty
  // or a member lies at the top level.
  Node* SubgraphContainer() const;
  // Where the fixed coordinates' origin lies, from the first pinned member
  // of that container; null when there is none.
  geo::PointRef FixedOrigin() const;

  bool Leftmost(const Node& n) const;
  bool Topmost(const Node& n) const;
  bool Rightmost(const Node& n) const;
  bool Bottommost(const Node& n) const;
  // Whether the edge's route passes through a member other than its ends
  // and their ancestry ancestors.
  bool IntersectsNode(const Edge& edge) const;
};

}  // namespace vela::layoutgraph
