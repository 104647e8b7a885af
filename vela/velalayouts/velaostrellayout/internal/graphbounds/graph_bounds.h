#pragma once
// Metered bounding boxes of node lists, including everything drawn around
// the nodes (3D and stacked outlines, self-loop room, outside captions and
// icons), and the variant anchored at the origin of author-fixed
// coordinates. Packing and route stages call them with their own budgets.
//
//   limits::WorkGuard guard = TRY(limits::WorkGuard::New(&ctx, "Pack", 61440000));
//   layoutgraph::Corners box = TRY(graphbounds::BoundingBox(children, guard));
//
// Pure reads of the graph; several tasks may measure one graph that none of
// them changes.
#include <cstdint>

#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/nodes.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_stepper.h"

namespace vela::graphbounds {

using WorkStepper = limits::WorkStepper;
using layoutgraph::Corners;
using layoutgraph::Extent;
using layoutgraph::Node;
using layoutgraph::Nodes;

// The extent of the bodies (boxes only) of a list, measured at most once.
struct BodyExtrema {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  bool measured = false;

  // One step per node; unplaced nodes are skipped. An error leaves it
  // unmeasured.
  base::Result<void> Measure(const Nodes& nodes, WorkStepper& stepper);
};

// One node's footprint; `nodes` (may be null) is the list its outside
// caption and icon are measured against.
base::Result<Extent> NodeBounds(const Node* node, const Nodes* nodes, BodyExtrema& extrema,
                                WorkStepper& stepper);
// The footprint bounds; the infinite box for an empty list.
base::Result<Corners> BoundingBox(const Nodes& nodes, WorkStepper& stepper);
// How many owning containers lie from the node up (the node included).
base::Result<int64_t> ContainerLevel(const Node* node, WorkStepper& stepper);
// Where the origin of the fixed coordinates lies for the list; null for none.
base::Result<geo::PointRef> FixedOrigin(const Nodes& nodes, WorkStepper& stepper);
// BoundingBox with the fixed origin as its top-left when there is one.
base::Result<Corners> FixedBoundingBox(const Nodes& nodes, WorkStepper& stepper);

}  // namespace vela::graphbounds
