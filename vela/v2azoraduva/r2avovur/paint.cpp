/*
 * Turns scene paints into prepared paints and evaluates their colour at device positions.
 * Preparation validates the input, inverts the combined transform so that device points map into
 * gradient space, tidies the stops, and reduces degenerate gradients to solids. ColorAt then runs
 * in steps: map the point, find the gradient parameter t, fold t by the spread method, and
 * interpolate between stops. Work that does not depend on the pixel is done once during
 * preparation, and ColorAt relies on the checks made there, such as a non-zero denominator and
 * ordered stops.
 */
#include "vela/v2azoraduva/r2avovur/paint.h"

#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "base/format/format.h"
#include "vela/v2azoraduva/r2avovur/patterns.h"
#include "vela/v2azoraduva/r2avovur/raster_util.h"
#include "vela/v2azoraduva/velaodara/exact_matrix.h"

namespace vela::r2avovur {
namespace {

using velaodara::Matrix;
using velaodara::PaintUnits;
using velaodara::SpreadMethod;

// Rounds half away from zero and clamps to a byte.
uint8_t RoundByte(double v) {
  // Written as a negated comparison so that NaN also gives 0; converting NaN to an integer below
  // would be undefined.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  // Same as std::round for 0 < v < 255 without the library call: the
  // fraction v - trunc(v) is exact at this magnitude.
  auto whole = static_cast<uint32_t>(v);
  return static_cast<uint8_t>(whole + (v - whole >= 0.5 ? 1 : 0));
}

// Solid colours kept for sharing per thread: a scene repeats few colours,
// and a bound keeps a scene of many colours from growing the cache.
constexpr size_t kSharedSolidColours = 256;

// A prepared paint never changes, so every primitive of one colour drawn on
// this thread shares one paint instead of each holding its own.
PreparedPaintPtr Solid(Color c) {
  // Being per thread, the map needs no lock.
  thread_local std::unordered_map<uint32_t, PreparedPaintPtr> shared;
  // Packs the four channels without overlap, so equal keys mean equal colours: {1, 2, 3, 255}
  // becomes 0x010203FF.
  uint32_t key = uint32_t{c.r} << 24 | uint32_t{c.g} << 16 | uint32_t{c.b} << 8 | c.a;
  if (auto it = shared.find(key); it != shared.end()) return it->second;
  auto p = std::make_shared<PreparedPaint>();
  p->kind = PreparedPaintKind::kSolid;
  p->solid = c;
  // Once the map is full, nothing is evicted: a new colour simply gets an unshared paint on each
  // call.
  if (shared.size() < kSharedSolidColours) shared.emplace(key, p);
  return p;
}

// Proves that value * weight sums stay below a quarter of the largest double.
bool TermTest(std::initializer_list<std::pair<double, double>> pairs) {
  double budget = 4.4942328371557893e307;
  for (auto [value, weight] : pairs) {
    // Dividing the budget avoids forming value * weight, which could itself overflow. Weights must
    // be positive. Each accepted term lowers what is left for the next, so the bound holds for the
    // whole sum.
    if (std::fabs(value) > budget / weight) return false;
    budget -= weight * std::fabs(value);
  }
  return true;
}

// Index of the first stop whose offset is greater than t, for t inside.
size_t SegmentEnd(const std::vector<GradientStop>& stops, double t) {
  // Expects t at or above the first offset and below the last. Stops that share an offset are
  // passed over together: for offsets 0, 0.3, 0.3, 1 and t = 0.3 the result is 3, so the segment
  // starts at the second 0.3 and never has zero length. Two and three stops skip the search.
  size_t n = stops.size();
  if (n == 2) return 1;
  if (n == 3) return t >= stops[1].offset ? 2 : 1;
  size_t lo = 0, hi = n;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (t >= stops[mid].offset) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Needs a non-empty list sorted by offset. Outside the stops the end colours continue. The checks
// before SegmentEnd ensure that the chosen segment has a positive length, so the division is
// valid: t = 0.25 between offsets 0 and 0.5 gives u = 0.5.
template <typename Lerp>
Color Interpolate(const std::vector<GradientStop>& stops, double t, Lerp lerp) {
  if (stops.size() == 1) return stops[0].color;
  if (t < stops.front().offset) return stops.front().color;
  if (t >= stops.back().offset) return stops.back().color;
  size_t i = SegmentEnd(stops, t);
  double u = (t - stops[i - 1].offset) / (stops[i].offset - stops[i - 1].offset);
  return lerp(stops[i - 1].color, stops[i].color, u);
}

}  // namespace

// Dispatches on the kind of paint. A missing paint is a success holding a null pointer, so callers
// must test the pointer as well as the result. An animated colour can replace only a solid one;
// for any other kind it is an error rather than being ignored.
base::Result<PreparedPaintPtr> PrepareAnimatedPaintWithPattern(const velaodara::Paint& paint,
                                                               const std::optional<Color>& animated,
                                                               const PatternPreparer& pattern,
                                                               const velaodara::Box& box,
                                                               const Matrix& object) {
  if (std::holds_alternative<std::monostate>(paint)) {
    if (animated) return base::Error::New("color animation targets missing paint");
    return PreparedPaintPtr();
  }
  if (const auto* solid = std::get_if<velaodara::SolidPaint>(&paint)) {
    return Solid(animated ? *animated : solid->color);
  }
  if (const auto* linear = velaodara::PaintIf<velaodara::LinearGradient>(paint)) {
    if (animated) return base::Error::New("color animation targets non-solid paint");
    return PrepareLinearGradient(*linear, box, object);
  }
  if (const auto* radial = velaodara::PaintIf<velaodara::RadialGradient>(paint)) {
    if (animated) return base::Error::New("color animation targets non-solid paint");
    return PrepareRadialGradient(*radial, box, object);
  }
  // Reached after the other kinds have been ruled out, so the paint is taken to be a pattern
  // without a further test.
  const auto& pattern_paint = velaodara::PaintAs<velaodara::PatternPaint>(paint);
  if (animated) return base::Error::New("color animation targets pattern paint");
  if (!pattern) return base::Error::New("unsupported pattern paint without render preflight");
  return pattern(pattern_paint, box, object);
}

// Returns the inverse mapping, from device space to gradient space, because painting starts from a
// pixel and asks for its place in the gradient.
base::Result<Matrix> PrepareGradientTransform(PaintUnits units, const Matrix& gradient,
                                              const velaodara::Box& box, const Matrix& object) {
  if (units != PaintUnits::kUnitsObjectBoundingBox && units != PaintUnits::kUnitsUserSpaceOnUse) {
    return base::Errorf("invalid paint units %d", static_cast<int>(units));
  }
  if (!gradient.IsFinite()) return base::Error::New("non-finite gradient transform");
  if (!object.IsFinite()) return base::Error::New("non-finite object transform");
  Matrix unit = velaodara::Identity();
  if (units == PaintUnits::kUnitsObjectBoundingBox) {
    // The box matters only for bounding-box units. With user-space units an empty or invalid box
    // is accepted, since it is never used.
    base::Result<void> valid = velaodara::ValidateBox(box);
    if (!valid.ok()) return base::Errorf("invalid object bounding box: %w", valid.error());
    if (box.width == 0 || box.height == 0) {
      return base::Error::New("object bounding box has zero width or height");
    }
    // Maps the unit square onto the box: with x 10, y 20, width 100 and height 50, the point (0.5,
    // 0.5) lands on (60, 45). A zero side would make this matrix impossible to invert, hence the
    // check above.
    unit = {box.width, 0, 0, box.height, box.x, box.y};
  }
  // The gradient's own transform applies first, then the box, then the object. Finite factors can
  // still overflow when multiplied, so the product is tested again.
  Matrix m = object.Mul(unit).Mul(gradient);
  if (!m.IsFinite()) return base::Error::New("composed gradient transform is non-finite");
  base::Result<std::optional<Matrix>> inverse = velaodara::FiniteAffineInverse(m);
  if (!inverse.ok() || !inverse->has_value()) {
    return base::Error::New("singular gradient transform");
  }
  return **inverse;
}

base::Result<std::vector<GradientStop>> NormalizeGradientStops(
    const std::vector<GradientStop>& stops) {
  if (stops.empty()) return base::Error::New("gradient has no stops");
  std::vector<GradientStop> out = stops;
  for (size_t i = 0; i < out.size(); i++) {
    double offset = out[i].offset;
    if (!Finite(offset)) return base::Errorf("gradient stop %d has non-finite offset", i);
    offset = std::max(std::min(offset, 1.0), 0.0);
    // Compares with the predecessor already corrected in out, so a single pass leaves the whole
    // list in order.
    if (i > 0 && offset < out[i - 1].offset) offset = out[i - 1].offset;
    out[i].offset = offset;
  }
  return out;
}

base::Result<PreparedPaintPtr> PrepareLinearGradient(const velaodara::LinearGradient& g,
                                                     const velaodara::Box& box,
                                                     const Matrix& object) {
  if (!velaodara::FinitePoint(g.start) || !velaodara::FinitePoint(g.end)) {
    return base::Error::New("linear gradient has non-finite geometry");
  }
  base::Result<Matrix> m = PrepareGradientTransform(g.units, g.transform, box, object);
  if (!m.ok()) return base::Errorf("linear gradient: %w", m.error());
  base::Result<std::vector<GradientStop>> stops = NormalizeGradientStops(g.stops);
  if (!stops.ok()) return base::Errorf("linear gradient: %w", stops.error());
  if (static_cast<int>(g.spread) > 2) {
    return base::Errorf("linear gradient has invalid spread method %d", static_cast<int>(g.spread));
  }
  velaodara::Point d{g.end.x - g.start.x, g.end.y - g.start.y};
  double den = d.x * d.x + d.y * d.y;
  // Finite end points can still be so far apart that the squared length overflows.
  if (!Finite(den)) {
    return base::Error::New("linear gradient vector is outside the finite numeric domain");
  }
  // Start and end coincide, so there is no direction to project on and the last stop's colour
  // fills the area. This also keeps a zero denominator out of ColorAt. The checks above come
  // first, so a singular transform is refused even here.
  if (den == 0 || stops->size() == 1) return Solid(stops->back().color);
  auto p = std::make_shared<PreparedPaint>();
  constexpr double k2To63 = 9223372036854775808.0;
  // The axis kinds skip the coordinate that a zero delta would cancel. That equals the full
  // formula only while the skipped coordinate stays finite, as infinity times zero is NaN. The
  // weights bound it for device coordinates up to 2^63 in magnitude; otherwise the general kind is
  // kept.
  if (d.y == 0 && TermTest({{m->b, k2To63}, {m->d, k2To63}, {m->f, 1}, {g.start.y, 1}})) {
    // With m.c zero, the gradient's x does not depend on the device y, so the parameter is a
    // function of the column alone.
    p->kind = m->c == 0 ? PreparedPaintKind::kLinearXOnly : PreparedPaintKind::kAxisLinearX;
  } else if (d.x == 0 && TermTest({{m->a, k2To63}, {m->c, k2To63}, {m->e, 1}, {g.start.x, 1}})) {
    p->kind = m->b == 0 ? PreparedPaintKind::kLinearYOnly : PreparedPaintKind::kAxisLinearY;
  } else {
    p->kind = PreparedPaintKind::kLinear;
  }
  p->gradient.device_to_gradient = *m;
  p->gradient.stops = std::move(*stops);
  p->gradient.spread = g.spread;
  p->gradient.linear_start = g.start;
  p->gradient.linear_delta = d;
  p->gradient.linear_denominator = den;
  return PreparedPaintPtr(p);
}

base::Result<PreparedPaintPtr> PrepareRadialGradient(const velaodara::RadialGradient& g,
                                                     const velaodara::Box& box,
                                                     const Matrix& object) {
  if (!velaodara::FinitePoint(g.center) || !velaodara::FinitePoint(g.focal) || !Finite(g.radius) ||
      !Finite(g.focal_radius)) {
    return base::Error::New("radial gradient has non-finite geometry");
  }
  if (g.radius < 0 || g.focal_radius < 0) {
    return base::Error::New("radial gradient has negative radius");
  }
  base::Result<Matrix> m = PrepareGradientTransform(g.units, g.transform, box, object);
  if (!m.ok()) return base::Errorf("radial gradient: %w", m.error());
  base::Result<std::vector<GradientStop>> stops = NormalizeGradientStops(g.stops);
  if (!stops.ok()) return base::Errorf("radial gradient: %w", stops.error());
  if (static_cast<int>(g.spread) > 2) {
    return base::Errorf("radial gradient has invalid spread method %d", static_cast<int>(g.spread));
  }
  if (stops->size() == 1) return Solid(stops->front().color);
  velaodara::Point dc{g.center.x - g.focal.x, g.center.y - g.focal.y};
  double dr = g.radius - g.focal_radius;
  // Leading coefficient of the quadratic solved in RadialParameter. It is negative when one circle
  // lies strictly inside the other: equal centres with radii 10 and 0 give -100.
  double a = dc.x * dc.x + dc.y * dc.y - dr * dr;
  if (!Finite(a) || !Finite(dr)) {
    return base::Error::New("radial gradient cone is outside the finite numeric domain");
  }
  // Two identical circles describe the same circle for every t, so there is no parameter to solve
  // for.
  if (dc.x == 0 && dc.y == 0 && dr == 0) return Solid(Color{});
  auto p = std::make_shared<PreparedPaint>();
  p->kind = PreparedPaintKind::kRadial;
  PreparedGradient& pg = p->gradient;
  pg.device_to_gradient = *m;
  pg.stops = std::move(*stops);
  pg.spread = g.spread;
  pg.radial_focal = g.focal;
  pg.radial_delta = dc;
  pg.radial_focal_radius = g.focal_radius;
  pg.radial_delta_radius = dr;
  pg.radial_a = a;
  // Treats a as zero relative to the size of its terms. Dividing by such a value would magnify
  // rounding errors, so the linear form is used instead.
  pg.radial_tangent = std::fabs(a) <= 1e-14 * (1 + dc.x * dc.x + dc.y * dc.y + dr * dr);
  pg.radial_concentric = dc.x == 0 && dc.y == 0 && g.focal_radius == 0;
  pg.radial_average = AverageGradientColor(pg.stops);
  return PreparedPaintPtr(p);
}

// A circle of negative radius does not exist, so such roots are rejected. The slack of 1e-12 keeps
// roots whose radius should be zero but came out slightly below it.
bool PreparedGradient::RadialSolutionValid(double t) const {
  if (!Finite(t)) return false;
  double r = t * radial_delta_radius + radial_focal_radius;
  return Finite(r) && r >= -1e-12;
}

// Finds t such that the circle with centre focal + t * delta and radius r0 + t * dr passes through
// the point, that is a*t*t - 2*b*t + e = 0. Returns nullopt where no such circle exists.
std::optional<double> PreparedGradient::RadialParameter(double x, double y) const {
  double qx = x - radial_focal.x, qy = y - radial_focal.y;
  double r0 = radial_focal_radius, a = radial_a;
  double e = qx * qx + qy * qy - r0 * r0;
  double candidates[2];
  int n = 0;
  if (radial_concentric) {
    // With equal centres and r0 = 0, b vanishes and a is negative. For radius 10 and the point (3,
    // 4) from the centre, e = 25 and a = -100, so s = 50 and the candidates are -0.5 and 0.5. The
    // first would have radius -5, so 0.5 is returned.
    double s = std::sqrt(-(e * a));
    candidates[n++] = s / a;
    candidates[n++] = -s / a;
  } else {
    double b = radial_delta.x * qx + radial_delta.y * qy + radial_delta_radius * r0;
    if (radial_tangent) {
      // Without the squared term the equation is e = 2*b*t, which has no usable solution when b is
      // negligible beside its own terms.
      if (std::fabs(b) <= 1e-14 * (std::fabs(radial_delta.x * qx) + std::fabs(radial_delta.y * qy) +
                                   std::fabs(radial_delta_radius * r0) + 1)) {
        return std::nullopt;
      }
      candidates[n++] = 0.5 * e / b;
    } else {
      double disc = b * b - e * a;
      if (disc < 0) {
        // A discriminant slightly below zero is rounding noise at a point touching the cone's
        // edge, so it counts as a double root.
        if (disc >= -1e-14 * (std::fabs(b * b) + std::fabs(e * a) + 1)) {
          disc = 0;
        } else {
          return std::nullopt;
        }
      }
      // The order matters when a > 0: the plus root is the larger t and wins if both radii are
      // valid. With r0 = 1, dr = 0, delta (4, 0) and the point (2, 0), a = 16, b = 8 and e = 3, so
      // the roots are 0.75 and 0.25 and 0.75 is used.
      candidates[n++] = (b + std::sqrt(disc)) / a;
      candidates[n++] = (b - std::sqrt(disc)) / a;
    }
  }
  for (int i = 0; i < n; i++) {
    if (RadialSolutionValid(candidates[i])) return candidates[i];
  }
  return std::nullopt;
}

std::optional<Color> PreparedPaint::ColorAt(double x, double y) const {
  const PreparedGradient& g = gradient;
  const Matrix& m = g.device_to_gradient;
  auto gradient_color = [&](double t) -> std::optional<Color> {
    if (!Finite(t)) return std::nullopt;
    double u = SpreadParameter(g.spread, t);
    return g.colrv1_interpolation ? InterpolateCOLRv1GradientStops(g.stops, u)
                                  : InterpolateGradientStops(g.stops, u);
  };
  const velaodara::Point s = g.linear_start, d = g.linear_delta;
  const double den = g.linear_denominator;
  switch (kind) {
    case PreparedPaintKind::kSolid:
      // A fully transparent solid reports no colour, the same answer as a point outside a
      // gradient.
      if (solid.a == 0) return std::nullopt;
      return solid;
    case PreparedPaintKind::kLinear: {
      velaodara::Point p = m.Point({x, y});
      // Projects the point onto the gradient vector: from (0, 0) to (10, 0), the point (2.5, 7)
      // gives 25 / 100 = 0.25.
      return gradient_color(((p.x - s.x) * d.x + (p.y - s.y) * d.y) / den);
    }
    case PreparedPaintKind::kAxisLinearX:
      // Divides by the full denominator instead of simplifying to 1 / d.x, which keeps the
      // rounding the same as in the general case.
      return gradient_color((m.Point({x, y}).x - s.x) * d.x / den);
    case PreparedPaintKind::kAxisLinearY:
      return gradient_color((m.Point({x, y}).y - s.y) * d.y / den);
    case PreparedPaintKind::kLinearXOnly:
      return gradient_color((m.a * x + m.e - s.x) * d.x / den);
    case PreparedPaintKind::kLinearYOnly:
      return gradient_color((m.d * y + m.f - s.y) * d.y / den);
    case PreparedPaintKind::kRadial: {
      velaodara::Point p = m.Point({x, y});
      std::optional<double> t = g.RadialParameter(p.x, p.y);
      if (t) return gradient_color(*t);
      // A repeating gradient has no single colour where the tangent cone has no solution, so the
      // average over one period stands in.
      if (g.spread == SpreadMethod::kSpreadRepeat && g.radial_tangent && g.radial_average.a != 0) {
        return g.radial_average;
      }
      return std::nullopt;
    }
    case PreparedPaintKind::kPattern:
      if (!pattern) return std::nullopt;
      return pattern->ColorAt(x, y);
    default:
      return std::nullopt;
  }
}

double SpreadParameter(SpreadMethod spread, double t) {
  switch (spread) {
    case SpreadMethod::kSpreadPad:
      return std::max(std::min(t, 1.0), 0.0);
    case SpreadMethod::kSpreadReflect: {
      // Covers the common range without fmod: -0.25 becomes 1.75 and reflects to 0.25, and 1.25
      // gives 0.75.
      if (t > -2 && t < 2) {
        double v = t < 0 ? t + 2 : t;
        return v > 1 ? 2 - v : v;
      }
      double m = std::fmod(t, 2.0);
      // fmod keeps the sign of t: -2.5 leaves -0.5, which is moved to 1.5 and reflects to 0.5.
      if (m < 0) m += 2;
      return m > 1 ? 2 - m : m;
    }
    case SpreadMethod::kSpreadRepeat:
      if (t == 0) return 0;
      if (t > 0 && t < 1) return t;
      // floor rather than truncation, so negative values continue the pattern: -0.25 gives 0.75. A
      // t of exactly 1 wraps to 0 and shows the first colour.
      return t - std::floor(t);
  }
  return t;
}

Color LerpNRGBA(Color a, Color b, double u) {
  // Blends the four stored channels independently, with no weighting by alpha: 10 to 20 at u =
  // 0.25 is 12.5, rounded to 13.
  auto lerp = [u](uint8_t x, uint8_t y) { return RoundByte(x + (static_cast<double>(y) - x) * u); };
  return {lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b), lerp(a.a, b.a)};
}

Color InterpolateGradientStops(const std::vector<GradientStop>& stops, double t) {
  return Interpolate(stops, t, LerpNRGBA);
}

Color LerpCOLRv1Color(Color a, Color b, double u) {
  const auto& lin = SrgbLinearTable();
  double a0 = a.a / 255.0, a1 = b.a / 255.0;
  double alpha = a0 + (a1 - a0) * u;
  // Returns before the division by alpha in the channel helper.
  if (alpha <= 0) return {};
  auto channel = [&](uint8_t c0, uint8_t c1) {
    double l0 = lin[c0], l1 = lin[c1];
    // Blends linear light weighted by alpha, then divides the weight out again. Halfway from
    // opaque red to transparent black, alpha is 0.5 and the weighted red is 0.5, so red keeps its
    // full value instead of darkening.
    double v = ((a1 * l1 - a0 * l0) * u + a0 * l0) / alpha;
    return RoundByte(LinearToSrgb(v) * 255);
  };
  return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), RoundByte(255 * alpha)};
}

