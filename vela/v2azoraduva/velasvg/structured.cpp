// The bodies of UML class and SQL table shapes: header, rows, separators,
// row reveal and the header's corner clip path.
#include <algorithm>

#include "base/format/format.h"
#include "vela/lib/svg/markup.h"
#include "vela/v2azoraduva/velasvg/drawing.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velasvg {
namespace structured_detail {

using r2ezeziv::ThemableElement;
using v2irizoz::Shape;

// An area that moves down the shape: the drawing loops change y after each row and keep the other
// values.
struct RowBox {
  double x = 0, y = 0, width = 0, height = 0;
  geo::Box Box() const { return geo::Box{geo::NewPoint(x, y), width, height}; }
};

geo::Point PointOn(label::Position position, const RowBox& box, double offset, double width,
                   double height) {
  // A position that yields no point falls back to the top-left corner of the box, so callers can
  // use the result without a test.
  geo::PointRef p = label::GetPointOnBox(position, box.Box(), offset, width, height);
  return p ? *p : geo::Point{box.x, box.y};
}

std::string TextStyle(std::string_view anchor, double size) {
  return base::Sprintf("text-anchor:%s;font-size:%vpx", anchor, size);
}

ThemableElement TextElement(const r2ezeziv::Theme* theme, double x, double y, std::string_view fill,
                            std::string class_name, std::string style) {
  ThemableElement e("text", theme);
  e.x = x;
  e.y = y;
  e.fill = std::string(fill);
  e.class_name = std::move(class_name);
  e.style = std::move(style);
  return e;
}

// The colours are swapped on purpose of contrast with the header: the body is filled with the
// shape's stroke colour and outlined with its fill colour, while HeaderRect uses the fill colour
// as a fill.
ThemableElement BodyRect(const r2ezeziv::Theme* theme, const Shape& s) {
  ThemableElement body("rect", theme);
  body.x = static_cast<double>(s.pos.x);
  body.y = static_cast<double>(s.pos.y);
  body.width = static_cast<double>(s.width);
  body.height = static_cast<double>(s.height);
  body.fill = s.stroke;
  body.stroke = s.fill;
  body.fill_pattern = s.fill_pattern;
  body.style = v2irizoz::CSSStyle(s);
  if (s.border_radius != 0) {
    body.rx = static_cast<double>(s.border_radius);
    body.ry = static_cast<double>(s.border_radius);
  }
  return body;
}

void HeaderRect(ObjectWriter& writer, std::string_view isolated_hash, const r2ezeziv::Theme* theme,
                const RowBox& box, const Shape& s) {
  ThemableElement header("rect", theme);
  header.x = box.x;
  header.y = box.y;
  header.width = box.width;
  header.height = box.height;
  header.fill = s.fill;
  header.fill_pattern = s.fill_pattern;
  header.class_name = "class_header";
  // The clip path with this id has to be in the drawing already; DrawShapeInside writes it for the
  // same condition.
  if (s.border_radius != 0) header.SetClipPathID(BorderRadiusClipPathID(isolated_hash, s.id));
  writer.Element(header);
}

// Writes three texts on one row: the visibility mark, the name and the type. The text width is
// given as 0 because the start and end anchors align the text, so no measuring is needed.
void ClassRow(ObjectWriter& writer, const RowBox& row, std::string_view prefix,
              std::string_view name, std::string_view type, bool underline, double font_size,
              const Shape& s, const r2ezeziv::Theme* theme) {
  geo::Point p = PointOn(label::kInsideMiddleLeft, row, 10, 0, font_size);
  geo::Point q = PointOn(label::kInsideMiddleRight, row, 20, 0, font_size);
  // SVG places text by its baseline, taken here as three quarters of the font size below the top
  // of the text. With p.y at 110 and a font size of 20, the baseline is 125.
  double y = p.y + 0.75 * font_size;
  ThemableElement prefix_text = TextElement(theme, p.x, y, s.primary_accent_color, "text-mono",
                                            TextStyle("start", font_size));
  writer.Text(prefix_text, prefix);
  // The name starts a fixed 20 after the mark, so names line up whatever mark a row has.
  ThemableElement name_text =
      TextElement(theme, p.x + 20, y, s.fill, underline ? "text-mono text-underline" : "text-mono",
                  TextStyle("start", font_size));
  writer.Text(name_text, name);
  // With the end anchor, q.x is the right edge of the text, and a long type grows leftwards
  // towards the name.
  ThemableElement type_text =
      TextElement(theme, q.x, q.y + 0.75 * font_size, s.secondary_accent_color, "text-mono",
                  TextStyle("end", font_size));
  writer.Text(type_text, type);
}

void Line(ObjectWriter& writer, const r2ezeziv::Theme* theme, double x1, double y1, double x2,
          double y2, const Shape& s, std::string_view style) {
  ThemableElement line("line", theme);
  line.x1 = x1;
  line.y1 = y1;
  line.x2 = x2;
  line.y2 = y2;
  // Lines use the fill colour because the body behind them is painted in the stroke colour.
  line.stroke = s.fill;
  line.style = std::string(style);
  writer.Element(line);
}

// Does nothing without an icon. The icon is placed with a margin of 5 against the whole shape, not
// just the header, and falls back to the shape's corner if the position gives no point.
void StructuredIcon(ObjectWriter& writer, const Shape& s) {
  if (!s.icon) return;
  label::Position position = label::FromString(s.icon_position);
  geo::Box box{geo::NewPoint(static_cast<double>(s.pos.x), static_cast<double>(s.pos.y)),
               static_cast<double>(s.width), static_cast<double>(s.height)};
  int64_t side = v2irizoz::GetIconSize(box, s.icon_position);
  geo::PointRef corner =
      label::GetPointOnBox(position, box, 5, static_cast<double>(side), static_cast<double>(side));
  if (!corner) corner = box.top_left;
  writer.Write(svg::EmptyElement(
      "image",
      {svg::Attr("href", URLText(*s.icon)), svg::FloatAttr("x", corner->x),
       svg::FloatAttr("y", corner->y), svg::IntAttr("width", side), svg::IntAttr("height", side)}));
}

}  // namespace structured_detail

