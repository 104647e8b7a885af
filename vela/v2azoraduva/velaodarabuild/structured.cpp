// UML class and SQL-table shapes: outline, coloured header with the label,
// one row per member or column, and separators.
#include <algorithm>
#include <utility>

#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velaodarabuild {
namespace structured_detail {

// Builds a header that follows the outline's rounded top corners. Its bottom corners stay square
// while rows follow, so that the header meets them across the full width.
velaodara::Primitive StructuredHeaderPrimitive(const Paint& fill, double x, double y, double w,
                                               double t, double shape_height, double r) {
  // Without rounding a plain rectangle is enough. The exact comparison suits a radius that is
  // simply zero.
  if (r == 0) {
    velaodara::Rect rect;
    rect.box = {x, y, w, t};
    rect.fill = fill;
    return rect;
  }
  using namespace velaodara;
  // Limits the corner so that two fit side by side and neither is taller than the header: r 50
  // with w 200 and t 36 gives 36.
  const double f = std::min(r, std::min(w * 0.5, t));
  const double right = x + w, bottom = y + t;
  velaodara::Path path;
  path.fill = fill;
  // Each corner curve starts with a control point on its own start and has the second on the sharp
  // corner, which bends the line towards that corner. The path runs from the left edge over the
  // top to the right edge.
  path.commands = {MoveTo({x, y + f}), CubicTo({x, y + f}, {x, y}, {x + f, y}),
                   LineTo({right - f, y}), CubicTo({right - f, y}, {right, y}, {right, y + f})};
  // The header fills the shape when there are no rows, or when a reveal has not got past it. Its
  // bottom edge is then the shape's own and needs the rounding too.
  if (t >= shape_height) {
    path.commands.push_back(LineTo({right, bottom - f}));
    path.commands.push_back(CubicTo({right, bottom - f}, {right, bottom}, {right - f, bottom}));
    path.commands.push_back(LineTo({x + f, bottom}));
    path.commands.push_back(CubicTo({x + f, bottom}, {x, bottom}, {x, bottom - f}));
    path.commands.push_back(LineTo({x, y + f}));
  } else {
    path.commands.push_back(LineTo({right, bottom}));
    path.commands.push_back(LineTo({x, bottom}));
  }
  path.commands.push_back(ClosePath());
  return path;
}

// The y value is the baseline, not the top of the text, and the anchor decides whether x is the
// start or the end. The run's ink box is set to the cell handed in, not to a measured text size.
NodePtr StructuredTextNode(std::string_view id, std::string text, velaodara::TextAnchor anchor,
                           const Paint& fill, bool underline, double x, double baseline,
                           velaodara::Bounds cell, const velaodara::Font& font) {
  velaodara::TextRun run;
  run.text = std::move(text);
  run.origin = {x, baseline};
  run.anchor = anchor;
  run.font = font;
  run.fill = fill;
  run.underline = underline;
  run.ink = cell;
  return PrimitiveNode(id, std::move(run));
}

// The path must remain one move and one line: the sketch builder reads the endpoints back from
// exactly that form and fails on any other.
NodePtr SeparatorNode(std::string_view id, double x0, double x1, double y, const Paint& paint,
                      double width) {
  auto stroke = std::make_shared<velaodara::Stroke>();
  stroke->paint = paint;
  stroke->width = width;
  // Has no visible effect on a single straight segment, which has no joins.
  stroke->miter_limit = 4;
  velaodara::Path path;
  path.commands = {velaodara::MoveTo({x0, y}), velaodara::LineTo({x1, y})};
  path.stroke = std::move(stroke);
  return PrimitiveNode(id, std::move(path));
}

// Font and paints are resolved once before the rows and shared by them. The type and underline
// fields are overwritten for each row, so they must be set before each BuildClassRowNodes call.
struct RowStyle {
  velaodara::Font font;
  std::string type;
  bool underline = false;
  Paint mark, name, type_paint;
};

// Adds three texts per row: the mark 10 from the left edge, the name 30 from it, and the type
// ending 20 before the right edge. Nothing is measured here, so long names and types are not kept
// apart.
void BuildClassRowNodes(std::vector<NodePtr>& out, const std::string& id, std::string_view kind,
                        int64_t index, std::string mark, std::string name, double x, double top,
                        double w, double u, double fs, const RowStyle& style) {
  // Centres a line of height fs in the row and puts the baseline three quarters down it: top 60, u
  // 30 and fs 16 give a text top of 67 and a baseline of 79.
  const double text_top = top + u / 2 - fs / 2;
  const double baseline = text_top + 0.75 * fs;
  const velaodara::Bounds cell = velaodara::NewBounds(x, top, x + w, top + u);
  std::string prefix = base::Sprintf("%s:class-%s:%d", id, kind, index);
  out.push_back(StructuredTextNode(prefix + ":prefix", std::move(mark),
                                   velaodara::TextAnchor::kAnchorStart, style.mark, false, x + 10,
                                   baseline, cell, style.font));
  out.push_back(StructuredTextNode(prefix + ":name", std::move(name),
                                   velaodara::TextAnchor::kAnchorStart, style.name, style.underline,
                                   x + 30, baseline, cell, style.font));
  out.push_back(StructuredTextNode(prefix + ":type", style.type, velaodara::TextAnchor::kAnchorEnd,
                                   style.type_paint, false, x + w - 20, baseline, cell,
                                   style.font));
}

// Any value other than the two named ones, an empty one included, is shown as public.
std::string Visibility(const std::string& visibility) {
  if (visibility == "private") return "-";
  if (visibility == "protected") return "#";
  return "+";
}

}  // namespace structured_detail

