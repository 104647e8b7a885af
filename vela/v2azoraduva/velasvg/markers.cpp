// Arrowhead markers: one definition per kind, end, stroke width and stroke
// paint, with the sixteen kinds' shapes.
#include <charconv>
#include <cmath>
#include <numbers>

#include "base/format/format.h"
#include "vela/lib/svg/markup.h"
#include "vela/v2azoraduva/velasvg/connection_gradient.h"

namespace vela::velasvg {
namespace markers_detail {

using r2ezeziv::ThemableElement;

// Fewest digits that read back, never an exponent.
std::string PlainNumber(double value) {
  // Fixed notation of a finite double needs fewer than 350 characters, even near 1e-308, so 512
  // leaves room and the FormatFloat fallback is a formality.
  char buffer[512];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (result.ec != std::errc()) return svg::FormatFloat(value);
  return std::string(buffer, result.ptr);
}

// Sizes shared by the shape code and the marker element: `w` and `h` are the arrowhead's box, `c`
// its vertical middle, which also serves as refY, and `ref_x` the point pinned to the end of the
// line.
struct Geometry {
  double sw = 0, w = 0, h = 0, c = 0;
  double marker_width = 0, ref_x = 0;
};

Geometry MarkerGeometry(std::string_view kind, bool is_target, double sw) {
  Geometry g;
  g.sw = sw;
  std::tie(g.w, g.h) = v2irizoz::Dimensions(kind, sw);
  g.c = g.h / 2;
  // The source diamond is drawn from w / 8 to 1.1 * w, so its viewport must be 1.1 * w wide or the
  // right tip would be clipped. With w = 12 and sw = 2 the width is 13.2, and ref_x is 10.8 at the
  // target and 2.7 at the source.
  if (kind == "diamond") {
    g.marker_width = 1.1 * g.w;
    g.ref_x = is_target ? g.w - 0.6 * sw : 0.125 * g.w + 0.6 * sw;
  } else {
    g.marker_width = g.w;
    // Source and target mirror each other: with w = 12 and sw = 2 the line ends at 9 for a target
    // and at 3 for a source, 1.5 stroke widths inside the tip.
    g.ref_x = is_target ? g.w - 1.5 * sw : 1.5 * sw;
  }
  return g;
}

bool CrowsFoot(std::string_view kind) {
  return kind == "cf-one" || kind == "cf-one-required" || kind == "cf-many" ||
         kind == "cf-many-required";
}

ThemableElement Shape(std::string_view tag, const r2ezeziv::Theme* theme, std::string_view klass,
                      std::string_view fill, std::string_view stroke, double sw) {
  ThemableElement e(tag, theme);
  e.class_name = std::string(klass);
  e.fill = std::string(fill);
  e.stroke = std::string(stroke);
  e.AddAttributes({svg::FloatAttr("stroke-width", sw)});
  return e;
}

// Path data for one subpath. After an "M" the first pair is the move and the following pairs are
// implicit line segments, so no "L" is needed.
std::string Points(std::string_view command, std::initializer_list<double> numbers) {
  return std::string(command) + MarkerPoints(numbers);
}

// An upright plus turned by 45 degrees, and a stem from its centre to the box edge on the tip
// side. Both sit in one group that carries the common paint and stroke width.
std::string CrossShape(const Geometry& g, bool is_target, const r2ezeziv::Theme* theme,
                       ConnectionGradient* gradient, const velaodara::Matrix& world_to_marker,
                       std::string_view paint) {
  double a = g.w / 2, c = g.c, t = g.sw / 8, w = g.w, h = g.h;
  ThemableElement plus("polygon", theme);
  // Twelve corners of a plus whose arms are 2 * t = sw / 4 thick, listed in order around the
  // outline. Two calls supply four and eight corners, and the comma that joins them is a valid
  // separator in a points list.
  plus.points = MarkerPoints({0, c + t, a - t, c + t, a - t, h, a + t, h}) + ", " +
                MarkerPoints({a + t, c + t, w, c + t, w, c - t, a + t, c - t, a + t, 0, a - t, 0,
                              a - t, c - t, 0, c - t});
  double cos45 = std::cos(std::numbers::pi / 4), sin45 = std::sin(std::numbers::pi / 4);
  // rotate(45) turns about the origin, so this translation puts the centre (a, c) back where it
  // was. With a = c = 5 the turn moves it to (0, 7.07), which gives x = 5 and y = -2.07.
  double x = a - (a * cos45 - c * sin45);
  double y = c - (c * cos45 + a * sin45);
  plus.transform =
      base::Sprintf("translate(%s, %s) rotate(45)", svg::FormatFloat(x), svg::FormatFloat(y));
  // A gradient paint is expressed in the coordinates of the element that uses it. The plus has a
  // turned system of its own, so it needs a paint with the opposite turn, while the stem keeps the
  // group's paint.
  if (gradient != nullptr) {
    plus.stroke =
        gradient->Paint(velaodara::RotateAround(-std::numbers::pi / 4, a, c).Mul(world_to_marker));
  }
  ThemableElement stem("path", theme);
  stem.d = Points("M", {a, c, is_target ? w : 0, c});
  ThemableElement group = Shape("g", theme, "connection", "N7", paint, g.sw);
  group.SetInnerSVG(plus.RenderWithClasses(nullptr) + stem.RenderWithClasses(nullptr));
  return group.RenderWithClasses(nullptr);
}

std::string CrowsFootShape(std::string_view kind, const Geometry& g, bool is_target,
                           const r2ezeziv::Theme* theme, std::string_view paint) {
  // `o` is the room for the first symbol and grows with the stroke: sw = 2 gives 6.6. The bar
  // stands at 6.6, or the circle spans 2 to 8.6; the foot then opens at 3 + o = 9.6, or the second
  // bar stands at 2 * o = 13.2.
  double o = 3 + 1.8 * g.sw, w = g.w, h = g.h, c = g.c;
  bool required = kind == "cf-one-required" || kind == "cf-many-required";
  bool many = kind == "cf-many" || kind == "cf-many-required";
  std::string first;
  if (required) {
    ThemableElement bar = Shape("path", theme, "connection", "N7", paint, g.sw);
    bar.d = Points("M", {o, 0, o, h});
    first = bar.RenderWithClasses(nullptr);
  } else {
    ThemableElement circle = Shape("circle", theme, "connection", "N7", paint, g.sw);
    circle.r = o / 2;
    circle.cx = 2 + o / 2;
    circle.cy = c;
    first = circle.RenderWithClasses(nullptr);
  }
  ThemableElement path("path", theme);
  // The lines run on to o + w, beyond the viewBox width w, so the marker's default clipping cuts
  // them off at the box edge.
  path.d = Points("M", {w - 3, c, o + w, c});
  if (many) {
    path.d += " " + Points("M", {3 + o, c, o + w, 0}) + " " + Points("M", {3 + o, c, o + w, h});
  } else {
    path.d += " " + Points("M", {2 * o, 0, 2 * o, h});
  }
  ThemableElement group = Shape("g", theme, "connection", "N7", paint, g.sw);
  if (!is_target) {
    // The drawing above is the target's. For a source this is a half turn about the box centre,
    // taking (x, y) to (w - x, h - y). ArrowheadMarker turns the gradient matrix the same way, so
    // the two must change together.
    group.transform =
        base::Sprintf("scale(-1) translate(-%s, -%s)", svg::FormatFloat(w), svg::FormatFloat(h));
  }
  group.SetInnerSVG(first + path.RenderWithClasses(nullptr));
  return group.RenderWithClasses(nullptr);
}

// The shape text of one kind, empty for a kind outside the sixteen.
std::string MarkerShape(std::string_view kind, const Geometry& g, bool is_target,
                        const r2ezeziv::Theme* theme, ConnectionGradient* gradient,
                        const velaodara::Matrix& world_to_marker, std::string_view p) {
  // `k` is half the stroke width. Stroked outlines are inset by it so that their outer edge stays
  // in the box, whereas filled shapes pass an empty stroke and use the full box.
  double w = g.w, h = g.h, c = g.c, sw = g.sw, k = sw / 2;
  auto polygon = [&](std::string_view fill, std::string_view stroke,
                     std::initializer_list<double> points) {
    ThemableElement e = Shape("polygon", theme, "connection", fill, stroke, sw);
    e.points = MarkerPoints(points);
    return e;
  };
  // The fourth point notches the back of the arrow a quarter of the width in: at x = 2 for a
  // target of width 8, at x = 6 for a source.
  if (kind == "arrow") {
    return (is_target ? polygon(p, "", {0, 0, w, c, 0, h, w / 4, c})
                      : polygon(p, "", {0, c, w, 0, 3 * w / 4, c, w, h}))
        .RenderWithClasses(nullptr);
  }
  if (kind == "triangle") {
    return (is_target ? polygon(p, "", {0, 0, w, c, 0, h}) : polygon(p, "", {w, 0, 0, c, w, h}))
        .RenderWithClasses(nullptr);
  }
  if (kind == "unfilled-triangle" || kind == "line") {
    ThemableElement e = is_target ? polygon("N7", p, {k, k, w - k, c, k, h - k})
                                  : polygon("N7", p, {w - k, k, k, c, w - k, h - k});
    // "line" takes the triangle's three points as an open polyline without fill, so the back edge
    // between the first and last point is not drawn.
    if (kind == "line") {
      ThemableElement line = Shape("polyline", theme, "connection", "none", p, sw);
      line.points = e.points;
      return line.RenderWithClasses(nullptr);
    }
    return e.RenderWithClasses(nullptr);
  }
  if (kind == "diamond") {
    return (is_target
                ? polygon("N7", p, {0, c, w / 2, h / 8, w, c, w / 2, 0.9 * h})
                : polygon("N7", p, {w / 8, c, 0.6 * w, h / 8, 1.1 * w, c, 0.6 * w, 7 * h / 8}))
        .RenderWithClasses(nullptr);
  }
  if (kind == "filled-diamond") {
    return polygon(p, "", {0, c, w / 2, 0, w, c, w / 2, h}).RenderWithClasses(nullptr);
  }
  if (kind == "box") {
    ThemableElement e = polygon("N7", p, {k, k, k, h - k, w - k, h - k, w - k, k});
    e.style = "stroke-linejoin:miter;";
    return e.RenderWithClasses(nullptr);
  }
  if (kind == "filled-box") {
    return polygon(p, "", {0, 0, 0, h, w, h, w, 0}).RenderWithClasses(nullptr);
  }
  if (kind == "circle" || kind == "filled-circle") {
    bool filled = kind == "filled-circle";
    ThemableElement e =
        Shape("circle", theme, filled ? "connection" : "", filled ? p : "N7", filled ? "" : p, sw);
    // The open circle's stroke adds sw / 2 outside its radius, so both variants reach equally far:
    // with w = 12 and sw = 2 the radii are 5 filled and 4 open, and both extend to 5. The centre
    // moves half a stroke towards the tip, to x = 7 at a target and x = 5 at a source.
    e.r = filled ? w / 2 - sw / 2 : w / 2 - sw;
    e.cx = is_target ? w / 2 + sw / 2 : w / 2 - sw / 2;
    e.cy = w / 2;
    return e.RenderWithClasses(nullptr);
  }
  // The cross also gets the matrix, since it has to derive a second paint for its rotated part.
  if (kind == "cross") return CrossShape(g, is_target, theme, gradient, world_to_marker, p);
  if (CrowsFoot(kind)) return CrowsFootShape(kind, g, is_target, theme, p);
  return std::string();
}

}  // namespace markers_detail

// Writes "x,y" pairs separated by blanks. An odd number at the end has no partner and is dropped,
// and an empty list gives an empty string.
std::string MarkerPoints(const std::vector<double>& numbers) {
  std::string out;
  for (size_t i = 0; i + 1 < numbers.size(); i += 2) {
    if (!out.empty()) out += ' ';
    out += svg::FormatFloat(numbers[i]) + "," + svg::FormatFloat(numbers[i + 1]);
  }
  return out;
}

std::string ArrowheadMarkerID(std::string_view isolated_hash, bool is_target,
                              const v2irizoz::Connection& c) {
  // Connections that agree in these four values get the same ID under one `isolated_hash`.
  // PlainNumber keeps widths apart that differ in their last digits, as its text reads back to the
  // same double.
  std::string key =
      base::Sprintf("%s,%t,%s,%s", is_target ? c.dst_arrow : c.src_arrow, is_target,
                    markers_detail::PlainNumber(v2irizoz::RenderedStrokeWidth(c)), c.stroke);
  return base::Sprintf("mk-%s-%s", isolated_hash, Hash(key));
}

std::string ArrowheadMarker(bool is_target, std::string_view id, const r2ezeziv::Theme* theme,
                            ConnectionGradient* gradient, const velaodara::Matrix& matrix,
                            const v2irizoz::Connection& c) {
  using namespace markers_detail;
  std::string_view kind = is_target ? c.dst_arrow : c.src_arrow;
  Geometry g = MarkerGeometry(kind, is_target, v2irizoz::RenderedStrokeWidth(c));
  std::string paint = c.stroke;
  velaodara::Matrix world_to_marker = matrix;
  if (gradient != nullptr) {
    // `matrix` is shifted so that a point it maps to (0, 0) lands on the reference point (ref_x,
    // c), because the shapes are drawn from the box's top left corner.
    world_to_marker.e = matrix.e + g.ref_x;
    world_to_marker.f = matrix.f + g.c;
    velaodara::Matrix shapes = world_to_marker;
    if (!is_target && CrowsFoot(kind)) {
      // Source crow's feet are drawn inside a group given a half turn, so their paint needs the
      // matrix followed by that turn: a to d change sign, e becomes w - e and f becomes h - f.
      shapes =
          velaodara::Matrix{-world_to_marker.a, -world_to_marker.b,      -world_to_marker.c,
                            -world_to_marker.d, g.w - world_to_marker.e, g.h - world_to_marker.f};
    }
    paint = gradient->Paint(shapes);
  }
  std::string shape = MarkerShape(kind, g, is_target, theme, gradient, world_to_marker, paint);
  // An unknown kind has no shape and yields an empty string instead of an empty marker element.
  if (shape.empty()) return shape;
  auto F = [](double v) { return svg::FormatFloat(v); };
  // userSpaceOnUse keeps the sizes from being multiplied by the line's stroke width, which is
  // already part of the geometry. orient="auto" follows the path's direction at both ends, which
  // is why the source shapes are drawn mirrored.
  return base::Sprintf(
      "<marker id=\"%s\" markerWidth=\"%s\" markerHeight=\"%s\" refX=\"%s\" refY=\"%s\" "
      "viewBox=\"%s %s %s %s\" orient=\"auto\" markerUnits=\"userSpaceOnUse\"> %s </marker>",
      id, F(g.marker_width), F(g.h), F(g.ref_x), F(g.c), "0", "0", F(g.marker_width), F(g.h),
      shape);
}

}  // namespace vela::velasvg
