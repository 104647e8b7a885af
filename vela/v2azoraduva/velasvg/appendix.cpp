// What sits on top of the shapes: appendix badges (tooltip and link),
// positioned tooltips, and the legend panel with its view-box fit.
#include <algorithm>
#include <cmath>

#include "base/format/format.h"
#include "vela/lib/svg/markup.h"
#include "vela/lib/textmeasure/markdown.h"
#include "vela/v2azoraduva/velasvg/drawing.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velasvg {
namespace appendix_detail {

// Appends the extras drawn over a finished shape to an output string. AddAppendixItems wraps them
// in the shape's motion viewport and opacity group, and WriteAppendixItems then chooses between a
// hover badge and an open tooltip box and adds the link badge. AppendixIconCenters finds where the
// badges sit on the outline, while CalculateTooltipPlace finds where the box and its tail go.
// Nothing is remembered between calls here; the markdown renderer passed in supplies text layout
// and theme, and a failed tooltip layout travels back as the returned error.
constexpr double kIconRadius = 16;

// The badges: 32 by 32 documents whose "%1" is the diagram hash and "%2"
// the shape id in SVG id form.
constexpr std::string_view kBadge =
    "<path d=\"M16 31.1109C24.3456 31.1109 31.1111 24.3454 31.1111 15.9998C31.1111 7.65415 "
    "24.3456 0.888672 16 0.888672C7.65436 0.888672 0.888885 7.65415 0.888885 15.9998C0.888885 "
    "24.3454 7.65436 31.1109 16 31.1109Z\" fill=\"white\" stroke=\"#DEE1EB\"/>\n";
constexpr std::string_view kGlyphStroke =
    "stroke=\"#2E3346\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\"";

std::string Icon(std::string_view clip_prefix, std::string_view glyph_paths,
                 std::string_view diagram_hash, std::string_view shape_id) {
  // SVG ids are global to the page, so the clip id joins the prefix, the diagram hash and the
  // shape id. The same string must appear in the url reference and on the clipPath, or the glyph
  // would point at another badge's clip.
  std::string clip = base::Sprintf("%s-%s-%s", clip_prefix, diagram_hash, svg::SVGID(shape_id));
  return base::Sprintf(
      "<svg width=\"32\" height=\"32\" viewBox=\"0 0 32 32\" fill=\"none\" "
      "xmlns=\"http://www.w3.org/2000/svg\">\n<g clip-path=\"url(#%s)\">\n%s%s</g>\n<defs>\n"
      "<clipPath id=\"%s\">\n<rect width=\"32\" height=\"32\" fill=\"white\"/>\n</clipPath>\n"
      "</defs>\n</svg>",
      clip, kBadge, glyph_paths, clip);
}

std::string GlyphPath(std::string_view d) {
  return base::Sprintf("<path d=\"%s\" %s/>\n", d, kGlyphStroke);
}

std::string InfoIcon(std::string_view diagram_hash, std::string_view shape_id) {
  return Icon("clip0_3427_35082111",
              GlyphPath("M16 26C21.5228 26 26 21.5228 26 16C26 10.4772 21.5228 6 16 6C10.4772 6 6 "
                        "10.4772 6 16C6 21.5228 10.4772 26 16 26Z") +
                  GlyphPath("M16 19.998V15.998") + GlyphPath("M16 12H16.0098"),
              diagram_hash, shape_id);
}

// Two chain links crossing the badge's diagonal.
std::string LinkIcon(std::string_view diagram_hash, std::string_view shape_id) {
  return Icon("clip0_3440_35088111",
              GlyphPath("M14.5 17.5C15.6 18.9 17.7 19.1 19.1 18L22.6 14.5C23.9 13.1 23.9 10.9 "
                        "22.5 9.5C21.1 8.1 18.9 8.1 17.5 9.4L16.5 10.4") +
                  GlyphPath("M17.5 14.5C16.4 13.1 14.3 12.9 12.9 14L9.4 17.5C8.1 18.9 8.1 21.1 "
                            "9.5 22.5C10.9 23.9 13.1 23.9 14.5 22.6L15.5 21.6"),
              diagram_hash, shape_id);
}

}  // namespace appendix_detail

