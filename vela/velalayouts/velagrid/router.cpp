// The default edge router: fixed route shapes between box centres, lanes
// for parallel edges, caption placement; and the grid's cell-edge steps.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "vela/lib/label/position.h"
#include "vela/v2irizoz/connection.h"
#include "vela/velaexporter/export.h"
#include "vela/velalayouts/velagrid/grid.h"
#include "vela/velalayouts/velagrid/grid_internal.h"

namespace vela::velagrid {

using velagraph::Edge;
using velagraph::Graph;
using velagraph::Object;

namespace router_detail {

constexpr double kLoopStart = 24;  // distance of the first loop or bracket
constexpr double kLoopStep = 16;   // between further ones
// Upper limit of the spacing between neighbouring lanes. Wide boxes stop here instead of spreading
// their edges across the share below.
constexpr double kLaneLimit = 30;
constexpr double kLaneShare = 0.7;  // of the narrower box a lane bundle may take
constexpr double kPortLaneStep = 30;
constexpr double kCaptionPad = 10;

// The edges of one unordered pair of ends in one call.
struct Lanes {
  // The first captioned edge of a pair with exactly two edges, held until the second is routed and
  // the two captions can be compared.
  Edge* first = nullptr;
  // Fixed before the first edge is routed, because lane offsets are centred on this total.
  int count = 0;
  // Edges routed so far, which is also the lane index of the edge being routed now.
  int used = 0;
  int labels = 0;
  // The largest caption size in the pair, so lanes and brackets spaced by it have room for the
  // biggest one.
  double label_width = 0;
  double label_height = 0;
};

struct Rect {
  double left, top, right, bottom;
  double Width() const { return right - left; }
  double Height() const { return bottom - top; }
  geo::Point Center() const { return {left + Width() / 2, top + Height() / 2}; }
};

// Needs an object that already has a box and a position, as both are dereferenced here.
Rect RectOf(const Object& o) {
  const geo::Box& b = *o.box();
  return {b.top_left->x, b.top_left->y, b.top_left->x + b.width, b.top_left->y + b.height};
}

bool Labelled(const Edge& e) { return !e.attributes().label.value.empty(); }

// The y of a table column's row centre, below the header row.
std::optional<double> TablePortY(const Object& o, const std::optional<int>& column) {
  if (!o.sql_table() || !column || !o.sql_table()->columns) return std::nullopt;
  Rect r = RectOf(o);
  // The header counts as one row of equal height. With 3 columns in a table 144 high there are 4
  // rows of 36, so column 0 is centred at 1.5 * 36 = 54 below the top.
  double rows = static_cast<double>(o.sql_table()->columns->size()) + 1;
  return r.top + (*column + 1.5) * r.Height() / rows;
}

// Compares coordinates for exact equality, so boxes with the slightest gap do not touch. The
// ranges are inclusive, so two boxes meeting at a corner do.
bool TouchingFaces(const Rect& a, const Rect& b) {
  bool vertical_face =
      (a.left == b.right || b.left == a.right) && a.top <= b.bottom && b.top <= a.bottom;
  bool horizontal_face =
      (a.top == b.bottom || b.top == a.bottom) && a.left <= b.right && b.left <= a.right;
  return vertical_face || horizontal_face;
}

using Points = std::vector<geo::Point>;

// Gives the uncut route, which runs from inside one box to inside the other; RouteEdge trims it to
// the shapes. It reads the lane index but does not advance it, as RouteEdges does that after the
// caption is placed.
Points RoutePoints(const Edge& e, const Lanes& lanes) {
  const int i = lanes.used;
  const int n = lanes.count;
  // The lane's offset from the middle of the bundle, in lanes: -0.5 and 0.5 for two edges, -1, 0
  // and 1 for three. It is applied along x or y and not relative to the edge's direction, so edges
  // running opposite ways between the same boxes get different lanes.
  const double o = i - (n - 1) / 2.0;
  Rect src = RectOf(*e.src()), dst = RectOf(*e.dst());
  geo::Point s = src.Center(), t = dst.Center();
  std::optional<double> src_port = TablePortY(*e.src(), e.src_table_column_index);
  std::optional<double> dst_port = TablePortY(*e.dst(), e.dst_table_column_index);
  if (src_port) s.y = *src_port;
  if (dst_port) t.y = *dst_port;
  bool ported = src_port || dst_port;
  // Distance of the loop or bracket from the box: 24 for the first edge of the pair, then 40, then
  // 56, so they nest without crossing on one line.
  double r = kLoopStart + kLoopStep * i;
  if (e.src() == e.dst()) {
    double x = src.right + r;
    // Both ends on one row would make a bracket fold back on itself, so the loop leaves on the
    // right, passes over the top and comes back on the left.
    if (s.y == t.y && ported) {
      double top = src.top - r, left = src.left - r;
      return {s, {x, s.y}, {x, top}, {left, top}, {left, t.y}, t};
    }
    // Without ports both ends are the box centre. Moving them a quarter of the height up and down
    // opens the bracket to half the height of the box.
    if (s.y == t.y) {
      s.y -= src.Height() / 4;
      t.y += src.Height() / 4;
    }
    return {s, {x, s.y}, {x, t.y}, t};
  }
  if (ported) {
    // Strict comparisons: boxes that share a side have no gap to route through and fall to the
    // branch further down.
    bool dst_right = dst.left > src.right;
    bool src_right = src.left > dst.right;
    if (dst_right || src_right) {
      // Just the end with a port moves to the side facing the other box. An end without one stays
      // at the centre.
      if (src_port) s.x = dst_right ? src.right : src.left;
      if (dst_port) t.x = src_right ? dst.right : dst.left;
      if (n < 2) return {s, t};
      // Parallel edges bend once in the middle of the gap, 30 apart in y: two edges bend 15 above
      // and 15 below the midpoint of their ends.
      double middle = dst_right ? (src.right + dst.left) / 2 : (dst.right + src.left) / 2;
      return {s, {middle, (s.y + t.y) / 2 + kPortLaneStep * o}, t};
    }
    // The sides between the boxes are in contact, so the route leaves each box on its far side and
    // crosses above both.
    if (dst.left == src.right || dst.right == src.left) {
      double top = std::min(src.top, dst.top) - r;
      double x1, x2;
      if (dst.right == src.left) {
        x1 = src.right + r;
        x2 = dst.left - r;
      } else {
        x1 = src.left - r;
        x2 = dst.right + r;
      }
      return {s, {x1, s.y}, {x1, top}, {x2, top}, {x2, t.y}, t};
    }
    // The boxes overlap in x, so a bracket to the right of both avoids the space between them.
    double x = std::max(src.right, dst.right) + r;
    return {s, {x, s.y}, {x, t.y}, t};
  }
  if (TouchingFaces(src, dst)) {
    // Lanes alternate sides and move outwards every second edge. With captions 21 high the step is
    // 31, so edges 0 and 1 run 24 above and below, edges 2 and 3 run 55 away.
    int j = i / 2;
    bool even = i % 2 == 0;
    // Tested first, so boxes that meet at just a corner also get brackets above and below.
    if (dst.left == src.right || src.left == dst.right) {
      double step = std::max(kLoopStep, lanes.label_height + kCaptionPad);
      double d = kLoopStart + step * j;
      double y = even ? std::min(src.top, dst.top) - d : std::max(src.bottom, dst.bottom) + d;
      return {s, {s.x, y}, {t.x, y}, t};
    }
    double step = std::max(kLoopStep, lanes.label_width + kCaptionPad);
    double d = kLoopStart + step * j;
    double x = even ? std::max(src.right, dst.right) + d : std::min(src.left, dst.left) - d;
    return {s, {x, s.y}, {x, t.y}, t};
  }
  // A single edge keeps the centre line; the check also keeps n - 1 from being zero.
  if (n >= 2) {
    // Mostly vertical edges spread in x, the others in y. Three edges between boxes 60 wide get
    // min(30, 0.7 * 60 / 2) = 21, so they lie at -21, 0 and 21 from the centre.
    if (std::abs(s.x - t.x) < std::abs(s.y - t.y)) {
      double spacing =
          std::min(kLaneLimit, kLaneShare * std::min(src.Width(), dst.Width()) / (n - 1));
      s.x += o * spacing;
      t.x += o * spacing;
    } else {
      double spacing =
          std::min(kLaneLimit, kLaneShare * std::min(src.Height(), dst.Height()) / (n - 1));
      s.y += o * spacing;
      t.y += o * spacing;
    }
  }
  return {s, t};
}

void RouteEdge(Edge& e, const Lanes& lanes) {
  e.is_curve = false;
  std::vector<geo::PointRef> points;
  for (const geo::Point& p : RoutePoints(e, lanes)) points.push_back(geo::NewPoint(p.x, p.y));
  auto [first, last] = e.TraceToShape(points, 0, points.size() - 1);
  // The last index is inclusive, hence the + 1 for the end iterator.
  e.MutableRoute() = geo::Route(points.begin() + static_cast<std::ptrdiff_t>(first),
                                points.begin() + static_cast<std::ptrdiff_t>(last) + 1);
}

// The label box of the edge at a position, as the renderer places it.
std::optional<Rect> LabelBox(const Edge& e, label::Position position) {
  v2irizoz::Connection c = velaexporter::ToConnection(e, nullptr);
  c.label_position = label::String(position);
  geo::PointRef at = v2irizoz::GetLabelTopLeft(c);
  if (at == nullptr) return std::nullopt;
  double w = e.attributes().label_dimensions.width, h = e.attributes().label_dimensions.height;
  return Rect{at->x, at->y, at->x + w, at->y + h};
}

// A box that could not be placed overlaps nothing, and boxes that just share a border do not
// overlap.
bool Overlap(const std::optional<Rect>& a, const std::optional<Rect>& b) {
  if (!a || !b) return false;
  return a->left < b->right && b->left < a->right && a->top < b->bottom && b->top < a->bottom;
}

// Both edges must be routed and have their captions in the middle. If the middles are clear, or no
// choice below separates them, the captions stay there.
void SeparatePairCaptions(Edge& first, Edge& second) {
  constexpr label::Position kMiddle = label::kInsideMiddleCenter;
  constexpr label::Position kTop = label::kOutsideTopCenter;
  constexpr label::Position kBottom = label::kOutsideBottomCenter;
  if (!Overlap(LabelBox(first, kMiddle), LabelBox(second, kMiddle))) return;
  const std::pair<label::Position, label::Position> choices[] = {
      {kTop, kBottom}, {kBottom, kTop},    {kTop, kTop},    {kBottom, kBottom},
      {kMiddle, kTop}, {kMiddle, kBottom}, {kTop, kMiddle}, {kBottom, kMiddle}};
  // The first pair that does not collide wins, so opposite sides are preferred to the same side,
  // and moving both captions to moving one.
  for (const auto& [a, b] : choices) {
    if (!Overlap(LabelBox(first, a), LabelBox(second, b))) {
      first.SetLabelPosition(a);
      second.SetLabelPosition(b);
      return;
    }
  }
}

void PlaceCaption(Lanes& lanes, Edge& e) {
  // Two edges are settled together: the first call just remembers its edge, the second compares
  // both captions.
  if (lanes.count == 2) {
    if (lanes.first == nullptr) {
      lanes.first = &e;
    } else {
      SeparatePairCaptions(*lanes.first, e);
    }
    return;
  }
  Rect src = RectOf(*e.src()), dst = RectOf(*e.dst());
  geo::Point cs = src.Center(), ct = dst.Center();
  bool vertical = std::abs(cs.x - ct.x) < std::abs(cs.y - ct.y);
  double size =
      vertical ? std::min(src.Width(), dst.Width()) : std::min(src.Height(), dst.Height());
  // The caption's extent across the lanes: its width for vertical edges, its height for horizontal
  // ones.
  double f = vertical ? lanes.label_width : lanes.label_height;
  double spacing = std::min(kLaneLimit, kLaneShare * size / (lanes.count - 1));
  // The lanes as routed already leave room for the captions. Three edges between boxes 60 high are
  // 21 apart, so captions 21 high, which need 31, go on to be spread.
  if (spacing >= f + kCaptionPad) return;
  bool table = e.src_table_column_index || e.dst_table_column_index;
  size_t points = e.route().size();
  // Brackets around touching boxes are left alone. Accepted are straight routes and the table
  // routes with a single bend in the gap.
  if (!(points == 2 || (points == 3 && table))) return;
  double o = lanes.used - (lanes.count - 1) / 2.0;
  const geo::Point p0 = *e.route().front(), pn = *e.route().back();
  const geo::Point second = *e.route()[1], before_last = *e.route()[points - 2];
  geo::Point m{(p0.x + pn.x) / 2, (p0.y + pn.y) / 2};
  // The middle point moves across the edge so that neighbouring captions are kCaptionPad apart:
  // with height 21 and three edges, 31 above, at and 31 below the line between the centres.
  if (vertical) {
    m.x = (cs.x + ct.x) / 2 + o * (f + kCaptionPad);
  } else {
    m.y = (cs.y + ct.y) / 2 + o * (f + kCaptionPad);
  }
  // A point 15% of the way from a to b, which keeps the ends of the edge on their old direction
  // before it turns to the moved middle.
  auto mix = [](const geo::Point& a, const geo::Point& b) {
    return geo::NewPoint(0.85 * a.x + 0.15 * b.x, 0.85 * a.y + 0.15 * b.y);
  };
  e.MutableRoute() = {geo::NewPoint(p0.x, p0.y), mix(p0, second), geo::NewPoint(m.x, m.y),
                      mix(pn, before_last), geo::NewPoint(pn.x, pn.y)};
  double length = e.route().Length();
  if (length > 0) {
    e.SetLabelPosition(label::kUnlockedMiddle);
    // The first three points end at the moved middle, so their share of the whole length puts the
    // caption on that bend. The check above avoids dividing by zero.
    geo::Route head(e.route().begin(), e.route().begin() + 3);
    e.label_percentage = head.Length() / length;
  }
}

}  // namespace router_detail

// Works in two passes: the first counts the edges and measures the captions of each pair, the
// second routes with those totals. On a context error it returns at once, and the edges before
// that point keep their new routes.
base::Error RouteEdges(const base::Context& ctx, Graph&, const std::vector<Edge*>& edges) {
  using router_detail::Lanes;
  std::map<std::pair<const Object*, const Object*>, std::shared_ptr<Lanes>> pairs;
  std::vector<std::shared_ptr<Lanes>> lanes_of;
  lanes_of.reserve(edges.size());
  for (Edge* e : edges) {
    std::shared_ptr<Lanes>& lanes = pairs[{e->src(), e->dst()}];
    if (!lanes) {
      lanes = std::make_shared<Lanes>();
      // Stored under both orders, so edges in either direction share one record. The reference
      // taken above stays valid because inserting into a std::map does not move its elements.
      pairs[{e->dst(), e->src()}] = lanes;
    }
    ++lanes->count;
    if (router_detail::Labelled(*e)) {
      ++lanes->labels;
      lanes->label_width =
          std::max<double>(lanes->label_width, e->attributes().label_dimensions.width);
      lanes->label_height =
          std::max<double>(lanes->label_height, e->attributes().label_dimensions.height);
    }
    lanes_of.push_back(lanes);
  }
  for (size_t k = 0; k < edges.size(); ++k) {
    if (base::Error err = ctx.Err()) return err;
    Edge& e = *edges[k];
    Lanes& lanes = *lanes_of[k];
    router_detail::RouteEdge(e, lanes);
    if (router_detail::Labelled(e)) {
      // The default that SeparatePairCaptions starts from, so it has to be set before PlaceCaption
      // runs.
      e.SetLabelPosition(label::kInsideMiddleCenter);
      if (lanes.labels > 1 && e.src() != e.dst()) router_detail::PlaceCaption(lanes, e);
    }
    // Advanced last, as both the route and the caption offset read it as this edge's index.
    ++lanes.used;
  }
  return base::Error();
}

namespace internal {

Bounds RouteBounds(const Edge& e) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Inverted infinite bounds: merging them by min and max changes nothing, so an edge with an
  // empty route has no effect on a caller that does so.
  Bounds b{kInf, kInf, -kInf, -kInf};
  auto add = [&b](double x0, double y0, double x1, double y1) {
    b.min_x = std::min(b.min_x, x0);
    b.min_y = std::min(b.min_y, y0);
    b.max_x = std::max(b.max_x, x1);
    b.max_y = std::max(b.max_y, y1);
  };
  for (const geo::PointRef& p : e.route()) add(p->x, p->y, p->x, p->y);
  bool decorated =
      router_detail::Labelled(e) || e.attributes().icon || e.src_arrowhead() || e.dst_arrowhead();
  // Skips the conversion when there is nothing but the line to measure, or too few points to place
  // anything on.
  if (e.route().size() < 2 || !decorated) return b;
  v2irizoz::Connection c = velaexporter::ToConnection(e, nullptr);
  if (!c.label.empty() && e.label_position()) {
    if (geo::PointRef at = v2irizoz::GetLabelTopLeft(c)) {
      add(at->x, at->y, at->x + c.label_width, at->y + c.label_height);
    }
  }
  if (geo::PointRef at = v2irizoz::GetIconPosition(c)) add(at->x, at->y, at->x + 32, at->y + 32);
  for (bool is_dst : {false, true}) {
    const std::optional<v2irizoz::Text>& label = is_dst ? c.dst_label : c.src_label;
    if (!label) continue;
    if (geo::PointRef at = v2irizoz::GetArrowheadLabelPosition(c, is_dst)) {
      add(at->x, at->y, at->x + label->label_width, at->y + label->label_height);
    }
  }
  return b;
}

// Self-loops go first, because they may push cells apart, and edges between cells must be routed
// to the final positions. With no loops, or a single cell, there is nothing to push and one call
// is enough.
base::Error GridDiagram::RouteCells(const base::Context& ctx, Graph& g,
                                    const std::vector<Edge*>& cell_edges,
                                    const velalayouts::RouterFunc& router) {
  std::vector<Edge*> loops, rest;
  for (Edge* e : cell_edges) (e->src() == e->dst() ? loops : rest).push_back(e);
  if (loops.empty() || objects.size() == 1) return router(ctx, g, cell_edges);
  std::vector<Edge*> all = g.edges;
  // The graph holds just the loops during this call. The full list is put back before the error is
  // checked, so a failure does not lose edges.
  g.edges = loops;
  base::Error err = router(ctx, g, loops);
  g.edges = std::move(all);
  if (err) return err;
  SpaceLoops(loops);
  if (rest.empty()) return base::Error();
  return router(ctx, g, rest);
}

// Moves cells apart so that their loops and captions do not run into neighbours, and enlarges the
// grid by the same amount.
void GridDiagram::SpaceLoops(const std::vector<Edge*>& loops) {
  size_t n = objects.size();
  std::map<const Object*, size_t> index;
  for (size_t i = 0; i < n; ++i) index[objects[i]] = i;
  std::vector<geo::Spacing> margins(n);
  for (size_t i = 0; i < n; ++i) margins[i] = objects[i]->GetMargin();
  for (const Edge* loop : loops) {
    auto it = index.find(loop->src());
    if (it == index.end()) continue;
    geo::Spacing& m = margins[it->second];
    const geo::Box& box = *loop->src()->box();
    Bounds b = RouteBounds(*loop);
    // The margin grows to cover what sticks out of the box. A loop reaching 24 past the right side
    // raises a right margin of 10 to 24, not 34.
    m.top = std::max(m.top, box.top_left->y - b.min_y);
    m.bottom = std::max(m.bottom, b.max_y - (box.top_left->y + box.height));
    m.left = std::max(m.left, box.top_left->x - b.min_x);
    m.right = std::max(m.right, b.max_x - (box.top_left->x + box.width));
  }
  std::vector<geo::Point> offsets(n);
  using Group = std::vector<size_t>;
  // Pushes groups apart along one axis; the last shift.
  auto separate = [&](const std::vector<Group>& groups, bool horizontal) {
    double previous_shift = 0;
    double previous_end = -std::numeric_limits<double>::infinity();
    for (const Group& group : groups) {
      // An empty group would reset previous_end to minus infinity, and the group after it would
      // lose its spacing.
      if (group.empty()) continue;
      double start = std::numeric_limits<double>::infinity();
      double end = -std::numeric_limits<double>::infinity();
      for (size_t i : group) {
        const geo::Box& box = *objects[i]->box();
        double position = horizontal ? box.top_left->x : box.top_left->y;
        double size = horizontal ? box.width : box.height;
        double before = horizontal ? margins[i].left : margins[i].top;
        double after = horizontal ? margins[i].right : margins[i].bottom;
        start = std::min(start, position - before);
        end = std::max(end, position + size + after);
      }
      // Shifts never decrease, so existing gaps are kept or widened. If one group ends at 124 with
      // its margins and the next starts at 110, that one and those after it move by at least 14.
      // The first group stays in place.
      double shift = std::max(previous_shift, previous_end - start);
      for (size_t i : group) (horizontal ? offsets[i].x : offsets[i].y) = shift;
      previous_end = end + shift;
      previous_shift = shift;
    }
    return previous_shift;
  };
  std::vector<Group> groups;
  if (tracks) {
    // Cells are numbered straight through the tracks, which relies on the tracks holding the
    // objects in their order.
    size_t at = 0;
    for (const Track& t : *tracks) {
      Group group;
      for (size_t k = 0; k < t.size(); ++k) group.push_back(at++);
      groups.push_back(std::move(group));
    }
  } else {
    // At least 1, or the loop below would not advance. Seven cells in rows of three give the runs
    // 0-2, 3-5 and 6.
    size_t run = static_cast<size_t>(std::max<int64_t>(row_directed ? columns : rows, 1));
    for (size_t i = 0; i < n; i += run) {
      Group group;
      for (size_t k = i; k < std::min(n, i + run); ++k) group.push_back(k);
      groups.push_back(std::move(group));
    }
  }
  // Whole tracks move along the stacking axis: y for rows, x for columns. The calls below write
  // the other axis, so the two offsets do not overwrite each other.
  double stacked = separate(groups, !row_directed);
  double crossed = 0;
  if (tracks) {
    // Cells of different tracks need not line up, so each track is spread by itself and the grid
    // grows by the largest shift.
    for (const Group& track : groups) {
      std::vector<Group> singles;
      for (size_t i : track) singles.push_back({i});
      crossed = std::max(crossed, separate(singles, row_directed));
    }
  } else {
    // In a plain grid the k-th cells of all runs move together, which keeps them aligned: for the
    // seven cells above, 0, 3 and 6 form one group.
    std::vector<Group> by_position;
    for (const Group& run : groups) {
      for (size_t k = 0; k < run.size(); ++k) {
        if (by_position.size() <= k) by_position.emplace_back();
        by_position[k].push_back(run[k]);
      }
    }
    crossed = separate(by_position, row_directed);
  }
  // The last shift is also the largest, so it is exactly how far the far side of the grid moved.
  if (row_directed) {
    width += crossed;
    height += stacked;
  } else {
    width += stacked;
    height += crossed;
  }
  for (size_t i = 0; i < n; ++i) {
    if (offsets[i].x == 0 && offsets[i].y == 0) continue;
    std::vector<Object*> moved{objects[i]};
    objects[i]->IterDescendants([&moved](Object*, Object* child) { moved.push_back(child); });
    // These loops are already routed, so they have to travel with their cell.
    std::vector<Edge*> own_loops;
    for (Edge* loop : loops) {
      if (loop->src() == objects[i]) own_loops.push_back(loop);
    }
    velagraph::Translate(moved, own_loops, offsets[i].x, offsets[i].y);
  }
}

void GridDiagram::FitRoutes(const std::vector<Edge*>& routed) {
  // Starts from the grid's own frame, so the size can grow but not shrink.
  double min_x = 0, min_y = 0, max_x = width, max_y = height;
  for (const Edge* e : routed) {
    Bounds b = RouteBounds(*e);
    min_x = std::min(min_x, b.min_x);
    min_y = std::min(min_y, b.min_y);
    max_x = std::max(max_x, b.max_x);
    max_y = std::max(max_y, b.max_y);
  }
  width = max_x - min_x;
  height = max_y - min_y;
  // Brings the smallest coordinate back to 0. A caption at x = -20 in a grid 200 wide gives width
  // 220 and a shift of 20.
  if (min_x != 0 || min_y != 0) Shift(-min_x, -min_y);
}

}  // namespace internal

}  // namespace vela::velagrid
