/*
 * Finds where drawn connections cross and returns, for each connection, the gaps to leave in it
 * where another passes on top. Paths from PathCommands are flattened into segments, the segments
 * are sorted along one axis, and a sweep hands overlapping pairs to a chain of tests that ends in
 * a gap centre and radius. The gaps of each connection are then spaced so that neighbours do not
 * run into each other. Routes, located gaps and results share the index of the connection.
 * Segment, work and gap limits bound the cost: exceeding one gives empty lists for all
 * connections, not a partial answer.
 */
#include "vela/v2irizoz/crossing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "vela/lib/color/color.h"
#include "vela/lib/geo/number.h"
#include "vela/lib/panic/panic.h"
#include "vela/lib/svg/path_tools.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vela::v2irizoz {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Each level halves the curve, so one cubic yields at most 2^8 = 256 pieces.
constexpr int kMaxFlattenDepth = 8;
// Largest distance a control point may have from the chord before the cubic is split again. A
// power of two, so its square is exact as well.
constexpr double kFlatness = 0.125;

// The dashes of one path, measured along it: each period starts with a dash of length on, and the
// rest is empty. cap is how far a dash may reach past its ends, and slack is the uncertainty of
// positions along the path.
struct DashPattern {
  double on = 0;
  double period = 0;  // 0: solid
  double cap = 0;
  double slack = 0;
  bool unknown_phase = false;
};

// One connection as drawn, after end adjustments and flattening. Connections that take no part
// keep an empty point list, which later steps use to skip them. The markers are the arrowhead
// lengths along the path.
struct CrossRoute {
  std::vector<geo::Point> points;
  double src_marker = 0;
  double dst_marker = 0;
  DashPattern dash;
  bool folds = false;
  double width = 0;
};

// One flattened piece: points start and start + 1 of route edge, with the path length before it.
// The bounds may have their axes swapped for the sweep, so real coordinates must be read from the
// route.
struct Segment {
  int edge = 0;
  int start = 0;
  double distance = 0;
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
};

// A gap seen along its own connection. index refers to that connection's result list, so the list
// must not be reordered until spacing is done.
struct LocatedGap {
  size_t index = 0;
  double distance = 0;
  double max_radius = 0;
  double min_radius = 0;
};

double Dist(const geo::Point& a, const geo::Point& b) {
  return geo::EuclideanDistance(a.x, a.y, b.x, b.y);
}

double Cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

DashPattern NewDashPattern(bool sketch, const Connection& c, double w) {
  DashPattern dash;
  // Animated dashes move, so no spot stays empty and the path counts as solid. The negated
  // comparison treats a NaN dash as solid too.
  if (c.animated || !(c.stroke_dash > 0)) return dash;
  if (sketch) {
    // Sketched dashes are located only on a route of two points; for others the phase is marked
    // unknown and no gap is made under them.
    if (c.route.size() != 2 || !c.route[0] || !c.route[1]) {
      dash.unknown_phase = true;
      return dash;
    }
    dash.slack = 0.01 * Dist(*c.route[1], *c.route[0]) + 2;
  }
  auto [d, g] = svg::GetStrokeDashAttributes(w, c.stroke_dash);
  dash.on = d;
  dash.period = d + g;
  dash.cap = w / 2;
  return dash;
}

inline void Append(std::vector<geo::Point>& points, const geo::Point& p) {
  // Dropping repeated points keeps zero-length segments out, which later divisions by segment
  // length rely on.
  if (points.empty() || !(points.back() == p)) points.push_back(p);
}

// p.DistanceToLine(a, b) <= kFlatness, from the same squared distance
// (dx, dy: b - a; length_squared: dx^2 + dy^2, shared by both control
// points); the square root is taken only where the squared distance alone
// cannot tell.
inline bool WithinFlatness(const geo::Point& p, const geo::Point& a, const geo::Point& b, double dx,
                           double dy, double length_squared) {
  // The square root rounds correctly, so at or below kFlatness^2 (exact) it
  // gives at most kFlatness, and from this bound on (kFlatness^2 (1 + 2^-50))
  // it gives more.
  constexpr double kFlatnessSquared = kFlatness * kFlatness;
  constexpr double kSurelyBeyond = kFlatnessSquared + kFlatnessSquared / 1125899906842624.0;
  double squared = p.SquaredDistanceToSegment(a, b, dx, dy, length_squared);
  if (squared <= kFlatnessSquared) return true;
  return squared < kSurelyBeyond && std::sqrt(squared) <= kFlatness;
}

