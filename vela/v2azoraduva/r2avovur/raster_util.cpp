/*
 * Maps and measures geometry in double coordinates for the raster code: outlines go to the
 * rasteriser as closed polygons, and boxes become integer pixel rectangles. A rectangle is padded,
 * clamped to the clip while still in doubles, rounded outward and cut by the clip again, so
 * conversion to int64 comes last. The sRGB functions work on values from 0 to 1, and the byte
 * table is filled from one of them. That table is the one piece of state kept between calls.
 */
#include "vela/v2azoraduva/r2avovur/raster_util.h"

#include <cmath>
#include <limits>

namespace vela::r2avovur {
namespace {

// Converts a floor or ceiling to int64, saturating; the callers pass values
// already clamped into a rectangle of int64 coordinates.
int64_t ToInt64(double v) {
  if (std::isnan(v)) return 0;
  // The literal is 2^63, which a double holds exactly while the largest int64 does not fit one.
  // Casting a double at or beyond it is undefined, hence >= before the cast.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

base::Result<void> ValidateRasterPoint(double x, double y) {
  if (!FinitePoint(x, y) || std::fabs(x) > kMaxFloat32 || std::fabs(y) > kMaxFloat32) {
    return base::Error::New("point is outside the finite float32 raster domain");
  }
  return base::Ok();
}

void AddFillSubpath(scanline::Rasterizer& r, const std::vector<Point>& points, const Matrix& m) {
  if (points.size() < 2) return;
  Point p = m.Point(points[0]);
  r.MoveTo64(p.x, p.y);
  for (size_t i = 1; i < points.size(); i++) {
    p = m.Point(points[i]);
    r.LineTo64(p.x, p.y);
  }
  r.ClosePath();
}

PixelRect UnionRect(const PixelRect& a, const PixelRect& b) {
  // An empty operand is dropped rather than merged, so its corners cannot stretch the result.
  // Callers can therefore start accumulating from a default PixelRect.
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y)},
          {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y)}};
}

PixelRect SubpathPixelBounds(const std::vector<Subpath>& subpaths, const PixelRect& clip,
                             const Matrix& m, double margin) {
  return MappedPixelBounds(subpaths, clip, m, 1 + margin);
}

PixelRect PadAndClip(double min_x, double min_y, double max_x, double max_y, double pad,
                     const PixelRect& clip) {
  using velaodara::Max;
  using velaodara::Min;
  double cx0 = static_cast<double>(clip.min.x), cy0 = static_cast<double>(clip.min.y);
  double cx1 = static_cast<double>(clip.max.x), cy1 = static_cast<double>(clip.max.y);
  // A box that merely touches the clip passes this strict test; the final Intersect settles it.
  // For x from 2.3 to 5.1, pad 1 and a clip of 0 to 10, the result spans floor(1.3) = 1 to
  // ceil(6.1) = 7.
  if (cx0 > max_x + pad || max_y + pad < cy0 || min_x - pad > cx1 || min_y - pad > cy1) return {};
  int64_t x0 = ToInt64(std::floor(Max(min_x - pad, cx0)));
  int64_t y0 = ToInt64(std::floor(Max(min_y - pad, cy0)));
  int64_t x1 = ToInt64(std::ceil(Min(max_x + pad, cx1)));
  int64_t y1 = ToInt64(std::ceil(Min(max_y + pad, cy1)));
  PixelRect r{{std::min(x0, x1), std::min(y0, y1)}, {std::max(x0, x1), std::max(y0, y1)}};
  return r.Intersect(clip);
}

Box LocalObjectBounds(const std::vector<Subpath>& subpaths) {
  velaodara::Bounds b;
  for (const Subpath& s : subpaths) {
    for (const Point& p : s.points) b = b.Include(p);
  }
  if (!b.valid) return {};
  return {b.min.x, b.min.y, b.max.x - b.min.x, b.max.y - b.min.y};
}

double SrgbToLinear(double x) {
  x = velaodara::Max(0, velaodara::Min(1, x));
  if (x <= 0.04045) return x / 12.92;
  return std::pow((x + 0.055) / 1.055, 2.4);
}

double LinearToSrgb(double x) {
  x = velaodara::Max(0, velaodara::Min(1, x));
  if (x <= 0.0031308) return x * 12.92;
  return 1.055 * std::pow(x, 0.4166666666666667) - 0.055;
}

const std::array<double, 256>& SrgbLinearTable() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t;
    for (int v = 0; v < 256; v++) t[v] = SrgbToLinear(v / 255.0);
    return t;
  }();
  return table;
}

}  // namespace vela::r2avovur
