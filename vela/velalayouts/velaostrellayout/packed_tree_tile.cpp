/*
 * Measures where the labels of a small tree's edges are drawn and slides one unconnected square
 * out from under them. SupportsTreeCaptionComparison screens the board, PackedTreeCaptionBoxes
 * turns routes into label rectangles, and ClearPackedTreeTile uses those rectangles both as
 * obstacles and as the source of shifts to try. Measurements are rounded to whole units first,
 * which lets the alignment tests compare with exact equality. Whenever a check fails, the graph is
 * left as it was.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "vela/lib/label/position.h"
#include "vela/velalayouts/velaostrellayout/decoration_boxes_internal.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/sequence_geometry.h"
#include "vela/velalayouts/velaostrellayout/packed_tree_tile_internal.h"
#include "vela/velalayouts/velaostrellayout/pinned_near_internal.h"

namespace vela::velaostrellayout {
namespace packed_tree_tile_detail {

using layoutgraph::Edge;
using layoutgraph::Label;
using layoutgraph::Node;
using velagraph::Style;

// The stroke width of an edge label's offset when the edge sets none.
constexpr double kDefaultStrokeWidth = 2;

// Font size is the one style an object may set; an icon, link, tooltip, class, grid, table or
// z-index rules it out.
bool PlainObject(const velagraph::Object& o) {
  const velagraph::Attributes& a = o.attributes();
  return !a.icon && !a.link && !a.tooltip && a.classes().empty() && a.language().empty() &&
         !o.class_members() && !o.sql_table() && !a.grid_rows && !a.grid_columns &&
         !o.content_aspect_ratio() && o.z_index == 0 && StyleOnlyFontSize(a.style);
}

// The byte limit is tested first, so the spacing check never runs over a longer text.
bool PlainLabel(std::string_view text) {
  return text.size() <= kPackedTreeMaxLabelBytes && layoutgraph::PlainCaptionSpacing(text);
}

bool PlainEdgeAttributes(const velagraph::Attributes& a) {
  if (a.icon || a.link || a.tooltip || !a.classes().empty() || !a.language().empty()) return false;
  if (!StyleHoldsOnly(a.style, {&Style::font_size, &Style::stroke_width})) return false;
  // A stroke width may be set, but only with no tween offset.
  return !a.style.stroke_width || a.style.stroke_width->tween_offset == 0;
}

// Only the arrowhead labels' text is checked here; the edge's own label is checked on the layout
// edge, in AddEdgeBoxes.
bool PlainEdge(const velagraph::Edge& e) {
  if (!PlainEdgeAttributes(e.attributes()) || e.z_index != 0) return false;
  for (const velagraph::Attributes* head : {e.src_arrowhead(), e.dst_arrowhead()}) {
    if (head == nullptr) continue;
    if (!PlainEdgeAttributes(*head) || !PlainLabel(head->label.value)) return false;
  }
  return true;
}

bool PlainLabelOf(const Label* label) { return label == nullptr || PlainLabel(label->Text()); }

// Coordinates cut to three decimals toward zero, then to single precision.
double RendererCoordinate(double v) {
  // For example 12.3456 becomes 12.345 and -12.3456 becomes -12.345, each then rounded to the
  // nearest float.
  return static_cast<double>(static_cast<float>(std::trunc(v * 1000) / 1000));
}

// The route as the renderer receives it; repeated points dropped.
geo::Route RendererRoute(const geo::Route& points) {
  geo::Route route;
  for (const geo::PointRef& p : points) {
    if (p == nullptr) continue;
    double x = RendererCoordinate(p->x);
    double y = RendererCoordinate(p->y);
    // The comparison comes after the cut, so 10.0001 and 10.0004 both become 10 and count as one
    // point. Only neighbours are compared; a route that returns to an earlier point keeps it.
    if (!route.empty() && route.back()->x == x && route.back()->y == y) continue;
    route.push_back(geo::NewPoint(x, y));
  }
  return route;
}

// A box at `corner`, floor to ceiling.
TileRect Outer(double x, double y, double width, double height) {
  // The rectangle can only grow: x 10.4 with width 20 ends at 30.4 and gives 10 to 31.
  return {std::floor(x), std::floor(y), std::ceil(x + width), std::ceil(y + height)};
}

// A rendered body, truncated as the renderer draws it.
TileRect Body(const geo::Box& body) {
  double x = std::trunc(body.top_left->x);
  double y = std::trunc(body.top_left->y);
  // Corner and size are cut separately, so x 10.7 with width 20.9 gives 10 to 30, not the 31 that
  // cutting the sum 31.6 would give.
  return {x, y, x + std::trunc(body.width), y + std::trunc(body.height)};
}

// The text must be an integer to its last character: "3" gives 3, while "3px", "2.5" and an empty
// text fall back to the default.
double StrokeWidth(const Edge& e) {
  if (!e.style->stroke_width) return kDefaultStrokeWidth;
  const std::string& text = e.style->stroke_width->value;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end == nullptr || *end != '\0') return kDefaultStrokeWidth;
  return static_cast<double>(value);
}

// Label boxes of one edge; false when the edge is not comparable.
bool AddEdgeBoxes(const Edge& e, TreeCaptionBoxes& out) {
  if (e.is_curve || e.points.size() < 2 || e.points.size() > kPackedTreeMaxRoutePoints) {
    return false;
  }
  if (!PlainLabelOf(e.label) || !PlainLabelOf(e.source_arrowhead_label) ||
      !PlainLabelOf(e.target_arrowhead_label)) {
    return false;
  }
  // An edge without labels is still comparable and adds no boxes, so this returns true, but only
  // after the route and label checks above.
  if (e.label == nullptr && e.source_arrowhead_label == nullptr &&
      e.target_arrowhead_label == nullptr) {
    return true;
  }
  geo::Route route = RendererRoute(e.points);
  // Dropping repeated points can leave a single one, which has no direction to place a label
  // along.
  if (route.size() < 2) return false;
  for (auto [head, at_target] :
       {std::pair{e.source_arrowhead_label, false}, std::pair{e.target_arrowhead_label, true}}) {
    // A size below 1 would be cut to 0 and leave an empty box, so such a label is skipped without
    // failing the edge.
    if (head == nullptr || head->width < 1 || head->height < 1) continue;
    // The cut sizes go into a copy, because the placement reads them from the label and the
    // graph's own label must keep its full size.
    Label drawn = *head;
    drawn.width = std::trunc(head->width);
    drawn.height = std::trunc(head->height);
    if (geo::PointRef at = e.ArrowheadLabelTopLeft(route, at_target, drawn)) {
      out.arrowhead_labels.push_back(Outer(at->x, at->y, drawn.width, drawn.height));
    }
  }
  if (e.label != nullptr) {
    label::Position position = e.label->position;
    double fraction = static_cast<float>(e.label_percentage);
    // An edge reversed for layout stores its points the other way round, so position, fraction and
    // route are all turned together; a fraction of 0.25 becomes 0.75. Turning only some of them
    // would put the label at the wrong end. The arrowhead labels are placed before this, since the
    // route is reversed in place and they need it in layout order.
    if (e.reversed_for_layout) {
      position = label::Mirrored(position);
      fraction = 1 - fraction;
      std::reverse(route.begin(), route.end());
    }
    double w = std::trunc(e.label->width);
    double h = std::trunc(e.label->height);
    auto [at, index] = label::GetPointOnRoute(position, route, StrokeWidth(e), fraction, w, h);
    if (at != nullptr) out.edge_labels.push_back(Outer(at->x, at->y, w, h));
  }
  return true;
}

// The shapes any node may have here, tree or tile; ClearPackedTreeTile narrows the tile itself to
// a square.
bool TileShape(const std::string& type) {
  return type == "Oval" || type == "Circle" || type == "Square" || type == "Document";
}

// Accepts a placed, visible, top-level node with none of the relations or effects that would tie
// its position to something else or draw outside the plain body.
bool PlainNode(const Node& n) {
  if (n.container != nullptr || !TileShape(n.shape.GetType()) || !n.IsPlaced()) return false;
  if ((n.nears != nullptr && !n.nears->empty()) || n.hierarchy != nullptr ||
      n.sequence != nullptr || n.cluster != nullptr || n.icon) {
    return false;
  }
  return !n.is_invisible && !n.is_multiple && !n.is_3d;
}

}  // namespace packed_tree_tile_detail

bool SupportsTreeCaptionComparison(const velagraph::Graph& board) {
  namespace detail = packed_tree_tile_detail;
  if (board.theme &&
      (board.theme->special_rules.outer_container_double_border || board.theme->special_rules.c4)) {
    return false;
  }
  for (const velagraph::Object* o : board.objects) {
    if (o == nullptr || !detail::PlainObject(*o)) return false;
  }
  for (const velagraph::Edge* e : board.edges) {
    if (e == nullptr || !detail::PlainEdge(*e)) return false;
  }
  return true;
}

TreeCaptionBoxes PackedTreeCaptionBoxes(const layoutgraph::Graph& graph) {
  // The flag stays false until every edge has been read, and a failing edge returns a fresh value,
  // so a result that is not ok carries no partial boxes.
  TreeCaptionBoxes out;
  if (graph.is_root_hierarchy || graph.nodes.size() > kPackedTreeMaxNodes) return out;
  if (graph.edges.size() < kPackedTreeMinEdges || graph.edges.size() > kPackedTreeMaxEdges) {
    return out;
  }
  for (const layoutgraph::Edge* e : graph.edges) {
    if (e == nullptr) return {};
    if (e->is_invisible) continue;
    if (!packed_tree_tile_detail::AddEdgeBoxes(*e, out)) return {};
  }
  out.ok = true;
  return out;
}

int SpanAlignment(double a, double b, double c, double d) {
  // Equal sums mean equal centres without dividing: 0 to 10 and 2 to 8 both sum to 10 and give 2.
  // Spans 0 to 10 and 0 to 6 share just an end and give 1. The centre is tested first, so
  // identical spans score 2.
  if (a + b == c + d) return 2;
  return a == c || b == d ? 1 : 0;
}

bool ClearPackedTreeTile(const velagraph::Graph& board, layoutgraph::Graph& graph) {
  namespace detail = packed_tree_tile_detail;
  using detail::Node;
  // The board and its shapes.
  if (board.objects.size() != graph.nodes.size()) return false;
  for (const velagraph::Object* o : board.objects) {
    if (o == nullptr || o->attributes().near_key != nullptr) return false;
    // A position set on one axis alone is not handled.
    if (o->attributes().top.has_value() != o->attributes().left.has_value()) return false;
  }
  Node* tile = nullptr;
  for (Node* n : graph.nodes) {
    if (n == nullptr || !detail::PlainNode(*n)) return false;
    // The tile is the one node without edges. A second such node makes the choice ambiguous and
    // ends the attempt.
    if (!n->edges.empty()) continue;
    if (tile != nullptr) return false;
    tile = n;
  }
  if (tile == nullptr || tile->shape.GetType() != "Square" || tile->fixed_top_left != nullptr) {
    return false;
  }
  NodeDecorationBoxes tile_drawn = RenderedDecorationBoxes(*tile);
  const TileRect tile_rect = detail::Body(tile_drawn.body);
  // The search below tests only the tile's body against obstacles, so a caption reaching beyond
  // that body could hit something unnoticed.
  if (tile_drawn.caption) {
    const geo::Box& c = *tile_drawn.caption;
    if (c.top_left->x < tile_drawn.body.top_left->x ||
        c.top_left->y < tile_drawn.body.top_left->y ||
        c.top_left->x + c.width > tile_drawn.body.top_left->x + tile_drawn.body.width ||
        c.top_left->y + c.height > tile_drawn.body.top_left->y + tile_drawn.body.height) {
      return false;
    }
  }
  // The labels, one of which lies on the tile.
  TreeCaptionBoxes labels = PackedTreeCaptionBoxes(graph);
  // The bare label must overlap the tile: one that merely touches it, or comes within the
  // clearance, starts nothing. An edge's own label does not start a move either, though it is an
  // obstacle later.
  if (!labels.ok || std::none_of(labels.arrowhead_labels.begin(), labels.arrowhead_labels.end(),
                                 [&](const TileRect& r) { return r.Overlaps(tile_rect); })) {
    return false;
  }
  size_t segments = 0;
  for (const layoutgraph::Edge* e : graph.edges) {
    // Invisible edges were skipped when the label boxes were built, so their routes are first
    // checked here. With fewer than two points the subtraction below could wrap around or add no
    // segment.
    if (e->points.size() < 2) return false;
    segments += e->points.size() - 1;
    for (const layoutgraph::Arrowhead* head : {&e->source_arrowhead, &e->target_arrowhead}) {
      if (!head->empty() && *head != "none" && *head != "triangle") return false;
    }
  }
  if (segments > kPackedTreeMaxSegments) return false;
  // Obstacles and bounds.
  std::vector<TileRect> obstacles;
  std::vector<TileRect> tree_bodies;
  // Bounds cover the drawn bodies, the tile's present place included, but not captions, labels or
  // routes. A move therefore cannot make the extent of the bodies larger.
  TileRect bounds = tile_rect;
  for (const Node* n : graph.nodes) {
    NodeDecorationBoxes drawn = n == tile ? tile_drawn : RenderedDecorationBoxes(*n);
    TileRect body = detail::Body(drawn.body);
    bounds = {std::min(bounds.min_x, body.min_x), std::min(bounds.min_y, body.min_y),
              std::max(bounds.max_x, body.max_x), std::max(bounds.max_y, body.max_y)};
    // The tile counts toward the bounds but must not become an obstacle to itself.
    if (n->edges.empty()) continue;
    tree_bodies.push_back(body);
    obstacles.push_back(body.Grown(kTileBodyClearance));
    if (drawn.caption) {
      const geo::Box& c = *drawn.caption;
      obstacles.push_back(detail::Outer(c.top_left->x, c.top_left->y, c.width, c.height)
                              .Grown(kTileCaptionClearance));
    }
  }
  std::vector<TileRect> grown_labels;
  // These boxes are kept in a list of their own because they also supply the shifts to try.
  for (const std::vector<TileRect>* list : {&labels.arrowhead_labels, &labels.edge_labels}) {
    for (const TileRect& r : *list) grown_labels.push_back(r.Grown(kTileLabelClearance));
  }
  obstacles.insert(obstacles.end(), grown_labels.begin(), grown_labels.end());
  for (const layoutgraph::Edge* e : graph.edges) {
    for (size_t i = 0; i + 1 < e->points.size(); ++i) {
      const geo::Point& p = *e->points[i];
      const geo::Point& q = *e->points[i + 1];
      // Each segment blocks its whole bounding box, so a diagonal one blocks more than its line. A
      // horizontal segment at y 40 becomes 40 to 40 and, grown by 20, blocks 20 to 60.
      TileRect r{std::floor(std::min(p.x, q.x)), std::floor(std::min(p.y, q.y)),
                 std::ceil(std::max(p.x, q.x)), std::ceil(std::max(p.y, q.y))};
      obstacles.push_back(r.Grown(kTileRouteClearance));
    }
  }
  // The search: the shortest shift that passes every test.
  const double longest =
      std::max(tile_rect.max_x - tile_rect.min_x, tile_rect.max_y - tile_rect.min_y);
  double best_distance = std::numeric_limits<double>::infinity();
  std::optional<TileRect> best;
  auto attempt = [&](double dx, double dy) {
    double distance = std::max(std::fabs(dx), std::fabs(dy));
    // The strict comparison lets the earlier of two equal shifts win, so the order of the calls
    // below decides ties.
    if (distance == 0 || !(distance < best_distance) || distance > longest) return;
    TileRect moved = tile_rect.Shifted(dx, dy);
    if (moved.min_x < bounds.min_x || moved.min_y < bounds.min_y || moved.max_x > bounds.max_x ||
        moved.max_y > bounds.max_y) {
      return;
    }
    for (const TileRect& o : obstacles) {
      // Touching a grown obstacle is allowed, as that already leaves the full clearance.
      if (moved.Overlaps(o)) return;
    }
    // On either axis the alignment with each tree shape may rise or stay but not fall: a shared
    // centre (2) may not become a shared end (1), while an unaligned pair (0) sets no limit.
    for (const TileRect& b : tree_bodies) {
      if (SpanAlignment(moved.min_x, moved.max_x, b.min_x, b.max_x) <
              SpanAlignment(tile_rect.min_x, tile_rect.max_x, b.min_x, b.max_x) ||
          SpanAlignment(moved.min_y, moved.max_y, b.min_y, b.max_y) <
              SpanAlignment(tile_rect.min_y, tile_rect.max_y, b.min_y, b.max_y)) {
        return;
      }
    }
    best_distance = distance;
    best = moved;
  };
  const TileRect& t = tile_rect;
  // For each label in the way, the four shifts that just leave it: left, right, up and down. With
  // a grown label from 95 to 125 and a tile from 100 to 140, left is 95 - 140 = -45 and right is
  // 125 - 100 = 25, so right is preferred if it passes.
  for (const TileRect& box : grown_labels) {
    if (!box.Overlaps(t)) continue;
    attempt(box.min_x - t.max_x, 0);
    attempt(box.max_x - t.min_x, 0);
    attempt(0, box.min_y - t.max_y);
    attempt(0, box.max_y - t.min_y);
  }
  // Leaving one label may run into another obstacle, so shifts that line an edge of the tile up
  // with the same edge of a tree shape are tried too. They pass the same tests and win only when
  // shorter.
  for (const TileRect& body : tree_bodies) {
    attempt(body.min_x - t.min_x, 0);
    attempt(body.max_x - t.max_x, 0);
    attempt(0, body.min_y - t.min_y);
    attempt(0, body.max_y - t.max_y);
  }
  if (!best) return false;
  geo::Point& corner = tile->MutableCorner();
  // Both values are whole, because the tile's rectangle was truncated and the shifts are
  // differences of whole numbers; a fraction in the old corner is dropped.
  corner.x = best->min_x;
  corner.y = best->min_y;
  return true;
}

}  // namespace vela::velaostrellayout
