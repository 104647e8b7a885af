/*
 * Moves the connectors of a single left-to-right row of step shapes up or down when a label or
 * icon fixed beside a step lies on their line. ClearStepConnectorDecorations drives it: StepRow
 * admits and sorts the row, Connectors pairs each gap with its edge, and
 * SlideClearOfStepDecoration then handles one edge at a time. The first two answer with an empty
 * list when a condition fails, which leaves the graph as it was. Only edge points are rewritten;
 * nodes, labels and icons stay put. Edges are handled from left to right, so each one is tested
 * against the new places of those before it.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "vela/lib/label/position.h"
#include "vela/lib/shape/shape.h"
#include "vela/v2irizoz/connection.h"
#include "vela/velalayouts/velaostrellayout/decoration_boxes_internal.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/sequence_geometry.h"
#include "vela/velalayouts/velaostrellayout/pinned_near_internal.h"
#include "vela/velalayouts/velaostrellayout/step_connectors_internal.h"

namespace vela::velaostrellayout {
namespace step_connectors_detail {

using layoutgraph::Edge;
using layoutgraph::Node;
using velagraph::Style;

bool PlainObject(const velagraph::Object& o) {
  const velagraph::Attributes& a = o.attributes();
  if (!StyleHoldsOnly(a.style, {&Style::opacity, &Style::fill, &Style::font_size})) return false;
  // Opacity is accepted only without a tween; fill and font size pass whatever they hold.
  if (a.style.opacity && a.style.opacity->tween_offset != 0) return false;
  return StyleHoldsOnly(*a.icon_style, {}) && !a.link && !a.tooltip && a.language().empty() &&
         o.z_index == 0 && a.classes().empty() && !o.content_aspect_ratio();
}

// Exactly one end carries an arrow, with no custom arrowhead. The stroke width is compared as
// text, so "2" passes and "2.0" does not. The arrow size used for sliding comes from one fixed
// stroke, not from the edge.
bool PlainConnector(const velagraph::Edge& e) {
  const velagraph::Attributes& a = e.attributes();
  if (e.src_arrow == e.dst_arrow || e.src_arrowhead() || e.dst_arrowhead()) return false;
  if (!a.label.value.empty() || a.icon || a.link || a.tooltip || e.z_index != 0) return false;
  if (!a.classes().empty() || !StyleHoldsOnly(a.style, {&Style::stroke_width})) return false;
  return !a.style.stroke_width ||
         (a.style.stroke_width->value == "2" && a.style.stroke_width->tween_offset == 0);
}

// Relies on the outside positions of one side being consecutive in label::Position. Positions in
// none of the four ranges give kNone.
geo::Orientation SideOf(label::Position p) {
  if (p >= label::kOutsideTopLeft && p <= label::kOutsideTopRight) return geo::Orientation::kTop;
  if (p >= label::kOutsideLeftTop && p <= label::kOutsideLeftBottom) {
    return geo::Orientation::kLeft;
  }
  if (p >= label::kOutsideRightTop && p <= label::kOutsideRightBottom) {
    return geo::Orientation::kRight;
  }
  if (p >= label::kOutsideBottomLeft && p <= label::kOutsideBottomRight) {
    return geo::Orientation::kBottom;
  }
  return geo::Orientation::kNone;
}

bool Beside(geo::Orientation side) {
  return side == geo::Orientation::kLeft || side == geo::Orientation::kRight;
}

bool FixedOutside(const Node& n) {
  if (n.label != nullptr && n.label->PositionFixed() && label::IsOutside(n.label->position)) {
    return true;
  }
  return n.icon && n.shape_type != nodeshape::Kind::kImage && n.icon->PositionFixed() &&
         label::IsOutside(n.icon->position);
}

geo::Box BoxAt(double x, double y, double width, double height) {
  geo::Box box;
  box.top_left = geo::NewPoint(x, y);
  box.width = width;
  box.height = height;
  return box;
}

// The band a connector from `a` to `b` needs, `half` above and below.
geo::Box Band(const geo::Point& a, const geo::Point& b, double half) {
  // One unit is added at each end. From x 10 to x 50 at y 100 with half 6, the band covers x 9 to
  // 51 and y 94 to 106.
  return BoxAt(a.x - 1, a.y - half, b.x - a.x + 2, 2 * half);
}

// Conditions on the engine graph; the steps sorted by x, or empty.
std::vector<Node*> StepRow(const velagraph::Graph& board, const layoutgraph::Graph& graph) {
  const size_t n = graph.nodes.size();
  if (n < kStepRowMinNodes || n > kStepRowMaxNodes || graph.is_root_hierarchy) return {};
  if (graph.nodes.front() == nullptr || graph.nodes.front()->shape_type != nodeshape::Kind::kStep) {
    return {};
  }
  // One edge fewer than nodes is what a simple chain needs. The board must have the same counts,
  // since its objects and edges are checked below in place of the engine's.
  if (graph.edges.size() + 1 != n || board.objects.size() != n) return {};
  if (board.edges.size() != graph.edges.size()) return {};
  for (const Node* node : graph.nodes) {
    if (node == nullptr || !node->IsPlaced()) return {};
  }
  if (std::none_of(graph.nodes.begin(), graph.nodes.end(),
                   [](const Node* node) { return FixedOutside(*node); })) {
    return {};
  }
  if (!PlainStepConnections(board)) return {};
  // Sorts a copy, so the order of graph.nodes is kept.
  std::vector<Node*> row(graph.nodes.begin(), graph.nodes.end());
  std::stable_sort(row.begin(), row.end(),
                   [](const Node* a, const Node* b) { return a->Corner().x < b->Corner().x; });
  const Node& first = *row.front();
  const double wedge = shape::StepWedgeWidth(first.box.width);
  for (size_t i = 0; i < row.size(); ++i) {
    const Node& s = *row[i];
    if (s.shape_type != nodeshape::Kind::kStep || s.container != nullptr || s.is_container ||
        s.sequence != nullptr || s.is_invisible) {
      return {};
    }
    // Compared exactly, without tolerance. The slide checks its y range against the left step
    // only, which depends on neighbours sharing top and height.
    if (s.Corner().y != first.Corner().y || s.box.height != first.box.height ||
        shape::StepWedgeWidth(s.box.width) != wedge) {
      return {};
    }
    // A real gap is required: after a step at x 0 with width 100, a next step at x 100 is refused.
    if (i > 0 && !(s.Corner().x > row[i - 1]->Corner().x + row[i - 1]->box.width)) return {};
  }
  return row;
}

// The connector of each neighbouring pair, in row order; empty unless every
// edge is one and each pair has one.
std::vector<Edge*> Connectors(const layoutgraph::Graph& graph, const std::vector<Node*>& row) {
  // Slot i belongs to row[i] and row[i + 1]. The row must not be empty, or the size would wrap
  // around.
  std::vector<Edge*> connectors(row.size() - 1, nullptr);
  for (Edge* e : graph.edges) {
    if (e == nullptr || e->is_curve || e->points.size() != 2) return {};
    if (e->points[0] == nullptr || e->points[1] == nullptr) return {};
    if (e->points[0]->y != e->points[1]->y) return {};
    auto at = std::find(row.begin(), row.end(), e->from);
    // The edge must run from a step to its right-hand neighbour; a reversed or skipping edge
    // rejects the whole row.
    if (at == row.end() || at + 1 == row.end() || *(at + 1) != e->to) return {};
    Edge*& slot = connectors[static_cast<size_t>(at - row.begin())];
    // A second edge for a pair is refused. As StepRow ensured one edge fewer than steps, distinct
    // slots mean that none stays null.
    if (slot != nullptr) return {};
    slot = e;
  }
  return connectors;
}

}  // namespace step_connectors_detail

bool PlainStepConnections(const velagraph::Graph& board) {
  namespace detail = step_connectors_detail;
  if (board.theme &&
      (board.theme->special_rules.outer_container_double_border || board.theme->special_rules.c4)) {
    return false;
  }
  for (const velagraph::Object* o : board.objects) {
    if (o == nullptr || !detail::PlainObject(*o)) return false;
  }
  for (const velagraph::Edge* e : board.edges) {
    if (e == nullptr || !detail::PlainConnector(*e)) return false;
  }
  return true;
}

bool CenterLineText(std::string_view text) {
  if (text.size() > kMaxCenterLineBytes || text.find_first_of("\r\t") != text.npos) return false;
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == text.npos ? text.npos : end - start));
    if (end == text.npos) break;
    start = end + 1;
  }
  // Only an odd number of lines has a middle one: "a\nb\nc" is judged by "b". A trailing newline
  // counts as one more, empty line, so "a\n" fails, and empty text fails for want of a letter or
  // digit.
  if (lines.size() % 2 == 0) return false;
  std::string_view middle = lines[lines.size() / 2];
  return std::any_of(middle.begin(), middle.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

void SlideClearOfStepDecoration(layoutgraph::Arena& arena, layoutgraph::Edge& edge,
                                const geo::Box& left, const geo::Box& right,
                                const std::vector<StepRouteDecoration>& decorations,
                                const std::vector<geo::Box>& decoration_boxes,
                                const std::vector<layoutgraph::Edge*>& connectors) {
  namespace detail = step_connectors_detail;
  if (edge.points.size() != 2 || edge.points[0] == nullptr || edge.points[1] == nullptr) return;
  // Copied before any change, so every candidate is measured from the original line even after the
  // edge has been replaced.
  const double x0 = edge.points[0]->x;
  const double y0 = edge.points[0]->y;
  const double length = edge.points[1]->x - x0;
  auto [arrow_width, arrow_height] = v2irizoz::Dimensions("triangle", kStepConnectorStroke);
  // The connector must have room for two arrow widths: with a width of 10, a length of 20 passes
  // and 19 does not. This also turns away zero and negative lengths.
  if (2 * arrow_width > length) return;
  const double half = arrow_height / 2 + 2;
  const geo::Box probe =
      detail::BoxAt(x0, y0 - kStepProbeHalfHeight, length, 2 * kStepProbeHalfHeight);
  geo::BoxRef left_body = geo::NewBox(left.top_left->Copy(), left.width, left.height);
  geo::BoxRef right_body = geo::NewBox(right.top_left->Copy(), right.width, right.height);
  shape::Shape left_step = shape::NewStep(left_body);
  shape::Shape right_step = shape::NewStep(right_body);
  const double left_x = left.top_left->x + left.width;
  const double right_x = right.top_left->x;
  double best = std::numeric_limits<double>::infinity();
  for (const StepRouteDecoration& d : decorations) {
    if (!d.visible.Overlaps(probe)) continue;
    const geo::Box& b = d.bounds;
    // A full-width caption counts only if it lies within the connector's span and is centred on
    // its line. For y0 100, a box with top 90 and height 20 counts; with top 92 its centre is 102
    // and it is skipped.
    if (d.full_width && (b.top_left->x < x0 || b.top_left->x + b.width > x0 + length ||
                         std::fabs(y0 - (b.top_left->y + b.height / 2)) > 1)) {
      continue;
    }
    // Tries just above and just below, rounded away from the decoration so that the band does not
    // cut into it. Top 40, height 20 and half 6 give 34 and 66.
    for (double y :
         {std::floor(b.top_left->y - half), std::ceil(b.top_left->y + b.height + half)}) {
      if (y < left.top_left->y + half || y > left.top_left->y + left.height - half) continue;
      // The smallest shift wins. On a tie the earlier candidate stays: from y0 50, both 34 and 66
      // are 16 away, so 34 is kept if it fits.
      if (!(std::fabs(y - y0) < best)) continue;
      // The ends are traced again at the new y because a step's sides are not straight verticals;
      // the box edges would not meet the outline.
      geo::PointRef a =
          shape::TraceToShapeBorder(left_step, geo::NewPoint(left_x, y), geo::Point{right_x, y});
      geo::PointRef z =
          shape::TraceToShapeBorder(right_step, geo::NewPoint(right_x, y), geo::Point{left_x, y});
      // The new connector must still run rightwards and be no longer than the original.
      if (!(z->x > a->x) || z->x - a->x > length) continue;
      geo::Box band = detail::Band(*a, *z, half);
      bool blocked = std::any_of(decoration_boxes.begin(), decoration_boxes.end(),
                                 [&](const geo::Box& box) { return box.Overlaps(band); });
      for (const layoutgraph::Edge* other : connectors) {
        if (blocked) break;
        if (other == nullptr || other == &edge || other->points.size() < 2) continue;
        blocked = detail::Band(*other->points[0], *other->points[1], half).Overlaps(band);
      }
      if (blocked) continue;
      // A later, nearer candidate may replace these points again. If no candidate passes, the edge
      // keeps its old ones.
      edge.points = {arena.NewPoint(a->x, a->y), arena.NewPoint(z->x, z->y)};
      best = std::fabs(y - y0);
    }
  }
}

void ClearStepConnectorDecorations(const velagraph::Graph& board, layoutgraph::Graph& graph) {
  namespace detail = step_connectors_detail;
  using layoutgraph::Node;
  std::vector<Node*> row = detail::StepRow(board, graph);
  if (row.empty()) return;
  std::vector<layoutgraph::Edge*> connectors = detail::Connectors(graph, row);
  if (connectors.empty()) return;
  std::vector<StepRouteDecoration> decorations;
  // Every drawn caption and icon is an obstacle here, while `decorations` holds just the fixed
  // ones beside a step that can cause a slide.
  std::vector<geo::Box> boxes;
  std::vector<geo::Box> bodies;
  for (const Node* n : row) {
    NodeDecorationBoxes drawn = RenderedDecorationBoxes(*n);
    bodies.push_back(drawn.body);
    std::array<layoutgraph::StepDecoration, 2> around =
        layoutgraph::StepDecorations(*n, drawn.body);
    if (drawn.caption && n->label != nullptr && n->label->PositionFixed()) {
      const layoutgraph::StepDecoration& d = around[0];
      if (!d.IsNone() && detail::Beside(d.side)) {
        decorations.push_back({d.box, *drawn.caption, false});
      } else if (d.IsNone() && CenterLineText(n->label->Text()) &&
                 detail::Beside(detail::SideOf(n->label->position))) {
        decorations.push_back({*drawn.caption, *drawn.caption, true});
      }
    }
    if (drawn.icon && n->icon && n->icon->PositionFixed()) {
      const layoutgraph::StepDecoration& d = around[1];
      if (!d.IsNone() && detail::Beside(d.side)) decorations.push_back({d.box, *drawn.icon, false});
    }
    if (drawn.caption) boxes.push_back(*drawn.caption);
    if (drawn.icon) boxes.push_back(*drawn.icon);
  }
  // Bodies and connectors both follow row order, so connector i lies between bodies i and i + 1.
  for (size_t i = 0; i < connectors.size(); ++i) {
    SlideClearOfStepDecoration(graph.arena(), *connectors[i], bodies[i], bodies[i + 1], decorations,
                               boxes, connectors);
  }
}

}  // namespace vela::velaostrellayout
