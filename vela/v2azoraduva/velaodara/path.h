#pragma once
// Path commands: validation, the endpoint-to-centre conversion of SVG arcs,
// and exact path bounds under an affine transform (curve extrema found
// analytically after the transform, so rotated paths get tight bounds).
//
//   Path path{.commands = {MoveTo({0, 0}), ArcTo(5, 5, 0, false, true, {10, 0})}};
//   Bounds b = TRY(GeometryBounds(path));  // (0, -5)-(10, 0)
#include <cstdint>

#include "base/errors/result.h"
#include "vela/v2azoraduva/velaodara/geometry.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::velaodara {

// An elliptical arc in centre form: the point at parameter theta is
// center + axis_x * cos(theta) + axis_y * sin(theta).
struct CenterArc {
  Point center;
  Point axis_x;  // rx * (cos phi, sin phi)
  Point axis_y;  // ry * (-sin phi, cos phi)
  double start = 0;
  double delta = 0;  // signed sweep, |delta| < 2 pi

  double StartAngle() const { return start; }
  velaodara::Point PointAt(double theta) const;
  // hypot(|M axis_x|, |M axis_y|) over the linear part: at most sqrt(2)
  // times the largest radius of the transformed ellipse.
  double TransformedRadiusBound(const Matrix& m) const;
};

// "non-finite point", "non-finite arc" or "unknown kind %d".
base::Result<void> Validate(const PathCommand& command);

// The centre form of an arc command from `start`; nullopt when the arc is a
// point or a straight segment (equal end points, a zero radius).
base::Result<std::optional<CenterArc>> EndpointArcToCenter(Point start, const PathCommand& command);

// Exact bounds of the path's commands; empty without drawing commands.
base::Result<Bounds> GeometryBounds(const Path& path);
base::Result<Bounds> TransformedGeometryBounds(const Path& path, const Matrix& m);

}  // namespace vela::velaodara