// The one place where this id is formed. The definition and the header's reference both call it,
// and they must agree or the header would refer to a clip path that does not exist.
std::string BorderRadiusClipPathID(std::string_view isolated_hash, std::string_view shape_id) {
  return svg::LiteralID(base::Sprintf("%s-%s", isolated_hash, svg::SVGID(shape_id))).String();
}

// The path follows the whole shape, though it is applied to the header. The radius is clamped
// against the size first, so the curves on one side cannot overlap.
std::string ClipPathForBorderRadius(std::string_view isolated_hash, const v2irizoz::Shape& s) {
  auto w = static_cast<double>(s.width), h = static_cast<double>(s.height);
  double r = r2ezeziv::ClampBorderRadius(static_cast<double>(s.border_radius), w, h);
  auto x = static_cast<double>(s.pos.x), y = static_cast<double>(s.pos.y);
  auto F = [](double v) { return svg::FormatFloat(v); };
  std::string out =
      svg::OpenElement("clipPath", {svg::Attr("id", BorderRadiusClipPathID(isolated_hash, s.id))});
  out += base::Sprintf("<path d=\"M %s %s L %s %s S %s %s %s %s ", F(x), F(y + r), F(x), F(y + r),
                       F(x), F(y), F(x + r), F(y));
  out += base::Sprintf("L %s %s L %s %s ", F(x + w - r), F(y), F(x + w - r), F(y));
  out += base::Sprintf("S %s %s %s %s ", F(x + w), F(y), F(x + w), F(y + r));
  out += base::Sprintf("L %s %s ", F(x + w), F(y + h - r));
  // With columns, the lower corners stay square and the Z below closes the left side. Without
  // them, all four corners are rounded.
  if (s.columns && !s.columns->empty()) {
    out += base::Sprintf("L %s %s L %s %s", F(x + w), F(y + h), F(x), F(y + h));
  } else {
    out += base::Sprintf("S %s  %s %s %s ", F(x + w), F(y + h), F(x + w - r), F(y + h));
    out += base::Sprintf("L %s %s ", F(x + r), F(y + h));
    out += base::Sprintf("S %s %s %s %s", F(x), F(y + h), F(x), F(y + h - r));
    out += base::Sprintf("L %s %s", F(x), F(y + r));
  }
  out += "Z\" fill=\"none\" /> </clipPath>";
  return out;
}

