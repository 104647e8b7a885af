// One shape of the board: wrappers, clip paths, the outer and shape groups,
// the body by type and effects, icon, label, tooltip title and appendix
// items.
#include <cmath>

#include "base/format/format.h"
#include "base/text/base64.h"
#include "base/text/quote.h"
#include "vela/lib/svg/markup.h"
#include "vela/v2azoraduva/velasketch/pencil_fill.h"
#include "vela/v2azoraduva/velasketch/sketch_svg.h"
#include "vela/v2azoraduva/velasvg/drawing.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velasvg {
namespace shape_draw_detail {

using r2ezeziv::ThemableElement;
using v2irizoz::Shape;

// A hand-drawn body through the object writer's sketch operation.
base::Error SketchText(DrawState& state, base::Result<std::string> text) {
  // A failed sketch still goes through the writer: empty text is passed together with the error,
  // so callers have one call to make and one returned error to check for both outcomes.
  if (!text.ok()) return state.writer->Sketch("", text.error());
  return state.writer->Sketch(*text, {});
}

// The back copy of a shape with multiple set is moved 10 right and 10 up, since y grows downward
// in SVG. A shape at (100, 200) gets its copy at (110, 190), and it must be written before the
// body so that the body covers it.
constexpr int64_t kMultipleOffsetX = 10;
constexpr int64_t kMultipleOffsetY = -10;
constexpr double kHexagonHeightFactor = 0.49942726231386025;
// The trailing space matters because the text is appended between an attribute that also ends in a
// space and the closing bracket of the group tag.
constexpr std::string_view kShadowAttribute = "filter=\"url(#shadow-filter)\" ";

// An offset from the shape's top-left corner, not an absolute position. The fields are integers
// because PathPoints and Segments print them with %d.
struct IntPoint {
  int64_t x = 0, y = 0;
};

// Adds the shape's position to each offset and prints one "x,y" string per point. With x 10, y 20,
// an empty prefix and the offset {15, -15}, the result is "25,5".
std::vector<std::string> PathPoints(std::string_view prefix, int64_t x, int64_t y,
                                    const std::vector<IntPoint>& points) {
  std::vector<std::string> out;
  out.reserve(points.size());
  for (const IntPoint& p : points)
    out.push_back(base::Sprintf("%s%d,%d", prefix, x + p.x, y + p.y));
  return out;
}

// The separator goes between parts and not after the last, and an empty list gives an empty
// string. Render3D joins the same segments with "" and with " "; both read as valid path data
// because each segment starts with its command letter.
std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Common start for body elements. It leaves fill_pattern, class and mask unset, so back copies and
// inner borders stay without them unless the caller adds them.
ThemableElement Painted(std::string_view tag, const DrawState& state, const Shape& s) {
  ThemableElement e(tag, state.inline_theme);
  e.fill = s.fill;
  e.stroke = s.stroke;
  e.style = v2irizoz::CSSStyle(s);
  return e;
}

void SetBox(ThemableElement& e, double x, double y, double width, double height) {
  e.x = x;
  e.y = y;
  e.width = width;
  e.height = height;
}

// Takes the top-left corner and size of the bounding box and converts them to centre and radii. A
// box at (10, 20) of 100 by 60 gives cx 60, cy 50, rx 50 and ry 30.
void DrawOval(DrawState& state, double x, double y, const Shape& s, std::string_view fill_pattern,
              double width, double height) {
  ThemableElement e = Painted("ellipse", state, s);
  e.rx = width / 2;
  e.ry = height / 2;
  e.cx = x + width / 2;
  e.cy = y + height / 2;
  e.fill_pattern = std::string(fill_pattern);
  e.class_name = "shape";
  state.writer->Element(e);
}

// The inner ellipse of a double border moves in by 5 and loses 10 in each dimension, which keeps
// both ellipses on the same centre. It gets an empty pattern, so the pattern is applied to the
// outer ellipse alone.
void DrawOvalRoutine(DrawState& state, double x, double y, const Shape& s,
                     std::string_view fill_pattern) {
  auto w = static_cast<double>(s.width), h = static_cast<double>(s.height);
  DrawOval(state, x, y, s, fill_pattern, w, h);
  if (s.double_border) DrawOval(state, x + 5, y + 5, s, "", w - 10, h - 10);
}

// The mask definitions, main face, side face and border of a 3D body.
std::string Render3D(const DrawState& state, ThemableElement main,
                     const std::vector<std::string>& border_segments, const Shape& s,
                     const std::vector<IntPoint>& side_points) {
  int64_t x = s.pos.x, y = s.pos.y;
  // The id joins the diagram's hash with the shape's id, so two 3D shapes in one drawing do not
  // share a mask. The main face and the side face both refer to it.
  svg::ID mask_id = svg::ScopedID("border-mask-" + state.isolated_hash + "-", s.id, "");
  std::string mask = mask_id.String();
  // The mask area starts 15 above the shape and is 15 wider and taller, because the extruded faces
  // reach at most that far up and to the right. A shape of 100 by 50 at (0, 0) gets an area from y
  // -15 of 115 by 65. A deeper extrusion in a caller would be cut off unless these numbers grow
  // with it.
  std::string out =
      "<defs>" +
      svg::OpenElement(
          "mask", {svg::Attr("id", mask), svg::Attr("maskUnits", "userSpaceOnUse"),
                   svg::IntAttr("x", x), svg::IntAttr("y", y - 15),
                   svg::IntAttr("width", s.width + 15), svg::IntAttr("height", s.height + 15)}) +
      "\n";
  // In an SVG mask white areas stay visible and black ones are hidden. The white rectangle keeps
  // the faces, and the black border path drawn over it cuts the border lines out of them, so the
  // fills do not show under the border strokes.
  out += svg::OpenElement(
             "rect",
             {svg::IntAttr("x", x), svg::IntAttr("y", y - 15), svg::IntAttr("width", s.width + 15),
              svg::IntAttr("height", s.height + 15), svg::Attr("fill", "white")}) +
         "</rect>\n";
  // The extra declarations come after the shape's own style because a later CSS declaration wins.
  // The stroke width of the shape is kept, while colour, fill and opacity are forced to what the
  // mask needs.
  out += svg::CompactEmptyElement(
             "path",
             {svg::Attr("d", Join(border_segments, "")),
              svg::Attr("style", v2irizoz::CSSStyle(s) + ";stroke:#000;fill:none;opacity:1;")}) +
         "</mask></defs>";

  main.SetMaskID(mask);
  main.fill = s.fill;
  main.fill_pattern = s.fill_pattern;
  // The face has no stroke of its own; the edges are drawn once by the border path below.
  main.stroke = "none";
  main.style = v2irizoz::CSSStyle(s);
  out += main.RenderWithClasses(nullptr);

  ThemableElement side("polygon", state.inline_theme);
  // If the fill cannot be darkened, the side face falls back to the plain fill and the drawing
  // goes on without an error.
  base::Result<std::string> darker = color::Darken(s.fill);
  side.fill = darker.ok() ? *darker : s.fill;
  side.points = Join(PathPoints("", x, y, side_points), " ");
  side.SetMaskID(mask);
  side.style = v2irizoz::CSSStyle(s);
  out += side.RenderWithClasses(nullptr);

  // The border is written last and without the mask. Masked, it would be hidden by its own
  // cut-out; written earlier, the faces would lie over it.
  ThemableElement border("path", state.inline_theme);
  border.d = Join(border_segments, " ");
  border.fill = "none";
  border.stroke = s.stroke;
  border.style = v2irizoz::CSSStyle(s);
  out += border.RenderWithClasses(nullptr);
  return out;
}

// Like PathPoints, but with a path command per point, so that one list can lift the pen with M
// between edges. The pair {'L', {15, -15}} at position (10, 20) becomes "L25,5".
std::vector<std::string> Segments(int64_t x, int64_t y,
                                  const std::vector<std::pair<char, IntPoint>>& points) {
  std::vector<std::string> out;
  for (const auto& [command, p] : points) {
    out.push_back(base::Sprintf("%c%d,%d", command, x + p.x, y + p.y));
  }
  return out;
}

std::string Render3DRect(const DrawState& state, const Shape& s) {
  int64_t w = s.width, h = s.height;
  // The first seven entries trace the outer silhouette clockwise and return to the top-left
  // corner. The next two add the top and right edges of the front face, and the final M and L draw
  // the short edge that joins the front and back top-right corners.
  std::vector<std::string> border = Segments(s.pos.x, s.pos.y,
                                             {{'M', {0, 0}},
                                              {'L', {15, -15}},
                                              {'L', {w + 15, -15}},
                                              {'L', {w + 15, h - 15}},
                                              {'L', {w, h}},
                                              {'L', {0, h}},
                                              {'L', {0, 0}},
                                              {'L', {w, 0}},
                                              {'L', {w, h}},
                                              {'M', {w, 0}},
                                              {'L', {w + 15, -15}}});
  ThemableElement main("rect", state.inline_theme);
  SetBox(main, static_cast<double>(s.pos.x), static_cast<double>(s.pos.y), static_cast<double>(w),
         static_cast<double>(h));
  // One polygon covers the top and right faces together, so both get the same darkened fill. Its
  // points skip the bottom-left corner, which belongs to the front face alone.
  return Render3D(state, main, border, s,
                  {{0, 0}, {15, -15}, {w + 15, -15}, {w + 15, h - 15}, {w, h}, {w, 0}});
}

std::string Render3DHexagon(const DrawState& state, const Shape& s) {
  int64_t w = s.width, h = s.height;
  // The corners are cut to whole units because the points are printed as integers. With a width of
  // 130, q is 32 (from 32.5) and t is 97 (from 97.5); with a height of 100, m is 49. The front
  // polygon, side polygon and border must share these values, or gaps would open between them.
  auto q = static_cast<int64_t>(std::trunc(0.25 * static_cast<double>(w)));
  auto t = static_cast<int64_t>(std::trunc(0.75 * static_cast<double>(w)));
  auto m = static_cast<int64_t>(std::trunc(kHexagonHeightFactor * static_cast<double>(h)));
  // The first nine entries go round the silhouette and back to the start at {q, 0}; the last three
  // follow the front edges on the right. The back face is shifted 15 right but 7 up, less than the
  // 15 by which Render3D extends the mask.
  std::vector<std::pair<char, IntPoint>> path = {
      {'M', {q, 0}},          {'L', {q + 15, -7}}, {'L', {t + 15, -7}}, {'L', {w + 15, m - 7}},
      {'L', {t + 15, h - 7}}, {'L', {t, h}},       {'L', {q, h}},       {'L', {0, m}},
      {'L', {q, 0}},          {'L', {t, 0}},       {'L', {w, m}},       {'L', {t, h}}};
  // Each of these front corners gets a short edge to its counterpart on the back face. The M
  // before it keeps the edge from being linked to the end of the previous one.
  for (IntPoint p : {IntPoint{t, 0}, IntPoint{w, m}, IntPoint{t, h}}) {
    path.push_back({'M', p});
    path.push_back({'L', {p.x + 15, p.y - 7}});
  }
  std::vector<std::string> border = Segments(s.pos.x, s.pos.y, path);
  ThemableElement main("polygon", state.inline_theme);
  main.x = static_cast<double>(s.pos.x);
  main.y = static_cast<double>(s.pos.y);
  main.points =
      Join(PathPoints("", s.pos.x, s.pos.y, {{q, 0}, {t, 0}, {w, m}, {t, h}, {q, h}, {0, m}}), " ");
  return Render3D(state, main, border, s,
                  {{q + 15, -7},
                   {t + 15, -7},
                   {w + 15, m - 7},
                   {t + 15, h - 7},
                   {t, h},
                   {w, m},
                   {t, 0},
                   {q, 0}});
}

// Builds a rounded rectangle for clipping an image. The radius must be at most half the shorter
// side, which DrawShapeInside ensures; a larger one would make the straight edges run backwards.
std::string ApplyIconBorderRadius(std::string_view clip_id, const Shape& s, int64_t radius) {
  svg::ID id = svg::LiteralID(clip_id);
  auto F = [](double v) { return svg::FormatFloat(v); };
  auto x = static_cast<double>(s.pos.x), y = static_cast<double>(s.pos.y);
  auto w = static_cast<double>(s.width), h = static_cast<double>(s.height);
  auto r = static_cast<double>(radius);
  std::string out = svg::OpenElement("clipPath", {svg::Attr("id", id.String())});
  // An S that follows an L takes the current point as its first control point, so the corner of
  // the box acts as the only pull on the curve. For a box at (0, 0) with radius 10, the path
  // starts at (0, 10) and bends towards (0, 0) to reach (10, 0).
  out += base::Sprintf("<path d=\"M %s %s L %s %s S %s %s %s %s ", F(x), F(y + r), F(x), F(y + r),
                       F(x), F(y), F(x + r), F(y));
  out += base::Sprintf("L %s %s L %s %s ", F(x + w - r), F(y), F(x + w - r), F(y));
  out += base::Sprintf("S %s %s %s %s ", F(x + w), F(y), F(x + w), F(y + r));
  out += base::Sprintf("L %s %s ", F(x + w), F(y + h - r));
  out += base::Sprintf("S %s  %s %s %s ", F(x + w), F(y + h), F(x + w - r), F(y + h));
  out += base::Sprintf("L %s %s ", F(x + r), F(y + h));
  out += base::Sprintf("S %s %s %s %s", F(x), F(y + h), F(x), F(y + h - r));
  out += base::Sprintf("L %s %s", F(x), F(y + r));
  out += "Z\" fill=\"none\" /> </clipPath>";
  return out;
}

// Tries the variants in a fixed order: a partly drawn outline, then the 3D form, then the flat
// rectangle. The first two return early, so back copies and double borders apply to the flat form.
base::Error DrawRectangleBody(DrawState& state, const Shape& s, bool border_label) {
  auto x = static_cast<double>(s.pos.x), y = static_cast<double>(s.pos.y);
  auto w = static_cast<double>(s.width), h = static_cast<double>(s.height);
  // A progress of 1 or more falls through to the normal drawing, as does sketch mode at any
  // progress.
  if (!state.sketch && s.outline_progress && *s.outline_progress < 1 &&
      v2irizoz::CanDrawOutline(s)) {
    ThemableElement box("rect", state.inline_theme);
    SetBox(box, x, y, w, h);
    box.fill = s.fill;
    box.stroke = "none";
    state.writer->Element(box);
    // The fill is already written, so a missing or empty outline leaves a plain filled box without
    // a border.
    std::optional<std::vector<geo::Point>> drawn = v2irizoz::DrawnOutline(s);
    if (drawn && !drawn->empty()) {
      std::string d = base::Sprintf("M %s %s", svg::FormatFloat((*drawn)[0].x),
                                    svg::FormatFloat((*drawn)[0].y));
      for (size_t i = 1; i < drawn->size(); ++i) {
        d += base::Sprintf(" L %s %s", svg::FormatFloat((*drawn)[i].x),
                           svg::FormatFloat((*drawn)[i].y));
      }
      ThemableElement path = Painted("path", state, s);
      path.d = d;
      // SVG fills an open path as if it were closed, so a partial outline with a fill would paint
      // a stray area over the box.
      path.fill = "none";
      state.writer->Element(path);
    }
    return {};
  }
  if (s.three_dee) {
    state.writer->Write(Render3DRect(state, s));
    return {};
  }
  // A radius of zero is passed on as the unset marker instead of the number 0.
  double radius = s.border_radius != 0 ? static_cast<double>(s.border_radius) : r2ezeziv::kUnset;
  if (s.multiple) {
    ThemableElement back = Painted("rect", state, s);
    SetBox(back, x + kMultipleOffsetX, y + kMultipleOffsetY, w, h);
    back.rx = radius;
    if (s.double_border) back.fill_pattern = s.fill_pattern;
    state.writer->Element(back);
    if (s.double_border) {
      ThemableElement inner = Painted("rect", state, s);
      // The back copy's offset combined with the inset of 5: 10 + 5 gives x + 15, and -10 + 5
      // gives y - 5. A change to the offset constants has to be repeated here.
      SetBox(inner, x + 15, y - 5, w - 10, h - 10);
      inner.rx = radius;
      state.writer->Element(inner);
    }
  }
  // The back copies above are written as plain elements in both modes; the sketch replaces just
  // the front body.
  if (state.sketch) {
    base::Result<std::string> sketch = s.double_border
                                           ? velasketch::DoubleRect(state.isolated_hash, s)
                                           : velasketch::Rect(state.isolated_hash, s);
    return SketchText(state, std::move(sketch));
  }
  ThemableElement main = Painted("rect", state, s);
  SetBox(main, x, y, w, h);
  main.fill_pattern = s.fill_pattern;
  main.rx = radius;
  // The body refers to the border label mask by the isolated hash. The mask itself is made later,
  // in DrawLabel, and is handed back through DrawShape instead of being written here.
  if (!s.double_border && border_label) main.SetMaskID(state.isolated_hash);
  state.writer->Element(main);
  if (s.double_border) {
    ThemableElement inner = Painted("rect", state, s);
    SetBox(inner, x + 5, y + 5, w - 10, h - 10);
    // A transparent inner rectangle adds the second border line and lets the fill and pattern of
    // the outer one show through.
    inner.fill = "transparent";
    inner.rx = radius;
    state.writer->Element(inner);
  }
  return {};
}

// Draws types whose outline comes from their geometry. The geometry may return several path
// strings, and each becomes an element of its own with the same paint.
base::Error DrawPathBody(DrawState& state, const Shape& s, const shape::Shape& geometry,
                         bool border_label) {
  ThemableElement path = Painted("path", state, s);
  if (s.multiple) {
    // The path data is built from the box, so the back copy needs a new geometry of the same type
    // on the shifted box.
    shape::Shape back =
        shape::NewShape(geometry.GetType(),
                        geo::NewBox(geo::NewPoint(static_cast<double>(s.pos.x + kMultipleOffsetX),
                                                  static_cast<double>(s.pos.y + kMultipleOffsetY)),
                                    static_cast<double>(s.width), static_cast<double>(s.height)));
    for (const std::string& d : back.GetSVGPathData()) {
      ThemableElement copy = path.Copy();
      copy.d = d;
      state.writer->Element(copy);
    }
  }
  if (state.sketch) {
    return SketchText(state, velasketch::Paths(state.isolated_hash, geometry.GetSVGPathData(), s));
  }
  // Set after the back copies are written, so they stay without the pattern and the front paths
  // carry it.
  path.fill_pattern = s.fill_pattern;
  if (border_label && s.type != "hexagon") path.SetMaskID(state.isolated_hash);
  for (const std::string& d : geometry.GetSVGPathData()) {
    ThemableElement copy = path.Copy();
    copy.d = d;
    state.writer->Element(copy);
  }
  return {};
}

// An empty clip_id means square corners. Otherwise the clip path with that id has been written by
// DrawShapeInside before the group was opened.
void DrawImageBody(DrawState& state, const Shape& s, const std::string& clip_id) {
  ThemableElement image = Painted("image", state, s);
  SetBox(image, static_cast<double>(s.pos.x), static_cast<double>(s.pos.y),
         static_cast<double>(s.width), static_cast<double>(s.height));
  if (s.icon) image.href = URLText(*s.icon);
  if (!clip_id.empty()) image.SetClipPathID(clip_id);
  state.writer->Write(image.RenderWithClasses(nullptr));
}

void DrawIcon(DrawState& state, const Shape& s, const shape::Shape& geometry) {
  geo::Box box = v2irizoz::IconBounds(s, geometry);
  auto side = static_cast<int64_t>(box.width);
  std::vector<svg::Attribute> attributes = {
      svg::Attr("href", URLText(*s.icon)), svg::FloatAttr("x", box.top_left->x),
      svg::FloatAttr("y", box.top_left->y), svg::IntAttr("width", side),
      svg::IntAttr("height", side)};
  if (s.icon_border_radius != 0) {
    attributes.push_back(
        svg::Attr("clip-path", base::Sprintf("inset(0 round %dpx)", s.icon_border_radius)));
  }
  state.writer->Write(svg::EmptyElement("image", attributes));
}

// The label; returns the border label mask (also on error).
base::Result<std::string> DrawLabel(DrawState& state, const Shape& s, const shape::Shape& geometry,
                                    label::Position position, std::string& mask) {
  // Labels outside or on the border are placed against the outer box, and all others against the
  // inner box, which leaves out the parts of the outline where text would not fit.
  geo::Box box = (label::IsOutside(position) || label::IsBorder(position))
                     ? v2irizoz::OuterLabelBox(s, *geometry.GetBox())
                     : *geometry.GetInnerBox();
  geo::Point top_left = v2irizoz::LabelTopLeftPoint(s, position, box);
  // A degenerate outline (an oval of zero height) has no finite inner box.
  if (!std::isfinite(top_left.x) || !std::isfinite(top_left.y)) {
    return base::Errorf("shape %s label has no finite position", base::Quote(s.id));
  }
  // The mask is filled in before any text is drawn, because each of the label kinds below returns
  // on its own.
  if (label::IsBorder(position)) {
    std::optional<geo::Point> offset;
    if (state.sketch)
      offset = geo::Point{static_cast<double>(s.pos.x), static_cast<double>(s.pos.y)};
    mask = MakeBorderLabelMask(position, top_left, s.label_width, s.label_height, box, offset,
                               v2irizoz::RenderedStrokeWidth(s), 1);
  }
  std::string font_color = v2irizoz::GetFontColor(s);
  // LaTeX works out its position again from the shape: an unset position becomes the centre, and
  // if no point results, the corner of the box is used. Border positions are measured against the
  // inner box here, unlike above.
  if (s.language == "latex") {
    label::Position latex_position = label::FromString(s.label_position);
    if (latex_position == label::kUnset) latex_position = label::kInsideMiddleCenter;
    geo::Box latex_box =
        label::IsOutside(latex_position) ? *geometry.GetBox() : *geometry.GetInnerBox();
    geo::PointRef latex_top_left = v2irizoz::LabelTopLeft(s, latex_position, latex_box);
    if (!latex_top_left) latex_top_left = latex_box.top_left;
    r2ezeziv::ThemableElement element =
        TRY(LatexLabel(s.label, *latex_top_left, font_color, state.inline_theme));
    // Zero means that no scale was given. The scale is appended so that a transform already set by
    // LatexLabel stays in front of it.
    if (s.motion_scale != 0) {
      element.transform += base::Sprintf(" scale(%s)", svg::FormatFloat(s.motion_scale));
    }
    state.writer->Write(element.RenderWithClasses(nullptr));
    return mask;
  }
  if (s.language == "markdown") {
    std::shared_ptr<textmeasure::MarkdownLayout> layout = TRY(LayoutMarkdownLabel(
        *state.markdown, s.label, s.font_family, s.font_size, s.markdown_strike));
    state.writer->Write(
        RenderMarkdownLabel(*state.markdown, *layout, s.label_width, s.label_height, font_color,
                            velasketch::MarkdownBackground(state.sketch, s), !s.link.empty(),
                            top_left.x, top_left.y, s.underline, s.underline_progress));
    return mask;
  }
  // Any language other than latex and markdown is drawn as code. It starts at the corner of the
  // box, not at the computed label position.
  if (!s.language.empty()) {
    if (base::Error err = WriteCode(*state.writer, s.language, s.label, s.font_size, *box.top_left,
                                    &s, state.inline_theme)) {
      return err;
    }
    return mask;
  }
  // The background goes first because later SVG elements paint over earlier ones. The other label
  // kinds have returned by now, so this applies to plain text.
  if (!s.label_fill.empty()) {
    ThemableElement fill("rect", state.inline_theme);
    SetBox(fill, top_left.x, top_left.y, static_cast<double>(s.label_width),
           static_cast<double>(s.label_height));
    fill.fill = s.label_fill;
    state.writer->Element(fill);
  }
  ThemableElement text("text", state.inline_theme);
  // The style anchors text at its middle, so x is the centre of the label, while y is the
  // baseline, one font size below the top. A label at (40, 10), 60 wide with font size 16, is
  // written at (70, 26).
  text.x = top_left.x + static_cast<double>(s.label_width) / 2;
  text.y = top_left.y + static_cast<double>(s.font_size);
  text.fill = font_color;
  text.class_name = FontClass(s);
  text.style = CentredLabelStyle(s.font_size);
  // Strike rules are drawn from the element as it was before writing.
  std::optional<ThemableElement> strike_base;
  if (s.markdown_strike) strike_base = text.Copy();
  state.writer->AnimatedUnderline(text, s.label, s.underline_progress,
                                  static_cast<double>(s.label_height));
  if (strike_base) state.writer->PlainStrike(*strike_base, state.inline_theme, false, s);
  return mask;
}

base::Result<std::string> DrawShapeInside(DrawState& state, const Shape& s) {
  // Tags close in the reverse order of opening. The link is opened before the object group, so its
  // end tag has to follow that of the group.
  std::string closing = "</g>";
  if (!s.link.empty()) {
    state.writer->Write(svg::OpenElement("a", svg::HrefAttributes(s.link)));
    closing = "</g></a>";
  }
  bool structured = s.type == "class" || s.type == "sql_table";
  // Written before the body because HeaderRect refers to this clip path under the same condition,
  // a border radius other than zero. Both sides build the id with BorderRadiusClipPathID.
  if (s.border_radius != 0 && structured) {
    state.writer->Write(ClipPathForBorderRadius(state.isolated_hash, s));
  }
  int64_t icon_radius = s.icon_border_radius;
  std::string icon_clip_id;
  if (icon_radius != 0 && s.type == "image") {
    // Limits the radius to half the shorter side: 50 on an image of 100 by 60 becomes 30.
    icon_radius = std::min(icon_radius, std::min(s.width, s.height) / 2);
    // The suffix keeps this id apart from the header clip path, whose id is formed from the same
    // hash and shape id.
    icon_clip_id =
        svg::LiteralID(base::Sprintf("%v-%v-icon", state.isolated_hash, svg::SVGID(s.id))).String();
    state.writer->Write(ApplyIconBorderRadius(icon_clip_id, s, icon_radius));
  }

  std::vector<std::string> classes = {ObjectClass(s.id)};
  if (s.animated) classes.push_back("animated-shape");
  classes.insert(classes.end(), s.classes.begin(), s.classes.end());
  std::string extra;
  if (s.opacity != 1) extra = base::Sprintf(" style='opacity:%s'", svg::FormatFloat(s.opacity));
  state.writer->OpenGroup(classes, extra);

  shape::Shape geometry = v2irizoz::Geometry(s);
  // Code and text have no body to cast a shadow, and classes and tables are left out as well.
  bool shadowed = s.shadow && s.type != "code" && s.type != "text" && !structured;
  std::string& buffer = state.writer->Buffer();
  buffer += s.blend ? "<g class=\"shape blend\" " : "<g class=\"shape\" ";
  if (shadowed) buffer += kShadowAttribute;
  buffer += '>';

  label::Position position = label::FromString(s.label_position);
  // Must come before the border test, which depends on the final position. For other labels an
  // unset position is passed on as it is.
  if (s.language == "markdown" && position == label::kUnset) {
    position = label::kInsideMiddleCenter;
  }
  bool border_label = label::IsBorder(position);
  // Classes and tables draw their own label and icon, so this branch skips the common steps below,
  // closes both groups itself and returns an empty mask.
  if (structured) {
    if (state.sketch) {
      base::Error err =
          SketchText(state, s.type == "class" ? velasketch::Class(s) : velasketch::Table(s));
      if (err) return err;
    } else if (s.type == "class") {
      DrawClass(*state.writer, state.isolated_hash, state.inline_theme, s);
    } else {
      DrawTable(*state.writer, state.isolated_hash, state.inline_theme, s);
    }
    if (base::Error err =
            AddAppendixItems(*state.appendix, state.diagram_hash, geometry, *state.markdown, s)) {
      return err;
    }
    state.writer->Buffer() += "</g>" + closing;
    return std::string();
  }
  if (s.type == "oval") {
    if (s.multiple) {
      DrawOvalRoutine(state, static_cast<double>(s.pos.x + kMultipleOffsetX),
                      static_cast<double>(s.pos.y + kMultipleOffsetY), s, "");
    }
    if (state.sketch) {
      base::Error err =
          SketchText(state, s.double_border ? velasketch::DoubleOval(state.isolated_hash, s)
                                            : velasketch::Oval(state.isolated_hash, s));
      if (err) return err;
    } else {
      DrawOvalRoutine(state, static_cast<double>(s.pos.x), static_cast<double>(s.pos.y), s,
                      s.fill_pattern);
    }
  } else if (s.type == "image") {
    DrawImageBody(state, s, icon_clip_id);
  } else if (s.type == "hexagon" && s.three_dee) {
    state.writer->Write(Render3DHexagon(state, s));
  } else if (s.type == "rectangle" || s.type == "hierarchy" || s.type == "sequence_diagram" ||
             s.type.empty()) {
    if (base::Error err = DrawRectangleBody(state, s, border_label)) return err;
  } else if (s.type != "code" && s.type != "text") {
    if (base::Error err = DrawPathBody(state, s, geometry, border_label)) return err;
  }
  // The inner group ends here, so the shadow filter and the blend class affect the body but not
  // the icon, label or tooltip.
  state.writer->Buffer() += "</g>";

  // A fully transparent shape keeps its body and groups but gets no icon or label.
  if (s.icon && s.type != "image" && s.opacity != 0) DrawIcon(state, s, geometry);
  std::string mask;
  if (!s.label.empty() && s.opacity != 0) {
    base::Result<std::string> drawn = DrawLabel(state, s, geometry, position, mask);
    if (!drawn.ok()) return drawn.error();
  }
  // A title element is what browsers show on hover. It sits directly in the outer group, so it
  // covers icon and label too, and it is left out when the tooltip has a position of its own.
  if (!s.tooltip.empty() && s.tooltip_position.empty()) {
    state.writer->Write(base::Sprintf("<title>%s</title>", svg::EscapeText(s.tooltip)));
  }
  if (base::Error err =
          AddAppendixItems(*state.appendix, state.diagram_hash, geometry, *state.markdown, s)) {
    return err;
  }
  state.writer->Buffer() += closing;
  return mask;
}

}  // namespace shape_draw_detail

