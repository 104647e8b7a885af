#pragma once
// Stroke geometry: a stroke is the union of simple filled shapes — one
// quadrilateral per centre-line segment, a join shape per vertex (miter
// quadrilateral, bevel triangle or round disc) and, on open lines, caps —
// all fed to the rasteriser with one orientation so that overlaps saturate
// instead of cancelling. Dashing happens at preflight (MakeStrokeRuns);
// drawing only sees runs.
#include <cstdint>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/r2avovur/flatten.h"
#include "vela/v2azoraduva/r2avovur/paint.h"
#include "vela/v2azoraduva/r2avovur/raster_util.h"
#include "vela/v2azoraduva/r2avovur/scratch.h"

namespace vela::r2avovur {

// A centre-line run in local coordinates; a closed run's last point is not a
// repeat of its first.
using StrokeRun = Subpath;

struct PreparedStroke {
  PixelRect reference_bounds;  // region-mode origin; empty otherwise
  PreparedPaintPtr paint;      // never null
  double width = 0;            // full width in local units, > 0
  velaodara::LineCap cap = velaodara::LineCap::kCapButt;
  velaodara::LineJoin join = velaodara::LineJoin::kJoinMiter;
  double miter_limit = 4;
  std::vector<double> dashes;  // all finite and > 0; empty: solid
  double dash_offset = 0;
};
using PreparedStrokePtr = std::shared_ptr<const PreparedStroke>;

// Cuts a centre line into runs along the dash pattern; `charge` is called
// once for every point a run receives.
base::Result<std::vector<StrokeRun>> MakeStrokeRuns(const base::Context& ctx,
                                                    const std::vector<Point>& points, bool closed,
                                                    const std::vector<double>& dashes,
                                                    double dash_offset,
                                                    const SegmentCallback& charge);
base::Result<void> DrawStroke(const base::Context& ctx, RgbaBitmap& canvas,
                              const std::vector<StrokeRun>& runs, const PreparedStroke& stroke,
                              RasterScratch& scratch, const Matrix& m);
// Feeds one run's outline through `m` (local to rasteriser coordinates).
base::Result<void> AddStrokeRun(const base::Context& ctx, scanline::Rasterizer& r,
                                const std::vector<Point>& points, bool closed,
                                const PreparedStroke& stroke, const Matrix& m);

struct JoinPolygon {
  Point points[4];
  int count = 0;  // 0, 3 (bevel) or 4 (miter)
};
JoinPolygon StrokeJoinPolygonFromUnits(bool both_have_length, velaodara::LineJoin join,
                                       Point vertex, Point incoming, Point outgoing, double half,
                                       double miter_limit);
struct UnitDirection {
  bool ok = false;
  double x = 0, y = 0;
};
UnitDirection UnitVector(Point a, Point b);
// "centerline delta is non-finite" when a step of the line overflows.
base::Result<void> ValidateStrokeCenterline(const std::vector<Point>& points, bool closed);

void AddPolygon(scanline::Rasterizer& r, const Point* points, size_t count, const Matrix& m);
void AddCircle(scanline::Rasterizer& r, const Matrix& m, double cx, double cy, double radius);
double TransformedPolygonSignedArea2(const Point* points, size_t count, const Matrix& m);

// How far, in device pixels, the outline can reach beyond the centre line.
double StrokeExtent(const PreparedStroke& stroke, const Matrix& m);
PixelRect StrokeRunPixelBounds(const std::vector<StrokeRun>& runs, const PixelRect& clip,
                               const Matrix& m, double extent);
PixelRect PaintedStrokePixelBounds(const std::vector<StrokeRun>& runs, const PreparedStroke& stroke,
                                   const PixelRect& clip, const Matrix& m);

}  // namespace vela::r2avovur
