/*
 * Checks path commands, converts arcs to centre form and computes path bounds.
 * TransformedGeometryBounds walks the commands in order, validates each before using it, and
 * carries the current point and the subpath's start from one to the next. Lines and curves are
 * bounded from their transformed points, while an arc is first converted in path coordinates and
 * then has its centre and axes transformed. Errors from the helpers come back as results, with the
 * command's index added by the walk.
 */
#include "vela/v2azoraduva/velaodara/path.h"

#include <cmath>

#include "base/format/format.h"

namespace vela::velaodara {
namespace {

constexpr double kTwoPi = 6.283185307179586;

base::Error Fail(const char* message) { return base::Error::New(message); }

// With ok false the numerator was zero, and the exponent of 0 must not be compared with a real
// one.
struct Ratio {
  int exponent;
  bool ok;
  double mantissa;
};

// n / d as mantissa * 2^exponent, never forming the quotient itself.
Ratio RatioMantissaExponent(double n, double d) {
  if (n == 0) return {0, false, 0};
  int en, ed, eq;
  double fn = std::frexp(n, &en);
  double fd = std::frexp(d, &ed);
  // Both mantissas lie in [0.5, 1) in magnitude, so their quotient can't overflow. For 6 / 4 it is
  // 0.75 / 0.5 = 1.5 with equal exponents, which gives 0.75 * 2^1.
  double fq = std::frexp(fn / fd, &eq);
  return {en + eq - ed, true, fq};
}

struct Normalized {
  double ux, uy, mantissa;
  int exponent;
};

// (x / rx, y / ry) as a unit vector times lambda = mantissa * 2^exponent.
base::Result<Normalized> NormalizedRadiusRatios(double x, double y, double rx, double ry) {
  Ratio rx_ratio = RatioMantissaExponent(x, rx);
  Ratio ry_ratio = RatioMantissaExponent(y, ry);
  if (!rx_ratio.ok && !ry_ratio.ok) return Fail("arc endpoint ratio is zero");
  // The larger exponent is factored out, so the larger term stays in [0.5, 1) in magnitude and
  // hypot can neither overflow nor vanish. Ratios 3 and 4 give g = 3, terms 0.375 and 0.5, and h =
  // 0.625: the unit vector (0.6, 0.8) and lambda 0.625 * 2^3 = 5.
  int g = rx_ratio.ok && ry_ratio.ok ? std::max(rx_ratio.exponent, ry_ratio.exponent)
          : rx_ratio.ok              ? rx_ratio.exponent
                                     : ry_ratio.exponent;
  double sx = rx_ratio.ok ? std::ldexp(rx_ratio.mantissa, rx_ratio.exponent - g) : 0;
  double sy = ry_ratio.ok ? std::ldexp(ry_ratio.mantissa, ry_ratio.exponent - g) : 0;
  double h = std::hypot(sx, sy);
  if (h == 0 || !Finite(h)) return Fail("arc endpoint ratio is outside the numeric domain");
  int eh;
  double fh = std::frexp(h, &eh);
  return Normalized{sx / h, sy / h, fh, g + eh};
}

// v * m * 2^e with one rounding.
double MultiplyBinaryScale(int e, double v, double m) {
  int ev;
  double fv = std::frexp(v, &ev);
  return std::ldexp(fv * m, e + ev);
}

double PositiveAngle(double r) { return r < 0 ? r + kTwoPi : r; }

bool AngleOnArc(double alpha, double start, double delta) {
  if (delta >= 0) return PositiveAngle(std::fmod(alpha - start, kTwoPi)) <= delta + 1e-12;
  return PositiveAngle(std::fmod(start - alpha, kTwoPi)) <= -delta + 1e-12;
}

Bounds QuadraticBounds(Point p0, Point p1, Point p2) {
  Bounds b = Bounds().Include(p0).Include(p2);
  auto point = [&](double t) {
    double u = 1 - t;
    return Point{u * u * p0.x + 2 * t * u * p1.x + t * t * p2.x,
                 u * u * p0.y + 2 * t * u * p1.y + t * t * p2.y};
  };
  // Each axis has its extremum where the derivative is zero. For x values 0, 10, 0 the denominator
  // is -20 and t = 0.5, where x is 5. A zero denominator means the derivative is constant, so the
  // end points already bound that axis.
  double den_x = p0.x - 2 * p1.x + p2.x;
  if (den_x != 0) {
    double t = (p0.x - p1.x) / den_x;
    if (t > 0 && t < 1) b = b.Include(point(t));
  }
  double den_y = p0.y - 2 * p1.y + p2.y;
  if (den_y != 0) {
    double t = (p0.y - p1.y) / den_y;
    if (t > 0 && t < 1) b = b.Include(point(t));
  }
  return b;
}

// Roots of qa t^2 + qb t + qc strictly inside (0, 1); at most two.
int RootsInUnitInterval(double qa, double qb, double qc, double roots[2]) {
  int n = 0;
  // Without a square term the equation is linear; if qb is zero too, there is no single root to
  // report.
  if (qa == 0) {
    if (qb == 0) return 0;
    double r = -qc / qb;
    if (r > 0 && r < 1) roots[n++] = r;
    return n;
  }
  double disc = qb * qb - 4 * qa * qc;
  if (disc < 0) return 0;
  double sq = std::sqrt(disc);
  double r1 = (-qb - sq) / (2 * qa);
  double r2 = (sq - qb) / (2 * qa);
  if (r1 > 0 && r1 < 1) roots[n++] = r1;
  if (r2 > 0 && r2 < 1 && r2 != r1) roots[n++] = r2;
  return n;
}

// Passes on the derivative of one coordinate divided by 3, which keeps its roots. The values 0,
// 10, 10, 0 give 0, -20 and 10, so the linear case finds t = 0.5.
int CubicExtrema(double a, double b, double c, double d, double roots[2]) {
  return RootsInUnitInterval(d + (3 * b - a - 3 * c), 2 * (c + (a - 2 * b)), b - a, roots);
}

Point CubicPoint(Point p0, Point p1, Point p2, Point p3, double t) {
  double u = 1 - t;
  double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
  return {w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x,
          w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y};
}

Bounds CubicBounds(Point p0, Point p1, Point p2, Point p3) {
  Bounds b = Bounds().Include(p0).Include(p3);
  double roots[2];
  int n = CubicExtrema(p0.x, p1.x, p2.x, p3.x, roots);
  // The whole point is added though only x is extreme here: it lies on the curve, so its y can't
  // widen the bounds wrongly.
  for (int i = 0; i < n; i++) b = b.Include(CubicPoint(p0, p1, p2, p3, roots[i]));
  n = CubicExtrema(p0.y, p1.y, p2.y, p3.y, roots);
  for (int i = 0; i < n; i++) b = b.Include(CubicPoint(p0, p1, p2, p3, roots[i]));
  return b;
}

base::Result<Bounds> ArcBounds(Point start, const PathCommand& command, const Matrix& m) {
  Point s = m.Point(start), e = m.Point(command.p1);
  // An arc that ends where it starts draws nothing, so only that point counts.
  if (start == command.p1) return Bounds().Include(s);
  std::optional<CenterArc> arc = TRY(EndpointArcToCenter(start, command));
  if (!arc) return Bounds().Include(s).Include(e);
  Point c = m.Point(arc->center), u = m.Vector(arc->axis_x), v = m.Vector(arc->axis_y);
  auto at = [&](double theta) {
    return Point{c.x + u.x * std::cos(theta) + v.x * std::sin(theta),
                 c.y + u.y * std::cos(theta) + v.y * std::sin(theta)};
  };
  // The given end points and the ones computed from the angles may differ by rounding, so both
  // pairs are included.
  Bounds b = Bounds().Include(s).Include(e);
  b = b.Include(at(arc->start)).Include(at(arc->start + arc->delta));
  // x varies as u.x * cos(theta) + v.x * sin(theta), which peaks at atan2(v.x, u.x) and is lowest
  // half a turn on; y works the same way. Only those of the four angles that the sweep passes add
  // a point.
  double ax = std::atan2(v.x, u.x), ay = std::atan2(v.y, u.y);
  for (double alpha : {ax, ax + kPi, ay, ay + kPi}) {
    if (AngleOnArc(alpha, arc->start, arc->delta)) b = b.Include(at(alpha));
  }
  if (!b.IsFinite()) return Fail("arc bounds are outside the numeric domain");
  return b;
}

}  // namespace

Point CenterArc::PointAt(double theta) const {
  double c = std::cos(theta), s = std::sin(theta);
  return {axis_x.x * c + center.x + axis_y.x * s, axis_x.y * c + center.y + axis_y.y * s};
}

double CenterArc::TransformedRadiusBound(const Matrix& m) const {
  Point u = m.Vector(axis_x), v = m.Vector(axis_y);
  return std::hypot(std::hypot(u.x, u.y), std::hypot(v.x, v.y));
}

// Looks only at the fields the kind uses. Zero and negative radii pass, since EndpointArcToCenter
// deals with them. TransformedGeometryBounds relies on the refusal of unknown kinds, because it
// indexes a name table by kind.
base::Result<void> Validate(const PathCommand& command) {
  auto points = [&](std::initializer_list<Point> list) -> base::Result<void> {
    for (Point p : list) {
      if (!FinitePoint(p)) return Fail("non-finite point");
    }
    return base::Ok();
  };
  switch (command.kind) {
    case PathCommandKind::kPathMove:
    case PathCommandKind::kPathLine:
      return points({command.p1});
    case PathCommandKind::kPathQuadratic:
      return points({command.p1, command.p2});
    case PathCommandKind::kPathCubic:
      return points({command.p1, command.p2, command.p3});
    case PathCommandKind::kPathArc:
      TRY(points({command.p1}));
      if (!Finite(command.radius_x) || !Finite(command.radius_y) || !Finite(command.rotation)) {
        return Fail("non-finite arc");
      }
      return base::Ok();
    case PathCommandKind::kPathClose:
      return base::Ok();
  }
  return base::Errorf("unknown kind %d", static_cast<int>(command.kind));
}

base::Result<std::optional<CenterArc>> EndpointArcToCenter(Point start,
                                                           const PathCommand& command) {
  if (command.kind != PathCommandKind::kPathArc) {
    return Fail("endpoint arc conversion requires an arc command");
  }
  if (!FinitePoint(start)) return Fail("non-finite arc start");
  TRY(Validate(command));
  Point end = command.p1;
  if (end == start) return std::optional<CenterArc>();
  double rx = std::fabs(command.radius_x), ry = std::fabs(command.radius_y);
  if (rx == 0 || ry == 0) return std::optional<CenterArc>();
  double sin_phi = std::sin(command.rotation), cos_phi = std::cos(command.rotation);
  // Halves first, so that huge coordinates do not overflow.
  double hx = start.x * 0.5 - end.x * 0.5, hy = start.y * 0.5 - end.y * 0.5;
  // Half the chord from end to start, turned into the ellipse's own axes; the midpoint of the
  // chord is the origin there.
  double x1 = cos_phi * hx + sin_phi * hy;
  double y1 = -sin_phi * hx + cos_phi * hy;
  if (!Finite(x1) || !Finite(y1)) return Fail("arc is outside the numeric domain");
  Normalized n = TRY(NormalizedRadiusRatios(x1, y1, rx, ry));
  // lambda is half the chord's length once the ellipse is scaled to a unit circle. From 1 up (0.5
  // * 2^1 is 1) the radii are too small to span the chord or just reach, so both grow by lambda
  // and k becomes 1.
  bool correct = n.exponent > 0 || (n.exponent == 0 && n.mantissa >= 1);
  double big_rx, big_ry, k;
  if (correct) {
    big_rx = MultiplyBinaryScale(n.exponent, rx, n.mantissa);
    big_ry = MultiplyBinaryScale(n.exponent, ry, n.mantissa);
    if (!Finite(big_rx) || !Finite(big_ry)) {
      return Fail("arc corrected radii are outside the numeric domain");
    }
    k = 1;
  } else {
    big_rx = rx;
    big_ry = ry;
    k = std::ldexp(n.mantissa, n.exponent);
  }
  // On the unit circle the centre lies at distance sqrt(1 - k^2) from the chord's midpoint, at
  // right angles to the chord. With k = 0.6 that is 0.8. The two flags choose the side.
  double s = std::sqrt(std::max(0.0, 1 - k * k));
  if (command.large_arc == command.sweep) s = -s;
  double cx1 = s * big_rx * n.uy;
  double cy1 = -s * big_ry * n.ux;
  CenterArc arc;
  arc.center.x = ((cos_phi * cx1 - sin_phi * cy1) + start.x * 0.5) + end.x * 0.5;
  arc.center.y = (start.y * 0.5 + (cos_phi * cy1 + sin_phi * cx1)) + end.y * 0.5;
  arc.axis_x = {big_rx * cos_phi, big_rx * sin_phi};
  arc.axis_y = {-big_ry * sin_phi, big_ry * cos_phi};
  if (!FinitePoint(arc.center) || !FinitePoint(arc.axis_x) || !FinitePoint(arc.axis_y)) {
    return Fail("arc is outside the numeric domain");
  }
  double p = correct ? n.ux : n.ux * k;
  double q = correct ? n.uy : n.uy * k;
  // The vectors from the centre to the start and to the end, on the unit circle.
  double a1 = p - cx1 / big_rx, b1 = q - cy1 / big_ry;
  double a2 = -p - cx1 / big_rx, b2 = -q - cy1 / big_ry;
  arc.start = std::atan2(b1, a1);
  // The cross and dot products give the signed angle between the two vectors, within half a turn;
  // a full turn is then added or taken away when its sign disagrees with sweep. From (0, 0) to
  // (10, 0) with radii 5, no rotation and sweep set, the centre is (5, 0) and both start and delta
  // are pi.
  arc.delta = std::atan2(a1 * b2 - b1 * a2, a1 * a2 + b1 * b2);
  if (command.sweep && arc.delta < 0) arc.delta += kTwoPi;
  if (!command.sweep && arc.delta > 0) arc.delta -= kTwoPi;
  if (!Finite(arc.start) || !Finite(arc.delta)) {
    return Fail("arc angles are outside the numeric domain");
  }
  return std::optional<CenterArc>(arc);
}

base::Result<Bounds> GeometryBounds(const Path& path) {
  return TransformedGeometryBounds(path, Identity());
}

base::Result<Bounds> TransformedGeometryBounds(const Path& path, const Matrix& m) {
  if (!m.IsFinite()) return Fail("velaodara: non-finite path transform");
  Bounds total;
  bool has_current = false;
  Point current, start;
  for (size_t i = 0; i < path.commands.size(); i++) {
    const PathCommand& command = path.commands[i];
    base::Result<void> valid = Validate(command);
    if (!valid.ok()) return base::Errorf("velaodara: path command %d: %w", i, valid.error());
    if (command.kind == PathCommandKind::kPathMove) {
      // A move adds nothing to the bounds, so a move that no drawing command follows leaves them
      // as they were.
      current = start = command.p1;
      has_current = true;
      continue;
    }
    if (!has_current) {
      static constexpr const char* kNames[] = {"", "line", "quadratic", "cubic", "arc", "close"};
      return base::Errorf("velaodara: path command %d: %s before move", i,
                          kNames[static_cast<int>(command.kind)]);
    }
    switch (command.kind) {
      case PathCommandKind::kPathLine:
        total = total.Union(Bounds().Include(m.Point(current)).Include(m.Point(command.p1)));
        current = command.p1;
        break;
      case PathCommandKind::kPathQuadratic:
        total = total.Union(
            QuadraticBounds(m.Point(current), m.Point(command.p1), m.Point(command.p2)));
        current = command.p2;
        break;
      case PathCommandKind::kPathCubic:
        total = total.Union(CubicBounds(m.Point(current), m.Point(command.p1), m.Point(command.p2),
                                        m.Point(command.p3)));
        current = command.p3;
        break;
      case PathCommandKind::kPathArc: {
        // current stays in path coordinates because the conversion needs the untransformed start;
        // ArcBounds applies the matrix itself.
        base::Result<Bounds> arc = ArcBounds(current, command, m);
        if (!arc.ok()) return base::Errorf("velaodara: path command %d: %w", i, arc.error());
        total = total.Union(*arc);
        current = command.p1;
        break;
      }
      default:  // close; validation refused every other kind
        total = total.Union(Bounds().Include(m.Point(current)).Include(m.Point(start)));
        // A command after a close continues from the subpath's start, without a new move.
        current = start;
        break;
    }
  }
  if (!total.IsFinite()) return Fail("velaodara: non-finite path bounds");
  return total;
}

}  // namespace vela::velaodara