// Turns an id into text usable as a class name: the id is escaped, encoded, and then the two
// characters '+' and '/' are replaced. The id "~~~" encodes to "fn5+" and ends as "fn5-". Code
// that looks up a shape by class has to apply the same steps in the same order.
std::string ObjectClass(std::string_view id) {
  std::string encoded = base::EncodeBase64(svg::EscapeText(id));
  for (char& c : encoded) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return encoded;
}

std::string CentredLabelStyle(int64_t font_size) {
  static constexpr std::string_view kStart = "text-anchor:middle;font-size:";
  std::string style;
  style.reserve(kStart.size() + 24);  // the number and "px": one allocation
  style += kStart;
  svg::AppendInt(style, font_size);
  style += "px";
  return style;
}

// Bold wins over italic, so text with both gets the bold class. Underline is a separate class:
// bold, underlined mono text gives "text-mono-bold text-underline".
std::string FontClass(const v2irizoz::Text& text) {
  std::string out = text.font_family == "mono" ? "text-mono" : "text";
  if (text.bold) {
    out += "-bold";
  } else if (text.italic) {
    out += "-italic";
  }
  if (text.underline) out += " text-underline";
  return out;
}

base::Result<std::string> DrawShape(DrawState& state, const v2irizoz::Shape& shape) {
  if (shape.motion_clip) OpenMotionViewport(*state.writer, *shape.motion_clip);
  // The result is held until the viewport is closed, so the end tag is written even when drawing
  // fails. The mask is left to the caller to place.
  base::Result<std::string> mask = shape_draw_detail::DrawShapeInside(state, shape);
  if (shape.motion_clip) state.writer->Buffer() += "</svg>";
  return mask;
}

}  // namespace vela::velasvg