using namespace structured_detail;

// Emits the outline first and the contents after it, so that header and rows lie on top of the
// outline's fill. The ids given here and in the two content builders are also what the sketch
// builder looks for.
base::Result<std::vector<NodePtr>> Builder::BuildStructuredShape(const Paint& fill,
                                                                 const StrokePtr& stroke,
                                                                 const v2irizoz::Shape& shape) {
  if (base::Error err = ValidateStructuredShape(shape)) return err;
  const double x = static_cast<double>(shape.pos.x), y = static_cast<double>(shape.pos.y);
  const double w = static_cast<double>(shape.width), h = static_cast<double>(shape.height);
  // The clamped radius goes to the outline as well as to the contents, so header corners and
  // separator insets follow the same curve.
  const double r = ClampBorderRadius(static_cast<double>(shape.border_radius), w, h);
  velaodara::Rect outline;
  outline.box = {x, y, w, h};
  outline.radius_x = r;
  outline.radius_y = r;
  outline.fill = fill;
  outline.stroke = stroke;
  std::vector<NodePtr> nodes;
  std::vector<NodePtr> contents;
  if (shape.type == "class") {
    contents = TRY(BuildClassContents(x, y, w, h, r, shape));
  } else if (shape.type == "sql_table") {
    contents = TRY(BuildSQLTableContents(x, y, w, h, r, shape));
  } else {
    // Reached for a type that is neither a class nor a table; it is reported as unsupported, not
    // drawn as a bare box.
    return Unsupported(ShapeLabel(shape), "structured shape " + shape.type);
  }
  nodes.reserve(contents.size() + 1);
  nodes.push_back(PrimitiveNode(shape.id + ":outline", std::move(outline)));
  for (NodePtr& n : contents) nodes.push_back(std::move(n));
  return nodes;
}

