// An object's label and default sizes, its box fitted to its content, and
// the room around the box.
#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/label/position.h"
#include "vela/lib/shape/shape.h"
#include "vela/v2azoraduva/r2iraza/r2iraza.h"
#include "vela/v2azoraduva/v2udura/font.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velagraph/dimensions.h"
#include "vela/velagraph/dimensions_internal.h"
#include "vela/velagraph/graph.h"
#include "vela/velagraph/graph_internal.h"

namespace vela::velagraph {

namespace dimensions_detail {

// Expects the name already lower-cased, as its callers do. An empty or unlisted shape is kOther,
// which takes the general path in the size code.
ShapeKeyword ShapeKeywordOf(std::string_view lower_shape) {
  static constexpr std::pair<std::string_view, ShapeKeyword> kNamed[] = {
      {"circle", ShapeKeyword::kCircle}, {"square", ShapeKeyword::kSquare},
      {"image", ShapeKeyword::kImage},   {"sql_table", ShapeKeyword::kSqlTable},
      {"class", ShapeKeyword::kClass},   {"code", ShapeKeyword::kCode},
      {"text", ShapeKeyword::kText},
  };
  for (const auto& [name, keyword] : kNamed) {
    if (SameText(lower_shape, name)) return keyword;
  }
  return ShapeKeyword::kOther;
}

// Which side of the margin or padding a label or icon position takes, and
// whether its extent there is a width (else a height).
struct Side {
  // Null when the position takes no room on any side, so it must be tested before it is written
  // through.
  double* value = nullptr;
  bool across = false;
};
// The pointer returned leads into the caller's margin or padding and is good for as long as those
// live. Labels beside the content, outside or inside, take up width; those above or below it take
// up height.
Side SideOf(label::Position p, geo::Spacing& margin, geo::Spacing& padding) {
  using namespace label;
  switch (p) {
    case kOutsideTopLeft:
    case kOutsideTopCenter:
    case kOutsideTopRight:
      return {&margin.top, false};
    case kOutsideLeftTop:
    case kOutsideLeftMiddle:
    case kOutsideLeftBottom:
      return {&margin.left, true};
    case kOutsideRightTop:
    case kOutsideRightMiddle:
    case kOutsideRightBottom:
      return {&margin.right, true};
    case kOutsideBottomLeft:
    case kOutsideBottomCenter:
    case kOutsideBottomRight:
      return {&margin.bottom, false};
    case kInsideTopLeft:
    case kInsideTopCenter:
    case kInsideTopRight:
      return {&padding.top, false};
    case kInsideMiddleLeft:
      return {&padding.left, true};
    case kInsideMiddleRight:
      return {&padding.right, true};
    case kInsideBottomLeft:
    case kInsideBottomCenter:
    case kInsideBottomRight:
      return {&padding.bottom, false};
    default:
      // Positions not listed reserve nothing, and the caller leaves both spacings as they were.
      return {};
  }
}

}  // namespace dimensions_detail

using dimensions_detail::Lower;
using v2irizoz::MText;
using v2irizoz::TextDimensions;
// ---- Label and default sizes ----

base::Result<TextDimensions> Object::GetLabelSize(const MeasuredTexts& texts,
                                                  textmeasure::Ruler* ruler,
                                                  const FontFamilyOpt& family,
                                                  const FontFamilyOpt& mono_family) const {
  // The shape is lowered before it is classified, so its casing in the source doesn't change how
  // the label is measured.
  return dimensions_detail::LabelSizeOf(
      *this, dimensions_detail::ShapeKeywordOf(Lower(attributes().shape.value)),
      dimensions_detail::LabelKey(*this), texts, ruler, family, mono_family);
}

// GetLabelSize with the lower-cased shape and the label's key (the object's
// own, see LabelKey).
base::Result<TextDimensions> dimensions_detail::LabelSizeOf(
    const Object& o, ShapeKeyword shape, const TextKey& t, const MeasuredTexts& texts,
    textmeasure::Ruler* ruler, const FontFamilyOpt& family, const FontFamilyOpt& mono_family) {
  const Attributes& attributes = o.attributes();
  // own_family may refer to this local, so it has to be declared first and stay alive for as long
  // as own_family is used.
  FontFamilyOpt storage;
  const FontFamilyOpt& own_family = dimensions_detail::FamilyFor(attributes.style, family, storage);
  std::optional<TextDimensions> size;
  std::string_view language = attributes.language();
  // The order of the cases matters. A class is measured in the source code font whatever its
  // language, and a code shape with a language such as "go" must be caught as plain text before
  // the last branch would read it as markdown.
  if (shape == ShapeKeyword::kClass) {
    size = GetTextDimensionsWithMono(texts, ruler, t, std::string(v2udura::kSourceCodePro),
                                     mono_family);
  } else if (language == "latex") {
    // LaTeX is measured by its own renderer, without the ruler or the texts measured beforehand. A
    // failure there is returned to the caller at once.
    r2iraza::Size latex = TRY(r2iraza::Measure(t.text));
    size = TextDimensions{latex.width, latex.height};
  } else if (language.empty() || shape == ShapeKeyword::kCode) {
    size = GetTextDimensionsWithMono(texts, ruler, t, own_family, std::nullopt);
  } else {
    size = TRY(GetMarkdownDimensions(texts, ruler, o.Text(), own_family, mono_family));
  }
  // A table without a label is measured as if it were called "Table", with the label's own font
  // settings. Its header thus gets a height, which DefaultSizeOf multiplies by the number of rows.
  if (shape == ShapeKeyword::kSqlTable && t.text.empty()) {
    TextKey table = t;
    table.text = "Table";
    size = GetTextDimensionsWithMono(texts, ruler, table, own_family, std::nullopt);
  }
  // A missing measurement counts as zero only for an empty label or an image. For other labels it
  // is an error, so that a text nobody measured doesn't end up as a box of no size.
  if (size.has_value()) return *size;
  if (t.text.empty() || shape == ShapeKeyword::kImage) return TextDimensions{0, 0};
  return base::Errorf("dimensions for object label %s not found", MTextLiteral(o.Text()));
}

base::Result<TextDimensions> Object::GetDefaultSize(
    const MeasuredTexts& texts, textmeasure::Ruler* ruler, const FontFamilyOpt& family,
    const FontFamilyOpt& mono_family, TextDimensions label_size, bool with_label_padding) {
  // Not const, unlike GetLabelSize: sizing a table also stores the measured name and type sizes on
  // its columns.
  return dimensions_detail::DefaultSizeOf(
      *this, dimensions_detail::ShapeKeywordOf(Lower(attributes().shape.value)), texts, ruler,
      family, mono_family, label_size, with_label_padding);
}

// GetDefaultSize with the lower-cased shape.
base::Result<TextDimensions> dimensions_detail::DefaultSizeOf(
    Object& o, ShapeKeyword shape, const MeasuredTexts& texts, textmeasure::Ruler* ruler,
    const FontFamilyOpt& family, const FontFamilyOpt& mono_family, TextDimensions label_size,
    bool with_label_padding) {
  const Attributes& attributes = o.attributes();
  auto& class_members = o.class_members();
  auto& sql_table = o.sql_table();
  // Start from the label and grow. For shapes without a case of their own below, these two values
  // with their padding are the result.
  int64_t w = label_size.width;
  int64_t h = label_size.height;
  // Code is padded by one font size in each direction, even when with_label_padding is false: a
  // label of 200 by 80 at font size 16 gives 216 by 96.
  if (shape == ShapeKeyword::kCode) {
    int64_t font_size = dimensions_detail::LabelKey(o).font_size;
    w += font_size;
    h += font_size;
  } else if (with_label_padding) {
    w += kInnerLabelPadding;
    h += kInnerLabelPadding;
  }
  // The floor of 5 keeps an empty text from collapsing to nothing.
  if (shape == ShapeKeyword::kText) {
    return TextDimensions{std::max<int64_t>(w, 5), std::max<int64_t>(h, 5)};
  }
  if (shape == ShapeKeyword::kImage) return TextDimensions{kDefaultImageSize, kDefaultImageSize};
  // Rows (of classes and tables only) take the font-size style, else 20.
  if (shape == ShapeKeyword::kClass) {
    int64_t row_font_size = dimensions_detail::IntegerOf(attributes.style.font_size, 20);
    const FontFamilyOpt code_family = std::string(v2udura::kSourceCodePro);
    // The box is as wide as its widest row or its header, whichever is more, and not below the
    // table minimum.
    int64_t width = std::max(w, kMinTableDimension);
    // -1 marks that no row has been measured yet, which keeps it apart from a measured height of
    // 0. The first field's height then stands for the height of all rows.
    int64_t first_row_height = -1;
    size_t rows = 0;
    if (class_members.has_value()) {
      for (const v2irizoz::ClassField& field :
           class_members->fields.value_or(std::vector<v2irizoz::ClassField>{})) {
        MText row = field.Text(row_font_size);
        auto size = GetTextDimensionsWithMono(texts, ruler, row, code_family, mono_family);
        // One row that can't be measured fails the whole object, since leaving it out would make
        // the box too small for its content.
        if (!size)
          return base::Errorf("dimensions for class field %s not found", MTextLiteral(row));
        width = std::max(width, size->width);
        if (first_row_height < 0) first_row_height = size->height;
        ++rows;
      }
      int64_t first_method_height = -1;
      for (const v2irizoz::ClassMethod& method :
           class_members->methods.value_or(std::vector<v2irizoz::ClassMethod>{})) {
        MText row = method.Text(row_font_size);
        auto size = GetTextDimensionsWithMono(texts, ruler, row, code_family, mono_family);
        if (!size) {
          return base::Errorf("dimensions for class method %s not found", MTextLiteral(row));
        }
        width = std::max(width, size->width);
        if (first_method_height < 0) first_method_height = size->height;
        ++rows;
      }
      // A class with methods but no fields takes its row height from the first method instead.
      if (first_row_height < 0) first_row_height = first_method_height;
    }
    int64_t height;
    if (rows > 0) {
      // Every row gets 20 on top of its text, and the header takes the larger of its label and two
      // text lines. With g = 20, three rows and h = 40 this is 40 * 3 + max(50, 80) = 200; with h
      // = 90 it is 120 + 100 = 220.
      int64_t g = first_row_height;
      height = (g + 20) * static_cast<int64_t>(rows) + std::max(h + 10, 2 * g + 40);
    } else {
      height = std::max(h, kMinTableDimension) * 2 + 20;
    }
    return TextDimensions{width + kClassWidthAllowance, height};
  }

  if (shape == ShapeKeyword::kSqlTable) {
    int64_t row_font_size = dimensions_detail::IntegerOf(attributes.style.font_size, 20);
    // Each part has its own widest value because the parts line up down the table. Rows of 40 + 70
    // and 90 + 30 are at most 120 wide, but the table needs 90 + 70 = 160.
    int64_t widest_name = 0, widest_type = 0, widest_constraint = 0;
    size_t columns = 0;
    if (sql_table.has_value() && sql_table->columns.has_value()) {
      // Taken through MutableSqlTable because the loop writes sizes into the columns. If a later
      // column fails, those before it keep the sizes already stored.
      for (v2irizoz::SQLColumn& column : *o.MutableSqlTable()->columns) {
        std::vector<MText> row = column.Texts(row_font_size);
        auto name = GetTextDimensionsWithMono(texts, ruler, row[0], family, std::nullopt);
        if (!name) {
          return base::Errorf("dimensions for sql_table name %s not found",
                              base::Quote(row[0].text));
        }
        column.name.label_width = name->width;
        column.name.label_height = name->height;
        widest_name = std::max(widest_name, name->width);
        auto type = GetTextDimensionsWithMono(texts, ruler, row[1], family, std::nullopt);
        if (!type) {
          return base::Errorf("dimensions for sql_table type %s not found",
                              base::Quote(row[1].text));
        }
        column.type.label_width = type->width;
        column.type.label_height = type->height;
        widest_type = std::max(widest_type, type->width);
        // The third text is read only when the constraint is present and not empty, so a column
        // without one neither needs a measurement nor widens the table.
        if (column.constraint.has_value() && !column.constraint->empty()) {
          auto constraint = GetTextDimensionsWithMono(texts, ruler, row[2], family, std::nullopt);
          if (!constraint) {
            return base::Errorf("dimensions for sql_table constraint %s not found",
                                base::Quote(row[2].text));
          }
          widest_constraint = std::max(widest_constraint, constraint->width);
        }
        ++columns;
      }
    }
    // One line of the label's height for the header and one for each column: h = 36 and four
    // columns give 36 * 5 = 180, unless the minimum is larger.
    int64_t height = std::max(h * static_cast<int64_t>(columns + 1), kMinTableDimension);
    // A single constraint anywhere in the table raises the allowance for all of it: widths of 90
    // and 70 give 210 without constraints, and with one 30 wide 260.
    int64_t allowance = widest_constraint > 0 ? 70 : 50;
    int64_t width =
        std::max(std::max(widest_name + widest_type + widest_constraint + allowance, w + 20),
                 kMinTableDimension);
    return TextDimensions{width, height};
  }
  return TextDimensions{w, h};
}

// ---- Fitting the box ----

void Object::SizeToContent(double content_width, double content_height, double padding_x,
                           double padding_y) {
  // The outline is built over the content's size, not the object's present box, so an earlier fit
  // has no influence on this one.
  std::string type = internal::OutlineType(attributes().shape.value);
  shape::Shape outline =
      shape::NewShape(type, geo::NewBox(geo::NewPoint(0, 0), content_width, content_height));
  dimensions_detail::SizeToContentWith(
      *this, outline, dimensions_detail::OutlineTraits::Of(outline),
      dimensions_detail::FitFacts::Of(*this), content_width, content_height, padding_x, padding_y);
}

dimensions_detail::FitFacts dimensions_detail::FitFacts::Of(const Object& o) {
  const Attributes& attributes = o.attributes();
  FitFacts facts;
  // The flags tell a size that wasn't given from one given as 0, as both read as 0 in width and
  // height.
  facts.has_width = attributes.width_attr.has_value();
  facts.has_height = attributes.height_attr.has_value();
  facts.width = IntegerOf(attributes.width_attr, 0);
  facts.height = IntegerOf(attributes.height_attr, 0);
  facts.grid_with_children = o.IsGridDiagram() && o.IsContainer();
  // Content that has to stay whole: tables, classes, anything with a language, and grids that hold
  // children. For these a given width or height is a minimum, not the final size.
  facts.at_least_fit = o.sql_table().has_value() || o.class_members().has_value() ||
                       !attributes.language().empty() || facts.grid_with_children;
  return facts;
}

dimensions_detail::OutlineTraits dimensions_detail::OutlineTraits::Of(const shape::Shape& outline) {
  const std::string& type = outline.GetType();
  OutlineTraits traits;
  traits.person = type == shape::kPersonType;
  traits.c4_person = type == shape::kC4PersonType;
  traits.oval = type == shape::kOvalType;
  traits.cloud = type == shape::kCloudType;
  traits.text = type == shape::kTextType;
  traits.rows = type == shape::kCodeType || type == shape::kClassType || type == shape::kTableType;
  traits.aspect_ratio1 = outline.AspectRatio1();
  std::tie(traits.padding_x, traits.padding_y) = outline.GetDefaultPadding();
  return traits;
}

// `outline` is the object's shape over a box of the content's size at the
// origin.
void dimensions_detail::SizeToContentWith(Object& o, const shape::Shape& outline,
                                          const OutlineTraits& traits, const FitFacts& facts,
                                          double content_width, double content_height,
                                          double padding_x, double padding_y) {
  // Settles the width and height in steps, each working on the result of the one before: the fit
  // to the content, the sizes given by the user, and last the proportions of the shape.
  bool grid_with_children = facts.grid_with_children;
  double fit_width, fit_height;
  // Grids come first, so a grid drawn as a person is still fitted as a grid. A plain person gets
  // just content and padding here; its proportions are limited further down.
  if (grid_with_children) {
    std::tie(fit_width, fit_height) =
        shape::GridDimensionsToFit(outline, content_width, content_height, padding_x, padding_y);
  } else if (traits.person) {
    fit_width = content_width + padding_x;
    fit_height = content_height + padding_y;
  } else {
    std::tie(fit_width, fit_height) =
        outline.GetDimensionsToFit(content_width, content_height, padding_x, padding_y);
  }
  auto desired_width = static_cast<double>(facts.width);
  auto desired_height = static_cast<double>(facts.height);
  // The new box has no top-left point yet: fitting sets a size, not a place. The reference below
  // must be taken after this, once a box is sure to exist.
  if (o.box() == nullptr) o.SetBox(geo::NewBox(nullptr, 0, 0));
  const geo::BoxRef& box = o.box();
  // A given size wins even when the content needs more. With a width of 100 and a fit of 180, a
  // plain shape gets 100 and a table 180; without a given width the maximum is taken with 0 and
  // leaves the fit.
  double width = facts.has_width ? desired_width : fit_width;
  double height = facts.has_height ? desired_height : fit_height;
  if (facts.at_least_fit) {
    width = std::max(desired_width, fit_width);
    height = std::max(desired_height, fit_height);
  }
  if (grid_with_children && traits.c4_person) {
    double body = content_height + padding_y;
    // Width is settled first because the height depends on it. From 100 by 90 with a body of 150,
    // the width is ceil(150 / 1.014) = 148 and the height ceil((150 + 0.396 * 148) / 0.94) = 222.
    width = std::ceil(std::max({width, height / 1.5, body / 1.014}));
    height = std::ceil(std::max({height, 0.95 * width, (body + 0.396 * width) / 0.94}));
  }
  // Shapes of equal sides take the larger value for both, even over a size that was given: 120 by
  // 80 becomes 120 by 120.
  if (traits.aspect_ratio1) {
    width = height = std::max(width, height);
  } else if (desired_width == 0 || desired_height == 0) {
    if (traits.oval) std::tie(width, height) = shape::LimitAR(width, height, 3);
    if (traits.person) std::tie(width, height) = shape::LimitAR(width, height, 1.5);
  }
  box->width = width;
  box->height = height;
  if (traits.cloud) {
    // The inner box's ratio is kept on the object because ToShape builds its outline anew and
    // would otherwise not know which content the cloud was fitted to.
    geo::BoxRef inner = outline.GetInnerBoxForContent(content_width, content_height);
    if (inner != nullptr) o.SetContentAspectRatio(inner->width / inner->height);
  }
}

// ---- Room around the box ----

std::pair<geo::Spacing, geo::Spacing> Object::SpacingOpt(double label_padding, double icon_padding,
                                                         bool max_icon_size) const {
  geo::Spacing margin, padding;
  if (HasLabel()) {
    // A dimension of 0 stays 0 and gets no padding, so a label without a size reserves no room.
    double lw = attributes().label_dimensions.width > 0
                    ? attributes().label_dimensions.width + label_padding
                    : 0;
    double lh = attributes().label_dimensions.height > 0
                    ? attributes().label_dimensions.height + label_padding
                    : 0;
    label::Position p = LabelPositionValue();
    dimensions_detail::Side side = dimensions_detail::SideOf(p, margin, padding);
    // The label writes its side first and the icon then takes the maximum, so the two share a
    // side: needs of 26 and 69 come to 69, not 95.
    if (side.value != nullptr) *side.value = side.across ? lw : lh;
  }
  if (attributes().icon.has_value() && attributes().shape.value != "image") {
    label::Position p = IconPositionValue();
    double size = kMaxIconSize + icon_padding;
    // Without max_icon_size the icon is sized from the present box, so the box should have been
    // fitted by then. Only width and height are passed, and a missing box counts as 0 by 0.
    if (!max_icon_size) {
      geo::Box sized{nullptr, box() ? box()->width : 0, box() ? box()->height : 0};
      size = static_cast<double>(v2irizoz::GetIconSize(sized, p)) + icon_padding;
    }
    dimensions_detail::Side side = dimensions_detail::SideOf(p, margin, padding);
    if (side.value != nullptr) *side.value = std::max(*side.value, size);
  }
  // Added after the maximum, so this extra comes on top of label and icon, and to the margin
  // alone. The amounts repeat those of GetModifierElementAdjustments and must change together with
  // them.
  if (Is3D()) {
    margin.right += 15;
    margin.top += attributes().shape.value == "hexagon" ? 7 : 15;
  } else if (IsMultiple()) {
    margin.right += 10;
    margin.top += 10;
  }
  return {margin, padding};
}

}  // namespace vela::velagraph