void DrawClass(ObjectWriter& writer, std::string_view isolated_hash, const r2ezeziv::Theme* theme,
               const v2irizoz::Shape& s) {
  using namespace structured_detail;
  ThemableElement body = BodyRect(theme, s);
  writer.Element(body);
  // A missing list counts as empty, so a class without fields or methods is still drawn.
  size_t fields = s.fields ? s.fields->size() : 0;
  size_t methods = s.methods ? s.methods->size() : 0;
  // The header takes two shares of the height and each member one, so the divisor is at least 2.
  // Three fields and two methods in a height of 210 give 210 / 7 = 30 per row.
  double row_height = static_cast<double>(s.height) / static_cast<double>(fields + methods + 2);
  // With rows of 30, a label 31 high asks for 41, and the two shares of 60 win; a label 70 high
  // would raise the header to 80.
  double header_height = std::max(2 * row_height, static_cast<double>(s.label_height) + 10);
  auto x = static_cast<double>(s.pos.x), y = static_cast<double>(s.pos.y);
  auto width = static_cast<double>(s.width);
  double font_size = static_cast<double>(s.font_size);

  // Header.
  RowBox header{x, y, width, header_height};
  HeaderRect(writer, isolated_hash, theme, header, s);
  if (!s.label.empty()) {
    geo::Point p = PointOn(label::kInsideMiddleCenter, header, 0,
                           static_cast<double>(s.label_width), static_cast<double>(s.label_height));
    // p is the left edge of the centred label, so half the label width is added to reach the
    // middle that the anchor expects. The font is 4 larger than in the rows.
    ThemableElement text =
        TextElement(theme, p.x + static_cast<double>(s.label_width) / 2, p.y + font_size,
                    v2irizoz::GetFontColor(s), "text-mono",
                    base::Sprintf("text-anchor:%s;font-size:%vpx;", "middle", font_size + 4));
    writer.Label(text, s.label, static_cast<double>(s.label_height));
  }

  // Rows.
  RowBox row{x, y + header_height, width, row_height};
  if (s.fields) {
    for (const v2irizoz::ClassField& field : *s.fields) {
      ClassRow(writer, row, field.VisibilityToken(), field.name, field.type, field.underline,
               font_size, s, theme);
      row.y += row_height;
    }
  }
  // Without methods the separator falls at the end of the rows, where rounded lower corners would
  // let it stick out, so it is shortened by the radius on both sides. With methods it lies further
  // up and runs the full width.
  double inset = methods > 0 ? 0
                             : r2ezeziv::ClampBorderRadius(static_cast<double>(s.border_radius),
                                                           width, static_cast<double>(s.height));
  Line(writer, theme, row.x + inset, row.y, row.x + width - inset, row.y, s, "stroke-width:1");
  // The methods go on from the y that the fields left behind; the separator takes no height of its
  // own.
  if (s.methods) {
    for (const v2irizoz::ClassMethod& method : *s.methods) {
      ClassRow(writer, row, method.VisibilityToken(), method.name, method.return_type,
               method.underline, font_size, s, theme);
      row.y += row_height;
    }
  }
  StructuredIcon(writer, s);
}

