#pragma once
// Small operations the whole raster core shares: the float32 domain the
// rasteriser accepts, feeding a flattened subpath as a closed polygon, pixel
// rectangles of flattened subpaths, and the sRGB transfer functions.
#include <array>
#include <cmath>
#include <vector>

#include "base/errors/result.h"
#include "vela/v2azoraduva/r2avovur/bitmap.h"
#include "vela/v2azoraduva/r2avovur/internal/scanline/rasterizer.h"
#include "vela/v2azoraduva/velaodara/geometry.h"

namespace vela::r2avovur {

using velaodara::Box;
using velaodara::Matrix;
using velaodara::Point;

// A flattened polyline in a primitive's local coordinates; subpaths with
// fewer than 2 points draw nothing.
struct Subpath {
  std::vector<Point> points;
  bool closed = false;
};

// Largest float32, the magnitude every rasterised point must stay within.
constexpr double kMaxFloat32 = 3.4028234663852886e38;

inline bool Finite(double v) { return std::isfinite(v); }
inline bool FinitePoint(double x, double y) { return Finite(x) && Finite(y); }
// "point is outside the finite float32 raster domain".
base::Result<void> ValidateRasterPoint(double x, double y);
// Feeds the points, mapped by `m`, as one closed polygon (the flag is not
// consulted: a fill outline always closes).
void AddFillSubpath(scanline::Rasterizer& r, const std::vector<Point>& points, const Matrix& m);
PixelRect UnionRect(const PixelRect& a, const PixelRect& b);
// The pixel rectangle of the box (min_x, min_y)-(max_x, max_y) widened by
// `pad` and cut by `clip`; empty when the widened box misses the clip.
PixelRect PadAndClip(double min_x, double min_y, double max_x, double max_y, double pad,
                     const PixelRect& clip);
// Pixel bounds of the points of every polyline in `lines` (each with a
// `points` vector) mapped by `m`, `pad` pixels beyond them, cut by `clip`;
// empty without points.
template <typename Polylines>
PixelRect MappedPixelBounds(const Polylines& lines, const PixelRect& clip, const Matrix& m,
                            double pad) {
  velaodara::Bounds bounds;
  for (const auto& line : lines) {
    for (const Point& local : line.points) bounds = bounds.Include(m.Point(local));
  }
  if (!bounds.valid) return {};
  return PadAndClip(bounds.min.x, bounds.min.y, bounds.max.x, bounds.max.y, pad, clip);
}
// Pixel bounds of the mapped points, one pixel (plus `margin`) beyond them,
// cut by `clip`; empty without points.
PixelRect SubpathPixelBounds(const std::vector<Subpath>& subpaths, const PixelRect& clip,
                             const Matrix& m, double margin);
// The box around every point; the zero box without points.
Box LocalObjectBounds(const std::vector<Subpath>& subpaths);

double SrgbToLinear(double x);
double LinearToSrgb(double x);
// Entry v is SrgbToLinear(v / 255); built once, then only read.
const std::array<double, 256>& SrgbLinearTable();

}  // namespace vela::r2avovur
