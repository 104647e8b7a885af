/*
 * Pulls one node straight toward the fixed node it is meant to be near, on a board of loose
 * squares without edges. TightenPinnedNear does all its checks before a single write at the end,
 * so giving up at any point leaves the graph unchanged. The style and object tests at the top are
 * what it uses to turn away boards whose drawing is not plain.
 */
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "vela/velalayouts/velaostrellayout/pinned_near_internal.h"

namespace vela::velaostrellayout {

bool StyleOnlyFontSize(const velagraph::Style& s) {
  return !s.opacity && !s.stroke && !s.fill && !s.fill_pattern && !s.stroke_width &&
         !s.stroke_dash && !s.border_radius && !s.shadow && !s.three_dee && !s.multiple &&
         !s.font && !s.font_color && !s.animated && !s.bold && !s.italic && !s.underline &&
         !s.filled && !s.double_border && !s.text_transform;
}

// Fields in the allowed list may be set or unset; any other field that is set fails. With font
// size and stroke width allowed, a set opacity returns false.
bool StyleHoldsOnly(const velagraph::Style& s, std::initializer_list<StyleField> allowed) {
  using velagraph::Style;
  static constexpr StyleField kFields[] = {
      &Style::opacity,      &Style::stroke,      &Style::fill,          &Style::fill_pattern,
      &Style::stroke_width, &Style::stroke_dash, &Style::border_radius, &Style::shadow,
      &Style::three_dee,    &Style::multiple,    &Style::font,          &Style::font_size,
      &Style::font_color,   &Style::animated,    &Style::bold,          &Style::italic,
      &Style::underline,    &Style::filled,      &Style::double_border, &Style::text_transform,
  };
  // Adding a field to the style without listing it above changes the size and stops the build,
  // where it would otherwise be ignored by this check.
  static_assert(sizeof(Style) == std::size(kFields) * sizeof(velagraph::OptionalScalar),
                "every style field is listed");
  for (StyleField field : kFields) {
    if (!(s.*field)) continue;
    if (std::find(allowed.begin(), allowed.end(), field) == allowed.end()) return false;
  }
  return true;
}

// The near key is left untested, since the caller needs to find the object that has one. Top and
// left must be set together or not at all.
bool LooseObject(const velagraph::Object& o) {
  const velagraph::Attributes& a = o.attributes();
  return !a.icon && !a.tooltip && !a.link && !o.content_aspect_ratio() && a.language().empty() &&
         a.classes().empty() && !a.grid_rows && !a.grid_columns &&
         a.top.has_value() == a.left.has_value() && StyleOnlyFontSize(a.style);
}

namespace pinned_near_detail {

using layoutgraph::Node;

// Infinity equals its own floor, so the finite test is what rejects it.
bool Whole(double v) { return std::isfinite(v) && v == std::floor(v); }

bool PlainNode(const Node& n) {
  if (n.shape.GetType() != "Square" || n.is_3d || n.is_multiple || n.is_invisible) return false;
  if (!n.IsPlaced()) return false;
  // A centred label no larger than the box lies inside it, so the distances below need to consider
  // the box alone.
  if (n.label != nullptr && (n.label->position != label::kInsideMiddleCenter ||
                             n.label->width > n.box.width || n.label->height > n.box.height)) {
    return false;
  }
  // Whole values keep the exact comparisons of edges and centres further down dependable.
  const geo::Point& c = n.Corner();
  return Whole(c.x) && Whole(c.y) && Whole(n.box.width) && Whole(n.box.height);
}

double BoxDistance(double x, double y, double w, double h, const Node& other) {
  return layoutgraph::DistanceBetweenBoxes(geo::Point{x, y}, other.Corner(), w, h, other.box.width,
                                           other.box.height);
}

}  // namespace pinned_near_detail

void TightenPinnedNear(const velagraph::Graph& board, const SeedResult& current) {
  using layoutgraph::Node;
  if (current.graph == nullptr || current.bindings == nullptr) return;
  layoutgraph::Graph& graph = *current.graph;
  if (graph.is_root_hierarchy || !board.edges.empty() || !graph.edges.empty()) return;
  size_t count = graph.nodes.size();
  if (count < kPinnedNearMinNodes || count > kPinnedNearMaxNodes) return;
  if (graph.containers == nullptr) return;
  // The null key holds the top level; its size must equal the node count, so nothing is nested.
  auto top = graph.containers->find(nullptr);
  if (top == graph.containers->end() || top->second.size() != count) return;
  if (board.objects.size() != count) return;
  const velagraph::Object* near_object = nullptr;
  for (const velagraph::Object* o : board.objects) {
    if (!LooseObject(*o)) return;
    if (o->attributes().near_key != nullptr) {
      // Exactly one object may carry a near key, as only one node is moved.
      if (near_object != nullptr) return;
      near_object = o;
    }
  }
  if (near_object == nullptr) return;
  auto near_id = current.bindings->object_ids.find(near_object);
  if (near_id == current.bindings->object_ids.end()) return;
  Node* anchor = nullptr;
  Node* mover = nullptr;
  for (Node* n : graph.nodes) {
    if (n == nullptr || n->container != nullptr || !pinned_near_detail::PlainNode(*n)) return;
    // The anchor is the single node with a fixed position; a second one ends the attempt.
    if (n->fixed_top_left != nullptr) {
      if (anchor != nullptr) return;
      anchor = n;
    }
    if (n->id == near_id->second) mover = n;
  }
  if (mover == nullptr || anchor == nullptr || mover == anchor) return;
  // The layout's own near set must link the two; a near key and a fixed node on the same board are
  // not enough.
  if (mover->nears == nullptr || mover->nears->count(anchor) == 0) return;
  double d = mover->DistanceTo(*anchor, true);
  if (!(d > kPinnedNearGap)) return;
  // The move is made only when some other node is closer to the anchor than the mover is. With the
  // mover at 100 and the closest other at 60 it goes on; with the mover at 50 it stops. With no
  // third node this stays infinite and the check below returns.
  double c = std::numeric_limits<double>::infinity();
  for (const Node* n : graph.nodes) {
    if (n != mover && n != anchor) c = std::min(c, n->DistanceTo(*anchor, true));
  }
  if (!(c < d) || c < kPinnedNearGap) return;
  const geo::Point& m = mover->Corner();
  const geo::Point& a = anchor->Corner();
  double mw = mover->box.width, mh = mover->box.height;
  // Each value is the gap between the boxes on that axis, negative where their spans overlap. An
  // anchor from 0 to 100 and a mover starting at 250 give 150.
  double sx = std::max(a.x - (m.x + mw), m.x - (a.x + anchor->box.width));
  double sy = std::max(a.y - (m.y + mh), m.y - (a.y + anchor->box.height));
  bool along_x = sx > 0 && sy < 0;
  bool along_y = sy > 0 && sx < 0;
  // One axis must have a gap and the other an overlap. Diagonal neighbours, and boxes whose edges
  // just line up at 0, are left alone because no straight move is clearly right.
  if (!along_x && !along_y) return;
  // The excess over the wanted gap; at a distance of 150, a gap of 40 would give a step of 110.
  double step = d - kPinnedNearGap;
  double nx = m.x, ny = m.y;
  if (along_x) nx += a.x > m.x ? step : -step;
  if (along_y) ny += a.y > m.y ? step : -step;
  // The swept box covers the start, the end and all between: a mover 50 wide going from 250 to 140
  // sweeps 140 to 300. Testing only the end would let it jump across a node in its path.
  double swept_x = std::min(m.x, nx), swept_y = std::min(m.y, ny);
  double swept_w = mw + std::fabs(nx - m.x), swept_h = mh + std::fabs(ny - m.y);
  for (const Node* n : graph.nodes) {
    if (n == mover || n == anchor) continue;
    if (pinned_near_detail::BoxDistance(swept_x, swept_y, swept_w, swept_h, *n) < kPinnedNearGap) {
      return;
    }
    const geo::Point& p = n->Corner();
    // A shared left edge, centre or right edge would be lost by moving along x, so such an
    // alignment cancels the move. Alignment across the direction of travel is unaffected and not
    // tested.
    if (along_x &&
        (p.x == m.x || p.x + n->box.width / 2 == m.x + mw / 2 || p.x + n->box.width == m.x + mw)) {
      return;
    }
    if (along_y && (p.y == m.y || p.y + n->box.height / 2 == m.y + mh / 2 ||
                    p.y + n->box.height == m.y + mh)) {
      return;
    }
  }
  mover->SetTopLeft(graph.arena().NewPoint(nx, ny));
}

}  // namespace vela::velaostrellayout
