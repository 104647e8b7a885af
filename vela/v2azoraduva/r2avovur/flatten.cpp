/*
 * Turns paths, rounded rectangles and ellipses into point lists by halving each curve until a
 * chord is close enough. The three shape functions share one builder, which charges the callback
 * per emitted point and collects the subpaths, and they reach it through an emitter that the
 * recursive flatteners call. A flattener emits only the end of each accepted piece, so its caller
 * must have put the start point in place first. Halves are visited first to second, which keeps
 * points in drawing order. A failed charge, a cancelled context or exhausted depth unwinds the
 * recursion at once, and the partial result is dropped.
 */
#include "vela/v2azoraduva/r2avovur/flatten.h"

#include <cmath>
#include <limits>

#include "base/format/format.h"

namespace vela::r2avovur {
namespace {

using velaodara::PathCommandKind;

// These two stand in for tolerances that would overflow or underflow, so the result of
// FlattenTolerance is finite and above zero, as FlattenArc requires.
constexpr double kMaxDouble = std::numeric_limits<double>::max();
constexpr double kMinPositive = std::numeric_limits<double>::denorm_min();
// Control distance of a cubic quarter circle: 4/3 (sqrt(2) - 1).
constexpr double kKappa = 0.5522847498307936;

Point Mid(Point a, Point b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; }

// Builds the subpaths of one outline; duplicates of the last point are
// dropped after being charged.
class SubpathBuilder {
 public:
  // Keeps a reference to the callback, so the callback must outlive the builder.
  explicit SubpathBuilder(const SegmentCallback& charge) : charge_(charge) {}

  // Tests the point, then charges, then appends. A point equal to the previous one still costs a
  // charge although it is not stored.
  base::Result<void> Emit(double x, double y) {
    if (!FinitePoint(x, y)) return base::Error::New("non-finite point");
    TRY(charge_());
    Append({x, y});
    return base::Ok();
  }
  // Charges first, then appends; no finiteness test (shapes built here).
  base::Result<void> EmitShape(double x, double y) {
    TRY(charge_());
    Append({x, y});
    return base::Ok();
  }
  // Adds without charging. Only the last point of the current subpath is compared, so a closing
  // point equal to the first one stays in.
  void Append(Point p) {
    if (!current_.points.empty() && current_.points.back() == p) return;
    current_.points.push_back(p);
  }
  bool Empty() const { return current_.points.empty(); }
  // The subpath is kept at its exact size: a whole frame's outlines stay
  // alive until drawing, and the building vector's spare room would be a
  // third of them. The building vector keeps its room for the next one.
  void Finish(bool closed) {
    result_.push_back(Subpath{{current_.points.begin(), current_.points.end()}, closed});
    current_.points.clear();
  }
  std::vector<Subpath> Take() { return std::move(result_); }

