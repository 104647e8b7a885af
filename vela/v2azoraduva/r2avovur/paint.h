#pragma once
// Paint preparation: a scene paint becomes, once per primitive, a
// device-space `PreparedPaint` from which the colour of any device pixel is
// computed without looking at the scene again. Gradient stops interpolate
// in 8-bit non-premultiplied sRGB (scene gradients) or in premultiplied
// linear light (colour-glyph gradients).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/errors/result.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::r2avovur {

using velaodara::Color;
using velaodara::GradientStop;

enum class PreparedPaintKind : uint8_t {
  kSolid = 0,
  kLinear = 1,
  kAxisLinearX = 2,  // d.y = 0 and the y term provably finite
  kAxisLinearY = 3,  // d.x = 0 and the x term provably finite
  kLinearXOnly = 4,  // kind 2 with C = 0: depends on device x only
  kLinearYOnly = 5,  // kind 3 with B = 0: depends on device y only
  kRadial = 6,
  kPattern = 7,
};

struct PreparedGradient {
  velaodara::Matrix device_to_gradient;
  std::vector<GradientStop> stops;  // normalised, at least two
  velaodara::SpreadMethod spread = velaodara::SpreadMethod::kSpreadPad;
  bool colrv1_interpolation = false;
  velaodara::Point linear_start, linear_delta;
  double linear_denominator = 0;
  velaodara::Point radial_focal, radial_delta;
  double radial_focal_radius = 0, radial_delta_radius = 0, radial_a = 0;
  bool radial_tangent = false, radial_concentric = false;
  Color radial_average;

  // The parameter of a gradient-space point on the two-point cone.
  std::optional<double> RadialParameter(double x, double y) const;
  bool RadialSolutionValid(double t) const;
};

// Prepared by the pattern layer; drawing of patterns is not built here.
struct PreparedPattern;

struct PreparedPaint {
  PreparedPaintKind kind = PreparedPaintKind::kSolid;
  Color solid;
  PreparedGradient gradient;
  std::shared_ptr<PreparedPattern> pattern;

  // The colour at device point (x, y) (a pixel centre); nullopt leaves the
  // pixel unchanged.
  std::optional<Color> ColorAt(double x, double y) const;
};
using PreparedPaintPtr = std::shared_ptr<const PreparedPaint>;

// Prepares a pattern paint for the box and object transform.
using PatternPreparer = std::function<base::Result<PreparedPaintPtr>(
    const velaodara::PatternPaint&, const velaodara::Box&, const velaodara::Matrix&)>;

// Null (no error) for no paint; `animated` replaces a solid colour.
base::Result<PreparedPaintPtr> PrepareAnimatedPaintWithPattern(const velaodara::Paint& paint,
                                                               const std::optional<Color>& animated,
                                                               const PatternPreparer& pattern,
                                                               const velaodara::Box& box,
                                                               const velaodara::Matrix& object);
base::Result<PreparedPaintPtr> PrepareLinearGradient(const velaodara::LinearGradient& g,
                                                     const velaodara::Box& box,
                                                     const velaodara::Matrix& object);
base::Result<PreparedPaintPtr> PrepareRadialGradient(const velaodara::RadialGradient& g,
                                                     const velaodara::Box& box,
                                                     const velaodara::Matrix& object);
// The device-to-gradient matrix.
base::Result<velaodara::Matrix> PrepareGradientTransform(velaodara::PaintUnits units,
                                                         const velaodara::Matrix& gradient,
                                                         const velaodara::Box& box,
                                                         const velaodara::Matrix& object);
base::Result<std::vector<GradientStop>> NormalizeGradientStops(
    const std::vector<GradientStop>& stops);

double SpreadParameter(velaodara::SpreadMethod spread, double t);
Color InterpolateGradientStops(const std::vector<GradientStop>& stops, double t);
Color LerpNRGBA(Color a, Color b, double u);
Color InterpolateCOLRv1GradientStops(const std::vector<GradientStop>& stops, double t);
Color LerpCOLRv1Color(Color a, Color b, double u);
Color AverageGradientColor(const std::vector<GradientStop>& stops);
Color AverageCOLRv1GradientColor(const std::vector<GradientStop>& stops);

}  // namespace vela::r2avovur
