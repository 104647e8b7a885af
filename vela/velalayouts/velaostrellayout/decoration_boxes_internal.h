#pragma once
// The boxes the renderer draws for one laid-out engine node: its body, its
// caption (the node label) and its icon, each where and as large as the
// renderer computes them from the node's geometry, so that the clearances
// judge a node by what will be seen.
//
//   NodeDecorationBoxes drawn = RenderedDecorationBoxes(*node);
//   if (drawn.caption && Overlaps(*drawn.caption, other)) ...
#include <optional>

#include "vela/lib/geo/box.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"

namespace vela::velaostrellayout {

// The gap between a caption or an icon and the box it is placed against.
inline constexpr double kDecorationGap = 5;

struct NodeDecorationBoxes {
  const layoutgraph::Node* node = nullptr;
  geo::Box body;
  std::optional<geo::Box> caption;
  std::optional<geo::Box> icon;
};

// Reads the node only; an unplaced node's body starts at the origin.
NodeDecorationBoxes RenderedDecorationBoxes(const layoutgraph::Node& node);

}  // namespace vela::velaostrellayout