// Lays out header, fields, separator and methods from top to bottom, with one running y position.
base::Result<std::vector<NodePtr>> Builder::BuildClassContents(double x, double y, double w,
                                                               double h, double r,
                                                               const v2irizoz::Shape& shape) {
  const std::string label = ShapeLabel(shape);
  // Named empty lists give the references below something to bind to when a list is absent. They
  // live until the function returns, so the references stay valid.
  const std::vector<v2irizoz::ClassField> no_fields;
  const std::vector<v2irizoz::ClassMethod> no_methods;
  const auto& fields = shape.fields ? *shape.fields : no_fields;
  const auto& methods = shape.methods ? *shape.methods : no_methods;
  const double fs = static_cast<double>(shape.font_size);
  // The header takes two shares of the height and each member one: 180 with 3 fields and 1 method
  // gives rows of 30. StructuredSketchHeaderHeight repeats this sum and the next one.
  const double u = h / static_cast<double>(fields.size() + methods.size() + 2);
  const double t = std::max(2 * u, 10 + static_cast<double>(shape.label_height));

  // Header and its label.
  std::vector<NodePtr> nodes;
  Paint header_fill = TRY(PaintOf(shape.fill, label + " class header"));
  nodes.push_back(PrimitiveNode(shape.id + ":class-header",
                                StructuredHeaderPrimitive(header_fill, x, y, w, t, h, r)));
  if (!shape.label.empty()) {
    // Takes just the text part of the shape, so the font changes below do not touch the shape
    // itself.
    v2irizoz::Text text = shape;
    text.font_family = "mono";
    text.font_size = shape.font_size + 4;
    text.bold = false;
    text.italic = false;
    base::Result<velaodara::Font> font = FontOf(text);
    if (!font.ok())
      return base::Errorf("scene: shape %s class header: %w", base::Quote(shape.id), font.error());
    Paint paint = TRY(PaintOf(v2irizoz::GetFontColor(shape), label + " class header text"));
    // Half the label size is taken off the header's centre: in a header from 0 to 200, a label 80
    // wide starts at 60.
    geo::Point top_left{x + w / 2 - static_cast<double>(shape.label_width) / 2,
                        y + t / 2 - static_cast<double>(shape.label_height) / 2};
    std::vector<NodePtr> lines =
        CenteredTextRuns(shape.id + ":class-header-label", shape.label, top_left, shape.label_width,
                         shape.label_height, shape.font_size, false, *font, paint, std::nullopt);
    // The first line carries the plain label id, however many lines there are. A label may yield
    // no lines, so the list is tested before it is indexed.
    if (!lines.empty()) lines[0]->id = shape.id + ":class-header-label";
    for (NodePtr& n : lines) nodes.push_back(std::move(n));
  }

  // Rows.
  RowStyle style;
  // Paints that every row shares are resolved before the loops, so a bad colour fails the shape
  // even if it has no members.
  style.mark = TRY(PaintOf(shape.primary_accent_color, label + " class primary accent"));
  style.name = TRY(PaintOf(shape.fill, label + " class row name"));
  style.type_paint = TRY(PaintOf(shape.secondary_accent_color, label + " class secondary accent"));
  v2irizoz::Text row_text = shape;
  row_text.font_family = "mono";
  row_text.bold = false;
  row_text.italic = false;
  base::Result<velaodara::Font> row_font = FontOf(row_text);
  if (!row_font.ok())
    return base::Errorf("scene: shape %s class row: %w", base::Quote(shape.id), row_font.error());
  style.font = *row_font;
  // Fields, separator and methods all advance from this one value, so their order in the code is
  // their order on screen.
  double top = y + t;
  for (size_t i = 0; i < fields.size(); ++i) {
    style.type = fields[i].type;
    style.underline = fields[i].underline;
    BuildClassRowNodes(nodes, shape.id, "field", static_cast<int64_t>(i),
                       Visibility(fields[i].visibility), fields[i].name, x, top, w, u, fs, style);
    top += u;
  }
  Paint separator = TRY(PaintOf(shape.fill, label + " class separator"));
  // Without methods the separator sits below the last field, where the box's rounded bottom
  // corners can be, so both ends are pulled in: with x 0, w 200 and r 8 it runs from 8 to 192.
  // With methods it spans the full width. It is drawn even when one of the two lists is empty.
  const double d = r != 0 && methods.empty() ? r : 0;
  nodes.push_back(
      SeparatorNode(shape.id + ":class-separator", x + d, x + w - d, top, separator, 1));
  for (size_t j = 0; j < methods.size(); ++j) {
    style.type = methods[j].return_type;
    style.underline = methods[j].underline;
    BuildClassRowNodes(nodes, shape.id, "method", static_cast<int64_t>(j),
                       Visibility(methods[j].visibility), methods[j].name, x, top, w, u, fs, style);
    top += u;
  }
  return nodes;
}