// Pairs the box position from the shape geometry with the point on the box edge where the tail
// starts. The tail point is relative to the box's top left corner. For a box 120 wide and 40 high
// at "top-right", the tail leaves the bottom side at (100, 40).
TooltipPlace CalculateTooltipPlace(std::string_view position, int64_t width, int64_t height,
                                   const v2irizoz::Shape& s) {
  auto [x, y] = v2irizoz::CalculateTooltipPosition(
      width, height, position, static_cast<double>(s.pos.x), static_cast<double>(s.pos.y),
      static_cast<double>(s.width), static_cast<double>(s.height));
  auto w = static_cast<double>(width), h = static_cast<double>(height);
  struct Tail {
    std::string_view position, side;
    double tail_x, tail_y;
  };
  // The side is the edge of the tooltip that faces the shape, hence the opposite of the position:
  // a tooltip above the shape has its tail at the bottom. Corner positions keep the tail 20 in
  // from the box's end.
  const Tail tails[] = {{"top-left", "bottom", 20, h},      {"top-right", "bottom", w - 20, h},
                        {"top-center", "bottom", w / 2, h}, {"bottom-left", "top", 20, 0},
                        {"bottom-right", "top", w - 20, 0}, {"bottom-center", "top", w / 2, 0},
                        {"center-left", "right", w, h / 2}, {"center-right", "left", 0, h / 2}};
  for (const Tail& tail : tails) {
    if (tail.position == position) {
      return TooltipPlace{std::string(tail.side), x, y, tail.tail_x, tail.tail_y};
    }
  }
  // An unknown position gets the same tail as "top-center".
  return TooltipPlace{"bottom", x, y, w / 2, h};
}

// Gives the centres of the two badges, found by tracing a line through the top right corner of the
// shape's box to its real border. For a 100 by 60 shape at the origin the corner is (100, 0), the
// centre (50, 30) and the far point (150, -30).
AppendixIconPoints AppendixIconCenters(const shape::Shape& outline, const v2irizoz::Shape& s) {
  auto x = static_cast<double>(s.pos.x), y = static_cast<double>(s.pos.y);
  auto w = static_cast<double>(s.width), h = static_cast<double>(s.height);
  geo::Point corner{x + w, y};
  geo::Point centre{x + w / 2, y + h / 2};
  bool both = !s.tooltip.empty() && !s.link.empty();
  bool first_on_border = false;
  const std::string& type = outline.GetType();
  if (type == "Step" || type == "Hexagon" || type == "Queue" || type == "Page") {
    // Levelling the centre with the corner makes the traced line horizontal along the top edge. In
    // the 100 by 60 example the far point becomes (150, 0).
    centre.y = y;
  } else if (type == "Package") {
    // Here the line becomes vertical along the right edge, with the far point straight above the
    // corner.
    centre.x = x + w;
  } else if (both && (type == "Circle" || type == "Oval" || type == "Diamond" || type == "Person" ||
                      type == "Cloud" || type == "Cylinder")) {
    // With two badges on these outlines the line is traced 32 further left, and the second badge
    // then goes to the right of the traced point instead of the left.
    corner.x -= 32;
    first_on_border = true;
  }
  // The far point is the centre mirrored through the corner, so far point, corner and centre lie
  // on one line.
  geo::Point far{corner.x + (corner.x - centre.x), corner.y + (corner.y - centre.y)};
  geo::PointRef traced = shape::TraceToShapeBorder(outline, geo::NewPoint(corner.x, corner.y), far);
  AppendixIconPoints points;
  points.traced = traced && std::isfinite(traced->x) && std::isfinite(traced->y);
  // When the trace finds nothing, the corner itself stands in for the border point.
  geo::Point p1 = traced ? *traced : corner;
  points.tooltip = p1;
  points.link = p1;
  // A lone badge sits on the traced point whichever kind it is. Two badges are set 32 apart, one
  // badge width, so they touch without overlapping; the tooltip is the right-hand one in both
  // cases.
  if (both) {
    if (first_on_border) {
      points.tooltip.x += 32;
    } else {
      points.link.x -= 32;
    }
  }
  return points;
}

