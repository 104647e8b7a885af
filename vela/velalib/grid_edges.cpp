// Connections of a grid motion: every connection with an end on a moving,
// new or vanishing shape gets a before and an after layout, and its route
// is rebuilt in each frame from the two and the shapes' current boxes.
#include <algorithm>
#include <cmath>

#include "vela/lib/geo/bezier.h"
#include "vela/lib/shape/shape.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velalayouts/velasequence/sequence.h"
#include "vela/velalib/grid_motion_internal.h"

namespace vela::velalib::internal {
namespace grid_edges_detail {

using v2irizoz::Connection;
using v2irizoz::Shape;

// Ends farther apart than this from the straight ports are no straight route.
constexpr double kStraightTolerance = 1.5;
// An end fades over this distance before it leaves its clip.
constexpr double kClipFade = 5;
// Widest lane out of a table row towards the gap between stacked tables.
constexpr double kMaxRowLane = 12;

double Lerp(double a, double b, double x) { return a + (b - a) * x; }

FloatPoint Center(const Shape& s) { return GridEdgeCenter(s); }

bool HasLayout(const GridEdgeLayout& l) {
  return l.edge != nullptr && l.src != nullptr && l.dst != nullptr;
}

const Shape* Lookup(const GridShapeIndex& shapes, std::string_view id) {
  auto it = shapes.find(id);
  return it == shapes.end() ? nullptr : it->second;
}

// Picks the opacity that a connection takes from its ends in this frame: the smaller one when both
// are in the map, the known one when just one is, and the fallback when neither is or there is no
// map. A line is thus never stronger than its fainter listed end.
double Fade(const GridOpacityMap* opacity, const Connection& c, const std::string& dst_anchor,
            double fallback) {
  if (opacity == nullptr) return fallback;
  auto s = opacity->find(c.src);
  auto d = opacity->find(dst_anchor);
  if (s != opacity->end() && d != opacity->end()) return std::min(s->second, d->second);
  if (s != opacity->end()) return s->second;
  if (d != opacity->end()) return d->second;
  return fallback;
}

// Measures how far the point lies inside the nearest side of the clip and eases that over 5 units:
// 2.5 inside gives 0.5, on the side or outside gives 0. Without a clip or a point nothing fades.
double ClipFactor(const v2irizoz::MotionClip* clip, const geo::PointRef& p) {
  if (clip == nullptr || p == nullptr) return 1;
  double x0 = static_cast<double>(clip->x);
  double y0 = static_cast<double>(clip->y);
  double d = std::min({p->x - x0, p->y - y0, x0 + static_cast<double>(clip->width) - p->x,
                       y0 + static_cast<double>(clip->height) - p->y});
  return GridEase(GridPhase(d, 0, kClipFade));
}

// One board with its graph; before selects which half of each pair PlanSide fills.
struct Side {
  const v2irizoz::Diagram& board;
  const velagraph::Graph* graph;
  bool before;
};

// Fills one half of the pairs and is run once per board on the same plan, so a connection found on
// both boards ends up with both halves. The layouts keep pointers into the board's connection and
// shape lists, which must stay in place while the plan is used.
void PlanSide(GridMotionEdges& plan, const Side& side,
              const std::set<std::string, std::less<>>& moving) {
  if (!side.board.connections) return;
  // 1. Table-row edges and edges to lifeline ends, from the graph.
  std::map<std::string, const velagraph::Edge*, std::less<>> table_edges;
  std::set<std::string, std::less<>> lifeline_ends;
  if (side.graph != nullptr) {
    for (const velagraph::Edge* e : side.graph->edges) {
      if (e->src_table_column_index || e->dst_table_column_index) {
        table_edges.insert_or_assign(e->AbsID(), e);
      }
      if (e->dst() != nullptr && velasequence::IsLifelineEnd(e->dst()))
        lifeline_ends.insert(e->AbsID());
    }
  }
  // 2. Shapes by ID.
  std::unordered_map<std::string, const Shape*> shapes = GridEdgeShapeMap(side.board);
  auto find = [&shapes](const std::string& id) -> const Shape* {
    auto it = shapes.find(id);
    return it == shapes.end() ? nullptr : it->second;
  };
  // 3. Each connection touching a moving shape.
  const std::vector<Connection>& connections = *side.board.connections;
  for (const Connection& c : connections) {
    if (!moving.contains(c.src) && !moving.contains(c.dst)) continue;
    // The pair is created before the route is checked. A connection with an unusable route
    // therefore has an entry without a layout on this side, and when that is the after side,
    // sampling leaves the connection out.
    auto [it, fresh] = plan.pairs.try_emplace(c.id);
    GridEdgePair& pair = it->second;
    // An edge to a lifeline end is anchored to its source at both ends, so its tail moves with the
    // source shape. The first board that has the ID decides this for both halves.
    if (fresh) pair.dst_anchor = lifeline_ends.contains(c.id) ? c.src : c.dst;
    if (!UsableGridRoute(c)) continue;
    GridEdgeLayout layout;
    layout.edge = &c;
    layout.src = find(c.src);
    layout.dst = find(pair.dst_anchor);
    if (auto e = table_edges.find(c.id); e != table_edges.end()) {
      if (e->second->src_table_column_index && layout.src != nullptr && layout.src->height > 0) {
        // The row is kept as a share of the table's height, so it can be placed again when the
        // table is resized: a route starting at y = 150 on a table at y = 100 with height 200
        // gives 0.25. Later code treats a row of 0 or more as a table-row end and a negative one
        // as an ordinary end.
        layout.src_row = (c.route.front()->y - static_cast<double>(layout.src->pos.y)) /
                         static_cast<double>(layout.src->height);
      }
      if (e->second->dst_table_column_index && layout.dst != nullptr && layout.dst->height > 0) {
        layout.dst_row = (c.route.back()->y - static_cast<double>(layout.dst->pos.y)) /
                         static_cast<double>(layout.dst->height);
      }
    }
    // Must follow the row values, because the straight-port test reads them.
    layout.straight = layout.HasStraightPorts();
    (side.before ? pair.before : pair.after) = layout;
  }
}

}  // namespace grid_edges_detail

using grid_edges_detail::Center;
using grid_edges_detail::HasLayout;
using grid_edges_detail::Lerp;

// A route needs two points, none of them null. A curve is a chain of cubic segments sharing their
// end points, so its size must be 4, 7, 10 and so on; PointAt relies on this when it indexes
// segments.
bool UsableGridRoute(const v2irizoz::Connection& c) {
  if (c.route.size() < 2) return false;
  for (const geo::PointRef& p : c.route) {
    if (p == nullptr) return false;
  }
  return !c.is_curve || (c.route.size() - 1) % 3 == 0;
}

// Finds where a ray from the centre in direction (dx, dy) leaves the shape. The larger of the two
// ratios tells which side of the box is hit first: for a 100 by 40 box and direction (50, 10), the
// ratios 0.5 and 0.25 give k = 1 and a point 50 right of and 10 below the centre. An empty box or
// a zero direction yields the centre.
geo::Point GridEdgeBorder(const v2irizoz::Shape& s, double dx, double dy) {
  FloatPoint c = Center(s);
  if (s.width <= 0 || s.height <= 0 || (dx == 0 && dy == 0)) return {c.x, c.y};
  double k = 0.5 / std::max(std::abs(dx) / static_cast<double>(s.width),
                            std::abs(dy) / static_cast<double>(s.height));
  geo::Point p{c.x + k * dx, c.y + k * dy};
  geo::Point q{c.x + 2 * k * dx, c.y + 2 * k * dy};
  if (s.type.empty() || s.type == "rectangle") return p;
  // For other outlines the box point is not on the border, so the trace gets the line from the box
  // point to one twice as far out.
  shape::Shape outline = v2irizoz::Geometry(s);
  return shape::TraceToShapeBorderPoint(outline, p, q);
}

// Computes the ends of a straight line between two shapes. A negative rs or rt means an ordinary
// end, placed on the border along the line; otherwise the end sits at that share of the height, on
// the left or right side facing the other shape. No result means that no sensible straight line
// exists.
std::optional<std::pair<geo::Point, geo::Point>> StraightGridPorts(const v2irizoz::Shape& s,
                                                                   const v2irizoz::Shape& t,
                                                                   double rs, double rt) {
  FloatPoint ca = Center(s);
  FloatPoint cb = Center(t);
  geo::Point a{ca.x, ca.y};
  geo::Point b{cb.x, cb.y};
  double w = b.x - a.x;
  if (rs >= 0) {
    a = {static_cast<double>(s.pos.x),
         static_cast<double>(s.pos.y) + static_cast<double>(s.height) * rs};
    if (w > 0) a.x = static_cast<double>(s.pos.x + s.width);
  }
  if (rt >= 0) {
    b = {static_cast<double>(t.pos.x),
         static_cast<double>(t.pos.y) + static_cast<double>(t.height) * rt};
    if (w < 0) b.x = static_cast<double>(t.pos.x + t.width);
  }
  double dx = b.x - a.x;
  double dy = b.y - a.y;
  if (dx == 0 && dy == 0) return std::nullopt;
  // Rejects a line from a row that would run back across its table. With centres at 0 and 50 and
  // both tables 100 wide, the facing sides are at 50 and 0, so the line would point left although
  // the target lies to the right.
  if ((rs >= 0 || rt >= 0) && w * dx <= 0) return std::nullopt;
  if (rs < 0) a = GridEdgeBorder(s, dx, dy);
  if (rt < 0) b = GridEdgeBorder(t, -dx, -dy);
  // When the shapes overlap, the border points can pass each other and reverse the line; the dot
  // product must stay positive for the ports to count.
  if ((b.x - a.x) * dx + (b.y - a.y) * dy > 0) return std::make_pair(a, b);
  return std::nullopt;
}

// Builds a route for tables stacked above each other, where a straight line between row sides
// would cross them: out of one side, along a lane into the vertical gap, across at mid-height and
// into the other end. It needs at least one row end, a horizontal overlap or touch, and a real
// vertical gap.
std::optional<std::vector<geo::Point>> GridRowCrossingRoute(const v2irizoz::Shape& s,
                                                            const v2irizoz::Shape& t, double rs,
                                                            double rt) {
  if (rs < 0 && rt < 0) return std::nullopt;
  if (s.pos.x + s.width < t.pos.x || t.pos.x + t.width < s.pos.x) return std::nullopt;
  // m is the bottom of the upper shape and g the top of the lower one. For 100 and 140 the
  // crossing runs at 120, and the lane is 12 wide, the smaller of 12 and half the gap.
  double m = static_cast<double>(std::min(s.pos.y + s.height, t.pos.y + t.height));
  double g = static_cast<double>(std::max(s.pos.y, t.pos.y));
  if (!(g > m)) return std::nullopt;
  double mid = (m + g) / 2;
  double lane = std::min(grid_edges_detail::kMaxRowLane, (g - m) / 2);
  double dir = Center(s).x > Center(t).x ? -1 : 1;
  auto leg = [mid, lane](const v2irizoz::Shape& shape, double row, double d) {
    std::vector<geo::Point> points;
    FloatPoint c = Center(shape);
    // An ordinary end leaves through the top or bottom towards the gap and needs no lane; a row
    // end must first step sideways out of its table.
    if (row < 0) {
      geo::Point p = GridEdgeBorder(shape, 0, mid - c.y);
      points.push_back(p);
      points.push_back({p.x, mid});
    } else {
      double x = c.x + static_cast<double>(shape.width) * d * 0.5;
      double y = static_cast<double>(shape.pos.y) + row * static_cast<double>(shape.height);
      points.push_back({x, y});
      points.push_back({x + lane * d, y});
      points.push_back({x + lane * d, mid});
    }
    return points;
  };
  std::vector<geo::Point> route = leg(s, rs, dir);
  // The second leg is built outwards from the target and then reversed, so both meet at
  // mid-height. The opposite direction makes each row leave on the side facing the other shape's
  // centre; with equal centres the source uses its right side.
  std::vector<geo::Point> back = leg(t, rt, -dir);
  std::reverse(back.begin(), back.end());
  if (route.back() == back.front()) route.pop_back();
  route.insert(route.end(), back.begin(), back.end());
  return route;
}

// Recomputes the ports and accepts the stored route when both of its ends lie within 1.5 units of
// them. Such an edge can be recalculated in each frame instead of being blended. Self-loops,
// curves and routes with bends are excluded.
bool GridEdgeLayout::HasStraightPorts() const {
  if (src == nullptr || dst == nullptr || src == dst || edge->is_curve || edge->route.size() != 2) {
    return false;
  }
  auto ports = StraightGridPorts(*src, *dst, src_row, dst_row);
  if (!ports) return false;
  const geo::Point& p0 = *edge->route[0];
  const geo::Point& p1 = *edge->route[1];
  return std::hypot(ports->first.x - p0.x, ports->first.y - p0.y) <=
             grid_edges_detail::kStraightTolerance &&
         std::hypot(ports->second.x - p1.x, ports->second.y - p1.y) <=
             grid_edges_detail::kStraightTolerance;
}

// Compares which side of the table's centre the route touches in the two layouts. A negative
// product means left in one and right in the other, where blending the points would drag the end
// through the table. Only ends that are rows in both layouts are compared.
bool GridEdgeLayout::SwitchesRowFace(const GridEdgeLayout& other) const {
  if (src_row >= 0 && other.src_row >= 0) {
    double a = edge->route.front()->x - Center(*src).x;
    double b = other.edge->route.front()->x - Center(*other.src).x;
    if (a * b < 0) return true;
  }
  if (dst_row >= 0 && other.dst_row >= 0) {
    double a = edge->route.back()->x - Center(*dst).x;
    double b = other.edge->route.back()->x - Center(*other.dst).x;
    if (a * b < 0) return true;
  }
  return false;
}

// Maps x in three linear pieces: the left shape, the gap and the right shape, each stretched to
// its current width. The pieces agree at g0 and g1. If a gap from 100 to 200 becomes 100 to 300, x
// = 150 moves to 200.
double GridEdgeLayout::GapMapping::Map(double x) const {
  if (x < g0) return (x - g0) * lw_now / lw + h0;
  if (x > g1) return (x - g1) * rw_now / rw + h1;
  return (x - g0) * (h1 - h0) / (g1 - g0) + h0;
}

// Relates the gap between the two shapes in this layout to the gap they have now. The flag says
// whether the connection can be drawn at all; a true flag without a mapping means that the route
// is used without remapping.
std::pair<std::optional<GridEdgeLayout::GapMapping>, bool> GridEdgeLayout::RowGapTransform(
    const v2irizoz::Shape& src_now, const v2irizoz::Shape& dst_now) const {
  bool dst_right = dst->pos.x >= src->pos.x;
  const v2irizoz::Shape& r = dst_right ? *dst : *src;
  const v2irizoz::Shape& lf = dst_right ? *src : *dst;
  const v2irizoz::Shape& r_now = dst_right ? dst_now : src_now;
  const v2irizoz::Shape& lf_now = dst_right ? src_now : dst_now;
  auto g0 = static_cast<double>(lf.pos.x + lf.width);
  auto g1 = static_cast<double>(r.pos.x);
  if (g0 >= g1 || lf.width < 1 || r.width < 1) return {std::nullopt, true};
  auto h0 = static_cast<double>(lf_now.pos.x + lf_now.width);
  auto h1 = static_cast<double>(r_now.pos.x);
  // There is no horizontal gap at this moment. The route is still acceptable when the shapes are
  // clear of each other vertically; otherwise it would run through them and the caller hides it.
  if (h0 >= h1) {
    bool apart =
        lf_now.pos.y + lf_now.height <= r_now.pos.y || r_now.pos.y + r_now.height <= lf_now.pos.y;
    return {std::nullopt, apart};
  }
  GapMapping m{g0,
               g1,
               h0,
               h1,
               static_cast<double>(lf.width),
               static_cast<double>(lf_now.width),
               static_cast<double>(r.width),
               static_cast<double>(r_now.width)};
  return {m, true};
}

// Tells how far each route end must move to keep its relative place on its shape: the shape's own
// move plus its growth in proportion. For x = 50 on a shape at 0 with width 100 that is now at 20
// with width 200, the shift is 20 + 50 = 70, which lands on 120, again the middle.
GridEdgeLayout::Shifts GridEdgeLayout::PortShifts(const v2irizoz::Shape& src_now,
                                                  const v2irizoz::Shape& dst_now) const {
  auto shift = [](double moved, double point, double origin, int64_t size, int64_t size_now) {
    double v = moved;
    if (size > 0) {
      v += (point - origin) * static_cast<double>(size_now - size) / static_cast<double>(size);
    }
    return v;
  };
  const geo::Point& first = *edge->route.front();
  const geo::Point& last = *edge->route.back();
  auto sx0 = static_cast<double>(src->pos.x);
  auto sy0 = static_cast<double>(src->pos.y);
  auto dx0 = static_cast<double>(dst->pos.x);
  auto dy0 = static_cast<double>(dst->pos.y);
  Shifts s;
  s.sx = shift(static_cast<double>(src_now.pos.x) - sx0, first.x, sx0, src->width, src_now.width);
  s.sy = shift(static_cast<double>(src_now.pos.y) - sy0, first.y, sy0, src->height, src_now.height);
  s.ex = shift(static_cast<double>(dst_now.pos.x) - dx0, last.x, dx0, dst->width, dst_now.width);
  s.ey = shift(static_cast<double>(dst_now.pos.y) - dy0, last.y, dy0, dst->height, dst_now.height);
  return s;
}

// Returns the route's own point i when the two routes pair up, otherwise the point at share f. The
// share counts segments, not length: on a line with four points, f = 0.5 is the middle of the
// second segment.
geo::Point GridEdgeLayout::PointAt(size_t i, bool paired, double f) const {
  const geo::Route& route = edge->route;
  if (paired) return *route[i];
  // Returns the stored end point itself, so the end is free of rounding from the interpolation.
  if (f == 1) return *route.back();
  double count = static_cast<double>(route.size());
  if (edge->is_curve) {
    auto segments = static_cast<size_t>((route.size() - 1) / 3);
    auto j =
        std::min(segments - 1, static_cast<size_t>(std::floor(static_cast<double>(segments) * f)));
    double t = static_cast<double>(segments) * f - static_cast<double>(j);
    geo::BezierCurve curve = geo::NewBezierCurve(
        geo::Points{route[3 * j], route[3 * j + 1], route[3 * j + 2], route[3 * j + 3]});
    return *curve.At(t);
  }
  auto j = std::min(route.size() - 2, static_cast<size_t>(std::floor((count - 1) * f)));
  double t = (count - 1) * f - static_cast<double>(j);
  const geo::Point& a = *route[j];
  const geo::Point& b = *route[j + 1];
  return {Lerp(a.x, b.x, t), Lerp(a.y, b.y, t)};
}

// Writes the route for progress x, given where both shapes are in this frame, and returns false
// when the connection should not be drawn. It tries the exact stored route first, then a
// recalculated straight line or row lane, and blends the two stored routes last.
bool GridEdgePair::Route(v2irizoz::Connection& c, const v2irizoz::Shape& src_now,
                         const v2irizoz::Shape& dst_now, double x) const {
  // 1-2. The two layouts of this frame.
  const GridEdgeLayout* b = &before;
  const GridEdgeLayout* a = &after;
  // A missing before layout is replaced by the after one and the other way round; at the two ends
  // of the progress just one layout counts. A removed connection at x = 1 is left with no layout
  // and is not drawn.
  if (b->edge == nullptr || x == 1) b = a;
  if (a->edge == nullptr || x == 0) a = b;
  if (!HasLayout(*b) || !HasLayout(*a)) return false;
  if (!UsableGridRoute(*b->edge) || !UsableGridRoute(*a->edge)) return true;
  // 3. One layout and the shapes where it has them.
  if (b->edge == a->edge && SameSlot(src_now, *b->src) && SameSlot(dst_now, *b->dst)) {
    c.route = b->edge->route;
    c.is_curve = b->edge->is_curve;
    return true;
  }
  // 4-5. Straight ports and row lanes.
  bool kinds_match =
      (b->src_row >= 0) == (a->src_row >= 0) && (b->dst_row >= 0) == (a->dst_row >= 0);
  bool both_straight = b->straight && a->straight && kinds_match;
  bool face_switch = b->edge != a->edge && b->SwitchesRowFace(*a);
  if (both_straight || (face_switch && kinds_match)) {
    double rs = Lerp(b->src_row, a->src_row, x);
    double rt = Lerp(b->dst_row, a->dst_row, x);
    if (both_straight) {
      // The shapes can overlap sideways midway even if both boards have straight lines. The ports
      // then fail and the lane through the vertical gap is tried; if that fails too, the edge is
      // hidden for this frame.
      if (auto ports = StraightGridPorts(src_now, dst_now, rs, rt)) {
        c.route = geo::Route{geo::NewPoint(ports->first.x, ports->first.y),
                             geo::NewPoint(ports->second.x, ports->second.y)};
        c.is_curve = false;
        return true;
      }
    }
    if (auto lane = GridRowCrossingRoute(src_now, dst_now, rs, rt)) {
      geo::Route route;
      route.reserve(lane->size());
      for (const geo::Point& p : *lane) route.push_back(geo::NewPoint(p.x, p.y));
      c.route = std::move(route);
      c.is_curve = false;
      return true;
    }
    if (both_straight) return false;
  }
  // 6. A row face switch follows one layout.
  std::optional<GridEdgeLayout::GapMapping> mapping;
  if (face_switch) {
    double bw = Center(*b->dst).x - Center(*b->src).x;
    double aw = Center(*a->dst).x - Center(*a->src).x;
    const GridEdgeLayout* one;
    // If the shapes trade sides between the layouts, the layout whose left-to-right order matches
    // the current one is followed, so the change happens as the centres pass. Otherwise the change
    // comes at half progress.
    if (aw * bw < 0) {
      one = (Center(dst_now).x - Center(src_now).x) * bw > 0 ? b : a;
    } else {
      one = x < 0.5 ? b : a;
    }
    // With both pointers on the same layout, the blend below reduces to that layout's route moved
    // along with its shapes.
    b = a = one;
    auto [m, ok] = one->RowGapTransform(src_now, dst_now);
    if (!ok) return false;
    mapping = m;
  }
  // 7-9. Both routes blended point by point, the ends riding on their shapes.
  const geo::Route& rb = b->edge->route;
  const geo::Route& ra = a->edge->route;
  // Routes that differ in point count or kind are both sampled at equal shares instead, and the
  // result is drawn as a polyline.
  bool paired = rb.size() == ra.size() && b->edge->is_curve == a->edge->is_curve;
  bool curved = paired && b->edge->is_curve;
  GridEdgeLayout::Shifts s0 = b->PortShifts(src_now, dst_now);
  GridEdgeLayout::Shifts s1 = a->PortShifts(src_now, dst_now);
  size_t n = std::max(rb.size(), ra.size());
  geo::Route route;
  route.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    double f = static_cast<double>(i) / static_cast<double>(n - 1);
    geo::Point pb = b->PointAt(i, paired, f);
    geo::Point pa = a->PointAt(i, paired, f);
    // Each point gets a mix of the two end shifts by its place on the route: the first moves fully
    // with the source and the last fully with the destination. With end shifts of 10 and 30, the
    // middle point moves by 20. The two shifted routes are then weighted by the progress.
    double px = (pa.x + Lerp(s1.sx, s1.ex, f)) * x + (pb.x + Lerp(s0.sx, s0.ex, f)) * (1 - x);
    double py = (pa.y + Lerp(s1.sy, s1.ey, f)) * x + (pb.y + Lerp(s0.sy, s0.ey, f)) * (1 - x);
    // A mapping exists only after one layout was chosen, so both routes are the same and index i
    // is valid in rb. It replaces x alone; y keeps its blended value.
    if (mapping) px = mapping->Map(rb[i]->x);
    if (!route.empty() && route.back()->x == px && route.back()->y == py) {
      // Leaving out a coinciding point breaks the count that a chain of cubic segments needs, so
      // the route falls back to straight segments.
      curved = false;
      continue;
    }
    route.push_back(geo::NewPoint(px, py));
  }
  // 10. At least a segment.
  bool drawn = route.size() >= 2;
  c.route = std::move(route);
  c.is_curve = curved;
  return drawn;
}