// Splits the cubic at its middle until both control points lie close to the chord or the depth
// limit is reached, then adds the end point. The start is left out because the caller already has
// it, and the first half goes first so that points stay in path order.
void FlattenCubic(std::vector<geo::Point>& points, int depth, double* slack, const geo::Point& p0,
                  const geo::Point& p1, const geo::Point& p2, const geo::Point& p3) {
  if (depth < kMaxFlattenDepth) {
    double dx = p3.x - p0.x;
    double dy = p3.y - p0.y;
    double length_squared = dx * dx + dy * dy;
    if (!WithinFlatness(p1, p0, p3, dx, dy, length_squared) ||
        !WithinFlatness(p2, p0, p3, dx, dy, length_squared)) {
      auto mid = [](const geo::Point& a, const geo::Point& b) {
        return geo::Point{(a.x + b.x) / 2, (a.y + b.y) / 2};
      };
      geo::Point p01 = mid(p0, p1), p12 = mid(p1, p2), p23 = mid(p2, p3);
      geo::Point p012 = mid(p01, p12), p123 = mid(p12, p23);
      geo::Point p0123 = mid(p012, p123);
      FlattenCubic(points, depth + 1, slack, p0, p01, p012, p0123);
      FlattenCubic(points, depth + 1, slack, p0123, p123, p23, p3);
      return;
    }
  }
  // A curve is at least as long as its chord and at most as long as its control polygon, so the
  // difference bounds how far distances measured on the chords can lag behind the real path.
  if (slack != nullptr) {
    *slack += std::max(0.0, Dist(p0, p1) + Dist(p1, p2) + Dist(p2, p3) - Dist(p0, p3));
  }
  Append(points, p3);
}

// Does a[i]-a[i+1] properly cross b[j]-b[j+1]?
std::optional<geo::Point> ProperCrossing(const std::vector<geo::Point>& a, int i,
                                         const std::vector<geo::Point>& b, int j) {
  const geo::Point& a0 = a[i];
  const geo::Point& a1 = a[i + 1];
  const geo::Point& b0 = b[j];
  const geo::Point& b1 = b[j + 1];
  double rax = a1.x - a0.x, ray = a1.y - a0.y;
  double rbx = b1.x - b0.x, rby = b1.y - b0.y;
  double qx = b0.x - a0.x, qy = b0.y - a0.y;
  // Zero for parallel segments, overlapping ones included, which therefore never count as crossing
  // here.
  double den = Cross(rax, ray, rbx, rby);
  if (den == 0) return std::nullopt;
  double t = Cross(qx, qy, rbx, rby) / den;
  double s = Cross(qx, qy, rax, ray) / den;
  // t and s are the positions along a and b, taken from about 0 up to but excluding 1, so a
  // crossing on a shared route point belongs to the segment that starts there and is not found
  // twice. For (0,0)-(10,0) and (5,-5)-(5,5), den is 100 and both are 0.5.
  if (!(t >= -1e-10) || !(s >= -1e-10) || t >= 0.9999999999 || s >= 0.9999999999) {
    return std::nullopt;
  }
  geo::Point p{a0.x + t * rax, a0.y + t * ray};
  if (t > 1e-10 && s > 1e-10) return p;
  // A path that begins on the other one does not pass through it, and there is no earlier point to
  // tell a side from.
  if ((t <= 1e-10 && i == 0) || (s <= 1e-10 && j == 0)) return std::nullopt;
  // On a route point: the routes may only touch there.
  const geo::Point& in_a = t > 1e-10 ? a[i] : a[i - 1];
  const geo::Point& in_b = s > 1e-10 ? b[j] : b[j - 1];
  auto angle = [&](const geo::Point& x) { return std::atan2(x.y - p.y, x.x - p.x); };
  double base = angle(in_a);
  // Angles around p, counted from the direction a comes from and brought into the range from 0 to
  // 2 pi.
  auto ang = [&](const geo::Point& x) { return std::fmod(angle(x) - base + 2 * kPi, 2 * kPi); };
  double along_a = ang(a1);
  double enter_b = ang(in_b);
  double leave_b = ang(b1);
  for (double v : {enter_b, leave_b}) {
    // b runs along one of a's legs here, so the paths share a stretch and do not cross at a point.
    if (v < 1e-9 || v > 2 * kPi - 1e-9 || std::fabs(v - along_a) <= 1e-9) return std::nullopt;
  }
  // The paths cross when b enters and leaves on different sides of a. With a going straight on,
  // along_a is pi: b at pi/2 and 3 pi/2 crosses, while b at pi/4 and pi/2 merely touches.
  if ((enter_b < along_a) != (leave_b < along_a)) return p;
  return std::nullopt;
}