namespace appendix_detail {

// Draws a triangle with a base 8 long centred on (x, y) and its tip 8 outwards from the given
// side. For "bottom" at (60, 40) the corners are (56, 40), (64, 40) and (60, 48). An unknown side
// draws nothing.
std::string RenderTooltipTail(std::string_view side, const r2ezeziv::Theme* theme, double x,
                              double y) {
  std::array<double, 6> p;
  if (side == "top") {
    p = {x - 4, y, x + 4, y, x, y - 8};
  } else if (side == "bottom") {
    p = {x - 4, y, x + 4, y, x, y + 8};
  } else if (side == "left") {
    p = {x, y - 4, x, y + 4, x - 8, y};
  } else if (side == "right") {
    p = {x, y - 4, x, y + 4, x + 8, y};
  } else {
    return std::string();
  }
  auto F = [](double v) { return svg::FormatFloat(v); };
  r2ezeziv::ThemableElement tail("path", theme);
  tail.d = base::Sprintf("M %s %s L %s %s L %s %s Z", F(p[0]), F(p[1]), F(p[2]), F(p[3]), F(p[4]),
                         F(p[5]));
  tail.fill = "N7";
  tail.stroke = "N5";
  tail.AddAttributes({svg::Attr("stroke-width", "1")});
  return tail.RenderWithClasses(nullptr);
}

base::Result<std::string> RenderPositionedTooltip(std::string_view position,
                                                  MarkdownRenderer& markdown,
                                                  const v2irizoz::Shape& s) {
  if (s.tooltip.empty() || position.empty()) return std::string();
  std::shared_ptr<textmeasure::MarkdownLayout> layout =
      TRY(LayoutMarkdownLabel(markdown, s.tooltip, s.font_family, 16, std::nullopt));
  // The 20 is 10 of padding on each side of the text, which is why the text is placed at the box's
  // corner plus 10 below. Change the two together.
  int64_t width = layout->width + 20, height = layout->height + 20;
  TooltipPlace place = CalculateTooltipPlace(position, width, height, s);
  std::string text = RenderMarkdownLabel(markdown, *layout, layout->width, layout->height, "N1", "",
                                         false, place.x + 10, place.y + 10, false, std::nullopt);
  r2ezeziv::ThemableElement box("rect", markdown.inline_theme);
  box.x = place.x;
  box.y = place.y;
  box.width = static_cast<double>(width);
  box.height = static_cast<double>(height);
  box.rx = 4;
  box.ry = 4;
  box.fill = "N7";
  box.stroke = "N5";
  box.AddAttributes({svg::Attr("stroke-width", "1")});
  // The tail offsets are relative to the box, so the box's own position is added here.
  std::string tail = RenderTooltipTail(place.side, markdown.inline_theme, place.x + place.tail_x,
                                       place.y + place.tail_y);
  // SVG paints in document order: the box goes first, the tail over its edge, and the text last so
  // that neither covers it.
  return base::Sprintf("<g class=\"positioned-tooltip\">%s%s%s</g>", box.RenderWithClasses(nullptr),
                       tail, text);
}

base::Error WriteAppendixItems(std::string& out, std::string_view diagram_hash,
                               const shape::Shape& outline, MarkdownRenderer& markdown,
                               const v2irizoz::Shape& s) {
  AppendixIconPoints points = AppendixIconCenters(outline, s);
  // Turns a badge centre into the top left corner of its 32 by 32 drawing, on whole units. A
  // centre at 100.2 rounds up to 101 and gives 85.
  auto translate = [](double v) { return static_cast<int64_t>(std::ceil(v)) - 16; };
  if (!s.tooltip.empty()) {
    if (!s.tooltip_position.empty()) {
      out += TRY(RenderPositionedTooltip(s.tooltip_position, markdown, s));
    } else {
      // The title element makes the browser show the tooltip on hover. The tooltip is free text,
      // so it is escaped before it goes into the markup.
      out += base::Sprintf(
          "<g transform=\"translate(%d %d)\" class=\"appendix-icon\"><title>%s</title>%s</g>",
          translate(points.tooltip.x), translate(points.tooltip.y), svg::EscapeText(s.tooltip),
          InfoIcon(diagram_hash, s.id));
    }
  }
  if (!s.link.empty()) {
    out += base::Sprintf("<g transform=\"translate(%d %d)\" class=\"appendix-icon\">%s</g>",
                         translate(points.link.x), translate(points.link.y),
                         LinkIcon(diagram_hash, s.id));
  }
  return {};
}

}  // namespace appendix_detail

base::Error AddAppendixItems(std::string& out, std::string_view diagram_hash,
                             const shape::Shape& outline, MarkdownRenderer& markdown,
                             const v2irizoz::Shape& s) {
  // Leaving before the wrappers are opened keeps empty groups out of the output.
  if (s.tooltip.empty() && s.link.empty()) return {};
  if (s.motion_clip) {
    std::string viewport;
    ObjectWriter writer(&viewport, nullptr, true);
    OpenMotionViewport(writer, *s.motion_clip);
    out += viewport;
  }
  if (s.opacity != 1) out += svg::OpenElement("g", {svg::FloatAttr("opacity", s.opacity)});
  // The error is held rather than returned at once, so the group and viewport opened above are
  // closed on failure too. They close in reverse order, under the same conditions that opened
  // them.
  base::Error err = appendix_detail::WriteAppendixItems(out, diagram_hash, outline, markdown, s);
  if (s.opacity != 1) out += "</g>";
  if (s.motion_clip) out += "</svg>";
  return err;
}

}  // namespace vela::velasvg
