// A node's caption and icon geometry, margins and paddings, footprint,
// sizing around content, and moves.
#include <algorithm>
#include <cmath>

#include "vela/lib/geo/number.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/nodes.h"

namespace vela::layoutgraph {
namespace node_geometry_detail {

// The side of the margin or padding that a caption or icon at the position
// claims; null for positions that claim none.
double* ClaimedSide(Node& n, label::Position p) {
  if (p >= 1 && p <= 3) return &n.margin.top;
  if (p >= 4 && p <= 6) return &n.margin.left;
  if (p >= 7 && p <= 9) return &n.margin.right;
  if (p >= 10 && p <= 12) return &n.margin.bottom;
  if (p >= 13 && p <= 15) return &n.padding.top;
  if (p == label::kInsideMiddleLeft) return &n.padding.left;
  if (p == label::kInsideMiddleRight) return &n.padding.right;
  if (p >= 19 && p <= 21) return &n.padding.bottom;
  return nullptr;
}

// Must agree with ClaimedSide: positions that claim a top or bottom side are vertical, so
// UpdateSpacing reserves the caption's height there and its width elsewhere.
bool IsVertical(label::Position p) { return (p >= 1 && p <= 3) || (p >= 10 && p <= 15) || p >= 19; }

}  // namespace node_geometry_detail

// Rounds corner and size separately, and raises when the shape has no placed inner box, so callers
// can use the corner unchecked.
geo::Box Node::InnerBox() const {
  geo::BoxRef inner = shape.GetInnerBox();
  if (!inner || !inner->top_left) RaiseUnplaced();
  return geo::Box{
      geo::NewPoint(geo::RoundHalfAway(inner->top_left->x), geo::RoundHalfAway(inner->top_left->y)),
      geo::RoundHalfAway(inner->width), geo::RoundHalfAway(inner->height)};
}

// Outside positions are measured from the shape's full box, the others from the rounded inner box.
geo::PointRef Node::LabelTopLeft(label::Position position, double width, double height) const {
  if (label::IsOutside(position)) {
    return label::GetPointOnBox(position, *shape.GetBox(), 5, width, height);
  }
  return label::GetPointOnBox(position, InnerBox(), 5, width, height);
}

// Works from the shorter side, m. In the middle the icon takes half of m; elsewhere half of m but
// at least 32, yet never more than m. A 100 by 50 box gives 25 in the middle and 32 outside.
double Node::IconSize(label::Position position) const {
  double m = std::min(box.width, box.height);
  double s =
      position == label::kInsideMiddleCenter ? 0.5 * m : std::min(m, std::max(32.0, 0.5 * m));
  s = std::min(s, 64.0);
  if (label::IsOutside(position)) return s;
  geo::Box inner = InnerBox();
  // An icon that is not outside must also leave 10 free in each direction of the inner box; the
  // inner clamps keep a tiny box from giving a negative size.
  return std::min(std::max(0.0, inner.height - 10), std::min(std::max(0.0, inner.width - 10), s));
}

// The real icon size is used only for an author-fixed icon on the sole child of its container;
// other cases reserve 64. UpdateSpacing and BoundingBoxValues both ask here, which keeps margin
// and footprint in step.
double Node::OutsideIconReserve() const {
  if (!icon || !icon->position_fixed || graph == nullptr) return 64;
  auto it = graph->containers->find(OwningContainer());
  if (it == graph->containers->end() || it->second.size() != 1) return 64;
  return std::ceil(IconSize(icon->position));
}

bool Node::HasWideCaptionWithFixedIcon() const {
  return icon && icon->position_fixed && shape_type != nodeshape::Kind::kImage &&
         label != nullptr && !label->position_fixed && label->width > box.width;
}

// Room is granted only to a rectangular container with no fixed corner or desired size, and only
// when exactly one child has such a caption. Two of them give false.
bool Node::NeedsAutomaticCaptionRoom(std::span<Node* const> children) const {
  if (!shape.IsRectangular() || fixed_top_left || DesiredWidth() || DesiredHeight()) return false;
  int wide = 0;
  for (const Node* child : children) {
    if (child != nullptr && child->HasWideCaptionWithFixedIcon()) ++wide;
  }
  return wide == 1;
}

// The order matters: the caption assigns its side, the icon raises it if needed, and decoration
// adds on top. A 20 high caption above gives 30, a fixed outside icon there with the 64 reserve
// raises it to 74, and 3D on a shape other than a hexagon makes 89. Decoration accumulates if the
// method runs again on the same margins.
void Node::UpdateSpacing() {
  // Caption: an author-fixed position claims its side.
  if (label != nullptr && label->position_fixed) {
    double* side = node_geometry_detail::ClaimedSide(*this, label->position);
    if (side != nullptr) {
      bool vertical = node_geometry_detail::IsVertical(label->position);
      *side = (vertical ? label->height : label->width) + 10;
    }
  }
  // Icon: an author-fixed icon keeps its reserve on its side.
  if (icon && icon->position_fixed && shape_type != nodeshape::Kind::kImage) {
    double reserve = label::IsOutside(icon->position) ? OutsideIconReserve() + 10 : 74;
    double* side = node_geometry_detail::ClaimedSide(*this, icon->position);
    if (side != nullptr) *side = std::max(*side, reserve);
  }
  // Decoration: added, not assigned.
  if (is_3d) {
    margin.right += 15;
    margin.top += shape_type == nodeshape::Kind::kHexagon ? 7 : 15;
  } else if (is_multiple) {
    margin.top += 10;
    margin.right += 10;
  }
}

// Grows the plain box outwards in steps: decoration, self-loops, then outside caption and icon.
// Without others it stops after the loops, since caption and icon count only when a node list is
// passed.
Extent Node::BoundingBoxValues(const Nodes* others, bool rounded) const {
  double x = Corner().x;
  double y = Corner().y;
  Extent e{x, y, x + box.width, y + box.height};
  // Only the far edges are rounded here; left and top keep the corner's exact values.
  if (rounded) {
    e.right = geo::RoundHalfAway(e.right);
    e.bottom = geo::RoundHalfAway(e.bottom);
  }
  // Decoration.
  if (is_3d) {
    e.top -= shape_type == nodeshape::Kind::kHexagon ? 7 : 15;
    e.right += 15;
  } else if (is_multiple) {
    e.top -= 10;
    e.right += 10;
  }
  // Self-loop room.
  e.left -= LoopOffset(geo::Orientation::kLeft);
  e.top -= LoopOffset(geo::Orientation::kTop);
  e.right += LoopOffset(geo::Orientation::kRight);
  e.bottom += LoopOffset(geo::Orientation::kBottom);
  if (others == nullptr) return e;
  // Outside caption: 10 of room towards a side where another node lies
  // beyond this one, else 5.
  if (label != nullptr && label::IsOutside(label->position)) {
    double lw = label->width;
    double lh = label->height;
    geo::PointRef p = LabelTopLeft(label->position, lw, lh);
    bool beyond_left = false, beyond_top = false, beyond_right = false, beyond_bottom = false;
    for (const Node* other : *others) {
      if (other == nullptr || other == this || !other->box.top_left) continue;
      const geo::Point& o = *other->box.top_left;
      // Neighbours are compared with the plain box, not the grown extent, so decoration and loops
      // do not change the answer.
      beyond_left |= o.x < x;
      beyond_top |= o.y < y;
      beyond_right |= o.x + other->box.width > x + box.width;
      beyond_bottom |= o.y + other->box.height > y + box.height;
    }
    // A side moves only if the caption sticks out past it. With the left edge at 0 and the caption
    // starting at -12, the edge becomes -22 when a node lies further left and -17 otherwise.
    if (e.left > p->x) e.left = std::floor(p->x - (beyond_left ? 10 : 5));
    if (e.top > p->y) e.top = std::floor(p->y - (beyond_top ? 10 : 5));
    if (e.right < p->x + lw) e.right = std::ceil(p->x + lw + (beyond_right ? 10 : 5));
    if (e.bottom < p->y + lh) e.bottom = std::ceil(p->y + lh + (beyond_bottom ? 10 : 5));
  }
  // Outside icon.
  if (icon && label::IsOutside(icon->position) && shape_type != nodeshape::Kind::kImage) {
    double r = OutsideIconReserve();
    geo::PointRef p = LabelTopLeft(icon->position, r, r);
    // Taking the minimum and maximum lets the icon widen the extent but never undo the room the
    // caption gained.
    e.left = std::min(e.left, std::floor(p->x - 10));
    e.top = std::min(e.top, std::floor(p->y - 10));
    e.right = std::max(e.right, std::ceil(p->x + r + 10));
    e.bottom = std::max(e.bottom, std::ceil(p->y + r + 10));
  }
  return e;
}

Corners Node::BoundingBox(const Nodes* others) const {
  Extent e = BoundingBoxValues(others, true);
  return {geo::NewPoint(e.left, e.top), geo::NewPoint(e.right, e.bottom)};
}

// Widens the extent sideways for captions broader than their child, as if centred on it. Only
// children whose left or right side lies exactly on the current extent count. A 100 wide caption
// on a 60 wide child at x 0 stretches the extent to -20 and 80.
void Node::ExpandForLabels(geo::Point& top_left, geo::Point& bottom_right) const {
  if (graph == nullptr) return;
  auto it = graph->containers->find(const_cast<Node*>(this));
  if (it == graph->containers->end()) return;
  const Nodes& children = it->second;
  bool room = NeedsAutomaticCaptionRoom(children);
  for (const Node* child : children) {
    if (child == nullptr || !child->box.top_left || child->label == nullptr) continue;
    double lw = child->label->width;
    double w = child->box.width;
    if (lw <= w) continue;
    // A caption fixed outside its child is passed over, unless this container grants automatic
    // caption room.
    if (!room && child->label->position_fixed && label::IsOutside(child->label->position)) continue;
    double x = child->box.top_left->x;
    if (x != top_left.x && x + w != bottom_right.x) continue;
    top_left.x = std::min(top_left.x, std::floor(x + 0.5 * w - 0.5 * lw));
    bottom_right.x = std::max(bottom_right.x, std::ceil(x + w - (0.5 * w - 0.5 * lw)));
  }
}

// Content size becomes box size in order: room for the container's own caption, the shape's fit,
// desired sizes as minimums, then squaring.
std::pair<double, double> Node::FittedDimensions(double width, double height, double top,
                                                 double bottom, double left, double right) const {
  if (label != nullptr && !label::IsOutside(label->position)) {
    // Content plus padding must hold the caption and 20 more. A 100 wide caption with 10 of
    // padding on both sides needs content of at least 100. A desired width switches this off for
    // that direction.
    if (!DesiredWidth()) width = std::max(width, label->width - left - right + 20);
    if (!DesiredHeight()) height = std::max(height, label->height - top - bottom + 20);
  }
  auto [w, h] = shape.GetDimensionsToFit(width, height, left + right, top + bottom);
  if (DesiredWidth()) w = std::max(w, *DesiredWidth());
  if (DesiredHeight()) h = std::max(h, *DesiredHeight());
  // Squaring comes last, so a desired width or height cannot break the one-to-one ratio; 80 by 50
  // becomes 80 by 80.
  if (shape.AspectRatio1()) {
    double side = std::max(w, h);
    w = side;
    h = side;
  }
  return {w, h};
}

// Changes the size only, never the position. A graph whose nodes give no bounds leaves the node as
// it was.
void Node::FitToGraph(const Graph& g, double top, double bottom, double left, double right) {
  Corners bounds = g.nodes.FixedBoundingBox();
  if (!bounds.top_left || !bounds.bottom_right) return;
  ExpandForLabels(*bounds.top_left, *bounds.bottom_right);
  FitToBoundingBox(*bounds.top_left, *bounds.bottom_right, top, bottom, left, right);
}

void Node::FitToBoundingBox(const geo::Point& top_left, const geo::Point& bottom_right, double top,
                            double bottom, double left, double right) {
  auto [w, h] = FittedDimensions(bottom_right.x - top_left.x, bottom_right.y - top_left.y, top,
                                 bottom, left, right);
  SetSize(w, h);
}

// The setters here and Transpose call this before they write to the box. Any new code that writes
// the size directly must do the same. A node without a graph has nowhere to note the change.
void Node::MarkGeometryChanged() {
  if (graph != nullptr) graph->arena().geometry_marks.Note(this);
}

// Replaces the corner reference itself, which is why it is noted differently from a size change;
// MoveTo and Translate write through the corner instead.
void Node::SetTopLeft(geo::PointRef top_left) {
  if (graph != nullptr) graph->arena().geometry_marks.NoteReference(this);
  box.top_left = std::move(top_left);
}

// Moves this node alone; descendants stay where they are, unlike MoveAbsWithChildren.
void Node::MoveTo(double x, double y) {
  geo::Point& corner = MutableCorner();
  corner.x = x;
  corner.y = y;
}

void Node::SetSize(double width, double height) {
  MarkGeometryChanged();
  box.width = width;
  box.height = height;
}

void Node::SetWidth(double width) {
  MarkGeometryChanged();
  box.width = width;
}

void Node::SetHeight(double height) {
  MarkGeometryChanged();
  box.height = height;
}

void Node::MoveWithChildren(double dx, double dy) {
  // A zero shift returns before the walk over the descendants.
  if (dx == 0 && dy == 0) return;
  Translate(dx, dy);
  if (graph == nullptr) return;
  graph->ForEachDescendant(this, true, [dx, dy](Node* descendant) {
    if (descendant != nullptr) descendant->Translate(dx, dy);
  });
}

// Turns the target corner into a shift, so descendants keep their offsets: from (10, 20) to (15,
// 20) everything moves by (5, 0).
void Node::MoveAbsWithChildren(double x, double y) {
  if (Corner().x == x && Corner().y == y) return;
  MoveWithChildren(x - box.top_left->x, y - box.top_left->y);
}

// An unplaced node is left alone, so MoveWithChildren can pass over descendants that have no
// position yet.
void Node::Translate(double dx, double dy) {
  if (!box.top_left) return;
  geo::Point& corner = MutableCorner();
  corner.x += dx;
  corner.y += dy;
}

// Negates coordinates about the origin. The loop offsets stay on their sides, so the corner is
// corrected to make the extent including loops mirror exactly. With x 10, width 40 and a left
// offset of 5, x becomes -45 and the extent 5 to 50 becomes -50 to -5.
void Node::Mirror(bool flip_x, bool flip_y) {
  double l = LoopOffset(geo::Orientation::kLeft);
  double r = LoopOffset(geo::Orientation::kRight);
  double t = LoopOffset(geo::Orientation::kTop);
  double b = LoopOffset(geo::Orientation::kBottom);
  if (flip_x) MutableCorner().x = -Corner().x - box.width + l - r;
  if (flip_y) MutableCorner().y = -Corner().y - box.height + t - b;
}

// Swaps the axes: width with height, x with y, and top with left and bottom with right for padding
// and margin, so spacing follows its side.
void Node::Transpose() {
  MarkGeometryChanged();
  std::swap(box.width, box.height);
  if (box.top_left) std::swap(box.top_left->x, box.top_left->y);
  std::swap(padding.top, padding.left);
  std::swap(padding.bottom, padding.right);
  std::swap(margin.top, margin.left);
  std::swap(margin.bottom, margin.right);
}

// Grows the box by pad on all four sides around the same centre: 100 by 40 at (0, 0) with pad 5
// becomes 110 by 50 at (-5, -5).
void Node::PadLabelCandidate(int64_t pad) {
  double p = static_cast<double>(pad);
  Translate(-p, -p);
  SetSize(box.width + 2 * p, box.height + 2 * p);
}

// Builds a new point on each call, so a result kept by the caller does not follow later moves.
geo::PointRef Node::Center() const {
  return geo::NewPoint(Corner().x + 0.5 * box.width, Corner().y + 0.5 * box.height);
}

}  // namespace vela::layoutgraph