// Applies the clips of the end shapes to the connection. When both ends share the same clip, the
// connection takes it over. When the clips differ, no single one fits, so the line fades as either
// end nears the side of its own clip; false means that it is fully hidden.
bool GridEdgeRevealed(v2irizoz::Connection& c, const v2irizoz::MotionClip* src_clip,
                      const v2irizoz::MotionClip* dst_clip) {
  if (src_clip == nullptr && dst_clip == nullptr) return true;
  if (src_clip != nullptr && dst_clip != nullptr && *src_clip == *dst_clip) {
    c.motion_clip = *src_clip;
    return true;
  }
  geo::PointRef first = c.route.empty() ? nullptr : c.route.front();
  geo::PointRef last = c.route.empty() ? nullptr : c.route.back();
  double factor = std::min(grid_edges_detail::ClipFactor(src_clip, first),
                           grid_edges_detail::ClipFactor(dst_clip, last));
  c.opacity *= factor;
  return factor > 0;
}

// Expects c to be a copy for this frame whose opacity is already set, and changes its route,
// opacity and clip. The route comes before the clip test because that test measures the new end
// points. On false the copy may be half edited and must be dropped.
bool GridEdgePair::Sample(v2irizoz::Connection& c, const GridShapeIndex& shapes,
                          double progress) const {
  const v2irizoz::Shape* src_now = grid_edges_detail::Lookup(shapes, c.src);
  const v2irizoz::Shape* dst_now = grid_edges_detail::Lookup(shapes, dst_anchor);
  if (src_now == nullptr || dst_now == nullptr || c.opacity <= 0) return false;
  if (!Route(c, *src_now, *dst_now, progress)) return false;
  return GridEdgeRevealed(c, src_now->motion_clip ? &*src_now->motion_clip : nullptr,
                          dst_now->motion_clip ? &*dst_now->motion_clip : nullptr);
}

