/*
 * Renders a connection's route and its arrowheads as SVG path texts. ConnectionWithAttributes
 * sends a still route through the generator, but emits an animated one from its own path data,
 * whole or split in two. ArrowheadsWithPaint looks up a figure for each end, draws them all in a
 * single generator run, then moves and turns each into place with ArrowheadPlacement. Figures are
 * defined around the origin and know nothing of the route, so position and angle live only in the
 * transform.
 */
#include <set>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/geo/vector.h"
#include "vela/lib/svg/path_tools.h"
#include "vela/v2azoraduva/velasketch/sketch_internal.h"
#include "vela/v2azoraduva/velasketch/sketch_svg.h"
#include "vela/v2irizoz/connection.h"

namespace vela::velasketch {
namespace sketch_connections_detail {  // this file's helpers; a unity batch keeps them apart

using r2ezeziv::ThemableElement;
using roughgen::Call;
using roughgen::Kind;
using roughgen::Options;

constexpr std::string_view kReservedAttributes[] = {"class", "d", "fill", "stroke", "style"};

base::Result<void> CheckAttributes(const std::vector<svg::Attribute>& extra) {
  // Starting the set with the reserved names lets one insert catch two cases: an extra attribute
  // named "style", and the second of two extras that share a name.
  std::set<std::string, std::less<>> used(std::begin(kReservedAttributes),
                                          std::end(kReservedAttributes));
  for (const svg::Attribute& attribute : extra) {
    std::string name = TRY(attribute.Name());
    if (!used.insert(name).second) {
      return base::Errorf("connection attribute %s conflicts with a renderer-controlled attribute",
                          base::Quote(name));
    }
  }
  return {};
}

ThemableElement RoutePath(std::string_view d, std::string_view class_text, std::string_view style,
                          const std::vector<svg::Attribute>& extra, const v2irizoz::Connection& c) {
  ThemableElement path("path", nullptr);
  path.d = std::string(d);
  path.fill = "none";
  path.stroke = c.stroke;
  path.class_name = std::string(class_text);
  path.style = std::string(style);
  // Relies on CheckAttributes having run, since a name set above could otherwise appear twice on
  // the element.
  path.AddAttributes(extra);
  return path;
}

Call Points(Kind kind, std::vector<roughgen::Point> points, Options options) {
  return {.kind = kind, .points = std::move(points), .options = std::move(options)};
}

// The figure of one arrowhead kind and its extra figure (cf-one and
// cf-many's circle), each one call; false for a kind outside the table.
struct ArrowheadFigure {
  Call figure;
  std::optional<Call> extra;
};

std::optional<ArrowheadFigure> ArrowheadDrawable(std::string_view kind, std::string_view paint,
                                                 double stroke_width) {
  const std::string stroke(paint);
  // Leaves the fill options unset, which suits figures made of open lines; solid builds on it for
  // those that carry a fill.
  auto outline = [&](double seed) {
    return Options{.stroke = stroke, .stroke_width = stroke_width, .seed = seed};
  };
  auto solid = [&](double seed, std::string_view fill, std::optional<double> fill_weight,
                   std::string_view style = "solid") {
    Options options = outline(seed);
    options.fill = std::string(fill);
    options.fill_style = std::string(style);
    options.fill_weight = fill_weight;
    return options;
  };
  auto circle = [](double x, double y, double diameter, Options options) {
    return Call{.kind = Kind::kCircle, .args = {x, y, diameter}, .options = std::move(options)};
  };
  // The points are listed open. As a linear path they give the two strokes of an arrow; as a
  // polygon the same points close into a triangle.
  const std::vector<roughgen::Point> chevron = {{-10, -4}, {0, 0}, {-10, 4}};
  // The first point is repeated at the end, so the outline is already closed in the list.
  const std::vector<roughgen::Point> diamond = {{-20, 0}, {-10, 5}, {0, 0}, {-10, -5}, {-20, 0}};
  const std::vector<roughgen::Point> box = {{0, -10}, {0, 10}, {-20, 10}, {-20, -10}};
  if (kind == "arrow" || kind == "line") {
    return ArrowheadFigure{Points(Kind::kLinearPath, chevron, outline(3))};
  }
  if (kind == "triangle") {
    return ArrowheadFigure{Points(Kind::kPolygon, chevron, solid(2, paint, std::nullopt))};
  }
  if (kind == "unfilled-triangle") {
    // Same shape and seed as the filled triangle; only the fill differs, while the stroke keeps
    // the end's paint.
    return ArrowheadFigure{Points(Kind::kPolygon, chevron, solid(2, "N7", std::nullopt))};
  }
  if (kind == "diamond") {
    return ArrowheadFigure{Points(Kind::kPolygon, diamond, solid(1, "N7", std::nullopt))};
  }
  if (kind == "filled-diamond") {
    return ArrowheadFigure{Points(Kind::kPolygon, diamond, solid(1, paint, 4, "zigzag"))};
  }
  if (kind == "box") {
    return ArrowheadFigure{Points(Kind::kPolygon, box, solid(1, "N7", std::nullopt))};
  }
  if (kind == "filled-box") {
    return ArrowheadFigure{Points(Kind::kPolygon, box, solid(1, paint, std::nullopt))};
  }
  if (kind == "cross") {
    // One polyline draws all four arms by passing back through the centre: corner to corner first,
    // then out to (-6, 6), back, and out to (6, -6).
    return ArrowheadFigure{Points(
        Kind::kLinearPath, {{-6, -6}, {6, 6}, {0, 0}, {-6, 6}, {0, 0}, {6, -6}}, outline(3))};
  }
  // The third argument is a diameter, so the circle spans x from -6 to 2 and reaches slightly past
  // the tip at the origin.
  if (kind == "circle") return ArrowheadFigure{circle(-2, -1, 8, solid(5, "N7", 1))};
  if (kind == "filled-circle") return ArrowheadFigure{circle(-2, -1, 8, solid(5, paint, 1))};
  if (kind == "cf-one") {
    // In path data a second pair after M is an implied line, so this is a bar across x = -10. The
    // circle is a separate call because it has its own fill and seed; it spans x from -24 to -16,
    // behind the bar.
    return ArrowheadFigure{internal::PathOf("M-10,-10 -10,10", solid(3, paint, 4)),
                           circle(-20, 0, 8, solid(5, "N7", 1))};
  }
  if (kind == "cf-many") {
    return ArrowheadFigure{internal::PathOf("M0,10 -15,0 M0,-10 -15,0", solid(8, paint, 4)),
                           circle(-20, 0, 8, solid(4, "N7", 1))};
  }
  if (kind == "cf-one-required") {
    return ArrowheadFigure{internal::PathOf("M-15,-10 -15,10 M-10,-10 -10,10", solid(2, paint, 4))};
  }
  if (kind == "cf-many-required") {
    return ArrowheadFigure{
        internal::PathOf("M-15,-10 -15,10 M0,10 -15,0 M0,-10 -15,0", solid(2, paint, 4))};
  }
  return std::nullopt;
}

}  // namespace sketch_connections_detail

base::Result<std::string> ConnectionWithAttributes(std::string_view path_data,
                                                   const std::vector<svg::Attribute>& extra,
                                                   const v2irizoz::Connection& c) {
  using namespace sketch_connections_detail;
  // Runs before any drawing, so a conflicting attribute fails the call with no output, animated or
  // not.
  TRY(CheckAttributes(extra));
  const std::string class_text =
      base::Sprintf("connection%s", c.animated ? " animated-connection" : "");
  const std::string style = v2irizoz::CSSStyle(c);
  if (!c.animated) {
    internal::Sketcher sketcher;
    size_t drawing = sketcher.Add(sketcher.NewGenerator(),
                                  internal::PathOf(path_data, {.roughness = 0.5, .seed = 1}));
    TRY(sketcher.Draw());
    std::string out;
    // The generator may return several paths for one route; each becomes a full element with the
    // same class, style and extra attributes.
    for (const std::string& d : sketcher.PathData(drawing)) {
      out += RoutePath(d, class_text, style, extra, c).RenderWithClasses(nullptr);
    }
    return out;
  }
  // True when exactly one end has an arrowhead, and the route then stays one path. With source
  // "none" and target "arrow" it returns here; with both "none", or both set, it goes on to the
  // split.
  if ((c.src_arrow == "none") != (c.dst_arrow == "none")) {
    return RoutePath(path_data, class_text, style, extra, c).RenderWithClasses(nullptr);
  }
  svg::PathHalves halves = TRY(svg::SplitPath(path_data, 0.5));
  // Only the first half is reversed, so the two halves animate in opposite directions. The
  // declaration is appended directly, so the style before it must be empty or end in a semicolon.
  std::string first =
      RoutePath(halves.first, class_text, style + "animation-direction: reverse;", extra, c)
          .RenderWithClasses(nullptr);
  std::string second =
      RoutePath(halves.second, class_text, style, extra, c).RenderWithClasses(nullptr);
  return first + " " + second;
}

// Needs a route of at least two points, because the direction comes from the segment at the chosen
// end. That vector points outwards, the way the figures point along +x.
ArrowheadPlace ArrowheadPlacement(bool target, const geo::Point& adjustment,
                                  const v2irizoz::Connection& c) {
  const geo::Route& route = c.route;
  const size_t n = route.size();
  geo::Vector vector;
  const geo::Point* end = nullptr;
  if (target) {
    vector = geo::Vector{route[n - 1]->x - route[n - 2]->x, route[n - 1]->y - route[n - 2]->y};
    end = route[n - 1].get();
  } else {
    // The first segment reversed, as point 0 minus point 1: a zero
    // component stays +0, so a segment along +x turns by +180 degrees.
    vector = geo::Vector{route[0]->x - route[1]->x, route[0]->y - route[1]->y};
    end = route[0].get();
  }
  // The adjustment is added in route coordinates and is not rotated: an end at (100, 0) with
  // adjustment (3, 0) gives (103, 0).
  return {adjustment.x + end->x, adjustment.y + end->y, vector.Degrees()};
}

base::Result<std::string> ArrowheadsWithPaint(const geo::Point& src_adjustment,
                                              const geo::Point& dst_adjustment,
                                              std::string_view src_paint,
                                              std::string_view dst_paint,
                                              const v2irizoz::Connection& c) {
  using namespace sketch_connections_detail;
  struct End {
    std::string_view kind;
    const geo::Point& adjustment;
    std::string_view paint;
    bool target;
  };
  // Source comes before target, and this order carries through to the output.
  const End ends[] = {{c.src_arrow, src_adjustment, src_paint, false},
                      {c.dst_arrow, dst_adjustment, dst_paint, true}};
  const double stroke_width = v2irizoz::RenderedStrokeWidth(c);
  // Both ends in one figure, each end on its own generator.
  internal::Sketcher sketcher;
  struct Drawn {
    const End* end;
    size_t figure;
    std::optional<size_t> extra;
  };
  std::vector<Drawn> drawn;
  // The loop variable must be a reference: Drawn keeps its address, which has to point into the
  // ends array and not at a copy that dies with each pass.
  for (const End& end : ends) {
    if (end.kind == "none") continue;
    std::optional<ArrowheadFigure> figure = ArrowheadDrawable(end.kind, end.paint, stroke_width);
    // The target validation refuses other kinds before rendering.
    if (!figure) continue;
    size_t generator = sketcher.NewGenerator();
    Drawn item{&end, sketcher.Add(generator, std::move(figure->figure)), std::nullopt};
    // The extra figure shares its end's generator and is added after the main figure, so neither
    // end's calls run on the other's generator.
    if (figure->extra) item.extra = sketcher.Add(generator, std::move(*figure->extra));
    drawn.push_back(item);
  }
  // Returns empty text without running the generator when neither end has a figure.
  if (drawn.empty()) return std::string();
  TRY(sketcher.Draw());

  std::vector<std::string> texts;
  for (const Drawn& item : drawn) {
    ArrowheadPlace place = ArrowheadPlacement(item.end->target, item.end->adjustment, c);
    // SVG applies the rightmost transform first: the figure turns about its tip at the origin,
    // then moves to the route's end. Swapping the two would swing it around the origin of the
    // drawing.
    std::string transform =
        base::Sprintf("translate(%s %s) rotate(%v)", base::FormatFixed(place.x, 6),
                      base::FormatFixed(place.y, 6), place.degrees);
    std::vector<internal::RoughPath> paths = sketcher.Paths(item.figure);
    if (item.extra) {
      std::vector<internal::RoughPath> more = sketcher.Paths(*item.extra);
      // Later elements paint over earlier ones, so the circle of "cf-one" or "cf-many" lies on top
      // of its lines.
      paths.insert(paths.end(), more.begin(), more.end());
    }
    ThemableElement element("path", nullptr);
    element.class_name = "connection";
    element.AddAttributes({svg::Attr("transform", transform)});
    for (const internal::RoughPath& path : paths) {
      // Each path starts from a copy holding the shared class and transform, so the paths of one
      // figure move together while fill, stroke and width remain their own.
      ThemableElement copy = element.Copy();
      copy.d = path.d;
      copy.fill = path.fill;
      copy.stroke = path.stroke;
      copy.style = path.StyleCSS();
      texts.push_back(copy.RenderWithClasses(nullptr));
    }
  }
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    // The space goes between elements only, so the text has none at either end.
    if (i > 0) out += ' ';
    out += texts[i];
  }
  return out;
}

}  // namespace vela::velasketch