// True when a gap of radius r around p would reach an arrowhead or an end of the route.
bool TouchesEndpoint(const CrossRoute& route, const geo::Point& p, double r) {
  return Dist(route.points.front(), p) <= route.src_marker + r ||
         Dist(route.points.back(), p) <= route.dst_marker + r;
}

// Shrinks r so that the gap stays clear of other parts of the same path. The walk outwards from
// the segment finds the stretch that passes through the gap, from lo to hi, and the remaining
// segments limit the radius. With r = 6 and sw = 2, m is 1.125, so another leg 5 away leaves
// 3.875. The result can be negative; the caller discards it.
double ClearOfOtherLegs(const CrossRoute& route, int start, const geo::Point& p, double r,
                        double sw) {
  const std::vector<geo::Point>& pts = route.points;
  int n = static_cast<int>(pts.size());
  double m = 0.125 + sw / 2;
  double reach = r + m;
  int lo = start;
  while (lo > 0 && Dist(pts[lo], p) <= reach) --lo;
  int hi = start + 1;
  while (hi < n - 1 && Dist(pts[hi], p) <= reach) ++hi;
  double result = r;
  for (int k = 1; k < n; ++k) {
    if (k <= lo || k > hi) result = std::min(result, p.DistanceToLine(pts[k - 1], pts[k]) - m);
  }
  return result;
}

// Smallest radius that still covers the crossing when sketched lines stray from their true course;
// 0 means no minimum. The segments must not be parallel, since the result is divided by their
// sine.
double MinimumSketchGapRadius(const Segment& u_seg, const Segment& t_seg,
                              const std::vector<CrossRoute>& routes, const Connection& under,
                              const Connection& top) {
  if (under.animated && top.animated) return 0;
  const geo::Point& u0 = routes[u_seg.edge].points[u_seg.start];
  const geo::Point& u1 = routes[u_seg.edge].points[u_seg.start + 1];
  const geo::Point& t0 = routes[t_seg.edge].points[t_seg.start];
  const geo::Point& t1 = routes[t_seg.edge].points[t_seg.start + 1];
  double la = Dist(u0, u1), lb = Dist(t0, t1);
  bool two_point = under.route.size() == 2 && top.route.size() == 2;
  if (!(two_point || (!under.animated && la > 500) || (!top.animated && lb > 500))) return 0;
  double uax = (u1.x - u0.x) / la, uay = (u1.y - u0.y) / la;
  double ubx = (t1.x - t0.x) / lb, uby = (t1.y - t0.y) / lb;
  double sin = Cross(uax, uay, ubx, uby);
  double cos = uax * ubx + uay * uby;
  // Assumed sideways stray of a line: 200 long gives 0.75 + 1.41, about 2.16, while lengths over
  // 500 are scaled by 0.4, so 600 gives about 1.47.
  auto wobble = [](bool animated, double length) {
    if (animated) return 0.0;
    double v = 0.00375 * length + std::sqrt(2.0);
    return length > 500 ? v * 0.4 : v;
  };
  double f = wobble(under.animated, la);
  double g = wobble(top.animated, lb);
  // Two bands of half widths f and g cross in a parallelogram, and the root over the sine is the
  // distance from its centre to the farthest corner. At a right angle it is the root of f * f + g
  // * g. Half the lower stroke is added.
  return routes[u_seg.edge].width / 2 +
         std::sqrt(f * f + g * g + 2 * f * g * std::fabs(cos)) / std::fabs(sin);
}