// Builds the connection list of one frame. Connections outside the plan are copied as they are and
// keep their order; removed ones are appended, since they are absent from the given list.
v2irizoz::SharedList<v2irizoz::Connection> GridMotionEdges::Sample(
    const v2irizoz::SharedList<v2irizoz::Connection>& connections, const GridShapeIndex& shapes,
    const GridOpacityMap* opacity, double l, double enter_opacity, double exit_opacity) const {
  using grid_edges_detail::Fade;
  // Without affected connections the frame shares the given list instead of copying it.
  if (pairs.empty()) return connections;
  std::vector<v2irizoz::Connection> out;
  size_t count = connections ? connections->size() : 0;
  out.reserve(count + removed.size());
  if (connections) {
    for (const v2irizoz::Connection& c : *connections) {
      auto found = pairs.find(c.id);
      if (found == pairs.end()) {
        out.push_back(c);
        continue;
      }
      const GridEdgePair& pair = found->second;
      if (pair.after.edge == nullptr) continue;
      out.push_back(c);  // edited in place, dropped when hidden
      v2irizoz::Connection& copy = out.back();
      // Only a connection new to the next board fades in; one with both layouts keeps its opacity
      // and just changes its route.
      if (pair.before.edge == nullptr) {
        copy.opacity *= Fade(opacity, c, pair.dst_anchor, enter_opacity);
      }
      if (!pair.Sample(copy, shapes, l)) out.pop_back();
    }
  }
  // Removed connections are skipped when the common exit opacity has reached zero and no shape has
  // an opacity of its own. With such a map, a single end may still be visible.
  if (!(exit_opacity <= 0 && (opacity == nullptr || opacity->empty()))) {
    for (const GridEdgePair* pair : removed) {
      out.push_back(*pair->before.edge);
      v2irizoz::Connection& copy = out.back();
      copy.opacity *= Fade(opacity, copy, pair->dst_anchor, exit_opacity);
      if (!pair->Sample(copy, shapes, l)) out.pop_back();
    }
  }
  return out;
}

// Plans both boards first and then lists the connections that have just a before layout, in the
// order of the previous board. That list points into the plan's own pairs, so no pair may be
// erased later, and both diagrams must outlive the plan.
std::unique_ptr<GridMotionEdges> NewGridMotionEdges(
    const v2irizoz::Diagram& previous, const v2irizoz::Diagram& next,
    const velagraph::Graph* previous_graph, const velagraph::Graph* graph,
    const std::set<std::string, std::less<>>& moving) {
  auto plan = std::make_unique<GridMotionEdges>();
  grid_edges_detail::PlanSide(*plan, {previous, previous_graph, true}, moving);
  grid_edges_detail::PlanSide(*plan, {next, graph, false}, moving);
  if (previous.connections) {
    const std::vector<v2irizoz::Connection>& connections = *previous.connections;
    for (const v2irizoz::Connection& c : connections) {
      auto it = plan->pairs.find(c.id);
      if (it == plan->pairs.end() || it->second.before.edge == nullptr ||
          it->second.after.edge != nullptr) {
        continue;
      }
      if (it->second.before.edge != &c) continue;  // a repeated ID counts once
      plan->removed.push_back(&it->second);
    }
  }
  return plan;
}

}  // namespace vela::velalib::internal