Color InterpolateCOLRv1GradientStops(const std::vector<GradientStop>& stops, double t) {
  return Interpolate(stops, t, LerpCOLRv1Color);
}

// Integrates the colour over 0..1: the first colour up to its offset, a trapezoid per segment, and
// the last colour to the end. For black at 0 and white at 0.5 that is 63.75 + 127.5 = 191.25, so
// 191. Segments of zero length add nothing.
Color AverageGradientColor(const std::vector<GradientStop>& stops) {
  if (stops.empty()) return {};
  double sum[4] = {0, 0, 0, 0};
  auto channels = [](Color c) {
    return std::array<double, 4>{1.0 * c.r, 1.0 * c.g, 1.0 * c.b, 1.0 * c.a};
  };
  auto first = channels(stops.front().color);
  for (int k = 0; k < 4; k++) sum[k] = first[k] * stops.front().offset;
  for (size_t i = 1; i < stops.size(); i++) {
    auto p = channels(stops[i - 1].color), q = channels(stops[i].color);
    double w = stops[i].offset - stops[i - 1].offset;
    for (int k = 0; k < 4; k++) sum[k] += (p[k] + q[k]) * w * 0.5;
  }
  auto last = channels(stops.back().color);
  for (int k = 0; k < 4; k++) sum[k] += (1 - stops.back().offset) * last[k];
  return {RoundByte(sum[0]), RoundByte(sum[1]), RoundByte(sum[2]), RoundByte(sum[3])};
}