// Whether the upper path has a space between its dashes all the way across the lower stroke, in
// which case there is nothing to make room for. The dash period must not be 0.
bool EmptyAtCrossing(const DashPattern& dash, const Segment& t_seg, const Segment& u_seg,
                     const std::vector<CrossRoute>& routes, double sw, const geo::Point& p,
                     double r) {
  const geo::Point& a0 = routes[t_seg.edge].points[t_seg.start];
  const geo::Point& a1 = routes[t_seg.edge].points[t_seg.start + 1];
  const geo::Point& b0 = routes[u_seg.edge].points[u_seg.start];
  const geo::Point& b1 = routes[u_seg.edge].points[u_seg.start + 1];
  double phase = std::fmod(t_seg.distance + Dist(a0, p), dash.period);
  double reach = r + dash.cap + 0.5;
  double half = reach;
  // Away from segment ends the lower stroke covers only its width divided by the sine of the angle
  // along the upper path. Near an end another segment may follow in a new direction, so the full
  // reach is kept.
  if (Dist(p, a0) > reach && Dist(p, a1) > reach && Dist(p, b0) > reach && Dist(p, b1) > reach) {
    double sin = std::fabs(Cross(a1.x - a0.x, a1.y - a0.y, b1.x - b0.x, b1.y - b0.y)) /
                 (Dist(a0, a1) * Dist(b0, b1));
    half = std::min(reach, (sw / 2 + dash.cap + 0.5) / sin);
  }
  half += dash.slack;
  // The empty part must extend by half on both sides. With on 10, period 30 and phase 20 there are
  // 10 units on either side, so a half of 5 passes and one of 12 does not.
  return phase - dash.on > half && dash.period - phase > half;
}

void SpaceGaps(std::vector<LocatedGap>& located, std::vector<ConnectionGap>& gaps, double sw) {
  std::stable_sort(located.begin(), located.end(), [](const LocatedGap& a, const LocatedGap& b) {
    return a.distance < b.distance;
  });
  std::vector<LocatedGap> kept;
  for (const LocatedGap& g : located) {
    // Several paths crossing at one spot share a gap: the first takes the larger radii and the
    // other is set to 0, which the last filter drops.
    if (!kept.empty() && g.distance - kept.back().distance < 1e-6) {
      LocatedGap& k = kept.back();
      k.max_radius = std::max(k.max_radius, g.max_radius);
      k.min_radius = std::max(k.min_radius, g.min_radius);
      gaps[k.index].radius = k.max_radius;
      gaps[g.index].radius = 0;
      continue;
    }
    kept.push_back(g);
  }
  std::vector<double> before(kept.size());
  // The radii are saved first so that each limit below depends on the neighbour's original size
  // and not on the order of the loop.
  for (size_t i = 0; i < kept.size(); ++i) before[i] = gaps[kept[i].index].radius;
  for (size_t i = 1; i < kept.size(); ++i) {
    LocatedGap& prev = kept[i - 1];
    LocatedGap& cur = kept[i];
    double room = std::max(0.0, Dist(gaps[prev.index].center, gaps[cur.index].center) - sw);
    double half = room / 2;
    // A neighbour is granted its own radius up to half the room, and the rest is available here.
    // Centres 20 apart with sw 2 leave a room of 18: radii 12 and 6 both fit, while 12 and 12
    // become 9 and 9.
    prev.max_radius = std::min(prev.max_radius, room - std::min(half, before[i]));
    cur.max_radius = std::min(cur.max_radius, room - std::min(half, before[i - 1]));
  }
  for (const LocatedGap& k : kept) {
    // A gap squeezed below its minimum would not cover the crossing, so it is given up entirely.
    gaps[k.index].radius = k.min_radius > k.max_radius ? 0 : k.max_radius;
  }
  std::vector<ConnectionGap> out;
  for (const ConnectionGap& g : gaps) {
    // A gap no larger than half the stroke is dropped. The survivors keep the order in which they
    // were found, not their order along the path.
    if (g.radius > sw / 2) out.push_back(g);
  }
  gaps = std::move(out);
}

using Result = std::vector<std::vector<ConnectionGap>>;

