#pragma once
// `SvgPathContext`: draws an outline once and records it three ways at the
// same time: SVG path command texts, typed commands for the raster scene, and
// intersectable pieces (segments and cubic curves) for edge clipping.
//
// Outline code writes offsets from the box's top-left corner, multiplied by
// two scales (1 and 1 for diagram units, or the box's width and height for
// fractions of the box); every point made from them sits at whole-number
// coordinates. Only absolute commands (M, L, C, H, V, Z) are written; the
// relative flag only says how the arguments are read. One thread at a time.
//
//   svg::SvgPathContext ctx = svg::NewSVGPathContext(geo::Point{10, 20}, 100, 50);
//   ctx.StartAt(ctx.Absolute(0, 0));
//   ctx.L(false, 1, 0);
//   ctx.L(false, 1, 1);
//   ctx.Z();
//   ctx.PathData();  // "M 10 20 L 110 20 L 110 70 Z"
#include <cstdint>
#include <string>
#include <vector>

#include "vela/lib/geo/intersectable.h"
#include "vela/lib/geo/point.h"

namespace vela::svg {

enum class PathCommandKind : uint8_t {
  kMoveTo = 0,
  kLineTo = 1,
  kCubicTo = 2,
  kClose = 3,
};

// One typed drawing step; points are copies. The controls are zero except
// for a curve, the end is zero for a close.
struct PathCommand {
  PathCommandKind kind = PathCommandKind::kMoveTo;
  geo::Point control1;
  geo::Point control2;
  geo::Point end;

  friend bool operator==(const PathCommand&, const PathCommand&) = default;
};

// Places a scaled coordinate at a whole number: times 10000, rounded to single
// precision, divided by 10000, rounded half away from zero; -0 becomes 0.
double ReducePathCoordinate(double v);

class SvgPathContext {
 public:
  // The pieces in drawing order: segments for lines and closes, Bezier
  // curves for curves.
  geo::Intersectables path;
  // One command text per drawing step.
  std::vector<std::string> commands;
  // Where the current outline began: the very point given to StartAt.
  geo::PointRef start;
  // The pen position: always a fresh copy that nobody else holds.
  geo::PointRef current;
  // Origin of absolute coordinates: a copy of the point given at creation.
  geo::PointRef top_left;
  double scale_x = 1;
  double scale_y = 1;

  // A new point (reduce(base.x + dx * scale_x), reduce(base.y + dy * scale_y)).
  geo::PointRef Relative(const geo::Point& base, double dx, double dy) const;
  // Relative from the top-left point.
  geo::PointRef Absolute(double x, double y) const;

  // Begins an outline at `point`, taken unscaled (pass an Absolute point).
  void StartAt(geo::PointRef point);
  void L(bool relative, double x, double y);
  // All three points are read from the pen position before the command when
  // `relative` is set.
  void C(bool relative, double x1, double y1, double x2, double y2, double x, double y);
  // An absolute H keeps the pen's y, an absolute V its x.
  void H(bool relative, double x);
  void V(bool relative, double y);
  void Z();

  // The command texts joined by single spaces.
  std::string PathData() const;
  // A copy of the typed commands.
  std::vector<PathCommand> PathCommands() const { return path_commands_; }

 private:
  void LineTo(geo::PointRef from, geo::PointRef target, std::string text);

  std::vector<PathCommand> path_commands_;
};

SvgPathContext NewSVGPathContext(const geo::Point& top_left, double scale_x, double scale_y);

}  // namespace vela::svg
