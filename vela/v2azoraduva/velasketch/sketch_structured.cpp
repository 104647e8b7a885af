/*
 * Draws SQL tables and classes as hand-drawn SVG: a rough outline, a header band, dividers, text
 * and a texture overlay. Both entry points work out the row geometry first, queue the boxes and
 * lines on one Sketcher, draw once, and then append elements in painting order. Outline and header
 * are drawn from (0, 0) and translated to the shape, but dividers and text are computed in
 * document coordinates, so the two must not be mixed. Table can cut off rows while they are being
 * revealed; Class divides its full height among its rows.
 */
#include "base/format/format.h"
#include "vela/lib/geo/box.h"
#include "vela/lib/label/position.h"
#include "vela/r2ezeziv/theme.h"
#include "vela/v2azoraduva/velasketch/sketch_internal.h"
#include "vela/v2azoraduva/velasketch/sketch_svg.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velasketch {
namespace sketch_structured_detail {  // this file's helpers; a unity batch keeps them apart

using internal::Sketcher;
using r2ezeziv::ThemableElement;

geo::Point PointOnBox(label::Position position, double x, double y, double width, double height,
                      double padding, double label_width, double label_height) {
  geo::Box box{geo::NewPoint(x, y), width, height};
  geo::PointRef p = label::GetPointOnBox(position, box, padding, label_width, label_height);
  return *p;
}

// In SVG, y is the text's baseline, not its top, so callers add three quarters of the text height
// to the point they get from PointOnBox: a size of 16 moves y down by 12.
std::string Text(std::string_view class_name, double x, double y, std::string_view fill,
                 std::string_view style, std::string_view content) {
  ThemableElement text("text", nullptr);
  text.x = x;
  text.y = y;
  text.fill = std::string(fill);
  text.class_name = std::string(class_name);
  text.style = std::string(style);
  text.SetText(content);
  return text.RenderWithClasses(nullptr);
}

std::string Style(std::string_view anchor, int64_t font_size) {
  return base::Sprintf("text-anchor:%s;font-size:%vpx", anchor, font_size);
}

// The outline of a class or table: fill and stroke swapped, at the position.
std::string Outline(const Sketcher& sketcher, size_t drawing, const v2irizoz::Shape& s) {
  auto [fill, stroke] = r2ezeziv::ShapeTheme(s);
  std::string out;
  for (const std::string& d : sketcher.PathData(drawing)) {
    ThemableElement path("path", nullptr);
    path.d = d;
    path.SetTranslate(static_cast<double>(s.pos.x), static_cast<double>(s.pos.y));
    path.fill = fill;
    path.stroke = stroke;
    path.fill_pattern = s.fill_pattern;
    path.class_name = "shape";
    path.style = v2irizoz::CSSStyle(s);
    out += path.RenderWithClasses(nullptr);
  }
  return out;
}

// Header boxes and dividers: the shape's fill, no stroke; headers at the
// position, dividers in document coordinates.
std::string Band(const Sketcher& sketcher, size_t drawing, const v2irizoz::Shape& s,
                 bool translated, std::string_view class_name) {
  std::string out;
  for (const std::string& d : sketcher.PathData(drawing)) {
    ThemableElement path("path", nullptr);
    path.d = d;
    // A divider's line already contains the shape's position; translating it too would add that
    // position twice.
    if (translated) {
      path.SetTranslate(static_cast<double>(s.pos.x), static_cast<double>(s.pos.y));
    }
    path.fill = s.fill;
    path.fill_pattern = s.fill_pattern;
    path.class_name = std::string(class_name);
    out += path.RenderWithClasses(nullptr);
  }
  return out;
}

base::Result<std::string> Overlay(const v2irizoz::Shape& s, double height) {
  ThemableElement overlay("rect", nullptr);
  overlay.SetTranslate(static_cast<double>(s.pos.x), static_cast<double>(s.pos.y));
  overlay.width = static_cast<double>(s.width);
  overlay.height = height;
  return internal::RenderOverlay(overlay, s.fill);
}

// One row of a class: visibility token, name and type.
std::string ClassRow(double x, double y, double width, double height, std::string_view prefix,
                     std::string_view name, std::string_view type_text, int64_t font_size,
                     const v2irizoz::Shape& s) {
  const double f = static_cast<double>(font_size);
  // The visibility token and the name share one anchor at the left, the name a fixed 20 further on
  // whatever the token. The type is anchored at its right end, which is why its label width is
  // passed as 0 and its style is "end".
  geo::Point n = PointOnBox(label::kInsideMiddleLeft, x, y, width, height, 10, width, f);
  geo::Point t = PointOnBox(label::kInsideMiddleRight, x, y, width, height, 20, 0, f);
  std::string out;
  out += Text("text-mono", n.x, n.y + 3 * f * 0.25, s.primary_accent_color,
              Style("start", font_size), prefix);
  out += Text("text-mono", n.x + 20, n.y + 3 * f * 0.25, s.fill, Style("start", font_size), name);
  out += Text("text-mono", t.x, t.y + 3 * f * 0.25, s.secondary_accent_color,
              Style("end", font_size), type_text);
  return out;
}

// A table row as laid out before drawing: its top, visible height and the
// divider below it.
struct TableRow {
  double top = 0;
  double visible = 0;
  double divider_y = 0;
  size_t divider = 0;  // its drawing
};

}  // namespace sketch_structured_detail

