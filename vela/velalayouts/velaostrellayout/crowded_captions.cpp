/*
 * Moves outside captions that are covered by another node's pinned icon, or by a caption of the
 * same sequence, to a free spot around their own shape. ClearCrowdedCaptions first screens the
 * whole diagram and gives up on anything out of the ordinary, then computes one set of decoration
 * boxes per node and the diagram's extent. Each obscured caption takes the first tried position
 * that stays within that extent and that ClearCaptionPosition accepts. The box list is updated
 * after each move, so later nodes are judged against the new places.
 */
#include <algorithm>
#include <cmath>

#include "vela/lib/label/position.h"
#include "vela/velalayouts/velaostrellayout/crowded_captions_internal.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/sequence_geometry.h"
#include "vela/velalayouts/velaostrellayout/pinned_near_internal.h"

namespace vela::velaostrellayout {
namespace crowded_captions_detail {

using layoutgraph::Node;

// In order of preference, as the first position that fits is taken: bottom before top, centre
// before corners, the sides last.
constexpr label::Position kTried[] = {
    label::kOutsideBottomCenter, label::kOutsideTopCenter,   label::kOutsideBottomLeft,
    label::kOutsideTopLeft,      label::kOutsideBottomRight, label::kOutsideTopRight,
    label::kOutsideLeftMiddle,   label::kOutsideRightMiddle,
};

struct Rect {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // Written with negated `>` so that a NaN coordinate also counts as empty.
  bool Empty() const { return !(x2 > x1) || !(y2 > y1); }
};

// Position and size are truncated separately: x = 10.7 with width 20.6 gives 10 to 30, although
// the real right edge is at 31.3.
Rect Truncated(const geo::Box& b) {
  double x = std::trunc(b.top_left->x), y = std::trunc(b.top_left->y);
  return {x, y, x + std::trunc(b.width), y + std::trunc(b.height)};
}

// Strict comparisons: boxes that merely touch do not overlap.
bool Overlap(const geo::Box& a, const geo::Box& b) {
  return a.top_left->x < b.top_left->x + b.width && b.top_left->x < a.top_left->x + a.width &&
         a.top_left->y < b.top_left->y + b.height && b.top_left->y < a.top_left->y + a.height;
}

bool Inside(const geo::Box& inner, const geo::Box& outer) {
  return inner.top_left->x >= outer.top_left->x && inner.top_left->y >= outer.top_left->y &&
         inner.top_left->x + inner.width <= outer.top_left->x + outer.width &&
         inner.top_left->y + inner.height <= outer.top_left->y + outer.height;
}

// Distance to the nearest point of the box, 0 inside it. From (13, 14) to a box spanning 0..10 on
// both axes it is 3 * 3 + 4 * 4 = 25. Leaving out the root is enough for comparing distances.
double SquaredDistance(double px, double py, const geo::Box& b) {
  double dx = std::max({0.0, b.top_left->x - px, px - (b.top_left->x + b.width)});
  double dy = std::max({0.0, b.top_left->y - py, py - (b.top_left->y + b.height)});
  return dx * dx + dy * dy;
}

bool MovableCaption(const Node& n) {
  return !n.is_container && n.label != nullptr && !n.label->PositionFixed() &&
         label::IsOutside(n.label->position);
}

bool PlainObject(const velagraph::Object& o) {
  const velagraph::Attributes& a = o.attributes();
  return StyleOnlyFontSize(a.style) && StyleOnlyFontSize(*a.icon_style) &&
         !a.icon_style->font_size && !a.tooltip && !a.link && a.language().empty() &&
         a.classes().empty() && !a.grid_rows && !a.grid_columns && !o.content_aspect_ratio();
}

bool PlainNode(const Node& n) {
  const std::string& type = n.shape.GetType();
  if (type != "Step" && type != "Person" && type != "Square") return false;
  if (n.is_invisible || n.force_hierarchy || !n.IsPlaced()) return false;
  if (n.label != nullptr && !layoutgraph::PlainCaptionSpacing(n.label->Text())) return false;
  // One level of nesting at most: a container must be a Square that has no container itself.
  if (n.container != nullptr &&
      (n.container->shape.GetType() != "Square" || n.container->container != nullptr)) {
    return false;
  }
  return true;
}

}  // namespace crowded_captions_detail

// Not symmetric: it asks whether the caption of `a` is covered. A pinned icon of `b` counts for
// any pair of nodes, a caption of `b` only within the same sequence.
bool ObscuredBy(const NodeDecorationBoxes& a, const NodeDecorationBoxes& b) {
  using crowded_captions_detail::Overlap;
  if (&a == &b || a.node == b.node || !a.caption) return false;
  if (b.icon && b.node->icon && b.node->icon->PositionFixed()) {
    if (Overlap(*a.caption, *b.icon)) return true;
  }
  if (a.node->sequence != nullptr && a.node->sequence == b.node->sequence && b.caption) {
    return Overlap(*a.caption, *b.caption);
  }
  return false;
}

// Tests the candidate against each node's body, icon and caption.
bool ClearCaptionPosition(const NodeDecorationBoxes& own, const geo::Box& candidate,
                          const std::vector<NodeDecorationBoxes>& all) {
  using crowded_captions_detail::Overlap;
  using crowded_captions_detail::SquaredDistance;
  // Growing the box on all sides turns "closer than the clearance" into a plain overlap test.
  geo::Box grown;
  grown.top_left = geo::NewPoint(candidate.top_left->x - kCaptionClearance,
                                 candidate.top_left->y - kCaptionClearance);
  grown.width = candidate.width + 2 * kCaptionClearance;
  grown.height = candidate.height + 2 * kCaptionClearance;
  double cx = candidate.top_left->x + candidate.width / 2;
  double cy = candidate.top_left->y + candidate.height / 2;
  // The caption's centre must be strictly nearer to its own shape than to any other, so that it
  // still reads as belonging there; a tie is refused.
  double d = SquaredDistance(cx, cy, own.body);
  for (const NodeDecorationBoxes& e : all) {
    bool self = e.node == own.node;
    // The container is exempt from the distance test, which it would fail: a centre inside it is
    // at distance 0. It has to enclose the grown box instead.
    if (e.node == own.node->container) {
      if (!crowded_captions_detail::Inside(grown, e.body)) return false;
    } else if (!self) {
      if (Overlap(grown, e.body) || !(SquaredDistance(cx, cy, e.body) > d)) return false;
    }
    // The node's own icon counts as an obstacle, but its own caption does not, being the one that
    // moves.
    if (e.icon && Overlap(grown, *e.icon)) return false;
    if (!self && e.caption && Overlap(grown, *e.caption)) return false;
  }
  return true;
}

void ClearCrowdedCaptions(const velagraph::Graph& board, layoutgraph::Graph& graph) {
  using layoutgraph::Node;
  namespace detail = crowded_captions_detail;
  // Without edges there are no routes a moved caption could land on, and ClearCaptionPosition
  // checks none.
  if (!graph.edges.empty() || graph.is_root_hierarchy) return;
  if (graph.nodes.size() < 2 || graph.nodes.size() > kCrowdedCaptionMaxNodes) return;
  if (board.objects.size() > kCrowdedCaptionMaxNodes) return;
  if (board.theme && board.theme->special_rules.outer_container_double_border) return;
  bool crowdable = false;
  bool movable = false;
  for (const Node* n : graph.nodes) {
    if (n == nullptr || !detail::PlainNode(*n)) return;
    // Mirrors the two cases of ObscuredBy: without a sequence or a pinned icon no caption can be
    // found covered.
    crowdable = crowdable || n->sequence != nullptr ||
                (n->icon && n->icon->PositionFixed() && n->shape_type != nodeshape::Kind::kImage);
    movable = movable || detail::MovableCaption(*n);
  }
  if (!crowdable || !movable) return;
  for (const velagraph::Object* o : board.objects) {
    if (!detail::PlainObject(*o)) return;
  }
  std::vector<NodeDecorationBoxes> all;
  all.reserve(graph.nodes.size());
  // Kept parallel to graph.nodes; the loop below pairs the two by index.
  for (const Node* n : graph.nodes) all.push_back(RenderedDecorationBoxes(*n));
  detail::Rect bounds{0, 0, 0, 0};
  bool any = false;
  auto grow = [&](const geo::Box& box) {
    detail::Rect r = detail::Truncated(box);
    if (r.Empty()) return;
    if (!any) {
      bounds = r;
      any = true;
      return;
    }
    bounds = {std::min(bounds.x1, r.x1), std::min(bounds.y1, r.y1), std::max(bounds.x2, r.x2),
              std::max(bounds.y2, r.y2)};
  };
  for (const NodeDecorationBoxes& e : all) {
    grow(e.body);
    // The caption's present place counts towards the extent even if it is about to be left.
    if (e.caption && label::IsOutside(e.node->label->position)) grow(*e.caption);
  }
  for (size_t i = 0; i < all.size(); ++i) {
    NodeDecorationBoxes& e = all[i];
    Node* node = graph.nodes[i];
    if (!e.caption || !detail::MovableCaption(*node)) continue;
    // Evaluated afresh for each node: when two captions cover each other, moving the first may
    // free the second, which then stays put.
    bool obscured = std::any_of(all.begin(), all.end(),
                                [&](const NodeDecorationBoxes& b) { return ObscuredBy(e, b); });
    if (!obscured) continue;
    for (label::Position p : detail::kTried) {
      geo::Box candidate;
      candidate.top_left =
          label::GetPointOnBox(p, e.body, kDecorationGap, e.caption->width, e.caption->height);
      candidate.width = e.caption->width;
      candidate.height = e.caption->height;
      detail::Rect r = detail::Truncated(candidate);
      // The extent is fixed before any move, so a caption may fill free space inside the diagram
      // but never enlarge it.
      if (!r.Empty() &&
          (!any || r.x1 < bounds.x1 || r.y1 < bounds.y1 || r.x2 > bounds.x2 || r.y2 > bounds.y2)) {
        continue;
      }
      if (!ClearCaptionPosition(e, candidate, all)) continue;
      // Label position and stored box change together, or later checks would test against the old
      // place. If no position fits, both stay as they were.
      node->label->position = p;
      e.caption = candidate;
      break;
    }
  }
}

}  // namespace vela::velaostrellayout