void DrawTable(ObjectWriter& writer, std::string_view isolated_hash, const r2ezeziv::Theme* theme,
               const v2irizoz::Shape& s) {
  using namespace structured_detail;
  ThemableElement body = BodyRect(theme, s);
  body.class_name = "shape";
  writer.Element(body);
  auto x = static_cast<double>(s.pos.x), y = static_cast<double>(s.pos.y);
  auto width = static_cast<double>(s.width), height = static_cast<double>(s.height);
  double r = r2ezeziv::ClampBorderRadius(static_cast<double>(s.border_radius), width, height);
  double h = v2irizoz::SQLRowHeight(s);
  double font_size = static_cast<double>(s.font_size);

  // Header.
  RowBox header{x, y, width, h};
  HeaderRect(writer, isolated_hash, theme, header, s);
  if (!s.label.empty()) {
    geo::Point p =
        PointOn(label::kInsideMiddleLeft, header, 10, width, static_cast<double>(s.label_height));
    ThemableElement text =
        TextElement(theme, p.x, p.y + 0.75 * static_cast<double>(s.label_height),
                    v2irizoz::GetFontColor(s), "text", TextStyle("start", font_size + 4));
    writer.Text(text, s.label);
  }

  // Rows, each with the line under it.
  const std::vector<v2irizoz::SQLColumn> none;
  // The empty list replaces a missing one, so the loops below need no separate test.
  const std::vector<v2irizoz::SQLColumn>& columns = s.columns ? *s.columns : none;
  double name_width = 0;
  // The widest name must be known before the first row is written, because it sets where the types
  // start. Names 40 and 75 wide put every type at p.x + 95.
  for (const v2irizoz::SQLColumn& column : columns) {
    name_width = std::max(name_width, static_cast<double>(column.name.label_width));
  }
  RowBox row{x, y + h, width, h};
  double bottom = y + height;
  for (size_t i = 0; i < columns.size(); ++i) {
    double top = row.y;
    double visible = h;
    // During a reveal a row may fit only in part. For a table at y 0 with height 100 and rows of
    // 30, the rows start at 30, 60 and 90, and the third has 10 visible. A row with nothing
    // visible ends the loop.
    if (s.row_reveal) {
      visible = std::max(0.0, std::min(h, bottom - top));
      if (visible == 0) break;
    }
    // A cut row is wrapped in a viewport as high as its visible part. In the example above, the
    // last argument is 90 + 30 - 10 = 110, the row's top moved by the 20 that do not fit.
    if (visible < h) {
      writer.Buffer() += svg::OpenClippedViewport(row.x, top, width, visible, top + h - visible);
    }
    const v2irizoz::SQLColumn& column = columns[i];
    geo::Point p = PointOn(label::kInsideMiddleLeft, row, 10, 0, font_size);
    double text_y = p.y + 0.75 * font_size;
    ThemableElement name = TextElement(theme, p.x, text_y, s.primary_accent_color, "text",
                                       TextStyle("start", font_size));
    writer.Text(name, column.name.label);
    ThemableElement type = TextElement(theme, p.x + 20 + name_width, text_y, s.neutral_accent_color,
                                       "text", TextStyle("start", font_size));
    writer.Text(type, column.type.label);
    ThemableElement constraint =
        TextElement(theme, row.x + row.width - 10, text_y, s.secondary_accent_color, "text",
                    TextStyle("end", font_size));
    writer.Text(constraint, column.ConstraintAbbr());
    // Uses the same test as the opening above, so that each viewport is closed exactly once.
    if (visible < h) writer.Buffer() += "</svg>";

    double line_y = top + h;
    bool last = i + 1 == columns.size();
    // The last line runs along the bottom edge, so it is shortened by the radius to stay inside
    // the rounded corners.
    double inset = last ? r : 0;
    if (s.row_reveal) {
      // The line of a row that reaches past the bottom is pulled up to the edge and treated as the
      // last one, even if more columns follow. In the example, 120 becomes 100.
      if (line_y >= bottom) {
        line_y = bottom;
        inset = r;
        last = true;
      } else {
        inset = std::max(0.0, r - (bottom - line_y));
      }
    }
    // The next row starts at this line, so row.y may change only after the texts of the current
    // row are placed.
    row.y = line_y;
    Line(writer, theme, row.x + inset, line_y, row.x + width - inset, line_y, s, "stroke-width:2");
    if (last) break;
  }
  // Drawn after the rows so that the icon lies on top of them.
  StructuredIcon(writer, s);
}

}  // namespace vela::velasvg