 private:
  const SegmentCallback& charge_;
  Subpath current_;
  std::vector<Subpath> result_;
};

// Splits the angle range in half until its chord is close enough. A chord over angle s strays from
// a circle of radius r by at most r s² / 8, and e is that factor without r. With radius 10 and
// tolerance 0.25, a quarter turn has e = 0.308 and a limit of 0.81, so it splits; at an eighth of
// π, e = 0.0193 and the limit is 12.97, so four chords result.
base::Result<void> FlattenArcInterval(const base::Context& ctx, int depth, const PointEmitter& emit,
                                      const velaodara::CenterArc& arc, double theta0, double theta1,
                                      Point end, double radius, double tolerance) {
  TRY(base::Result<void>(ctx.Err()));
  double span = std::fabs(theta1 - theta0);
  double e = 0.125 * span * span;
  // Dividing the tolerance avoids an overflow in e * radius, and the zero test covers spans whose
  // square underflows. The end is passed in rather than recomputed from the angle, so the last
  // point is exactly the command's end point.
  if (e == 0 || tolerance / e >= radius) return emit(end.x, end.y);
  if (depth >= kMaxFlattenDepth)
    return base::Error::New("arc cannot be flattened within tolerance");
  double mid = 0.5 * (theta1 - theta0) + theta0;
  Point pm = arc.PointAt(mid);
  if (!FinitePoint(pm.x, pm.y)) return base::Error::New("arc is outside the numeric domain");
  TRY(FlattenArcInterval(ctx, depth + 1, emit, arc, theta0, mid, pm, radius, tolerance));
  return FlattenArcInterval(ctx, depth + 1, emit, arc, mid, theta1, end, radius, tolerance);
}

}  // namespace

double FlattenTolerance(const Matrix& m) {
  double s =
      std::max(std::max(std::fabs(m.a), std::fabs(m.b)), std::max(std::fabs(m.c), std::fabs(m.d)));
  // Each entry is tested by itself because std::max can drop a NaN, depending on which argument
  // holds it.
  if (std::isnan(m.a) || std::isnan(m.b) || std::isnan(m.c) || std::isnan(m.d) || !Finite(s)) {
    return kMinPositive;
  }
  if (s == 0) return kMaxDouble;
  // Dividing by the largest entry first keeps the scale computation away from overflow and
  // underflow; s is divided out afterwards. For a = d = 2 and b = c = 0 the reduced matrix is the
  // identity, and 0.25 / 1 / 2 gives 0.125.
  double a = 0.25 / Matrix{m.a / s, m.b / s, m.c / s, m.d / s, 0, 0}.MaxScale();
  // Here a / s would exceed the largest double, so the test is rearranged to avoid computing it.
  if (s < a / kMaxDouble) return kMaxDouble;
  double t = a / s;
  return t == 0 ? kMinPositive : t;
}

// Cross product over chord length, which measures to the endless line through a and b. A control
// on that line but beyond b therefore scores zero, which is why the flatteners also ask
// ControlsProgress. When a equals b it is the distance to that point.
double PointLineDistance(Point p, Point a, Point b) {
  double h = std::hypot(b.x - a.x, b.y - a.y);
  if (h != 0) return std::fabs((a.y - p.y) * (b.x - a.x) - (a.x - p.x) * (b.y - a.y)) / h;
  return std::hypot(p.x - a.x, p.y - a.y);
}

bool ControlsProgress(std::initializer_list<Point> controls, Point a, Point b, double tolerance) {
  double length = std::hypot(b.x - a.x, b.y - a.y);
  // A chord of no length has no direction, so a curve that returns to its start is flat only if
  // its controls all stay near that point.
  if (length == 0) {
    for (Point c : controls) {
      // Written as a negated comparison so that a NaN distance fails.
      if (!(std::hypot(c.x - a.x, c.y - a.y) <= tolerance)) return false;
    }
    return true;
  }
  double ux = (b.x - a.x) / length, uy = (b.y - a.y) / length;
  double prev = 0;
  for (Point c : controls) {
    double dx = c.x - a.x, dy = c.y - a.y;
    // t is the position along the chord and perp the distance beside it. On a chord from (0,0) to
    // (10,0) with tolerance 0.25, the control (10.2, 0.1) is off by hypot(0.1, 0.2) = 0.22 and
    // passes, while (12, 0) overshoots by 2 and fails.
    double t = ux * dx + uy * dy;
    double outside = t < 0 ? -t : (t > length ? t - length : 0);
    double perp = std::fabs(dx * uy - dy * ux);
    if (!Finite(t) || !Finite(perp) || std::hypot(perp, outside) > tolerance) return false;
    // Catches a curve that doubles back along its chord. With tolerance 0.25 and a first control
    // at 6, a second at 5.8 passes and one at 5 does not.
    if (t < prev - tolerance) return false;
    prev = t;
  }
  return true;
}

base::Result<void> FlattenQuadratic(const base::Context& ctx, int depth, const PointEmitter& emit,
                                    Point p0, Point c, Point p2, double tolerance) {
  TRY(base::Result<void>(ctx.Err()));
  // The curve stays inside the hull of its control points, so controls near the chord segment
  // bound the curve as well.
  if (tolerance >= PointLineDistance(c, p0, p2) && ControlsProgress({c}, p0, p2, tolerance)) {
    return emit(p2.x, p2.y);
  }
  // Tested after flatness, so a piece at the deepest level is still accepted if it is flat.
  if (depth >= kMaxFlattenDepth) {
    return base::Error::New("quadratic cannot be flattened within tolerance");
  }
  // Halving at the midpoint: (0,0), (2,4), (4,0) gives q0 = (1,2), q1 = (3,2) and the shared point
  // m = (2,2).
  Point q0 = Mid(p0, c), q1 = Mid(c, p2), m = Mid(q0, q1);
  TRY(FlattenQuadratic(ctx, depth + 1, emit, p0, q0, m, tolerance));
  return FlattenQuadratic(ctx, depth + 1, emit, m, q1, p2, tolerance);
}

base::Result<void> FlattenCubic(const base::Context& ctx, int depth, const PointEmitter& emit,
                                Point p0, Point c1, Point c2, Point p3, double tolerance) {
  TRY(base::Result<void>(ctx.Err()));
  // The worse of the two controls decides. If std::max loses a NaN here, the finiteness test in
  // ControlsProgress still refuses the piece.
  double distance = std::max(PointLineDistance(c1, p0, p3), PointLineDistance(c2, p0, p3));
  if (tolerance >= distance && ControlsProgress({c1, c2}, p0, p3, tolerance)) {
    return emit(p3.x, p3.y);
  }
  if (depth >= kMaxFlattenDepth)
    return base::Error::New("cubic cannot be flattened within tolerance");
  Point m01 = Mid(p0, c1), m12 = Mid(c1, c2), m23 = Mid(c2, p3);
  Point m012 = Mid(m01, m12), m123 = Mid(m12, m23), m = Mid(m012, m123);
  TRY(FlattenCubic(ctx, depth + 1, emit, p0, m01, m012, m, tolerance));
  return FlattenCubic(ctx, depth + 1, emit, m, m123, m23, p3, tolerance);
}

base::Result<void> FlattenArc(const base::Context& ctx, Point start,
                              const velaodara::PathCommand& command, const Matrix& m,
                              double tolerance, const PointEmitter& emit) {
  TRY(base::Result<void>(ctx.Err()));
  if (!Finite(tolerance) || tolerance <= 0) {
    return base::Error::New("invalid arc flattening tolerance");
  }
  Point end = command.p1;
  // Arcs without extent or without a radius become a straight line to the end point, as do those
  // for which no centre form comes back below.
  if (start == end || command.radius_x == 0 || command.radius_y == 0) return emit(end.x, end.y);
  std::optional<velaodara::CenterArc> arc = TRY(velaodara::EndpointArcToCenter(start, command));
  if (!arc) return emit(end.x, end.y);
  double radius = arc->TransformedRadiusBound(m);
  if (!Finite(radius)) {
    return base::Error::New("transformed arc radius is outside the numeric domain");
  }
  return FlattenArcInterval(ctx, 0, emit, *arc, arc->StartAngle(), arc->start + arc->delta, end,
                            radius, tolerance);
}

// Walks the commands with a pen position and the start of the current subpath. Errors carry the
// index of the command that caused them.
base::Result<std::vector<Subpath>> FlattenScenePath(const base::Context& ctx,
                                                    const velaodara::Path& path, const Matrix& m,
                                                    const SegmentCallback& charge) {
  double tolerance = FlattenTolerance(m);
  SubpathBuilder builder(charge);
  PointEmitter emit = [&](double x, double y) { return builder.Emit(x, y); };
  bool started = false;
  Point start, pen;
  auto ensure_start = [&] {
    // After a close the builder is empty while the pen sits at the old start, so a drawing command
    // without a move begins a new subpath there. This repeated point is not charged.
    if (builder.Empty()) builder.Append(pen);
  };
  for (size_t i = 0; i < path.commands.size(); i++) {
    TRY(base::Result<void>(ctx.Err()));
    const velaodara::PathCommand& c = path.commands[i];
    auto wrap = [&](base::Result<void> r) -> base::Result<void> {
      if (!r.ok()) return base::Errorf("command %d: %w", i, r.error());
      return base::Ok();
    };
    auto before_move = [&](const char* what) -> base::Error {
      return base::Errorf("command %d: %s before move", i, what);
    };
    switch (c.kind) {
      case PathCommandKind::kPathMove:
        // A move ends the previous subpath as open, even if that holds a single point.
        if (!builder.Empty()) builder.Finish(false);
        if (!FinitePoint(c.p1.x, c.p1.y)) {
          return base::Errorf("command %d: %w", i, base::Error::New("non-finite point"));
        }
        TRY(wrap(charge()));
        builder.Append(c.p1);
        start = pen = c.p1;
        started = true;
        break;
      case PathCommandKind::kPathLine:
        if (!started) return before_move("line");
        ensure_start();
        TRY(wrap(emit(c.p1.x, c.p1.y)));
        pen = c.p1;
        break;
      case PathCommandKind::kPathQuadratic:
        if (!started) return before_move("quadratic");
        // Controls are never emitted, so Emit would not catch a non-finite one; lines need no such
        // test because their only point goes through Emit.
        if (!FinitePoint(c.p1.x, c.p1.y) || !FinitePoint(c.p2.x, c.p2.y)) {
          return base::Errorf("command %d: non-finite point", i);
        }
        ensure_start();
        TRY(wrap(FlattenQuadratic(ctx, 0, emit, pen, c.p1, c.p2, tolerance)));
        pen = c.p2;
        break;
      case PathCommandKind::kPathCubic:
        if (!started) return before_move("cubic");
        if (!FinitePoint(c.p1.x, c.p1.y) || !FinitePoint(c.p2.x, c.p2.y) ||
            !FinitePoint(c.p3.x, c.p3.y)) {
          return base::Errorf("command %d: non-finite point", i);
        }
        ensure_start();
        TRY(wrap(FlattenCubic(ctx, 0, emit, pen, c.p1, c.p2, c.p3, tolerance)));
        pen = c.p3;
        break;
      case PathCommandKind::kPathArc:
        if (!started) return before_move("arc");
        if (!FinitePoint(c.p1.x, c.p1.y) || !Finite(c.radius_x) || !Finite(c.radius_y) ||
            !Finite(c.rotation)) {
          return base::Errorf("command %d: non-finite arc", i);
        }
        ensure_start();
        TRY(wrap(FlattenArc(ctx, pen, c, m, tolerance, emit)));
        pen = c.p1;
        break;
      case PathCommandKind::kPathClose:
        if (!started) return before_move("close");
        // A close costs one charge although it adds no point. A second close in a row is charged
        // too but yields no subpath.
        TRY(wrap(charge()));
        if (!builder.Empty()) builder.Finish(true);
        pen = start;
        break;
      default:
        return base::Errorf("command %d: unknown kind %d", i, static_cast<int>(c.kind));
    }
  }
  if (!builder.Empty()) builder.Finish(false);
  return builder.Take();
}

base::Result<std::vector<Subpath>> RoundedRectSubpaths(const base::Context& ctx,
                                                       const velaodara::Rect& rect,
                                                       double tolerance,
                                                       const SegmentCallback& charge) {
  double x = rect.box.x, y = rect.box.y, w = rect.box.width, h = rect.box.height;
  if (w == 0 || h == 0) return std::vector<Subpath>();
  // Radii are limited to half the side: width 10 with radius 8 gives 5, and the top edge shrinks
  // to one point, whose repeat the builder drops.
  double rx = std::min(rect.radius_x, 0.5 * w), ry = std::min(rect.radius_y, 0.5 * h);
  double x1 = x + w, y1 = y + h;
  if (rx == 0 || ry == 0) {
    Subpath s{{{x, y}, {x1, y}, {x1, y1}, {x, y1}}, true};
    // The four corners bypass the builder, so they are charged here.
    for (int i = 0; i < 4; i++) TRY(charge());
    return std::vector<Subpath>{std::move(s)};
  }
  SubpathBuilder builder(charge);
  PointEmitter emit = [&](double px, double py) { return builder.EmitShape(px, py); };
  double kx = kKappa * rx, ky = kKappa * ry;
  TRY(emit(x + rx, y));
  TRY(emit(x1 - rx, y));
  struct Corner {
    Point from, c1, c2, to;
  };
  // Starting at the right end of the top edge, each corner runs on to the next side. A radius of
  // 10 puts the handles about 5.52 from the arc ends.
  const Corner corners[4] = {
      {{x1 - rx, y}, {x1 - rx + kx, y}, {x1, y + ry - ky}, {x1, y + ry}},
      {{x1, y1 - ry}, {x1, y1 - ry + ky}, {x1 - rx + kx, y1}, {x1 - rx, y1}},
      {{x + rx, y1}, {x + rx - kx, y1}, {x, y1 - ry + ky}, {x, y1 - ry}},
      {{x, y + ry}, {x, y + ry - ky}, {x + rx - kx, y}, {x + rx, y}},
  };
  for (int i = 0; i < 4; i++) {
    TRY(base::Result<void>(ctx.Err()));
    const Corner& c = corners[i];
    // The first corner's start was already emitted as the end of the top edge.
    if (i > 0) TRY(emit(c.from.x, c.from.y));
    TRY(FlattenCubic(ctx, 0, emit, c.from, c.c1, c.c2, c.to, tolerance));
  }
  builder.Finish(true);
  return builder.Take();
}

base::Result<std::vector<Subpath>> EllipseSubpaths(const base::Context& ctx,
                                                   const velaodara::Ellipse& ellipse,
                                                   double tolerance,
                                                   const SegmentCallback& charge) {
  double rx = ellipse.radius_x, ry = ellipse.radius_y;
  if (rx == 0 || ry == 0) return std::vector<Subpath>();
  double cx = ellipse.center.x, cy = ellipse.center.y, kx = kKappa * rx, ky = kKappa * ry;
  SubpathBuilder builder(charge);
  PointEmitter emit = [&](double px, double py) { return builder.EmitShape(px, py); };
  // Starts at the point of greatest x. Four quarter curves follow, each beginning where the last
  // one ended, so only this start needs its own emit.
  TRY(emit(cx + rx, cy));
  TRY(FlattenCubic(ctx, 0, emit, {cx + rx, cy}, {cx + rx, cy + ky}, {cx + kx, cy + ry},
                   {cx, cy + ry}, tolerance));
  TRY(FlattenCubic(ctx, 0, emit, {cx, cy + ry}, {cx - kx, cy + ry}, {cx - rx, cy + ky},
                   {cx - rx, cy}, tolerance));
  TRY(FlattenCubic(ctx, 0, emit, {cx - rx, cy}, {cx - rx, cy - ky}, {cx - kx, cy - ry},
                   {cx, cy - ry}, tolerance));
  TRY(FlattenCubic(ctx, 0, emit, {cx, cy - ry}, {cx + kx, cy - ry}, {cx + rx, cy - ky},
                   {cx + rx, cy}, tolerance));
  builder.Finish(true);
  return builder.Take();
}

std::vector<Point> CleanPoints(const std::vector<Point>& points, bool closed) {
  // Zero can mean that no duplicate was found because the search starts at index 1.
  size_t first_dup = 0;
  for (size_t i = 1; i < points.size(); i++) {
    if (points[i] == points[i - 1]) {
      first_dup = i;
      break;
    }
  }
  if (first_dup == 0) {
    if (closed && points.size() > 1 && points.back() == points.front()) {
      return std::vector<Point>(points.begin(), points.end() - 1);
    }
    return points;
  }
  std::vector<Point> out;
  out.reserve(points.size());
  // The prefix before the first duplicate is copied whole, and later points are compared with the
  // last one kept, so longer runs also collapse. A closed A B B C A copies A B, skips B, adds C
  // and A, then loses the final A and becomes A B C.
  out.insert(out.end(), points.begin(), points.begin() + first_dup);
  for (size_t i = first_dup + 1; i < points.size(); i++) {
    if (!(points[i] == out.back())) out.push_back(points[i]);
  }
  // The size test keeps a subpath that has shrunk to one point from becoming empty.
  if (closed && out.size() > 1 && out.back() == out.front()) out.pop_back();
  return out;
}

}  // namespace vela::r2avovur
