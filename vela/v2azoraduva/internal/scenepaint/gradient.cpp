/*
 * Turns a CSS gradient text into a scene paint by parsing it, converting its colour stops and then
 * building the geometry for its type. The stops come first, so a bad stop is reported before a bad
 * direction or an unsupported type. They must be handled in order, because each offset depends on
 * the one before.
 */
#include "vela/v2azoraduva/internal/scenepaint/gradient.h"

#include <utility>
#include <vector>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/color/color.h"

namespace vela::scenepaint {

base::Result<velaodara::Paint> Gradient(std::string_view text) {
  color::Gradient parsed = TRY(color::ParseGradient(text));
  if (parsed.color_stops.empty()) return base::Error::New("gradient has no valid color stops");

  // Stops: CSS colours only, offsets never decreasing.
  std::vector<velaodara::GradientStop> stops;
  stops.reserve(parsed.color_stops.size());
  const int count = static_cast<int>(parsed.color_stops.size());
  double previous = 0;
  for (int i = 0; i < count; ++i) {
    const color::ColorStop& stop = parsed.color_stops[i];
    // This parse only decides whether the colour is accepted and supplies the detailed error; the
    // channel values come from ParseRGBA below.
    base::Result<color::FloatColor> css = color::ParseCSSColor(stop.color);
    if (!css.ok())
      return base::Errorf("stop %d color %s: %w", i, base::Quote(stop.color), css.error());
    auto [rgba, ok] = color::ParseRGBA(stop.color);
    if (!ok) {
      return base::Errorf("stop %d color %s: %w", i, base::Quote(stop.color),
                          base::Errorf("invalid CSS color %s", base::Quote(stop.color)));
    }
    // The previous offset acts as a floor: "red 80%, blue 20%" yields 0.8 and 0.8.
    base::Result<double> offset = stop.Offset(i, count, previous);
    if (!offset.ok())
      return base::Errorf("stop %d position %s: %w", i, base::Quote(stop.position), offset.error());
    previous = *offset;
    stops.push_back({*offset, velaodara::Color{rgba.r, rgba.g, rgba.b, rgba.a}});
  }

  if (parsed.type == "linear") {
    auto [vector, err] = color::LinearGradientVector(parsed.direction);
    if (err) return err;
    velaodara::LinearGradient linear;
    // Coordinates are fractions of the painted object's bounding box, so no object size is needed.
    linear.start = {vector.x1, vector.y1};
    linear.end = {vector.x2, vector.y2};
    linear.stops = std::move(stops);
    return velaodara::Paint{std::move(linear)};
  }
  if (parsed.type == "radial") {
    // The direction ("circle", ...) does not change the drawn gradient.
    velaodara::RadialGradient radial;
    radial.center = {0.5, 0.5};
    // Half the box in each direction, so the gradient ends where it touches the sides.
    radial.radius = 0.5;
    radial.focal = {0.5, 0.5};
    radial.focal_radius = 0;
    radial.stops = std::move(stops);
    return velaodara::Paint{std::move(radial)};
  }
  return base::Errorf("unsupported gradient type %s", base::Quote(parsed.type));
}

}  // namespace vela::scenepaint