// Lays out the header and one row per column, and can stop part-way down for a row reveal. The
// shape's height is then the visible height, while the row size comes from the full one.
base::Result<std::vector<NodePtr>> Builder::BuildSQLTableContents(double x, double y, double w,
                                                                  double h, double r,
                                                                  const v2irizoz::Shape& shape) {
  const std::string label = ShapeLabel(shape);
  const std::vector<v2irizoz::SQLColumn> no_columns;
  const auto& columns = shape.columns ? *shape.columns : no_columns;
  const double fs = static_cast<double>(shape.font_size);
  const double full = shape.row_reveal ? static_cast<double>(shape.row_reveal->full_height) : h;
  // The header is as high as a row: a full height of 150 with 4 columns gives 30. The added 1 also
  // keeps a table without columns from dividing by zero; its header takes the whole height.
  const double u = full / static_cast<double>(columns.size() + 1);

  // Header and its label.
  std::vector<NodePtr> nodes;
  Paint header_fill = TRY(PaintOf(shape.fill, label + " table header"));
  // Compared against the visible height h, not the full one, so the header has rounded bottom
  // corners while a reveal shows nothing below it.
  nodes.push_back(PrimitiveNode(shape.id + ":table-header",
                                StructuredHeaderPrimitive(header_fill, x, y, w, u, h, r)));
  const velaodara::Bounds header_cell = velaodara::NewBounds(x, y, x + w, y + u);
  if (!shape.label.empty()) {
    v2irizoz::Text text = shape;
    text.font_size = shape.font_size + 4;
    text.bold = false;
    text.italic = false;
    base::Result<velaodara::Font> font = FontOf(text);
    if (!font.ok())
      return base::Errorf("scene: shape %s table header: %w", base::Quote(shape.id), font.error());
    Paint paint = TRY(PaintOf(v2irizoz::GetFontColor(shape), label + " table header text"));
    const double lh = static_cast<double>(shape.label_height);
    nodes.push_back(StructuredTextNode(shape.id + ":table-header-label", shape.label,
                                       velaodara::TextAnchor::kAnchorStart, paint, false, x + 10,
                                       y + u / 2 - lh / 2 + 0.75 * lh, header_cell, *font));
  }

  // Rows.
  int64_t widest = 0;
  // Types line up in one column, 20 past the widest name: with x 0 and a widest name of 60 they
  // start at 90. The whole list is measured, so the column does not shift as rows are revealed.
  for (const v2irizoz::SQLColumn& c : columns) widest = std::max(widest, c.name.label_width);
  v2irizoz::Text row_text = shape;
  row_text.bold = false;
  row_text.italic = false;
  base::Result<velaodara::Font> row_font = FontOf(row_text);
  if (!row_font.ok())
    return base::Errorf("scene: shape %s table row: %w", base::Quote(shape.id), row_font.error());
  Paint name_paint = TRY(PaintOf(shape.primary_accent_color, label + " table name accent"));
  Paint type_paint = TRY(PaintOf(shape.neutral_accent_color, label + " table type accent"));
  Paint constraint_paint =
      TRY(PaintOf(shape.secondary_accent_color, label + " table constraint accent"));
  Paint separator_paint = TRY(PaintOf(shape.fill, label + " table separator"));
  const double bottom = y + h;
  double top = y + u;
  for (size_t j = 0; j < columns.size(); ++j) {
    const v2irizoz::SQLColumn& column = columns[j];
    // The part of the row above the visible bottom, held between 0 and u. With u 30, y 0 and h 75,
    // the row at 30 shows all 30 and the row at 60 shows 15.
    double visible = shape.row_reveal ? std::max(0.0, std::min(u, bottom - top)) : u;
    if (shape.row_reveal && visible <= 0) break;
    const double baseline = top + u / 2 - fs / 2 + 0.75 * fs;
    const velaodara::Bounds cell = velaodara::NewBounds(x, top, x + w, top + u);
    const std::string row = base::Sprintf("%s:table-row:%d", shape.id, static_cast<int64_t>(j));
    // Collected apart from the result, since the row either goes into a clipped group or is added
    // directly.
    velaodara::NodeList texts = velaodara::BatchNodes();
    texts.push_back(StructuredTextNode(row + ":name", column.name.label,
                                       velaodara::TextAnchor::kAnchorStart, name_paint, false,
                                       x + 10, baseline, cell, *row_font));
    texts.push_back(StructuredTextNode(
        row + ":type", column.type.label, velaodara::TextAnchor::kAnchorStart, type_paint, false,
        x + 10 + static_cast<double>(widest) + 20, baseline, cell, *row_font));
    texts.push_back(StructuredTextNode(row + ":constraint", column.ConstraintAbbr(),
                                       velaodara::TextAnchor::kAnchorEnd, constraint_paint, false,
                                       x + w - 10, baseline, cell, *row_font));
    if (visible < u) {
      NodePtr group = velaodara::NewNode();
      // The row slides out from under the one above, lower part first. The clip is given in the
      // group's own coordinates, before the shift: with u 30, top 60 and 15 visible it covers 75
      // to 90, and moving up by 15 shows it at 60 to 75. Shift and clip must use the same
      // difference, or the row leaves its slot.
      group->SetTransform(velaodara::Translate(0, -(u - visible)));
      group->SetClip(BoxClip(x, top + (u - visible), w, visible));
      group->children = std::move(texts);
      nodes.push_back(std::move(group));
    } else {
      for (NodePtr& n : texts) nodes.push_back(std::move(n));
    }

    // Separator below the row.
    top += u;
    const bool last = j + 1 == columns.size();
    double line_y = top, d = 0;
    bool stop = false;
    if (shape.row_reveal) {
      // The row reaches or passes the visible bottom, so its line is pinned to that edge and inset
      // by the full radius, and no further row follows. With h 75 and u 30, the second row would
      // end at 90 and its line is drawn at 75.
      if (top >= bottom) {
        line_y = bottom;
        d = r;
        stop = true;
      } else {
        // Near the bottom the ends are pulled in by what is left of the corner: r 8 with 3 units
        // to go gives 5. Further up than r the inset is 0.
        d = std::max(0.0, r - (bottom - top));
      }
    } else {
      // Without a reveal just the last line lies on the box's bottom edge, and it is the one that
      // has to clear the corners.
      d = last ? r : 0;
    }
    // Added outside the row's group, so the line is neither shifted nor clipped with the texts,
    // and the sketch builder can still find it by its id.
    nodes.push_back(
        SeparatorNode(row + ":separator", x + d, x + w - d, line_y, separator_paint, 2));
    if (stop) break;
  }
  return nodes;
}

}  // namespace vela::velaodarabuild
