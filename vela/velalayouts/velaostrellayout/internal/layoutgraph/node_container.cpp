// Fitting containers around their children, moving children into their
// containers, and the node predicates placement asks.
#include "vela/lib/geo/number.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"

namespace vela::layoutgraph {
namespace node_container_detail {

// Finds the node's entry in its graph's container map. It answers null when the node has no graph
// or no entry, so callers test one pointer. The result points into the map and lasts only as long
// as that entry.
const Nodes* ChildrenOf(const Node& n) {
  if (n.graph == nullptr) return nullptr;
  auto it = n.graph->containers->find(const_cast<Node*>(&n));
  return it == n.graph->containers->end() ? nullptr : &it->second;
}

}  // namespace node_container_detail

// Answers the corner for content of this size. The shape is given only the summed paddings, so
// uneven sides are settled at the end.
std::pair<double, double> Node::InsidePlacement(double width, double height, double top,
                                                double bottom, double left, double right) const {
  if (!IsPlaced()) RaiseUnplaced();  // the outline places content on its box
  double px = left + right;
  double py = top + bottom;
  geo::Point at = shape.GetInsidePlacement(width, height, px, py);
  double x = at.x;
  double y = at.y;
  if (shape.GetType() == "Circle") {
    geo::BoxRef inner = shape.GetInnerBox();
    // A circle's spare inner room is split evenly: an inner width of 100 around 60 of content and
    // padding shifts x by 20.
    if (width + px < inner->width) x += (inner->width - (width + px)) * 0.5;
    if (height + py < inner->height) y += (inner->height - (height + py)) * 0.5;
  }
  x = geo::RoundHalfAway(x);
  y = geo::RoundHalfAway(y);
  // Swaps half the summed padding for the real left and top share. With left 10 and right 30, half
  // is 20, so x moves 10 to the left.
  return {x - (geo::RoundHalfAway(0.5 * px) - left), y - (geo::RoundHalfAway(0.5 * py) - top)};
}

// Sizes and moves the container while its children stay put; PositionContainerChildren does the
// reverse.
void Node::WrapChildren() {
  if (!is_container || !box.top_left) return;
  const Nodes* children = node_container_detail::ChildrenOf(*this);
  if (children == nullptr) return;
  Spacing pad = graph->ContainerPadding(this, false);
  FixedBounds bounds = children->FixedBoundsValues();
  // Children without positions leave the container as it is.
  if (!bounds.ok) return;
  geo::Point tl{bounds.extent.left, bounds.extent.top};
  geo::Point br{bounds.extent.right, bounds.extent.bottom};
  ExpandForLabels(tl, br);
  auto [w, h] =
      FittedDimensions(br.x - tl.x, br.y - tl.y, pad.top, pad.bottom, pad.left, pad.right);
  // The size must be set before InsidePlacement, which works from the box as it then stands.
  SetSize(w, h);
  auto [ix, iy] =
      InsidePlacement(br.x - tl.x, br.y - tl.y, pad.top, pad.bottom, pad.left, pad.right);
  Translate(tl.x - ix, tl.y - iy);
}

void Node::PositionContainerChildren(bool with_padding) {
  if (!is_container || !box.top_left) return;
  const Nodes* children = node_container_detail::ChildrenOf(*this);
  if (children == nullptr) return;
  Spacing pad = with_padding ? graph->ContainerPadding(this, false) : Spacing{};
  Corners bounds = children->FixedBoundingBox();
  if (!bounds.top_left || !bounds.bottom_right) return;
  geo::Point tl = *bounds.top_left;
  geo::Point br = *bounds.bottom_right;
  ExpandForLabels(tl, br);
  auto [ix, iy] =
      InsidePlacement(br.x - tl.x, br.y - tl.y, pad.top, pad.bottom, pad.left, pad.right);
  // A copy: each move walks the graph's maps while the loop runs.
  Nodes moving = *children;
  // The shift was worked out before the loop, so the children keep their places relative to each
  // other.
  for (Node* child : moving) {
    if (child != nullptr) child->MoveWithChildren(ix - tl.x, iy - tl.y);
  }
}

bool Node::NeedsCenteredLabelWidth(bool force) const {
  if (label == nullptr || label->width <= box.width) return false;
  return force || !label->position_fixed || !label::IsOutside(label->position);
}

bool Node::CanContain() const {
  switch (shape_type) {
    case nodeshape::Kind::kTable:
    case nodeshape::Kind::kClass:
    case nodeshape::Kind::kText:
    case nodeshape::Kind::kCode:
    case nodeshape::Kind::kImage:
      return false;
    default:
      return true;
  }
}

// Each edge with exactly one arrowhead votes: plus one if the head is at this node, minus one
// otherwise. Two in and one out gives 1, so true; a tie gives false.
bool Node::IsMajorityTarget() const {
  int64_t count = 0;
  for (const Edge* edge : edges) {
    if (edge == nullptr) continue;
    bool at_source = edge->HasSourceArrow();
    bool at_target = edge->HasTargetArrow();
    if (at_source == at_target) continue;
    bool here = (at_source && edge->from == this) || (at_target && edge->to == this);
    count += here ? 1 : -1;
  }
  return count > 0;
}

}  // namespace vela::layoutgraph