// `ends` (one per connection) when given, else each looked up in `shapes`.
Result Search(const std::vector<Connection>& connections, const ShapeMap* shapes,
              const EndAdjustments* ends, bool sketch, const PaintVisible& paint_visible,
              bool all_pairs) {
  const size_t n = connections.size();
  Result result(n);
  if (n < 2) return result;
  // Keeps one list per connection, so callers can still index the result by connection.
  auto abandon = [&] { return Result(n); };

  // Drawn paths. Boards use few stroke paints: each is judged once.
  std::vector<CrossRoute> routes(n);
  std::unordered_map<std::string_view, bool> paint_judged;
  size_t segment_count = 0;
  for (size_t e = 0; e < n; ++e) {
    const Connection& c = connections[e];
    double w = RenderedStrokeWidth(c);
    // An invisible connection neither gets gaps nor causes them in others; its route stays empty.
    if (c.opacity == 0 || w == 0) continue;
    auto [judged, fresh] = paint_judged.try_emplace(c.stroke, false);
    if (fresh) {
      judged->second =
          paint_visible ? paint_visible(c.stroke) : color::PaintVisibleThroughout(c.stroke);
    }
    if (!judged->second) continue;
    if (c.route.size() < 2 ||
        std::any_of(c.route.begin(), c.route.end(), [](const geo::PointRef& p) { return !p; })) {
      continue;  // never drawn: the render checks refuse such routes
    }
    CrossRoute& route = routes[e];
    // Rounded corners and curves come out as a few pieces each.
    route.points.reserve(c.route.size() * (c.border_radius > 0 || c.is_curve ? 8 : 1));
    route.width = w;
    route.dash = NewDashPattern(sketch, c, w);
    auto [src_adj, dst_adj] = ends != nullptr ? (*ends)[e] : ArrowheadAdjustments(c, *shapes);
    // Curve slack matters just for paths with a known dash pattern; for the others the sum is
    // skipped.
    double* slack = route.dash.period != 0 ? &route.dash.slack : nullptr;
    bool over_budget = false;
    PathCommands(c, src_adj, dst_adj, [&](const ConnectionPathCommand& command) {
      if (command.kind == ConnectionPathCommand::kMove ||
          command.kind == ConnectionPathCommand::kLine) {
        Append(route.points, command.end);
      } else {
        // A copy is required: FlattenCubic takes its start by reference while it appends to the
        // same vector, and a reallocation would leave a reference to back() dangling.
        geo::Point from = route.points.empty() ? command.control1 : route.points.back();
        FlattenCubic(route.points, 0, slack, from, command.control1, command.control2, command.end);
      }
      // Checked after each command, so that an overlong path is stopped while it is being
      // produced. The first command is a move, so there is at least one point and the subtraction
      // cannot wrap.
      if (segment_count + route.points.size() - 1 > kMaxCrossingSegments) {
        over_budget = true;
        return false;
      }
      return true;
    });
    if (over_budget) return abandon();
    route.src_marker = Dimensions(c.src_arrow, w).first;
    route.dst_marker = Dimensions(c.dst_arrow, w).first;
    if (route.points.size() >= 2) segment_count += route.points.size() - 1;
  }
  std::vector<Segment> segments;
  segments.reserve(segment_count);
  double sum_w = 0, sum_h = 0;
  double ux1 = HUGE_VAL, uy1 = HUGE_VAL, ux2 = -HUGE_VAL, uy2 = -HUGE_VAL;
  for (size_t e = 0; e < n; ++e) {
    CrossRoute& route = routes[e];
    const std::vector<geo::Point>& pts = route.points;
    if (pts.size() < 2) continue;
    double dx_all = pts.back().x - pts.front().x;
    double dy_all = pts.back().y - pts.front().y;
    double distance = 0;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
      const geo::Point& a = pts[i];
      const geo::Point& b = pts[i + 1];
      Segment s;
      s.edge = static_cast<int>(e);
      s.start = static_cast<int>(i);
      s.distance = distance;
      s.min_x = std::min(a.x, b.x), s.max_x = std::max(a.x, b.x);
      s.min_y = std::min(a.y, b.y), s.max_y = std::max(a.y, b.y);
      double dx = b.x - a.x, dy = b.y - a.y;
      // A segment that runs against the overall direction on either axis marks the route as
      // folding back, which decides whether gaps are checked against its other legs. Going right
      // 10, up 5 and left 3 gives -3 * 7, so it folds.
      if ((dx != 0 && dx * dx_all <= 0) || (dy != 0 && dy * dy_all <= 0)) route.folds = true;
      sum_w += s.max_x - s.min_x;
      sum_h += s.max_y - s.min_y;
      ux1 = std::min(ux1, s.min_x), ux2 = std::max(ux2, s.max_x);
      uy1 = std::min(uy1, s.min_y), uy2 = std::max(uy2, s.max_y);
      distance += Dist(a, b);
      segments.push_back(s);
    }
  }

  // Sweep axis and order.
  if (!segments.empty() && sum_w * (uy2 - uy1) > sum_h * (ux2 - ux1)) {
    for (Segment& s : segments) {
      std::swap(s.min_x, s.min_y);
      std::swap(s.max_x, s.max_y);
    }
  }
  // `order`: a stable order by lower bound (ties keep their creation order): a
  // least-significant-digit radix sort over the high halves of
  // order-preserving keys, then keys that share their high half are put in
  // full order.
  const size_t m = segments.size();
  std::vector<uint32_t> order(m);
  {
    const size_t count = m;
    std::vector<uint64_t> keys(count);
    std::vector<uint32_t> high(count), next_high(count);
    std::vector<uint32_t> next_order(count);
    for (size_t i = 0; i < count; ++i) {
      double x = segments[i].min_x == 0 ? 0.0 : segments[i].min_x;  // -0 ties with 0
      uint64_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      // Makes unsigned order match numeric order: negatives have all bits flipped, so larger
      // magnitudes sort lower, and the others get the top bit set, which places them above the
      // negatives.
      keys[i] = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
      high[i] = static_cast<uint32_t>(keys[i] >> 32);
      order[i] = static_cast<uint32_t>(i);
    }
    // Three digits of 11 bits (the last of 10); every digit's counts in one
    // pass, and a digit that all keys share is skipped.
    constexpr int kDigitBits = 11;
    constexpr uint32_t kDigitMask = (1u << kDigitBits) - 1;
    std::vector<std::array<uint32_t, kDigitMask + 1>> digit_counts(3);
    for (uint32_t key : high) {
      for (int digit = 0; digit < 3; ++digit) {
        ++digit_counts[digit][(key >> (kDigitBits * digit)) & kDigitMask];
      }
    }
    for (int digit = 0; digit < 3; ++digit) {
      const int shift = kDigitBits * digit;
      std::array<uint32_t, kDigitMask + 1>& starts = digit_counts[digit];
      if (starts[(high.empty() ? 0 : high[0] >> shift) & kDigitMask] == count) continue;
      uint32_t sum = 0;
      // Turns the counts into the first output slot of each digit value. Counts 2, 0, 3 become 0,
      // 2, 2.
      for (uint32_t& start : starts) {
        uint32_t digit_count = start;
        start = sum;
        sum += digit_count;
      }
      for (size_t i = 0; i < count; ++i) {
        // Items are placed in their current order, which keeps each pass stable; later digits
        // depend on the order left by earlier ones.
        uint32_t at = starts[(high[i] >> shift) & kDigitMask]++;
        next_high[at] = high[i];
        next_order[at] = order[i];
      }
      high.swap(next_high);
      order.swap(next_order);
    }
    std::vector<std::pair<uint64_t, uint32_t>> run;
    for (size_t start = 0; start < count;) {
      size_t stop = start + 1;
      bool sorted = true;
      while (stop < count && high[stop] == high[start]) {
        sorted = sorted && keys[order[stop - 1]] <= keys[order[stop]];
        ++stop;
      }
      // A run already in order needs no work, and its ties are in creation order because the
      // passes above were stable.
      if (!sorted) {
        run.clear();
        for (size_t i = start; i < stop; ++i) run.emplace_back(keys[order[i]], order[i]);
        // Pairs: equal keys keep their creation order by the index.
        std::sort(run.begin(), run.end());
        for (size_t i = start; i < stop; ++i) order[i] = run[i - start].second;
      }
      start = stop;
    }
  }

  // Sweep. The candidates of a segment are the following ones whose lower
  // bound lies within its range; they are counted as work all at once (a
  // breach abandons the search whichever of them crosses it), and their
  // other-axis ranges are read from compact arrays.
  std::vector<std::vector<LocatedGap>> located(n);
  std::vector<double> min_xs(m), max_xs(m), min_ys(m), max_ys(m);
  std::vector<int> edges(m);
  for (size_t i = 0; i < m; ++i) {
    const Segment& s = segments[order[i]];
    min_xs[i] = s.min_x;
    max_xs[i] = s.max_x;
    min_ys[i] = s.min_y;
    max_ys[i] = s.max_y;
    edges[i] = s.edge;
  }
  // Counts segment pairs and, for folding routes, the points walked, so both kinds of cost share
  // one limit.
  size_t work = 0;
  size_t gap_count = 0;
  // One candidate pair whose ranges overlap on both axes; false when the
  // search must be abandoned.
  auto candidate = [&](const Segment& a, const Segment& b) -> bool {
    std::optional<geo::Point> p =
        ProperCrossing(routes[a.edge].points, a.start, routes[b.edge].points, b.start);
    if (!p) return true;
    const Connection& ca = connections[a.edge];
    const Connection& cb = connections[b.edge];
    // The higher z-index is on top, and between equals the later connection, which is drawn over
    // the earlier one in list order.
    bool a_on_top = ca.z_index != cb.z_index ? ca.z_index > cb.z_index : a.edge > b.edge;
    int top = a_on_top ? a.edge : b.edge;
    int under = a_on_top ? b.edge : a.edge;
    // The radius grows with the wider of the two strokes: widths 2 and 4 give 2 + 2 * 4 = 10. The
    // tests below can only reduce it or reject the crossing.
    double r = 2 + 2 * std::max(routes[under].width, routes[top].width);
    if (TouchesEndpoint(routes[a.edge], *p, r) || TouchesEndpoint(routes[b.edge], *p, r)) {
      return true;
    }
    const Segment& u_seg = a_on_top ? b : a;
    const Segment& t_seg = a_on_top ? a : b;
    const CrossRoute& under_route = routes[under];
    if (under_route.folds) {
      work += under_route.points.size();
      if (work > kMaxCrossingWork) return false;
      r = ClearOfOtherLegs(under_route, u_seg.start, *p, r, under_route.width);
      if (r <= under_route.width / 2) return true;
    }
    double min_r =
        sketch ? MinimumSketchGapRadius(u_seg, t_seg, routes, connections[under], connections[top])
               : 0;
    // A gap wide enough for the sketched lines would not fit here, so none is made.
    if (min_r > r) return true;
    const DashPattern& top_dash = routes[top].dash;
    if (top_dash.unknown_phase) return true;
    if (top_dash.period != 0 &&
        EmptyAtCrossing(top_dash, t_seg, u_seg, routes, under_route.width, *p, r)) {
      return true;
    }
    double along = u_seg.distance + Dist(*p, under_route.points[u_seg.start]);
    // The index is the list's size before the new gap is added, so this push has to come before
    // the next one.
    located[under].push_back(LocatedGap{result[under].size(), along, r, min_r});
    result[under].push_back(ConnectionGap{*p, r});
    ++gap_count;
    return true;
  };
  std::vector<uint32_t> hits(m);
  for (size_t ai = 0; ai < m; ++ai) {
    const double a_max_x = max_xs[ai], a_min_y = min_ys[ai], a_max_y = max_ys[ai];
    const int a_edge = edges[ai];
    const Segment& a = segments[order[ai]];  // read only for candidates
    // This mode looks at all later segments instead of stopping at the first one out of range, and
    // counts work and gaps pair by pair.
    if (all_pairs) {
      for (size_t bi = ai + 1; bi < m; ++bi) {
        if (!(min_xs[bi] <= a_max_x)) continue;
        if (++work > kMaxCrossingWork || gap_count >= kMaxCrossingGaps) return abandon();
        if (edges[bi] == a_edge || min_ys[bi] > a_max_y || a_min_y > max_ys[bi]) continue;
        if (!candidate(a, segments[order[bi]])) return abandon();
      }
      continue;
    }
    // The candidates run up to the first segment past a's range; the scan
    // filters them on the other axis without branches (few pairs survive).
    size_t count = 0;
    size_t end = ai + 1;
#if defined(__SSE2__)
    {
      // Two at a time while both lie within the range; the comparisons are
      // those of the loop below.
      const __m128d range_end = _mm_set1_pd(a_max_x);
      const __m128d y_high = _mm_set1_pd(a_max_y);
      const __m128d y_low = _mm_set1_pd(a_min_y);
      for (; end + 1 < m; end += 2) {
        __m128d lower = _mm_loadu_pd(&min_xs[end]);
        // Both lanes must be in range; otherwise the loop below takes over and accepts the first
        // of them if it still qualifies. It also handles a single segment left at the end.
        if (_mm_movemask_pd(_mm_cmple_pd(lower, range_end)) != 3) break;
        __m128d overlap = _mm_and_pd(_mm_cmpngt_pd(_mm_loadu_pd(&min_ys[end]), y_high),
                                     _mm_cmpngt_pd(y_low, _mm_loadu_pd(&max_ys[end])));
        int lanes = _mm_movemask_pd(overlap);
        // The index is written in any case, but the count advances only for a match, so a miss is
        // overwritten by the next one. The count stays below the number of segments scanned, which
        // keeps the write within hits.
        hits[count] = static_cast<uint32_t>(end);
        count += static_cast<size_t>((lanes & 1) & (edges[end] != a_edge));
        hits[count] = static_cast<uint32_t>(end + 1);
        count += static_cast<size_t>((lanes >> 1) & (edges[end + 1] != a_edge));
      }
    }
#endif
    for (; end < m && min_xs[end] <= a_max_x; ++end) {
      bool overlap = (edges[end] != a_edge) & !(min_ys[end] > a_max_y) & !(a_min_y > max_ys[end]);
      hits[count] = static_cast<uint32_t>(end);
      count += overlap;
    }
    // Pairs in range on the sweep axis count as work even when they belong to one connection or
    // miss each other on the other axis.
    work += end - ai - 1;
    if (work > kMaxCrossingWork) return abandon();
    for (size_t h = 0; h < count; ++h) {
      uint32_t hit = hits[h];
      size_t bi = hit;
      size_t before = gap_count;
      if (!candidate(a, segments[order[bi]])) return abandon();
      if (gap_count >= kMaxCrossingGaps && before < kMaxCrossingGaps) {
        // The limit was just reached: any candidate pair left abandons.
        if (bi + 1 < end) return abandon();
        // As the segments are sorted by lower bound, one that has any candidate also has its
        // direct successor as one, so comparing neighbours suffices. If no pair is left, the
        // search ends normally with its gaps.
        for (size_t later = ai + 1; later + 1 < m; ++later) {
          if (min_xs[later + 1] <= max_xs[later]) return abandon();
        }
      }
    }
  }

  // Spacing.
  for (size_t e = 0; e < n; ++e) {
    // A single gap has no neighbour to give way to and keeps the radius found in the sweep.
    if (located[e].size() >= 2) SpaceGaps(located[e], result[e], routes[e].width);
  }
  return result;
}

}  // namespace

std::vector<std::vector<ConnectionGap>> ConnectionCrossings(
    const std::vector<Connection>& connections, const ShapeMap& shapes, bool sketch,
    const PaintVisible& paint_visible) {
  return Search(connections, &shapes, nullptr, sketch, paint_visible, false);
}

std::vector<std::vector<ConnectionGap>> ConnectionCrossingsWithEnds(
    const std::vector<Connection>& connections, const EndAdjustments& ends, bool sketch,
    const PaintVisible& paint_visible) {
  // The pairs are read by connection index, so a shorter list would be read past its end.
  if (ends.size() != connections.size()) {
    panic::Raise("connection crossings: one end adjustment pair per connection");
  }
  return Search(connections, nullptr, &ends, sketch, paint_visible, false);
}

std::vector<std::vector<ConnectionGap>> ConnectionCrossingsAllPairs(
    const std::vector<Connection>& connections, const ShapeMap& shapes, bool sketch,
    const PaintVisible& paint_visible) {
  return Search(connections, &shapes, nullptr, sketch, paint_visible, true);
}

}  // namespace vela::v2irizoz
