#pragma once
// Flattening of scene geometry into polylines in the primitive's local
// coordinates: paths (lines, quadratic and cubic curves, elliptical arcs),
// rounded rectangles and ellipses, each curve subdivided until it lies
// within a tolerance that maps to a quarter device pixel. Every emitted
// point is first announced to a segment callback, through which preflight
// charges the frame's path-command limit; a callback error aborts.
#include <functional>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/r2avovur/raster_util.h"
#include "vela/v2azoraduva/velaodara/path.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::r2avovur {

// Deepest subdivision of one curve or arc: at most 2^24 segments.
constexpr int kMaxFlattenDepth = 24;

// Charges one emitted point.
using SegmentCallback = std::function<base::Result<void>()>;
// Appends one point to the subpath being built.
using PointEmitter = std::function<base::Result<void>(double x, double y)>;

// The local length that maps to at most a quarter device pixel under `m`.
double FlattenTolerance(const Matrix& m);

base::Result<std::vector<Subpath>> FlattenScenePath(const base::Context& ctx,
                                                    const velaodara::Path& path, const Matrix& m,
                                                    const SegmentCallback& charge);
// Zero or one closed subpath.
base::Result<std::vector<Subpath>> RoundedRectSubpaths(const base::Context& ctx,
                                                       const velaodara::Rect& rect,
                                                       double tolerance,
                                                       const SegmentCallback& charge);
base::Result<std::vector<Subpath>> EllipseSubpaths(const base::Context& ctx,
                                                   const velaodara::Ellipse& ellipse,
                                                   double tolerance, const SegmentCallback& charge);

// Emit the points after the start, ending with the end point.
base::Result<void> FlattenQuadratic(const base::Context& ctx, int depth, const PointEmitter& emit,
                                    Point p0, Point control, Point p2, double tolerance);
base::Result<void> FlattenCubic(const base::Context& ctx, int depth, const PointEmitter& emit,
                                Point p0, Point c1, Point c2, Point p3, double tolerance);
base::Result<void> FlattenArc(const base::Context& ctx, Point start,
                              const velaodara::PathCommand& command, const Matrix& m,
                              double tolerance, const PointEmitter& emit);

double PointLineDistance(Point p, Point a, Point b);
// Every control lies within `tolerance` of the chord segment and the
// controls do not run backwards along it by more than that.
bool ControlsProgress(std::initializer_list<Point> controls, Point a, Point b, double tolerance);
// Drops consecutive duplicates and, when closed, a last point equal to the
// first.
std::vector<Point> CleanPoints(const std::vector<Point>& points, bool closed);

}  // namespace vela::r2avovur