base::Result<std::string> Table(const v2irizoz::Shape& s) {
  using namespace sketch_structured_detail;
  const double x = static_cast<double>(s.pos.x), y = static_cast<double>(s.pos.y);
  const double w = static_cast<double>(s.width), h = static_cast<double>(s.height);
  const double r = v2irizoz::SQLRowHeight(s);
  const std::vector<v2irizoz::SQLColumn> no_columns;
  // A table without columns still gets its outline, header and overlay. The empty vector is a
  // named local because the reference must stay valid for the rest of the function.
  const std::vector<v2irizoz::SQLColumn>& columns = s.columns ? *s.columns : no_columns;

  // The rows first, so that the whole figure is drawn in one go.
  Sketcher sketcher;
  size_t generator = sketcher.NewGenerator();
  size_t outline = sketcher.Add(
      generator,
      internal::Rectangle(0, 0, w, h, internal::BaseOptions(v2irizoz::RenderedStrokeWidth(s))));
  size_t header =
      sketcher.Add(generator, internal::Rectangle(0, 0, w, r, internal::BaseOptions(1)));
  std::vector<TableRow> rows;
  double row_top = y + r;
  // While rows are being revealed, a divider that would reach the table's bottom is held there and
  // ends the list. With y = 0, h = 100 and r = 30, row tops are 30, 60 and 90, and the dividers
  // 60, 90 and 100 instead of 120. With h = 90 the second divider lands exactly on the bottom, so
  // a third row is not laid out. Without row_reveal every column gets a row.
  for (size_t i = 0; i < columns.size(); ++i) {
    TableRow row{.top = row_top, .visible = v2irizoz::SQLRowVisibleHeight(s, row_top, r)};
    if (s.row_reveal && row.visible <= 0) break;
    row.divider_y = row_top + r;
    bool last = i + 1 == columns.size();
    if (s.row_reveal && row.divider_y >= y + h) {
      row.divider_y = y + h;
      last = true;
    }
    row.divider = sketcher.Add(generator, internal::Line(x, row.divider_y, x + w, row.divider_y,
                                                         internal::BaseOptions(1)));
    rows.push_back(row);
    row_top = row.divider_y;
    if (last) break;
  }
  TRY(sketcher.Draw());

  std::string out = Outline(sketcher, outline, s);
  out += Band(sketcher, header, s, true, "class_header");
  if (!s.label.empty()) {
    geo::Point p =
        PointOnBox(label::kInsideMiddleLeft, x, y, w, r, 20, static_cast<double>(s.label_width),
                   static_cast<double>(s.label_height));
    out += Text("text", p.x, p.y + 3 * static_cast<double>(s.label_height) * 0.25,
                v2irizoz::GetFontColor(s), Style("start", s.font_size + 4), s.label);
  }
  // Measured over all columns, not just the rows laid out, so the type column stays put while rows
  // appear. A longest name of 80 starts each type 100 to the right of the names.
  int64_t longest = 0;
  for (const v2irizoz::SQLColumn& column : columns) {
    longest = std::max(longest, column.name.label_width);
  }
  const double f = static_cast<double>(s.font_size);
  for (size_t i = 0; i < rows.size(); ++i) {
    const TableRow& row = rows[i];
    // The layout loop may stop early but skips nothing, so row i belongs to column i.
    const v2irizoz::SQLColumn& column = columns[i];
    bool clipped = row.visible < r;
    // Text is placed against the full height r even in a clipped row. For r = 30, a top of 90 and
    // 10 visible, the last argument is 110, which is 10 above the full row's bottom at 120.
    if (clipped)
      out += svg::OpenClippedViewport(x, row.top, w, row.visible, r - row.visible + row.top);
    geo::Point n = PointOnBox(label::kInsideMiddleLeft, x, row.top, w, r, 10, w, f);
    out += Text("text", n.x, n.y + 3 * f * 0.25, s.primary_accent_color,
                Style("start", s.font_size), column.name.label);
    out += Text("text", n.x + static_cast<double>(longest) + 20, n.y + 3 * f * 0.25,
                s.neutral_accent_color, Style("start", s.font_size), column.type.label);
    geo::Point c = PointOnBox(label::kInsideMiddleRight, x, row.top, w, r, 20, 0, f);
    out +=
        Text("text", c.x, c.y + 3 * f * 0.25, s.secondary_accent_color,
             base::Sprintf("text-anchor:%s;font-size:%vpx;letter-spacing:2px", "end", s.font_size),
             column.ConstraintAbbr());
    // The viewport closes before the divider, so that line is drawn unclipped.
    if (clipped) out += "</svg>";
    out += Band(sketcher, row.divider, s, false, "");
  }
  // Last, so the texture covers the header, rows and text alike.
  out += TRY(Overlay(s, h));
  return out;
}