// Takes the same integral over linear channels weighted by alpha, to agree with LerpCOLRv1Color.
// The fourth sum is the average alpha, and the colour sums are divided by it before conversion
// back to sRGB.
Color AverageCOLRv1GradientColor(const std::vector<GradientStop>& stops) {
  if (stops.empty()) return {};
  const auto& lin = SrgbLinearTable();
  auto quad = [&](Color c) {
    double a = c.a / 255.0;
    return std::array<double, 4>{lin[c.r] * a, lin[c.g] * a, lin[c.b] * a, a};
  };
  double sum[4];
  auto first = quad(stops.front().color);
  for (int k = 0; k < 4; k++) sum[k] = first[k] * stops.front().offset;
  for (size_t i = 1; i < stops.size(); i++) {
    auto p = quad(stops[i - 1].color), q = quad(stops[i].color);
    double w = stops[i].offset - stops[i - 1].offset;
    for (int k = 0; k < 4; k++) sum[k] += (p[k] + q[k]) * w * 0.5;
  }
  auto last = quad(stops.back().color);
  for (int k = 0; k < 4; k++) sum[k] += (1 - stops.back().offset) * last[k];
  double w = sum[3];
  if (w <= 0) return {};
  return {RoundByte(LinearToSrgb(sum[0] / w) * 255), RoundByte(LinearToSrgb(sum[1] / w) * 255),
          RoundByte(LinearToSrgb(sum[2] / w) * 255), RoundByte(w * 255)};
}

}  // namespace vela::r2avovur
