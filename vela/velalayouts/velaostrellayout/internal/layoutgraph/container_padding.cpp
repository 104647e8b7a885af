// The room a container keeps between its border and its children.
#include <algorithm>
#include <cmath>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

namespace vela::layoutgraph {
namespace container_padding_detail {

constexpr double kDefaultPadding = 60;
constexpr double kCirclePadding = 15;
constexpr double kInsideIconPadding = 74;
constexpr double kLabelRoom = 10;
// Turns the default side of 60 into 15, the same as the least padding of a circle.
constexpr double kCircleFactor = 0.25;
constexpr double kTitleGap = 5;
constexpr double kLeastGutter = 20;

bool IsCircle(const Node& n) { return n.shape_type == nodeshape::Kind::kCircle; }

bool HasNears(const Node& n) { return n.nears && !n.nears->empty(); }

// The child of a one-child container may sit under a centred title.
bool PlainChild(const Node& k) {
  return k.shape.IsRectangular() && !k.is_container && !k.fixed_top_left && !k.icon && !k.is_3d &&
         !k.is_multiple;
}

// Moves a single child clear of a title centred in its container.
void ReserveCenteredTitle(Spacing& s, const Node& c, const Node& k, bool has_siblings) {
  const Label& title = *c.label;
  // The size the container would take with the current spacing decides where the centred title
  // lands, and so whether it meets the child at all.
  auto [w, h] = c.FittedDimensions(k.box.width, k.box.height, s.top, s.bottom, s.left, s.right);
  double tx = (w - title.width) * 0.5;
  double ty = (h - title.height) * 0.5;
  bool overlaps = k.box.width + s.left > tx && title.width + tx > s.left &&
                  k.box.height + s.top > ty && title.height + ty > s.top;
  if (!overlaps) return;
  double first_row = std::ceil(ty + title.height + kTitleGap);
  if (has_siblings) {
    // Redistributes the room inside the height h. With h 200, a title 20 high and a child 50 high,
    // the title spans 90 to 110, the child starts at 115 and 35 remain below; 115 + 50 + 35 is
    // again 200, so the container need not grow beside its siblings.
    double below = h - first_row - k.box.height;
    if (below >= kTitleGap) {
      s.top = first_row;
      s.bottom = below;
      return;
    }
  }
  // Grows the top until the title, centred again in the taller box, ends one gap above the child.
  // With bottom 60, child 50 and title 20 the top becomes 140; in a height of 250 the title spans
  // 115 to 135 and the child starts at 140.
  s.top = std::max(s.bottom + k.box.height + title.height + 2 * kTitleGap, first_row);
}

// Centres a single simple child of an author-sized container in it.
void FitAuthoredGutters(Spacing& s, const Node& c, const Node& k) {
  // Edges, nears, icons and labels that need room of their own rule out the tighter gutters, on
  // the container here and on the child below.
  if (!c.shape.IsRectangular() || c.shape.AspectRatio1() || c.icon || !c.edges.empty() ||
      HasNears(c)) {
    return;
  }
  if (c.label != nullptr && !label::IsOutside(c.label->position)) return;
  if (!PlainChild(k) || !k.edges.empty() || HasNears(k)) return;
  if (k.label != nullptr) {
    const Label& l = *k.label;
    if (label::IsOutside(l.position) || label::IsBorder(l.position) || l.width > k.box.width ||
        l.height > k.box.height) {
      return;
    }
  }
  if (c.DesiredWidth()) {
    // Half the spare width, but at least 20, and used only to shrink a side. A desired width of
    // 200 around a child of 120 gives 40; 130 gives 20 instead of 5; 300 gives 90, which leaves a
    // side of 60 alone.
    double g = std::max(kLeastGutter, std::floor((*c.DesiredWidth() - k.box.width) * 0.5));
    s.left = std::min(s.left, g);
    s.right = std::min(s.right, g);
  }
  if (c.DesiredHeight()) {
    double g = std::max(kLeastGutter, std::floor((*c.DesiredHeight() - k.box.height) * 0.5));
    s.top = std::min(s.top, g);
    s.bottom = std::min(s.bottom, g);
  }
}

}  // namespace container_padding_detail

// Builds the four sides in a fixed order: label room, children's margins, the circle factor, the
// least padding, then the two one-child cases. Steps before the last two raise sides or scale
// them; the one-child cases come last so that they can go below the least padding.
Spacing Graph::ContainerPadding(const Node* container, bool with_children) const {
  namespace d = container_padding_detail;
  Spacing s{d::kDefaultPadding, d::kDefaultPadding, d::kDefaultPadding, d::kDefaultPadding};
  if (container == nullptr) return s;
  const Node& c = *container;
  // Least padding.
  double least = d::IsCircle(c) ? d::kCirclePadding : d::kDefaultPadding;
  if (c.icon && c.shape_type != nodeshape::Kind::kImage &&
      (!c.icon->position_fixed || !label::IsOutside(c.icon->position))) {
    least = d::kInsideIconPadding;
  }
  // Room for an inside label.
  if (c.label != nullptr && !label::IsOutside(c.label->position)) {
    double lw = c.label->width + d::kLabelRoom;
    double lh = c.label->height + d::kLabelRoom;
    label::Position p = c.label->position;
    // The range tests rely on the numeric order of the label positions, with those of one row
    // lying next to each other.
    if (p >= label::kInsideTopLeft && p <= label::kInsideTopRight) s.top = std::max(s.top, lh);
    if (p == label::kInsideMiddleLeft) s.left = std::max(s.left, lw);
    if (p == label::kInsideMiddleRight) s.right = std::max(s.right, lw);
    if (p >= label::kInsideBottomLeft && p <= label::kInsideBottomRight) {
      s.bottom = std::max(s.bottom, lh);
    }
    if (lw + s.left + s.right > c.box.width) {
      // Splits the missing width between both sides. With a box of 100, lw 110 and sides of 60,
      // the excess is 130, so both sides rise to 65.
      double half = std::ceil((lw + s.left + s.right - c.box.width) * 0.5);
      s.left = std::max(s.left, half);
      s.right = std::max(s.right, half);
    }
    if (lh + s.top + s.bottom > c.box.height) {
      double half = std::ceil((lh + s.top + s.bottom - c.box.height) * 0.5);
      s.top = std::max(s.top, half);
      s.bottom = std::max(s.bottom, half);
    }
  }
  const Nodes* children = nullptr;
  // The const_cast only serves the lookup, as the map is keyed by non-const pointers.
  if (auto it = containers->find(const_cast<Node*>(container)); it != containers->end()) {
    children = &it->second;
  }
  // Children's margins.
  if (with_children && children != nullptr) {
    Spacing widest;
    for (const Node* child : *children) {
      if (child == nullptr) continue;
      widest.top = std::max(widest.top, child->margin.top);
      widest.bottom = std::max(widest.bottom, child->margin.bottom);
      widest.left = std::max(widest.left, child->margin.left);
      widest.right = std::max(widest.right, child->margin.right);
      if (child->icon && child->shape_type != nodeshape::Kind::kImage &&
          !child->icon->position_fixed) {
        // Affects the least padding on all four sides, also when the container is a circle.
        least = d::kInsideIconPadding;
      }
    }
    s.top = std::max(s.top, c.padding.top + widest.top);
    s.bottom = std::max(s.bottom, c.padding.bottom + widest.bottom);
    s.left = std::max(s.left, c.padding.left + widest.left);
    s.right = std::max(s.right, c.padding.right + widest.right);
  }
  // A circle keeps a quarter, before the least padding applies.
  if (d::IsCircle(c)) {
    // A label that raised the top to 100 leaves 25 here, which beats the circle's least of 15.
    // Scaling after the least padding would cut that minimum to a quarter as well.
    s.top *= d::kCircleFactor;
    s.bottom *= d::kCircleFactor;
    s.left *= d::kCircleFactor;
    s.right *= d::kCircleFactor;
  }
  s.top = std::max(s.top, std::max(c.padding.top, least));
  s.bottom = std::max(s.bottom, std::max(c.padding.bottom, least));
  s.left = std::max(s.left, std::max(c.padding.left, least));
  s.right = std::max(s.right, std::max(c.padding.right, least));
  if (children == nullptr || children->size() != 1 || (*children)[0] == nullptr) return s;
  const Node& only = *(*children)[0];
  // A title centred over a single child.
  if (c.shape.IsRectangular() && !c.icon && c.label != nullptr && c.label->position_fixed &&
      c.label->position == label::kInsideMiddleCenter && d::PlainChild(only) &&
      (only.label == nullptr || !label::IsOutside(only.label->position))) {
    bool has_siblings = false;
    // Looks up the list that holds the container itself; more than one entry there means it has
    // siblings.
    if (auto it = containers->find(c.OwningContainer()); it != containers->end()) {
      has_siblings = it->second.size() > 1;
    }
    d::ReserveCenteredTitle(s, c, only, has_siblings);
  }
  // Authored gutters around a single child.
  if (c.DesiredWidth() || c.DesiredHeight()) d::FitAuthoredGutters(s, c, only);
  return s;
}

}  // namespace vela::layoutgraph