base::Result<std::string> Class(const v2irizoz::Shape& s) {
  using namespace sketch_structured_detail;
  const double x = static_cast<double>(s.pos.x), y = static_cast<double>(s.pos.y);
  const double w = static_cast<double>(s.width), h = static_cast<double>(s.height);
  const size_t field_count = s.fields ? s.fields->size() : 0;
  const size_t method_count = s.methods ? s.methods->size() : 0;
  // The header counts as two rows, which also keeps the divisor from being zero. A height of 180
  // with three fields and one method gives r = 30: header 60, divider at y + 150, and the last row
  // ending at y + 180.
  const double r = h / static_cast<double>(field_count + method_count + 2);
  // The rows move down by r one at a time; the divider sits below the fields.
  double divider_y = y + 2 * r;
  // Adding r step by step repeats what row_top does below, so the divider matches the first method
  // row's top bit for bit; a single multiplication could round differently.
  for (size_t i = 0; i < field_count; ++i) divider_y += r;

  Sketcher sketcher;
  size_t generator = sketcher.NewGenerator();
  size_t outline = sketcher.Add(
      generator,
      internal::Rectangle(0, 0, w, h, internal::BaseOptions(v2irizoz::RenderedStrokeWidth(s))));
  size_t header =
      sketcher.Add(generator, internal::Rectangle(0, 0, w, 2 * r, internal::BaseOptions(1)));
  size_t divider = sketcher.Add(
      generator, internal::Line(x, divider_y, x + w, divider_y, internal::BaseOptions(1)));
  TRY(sketcher.Draw());

  std::string out = Outline(sketcher, outline, s);
  out += Band(sketcher, header, s, true, "class_header");
  // Covers just the header and comes before any text, so labels and rows lie above the texture.
  out += TRY(Overlay(s, 2 * r));
  if (!s.label.empty()) {
    const double label_width = static_cast<double>(s.label_width);
    const double label_height = static_cast<double>(s.label_height);
    geo::Point p =
        PointOnBox(label::kInsideMiddleCenter, x, y, w, 2 * r, 0, label_width, label_height);
    // An anchor of "middle" needs the label's centre, so half the width is added to the point: a
    // label 60 wide moves 30 to the right.
    out += Text("text-mono", p.x + 0.5 * label_width, p.y + 3 * label_height * 0.25,
                v2irizoz::GetFontColor(s), Style("middle", s.font_size + 4), s.label);
  }
  double row_top = y + 2 * r;
  if (s.fields) {
    for (const v2irizoz::ClassField& field : *s.fields) {
      out += ClassRow(x, row_top, w, r, field.VisibilityToken(), field.name, field.type,
                      s.font_size, s);
      row_top += r;
    }
  }
  // Drawn even without fields or methods; with no fields it sits on the header's lower edge.
  out += Band(sketcher, divider, s, false, "class_header");
  if (s.methods) {
    for (const v2irizoz::ClassMethod& method : *s.methods) {
      out += ClassRow(x, row_top, w, r, method.VisibilityToken(), method.name, method.return_type,
                      s.font_size, s);
      row_top += r;
    }
  }
  return out;
}

}  // namespace vela::velasketch
