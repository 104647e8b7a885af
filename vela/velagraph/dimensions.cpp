// Label measuring and default sizes: texts of objects and edges, the
// pre-measured index, label and default sizes, fitting a box to its content,
// the board sizing pass and the room around a box.
#include "vela/velagraph/dimensions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <unordered_map>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "base/text/split.h"
#include "base/text/trim.h"
#include "vela/lib/label/position.h"
#include "vela/lib/shape/shape.h"
#include "vela/lib/textmeasure/markdown.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2azoraduva/r2iraza/r2iraza.h"
#include "vela/v2azoraduva/v2udura/font.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velagraph/graph_internal.h"
#include "vela/velair/config.h"

namespace vela::velagraph {

namespace dimensions_detail {

using v2irizoz::MText;
using v2irizoz::TextDimensions;

std::string Lower(std::string_view text) { return internal::LowerKeyword(text); }

int64_t IntegerOf(const OptionalScalar& value, int64_t fallback) {
  if (!value.has_value()) return fallback;
  return velair::ParseConfigInt(value->value).value_or(fallback);
}

bool IsBlank(std::string_view line) { return base::TrimSpace(line).empty(); }

// The family a "font" style names (kept in `storage`), else `family`.
const FontFamilyOpt& NamedFamily(const Style& style, const FontFamilyOpt& family,
                                 FontFamilyOpt& storage) {
  auto found = v2udura::FontKeywords().find(Lower(style.font->value));
  if (found == v2udura::FontKeywords().end()) return family;
  storage = found->second;
  return storage;
}
inline const FontFamilyOpt& FamilyFor(const Style& style, const FontFamilyOpt& family,
                                      FontFamilyOpt& storage) {
  return style.font.has_value() ? NamedFamily(style, family, storage) : family;
}

// Extra height of code whose first line is blank, and of its blank last
// lines, which the ruler does not count.
int64_t CodeBlankLineHeight(std::string_view text, int64_t font_size) {
  std::vector<std::string_view> lines = base::Split(text, '\n');
  size_t trailing_blank = 0;
  for (size_t i = lines.size(); i > 0 && IsBlank(lines[i - 1]); --i) ++trailing_blank;
  int64_t extra = 0;
  if (IsBlank(lines.front()) && trailing_blank < lines.size()) extra += font_size;
  extra += static_cast<int64_t>(std::ceil(static_cast<double>(trailing_blank) *
                                          static_cast<double>(font_size) * kCodeLineHeightFactor));
  return extra;
}

// A measured size as the graph keeps it; sizes past the 32-bit range are
// held at its end.
inline LabelDimensions LabelDimensionsOf(const TextDimensions& size) {
  auto narrow = [](int64_t v) {
    return static_cast<int>(
        std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  };
  return {narrow(size.width), narrow(size.height)};
}

TextKey LabelKey(const Object& o);
// What sizing asks of an outline's type, found once per outline.
struct OutlineTraits {
  bool person = false;
  bool c4_person = false;
  bool oval = false;
  bool cloud = false;
  bool text = false;
  bool rows = false;  // code, class or table: its own padding, no icon room
  bool aspect_ratio1 = false;
  double padding_x = 0;
  double padding_y = 0;

  static OutlineTraits Of(const shape::Shape& outline);
};
// What fitting the box reads of the object, read once before its label is
// measured (measuring pushes the object out of the nearest cache).
struct FitFacts {
  bool has_width = false;
  bool has_height = false;
  int64_t width = 0;  // the source's width and height; 0 when absent
  int64_t height = 0;
  bool grid_with_children = false;
  bool at_least_fit = false;  // tables, classes, code and grids grow to fit

  static FitFacts Of(const Object& o);
};
void SizeToContentWith(Object& o, const shape::Shape& outline, const OutlineTraits& traits,
                       const FitFacts& facts, double content_width, double content_height,
                       double padding_x, double padding_y);
// Equal texts, compared in place: the sizing pass compares a few short
// texts per object, not worth a library call each (nor a call at all).
[[gnu::always_inline]] inline bool SameText(std::string_view a, std::string_view b) {
  size_t n = a.size();
  if (n != b.size()) return false;
  // Words of 8 (or 4) bytes; the last one overlaps the one before it.
  auto same = [&a, &b]<typename Word>(size_t at) {
    Word x, y;
    std::memcpy(&x, a.data() + at, sizeof(Word));
    std::memcpy(&y, b.data() + at, sizeof(Word));
    return x == y;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (!same.operator()<uint64_t>(i)) return false;
    }
    return same.operator()<uint64_t>(n - 8);
  }
  if (n >= 4) return same.operator()<uint32_t>(0) && same.operator()<uint32_t>(n - 4);
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The shape keywords that sizing treats apart, told once per object.
enum class ShapeKeyword : uint8_t {
  kOther,
  kCircle,
  kSquare,
  kImage,
  kSqlTable,
  kClass,
  kCode,
  kText,
};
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

base::Result<TextDimensions> LabelSizeOf(const Object& o, ShapeKeyword shape, const TextKey& t,
                                         const MeasuredTexts& texts, textmeasure::Ruler* ruler,
                                         const FontFamilyOpt& family,
                                         const FontFamilyOpt& mono_family);
base::Result<TextDimensions> DefaultSizeOf(Object& o, ShapeKeyword shape,
                                           const MeasuredTexts& texts, textmeasure::Ruler* ruler,
                                           const FontFamilyOpt& family,
                                           const FontFamilyOpt& mono_family,
                                           TextDimensions label_size, bool with_label_padding);

// The shape keyword in lower case: `shape` itself when it has no capitals
// (the usual case), else the lowered text kept in `storage`.
std::string_view LowerShape(std::string_view shape, std::string& storage) {
  for (char c : shape) {
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) {
      storage = Lower(shape);
      return storage;
    }
  }
  return shape;
}

std::string UpperCase(std::string_view text) { return internal::CasedText(text, "uppercase"); }

bool CapsApplies(const Graph& graph, const Attributes& attributes) {
  return graph.theme.has_value() && graph.theme->special_rules.caps_lock &&
         !attributes.style.NoneTextTransform();
}

// The label as it is sized: upper-cased where caps lock applies, then
// rewritten by text-transform; written only when that changes it.
template <typename Record>
void CaseLabel(Record& record, bool caps) {
  const Attributes& a = record.attributes();
  if (!caps && !a.style.text_transform.has_value()) return;
  std::string text = caps ? UpperCase(a.label.value) : a.label.value;
  SetLabelText(record, a.TextTransformed(std::move(text)));
}

// Which side of the margin or padding a label or icon position takes, and
// whether its extent there is a width (else a height).
struct Side {
  double* value = nullptr;
  bool across = false;
};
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
      return {};
  }
}

}  // namespace dimensions_detail

using dimensions_detail::Lower;
using v2irizoz::MText;
using v2irizoz::TextDimensions;

// ---- Pre-measured texts ----

MeasuredTexts::MeasuredTexts(std::span<const MText> texts) {
  texts_.reserve(texts.size());
  by_hash_.reserve(texts.size());
  for (const MText& text : texts) {
    by_hash_.emplace(KeyHash(TextKey::Of(text)), texts_.size());
    texts_.push_back(text);
  }
}

size_t MeasuredTexts::KeyHash(const TextKey& text) {
  size_t h = std::hash<std::string_view>{}(text.text);
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<int64_t>{}(text.font_size));
  mix(static_cast<size_t>(text.is_bold) | static_cast<size_t>(text.is_italic) << 1);
  mix(std::hash<std::string_view>{}(text.language));
  return h;
}

bool MeasuredTexts::SameKey(const MText& a, const TextKey& b) {
  return a.text == b.text && a.font_size == b.font_size && a.is_bold == b.is_bold &&
         a.is_italic == b.is_italic && a.language == b.language;
}

const TextDimensions* MeasuredTexts::Find(const MText& wanted) const {
  return Find(TextKey::Of(wanted));
}

const TextDimensions* MeasuredTexts::Find(const TextKey& wanted) const {
  if (texts_.empty()) return nullptr;
  auto [first, last] = by_hash_.equal_range(KeyHash(wanted));
  const MText* best = nullptr;
  size_t best_index = 0;
  for (auto it = first; it != last; ++it) {
    const MText& candidate = texts_[it->second];
    if (!SameKey(candidate, wanted)) continue;
    if (best == nullptr || it->second < best_index) {
      best = &candidate;
      best_index = it->second;
    }
  }
  return best == nullptr ? nullptr : &best->dimensions;
}

bool MeasuredTexts::Add(const MText& text) {
  TextKey key = TextKey::Of(text);
  if (Find(key) != nullptr) return false;
  by_hash_.emplace(KeyHash(key), texts_.size());
  texts_.push_back(text);
  return true;
}

int64_t ContainerLevel::LabelSize() const {
  switch (level) {
    case 1:
      return 28;
    case 2:
      return 24;
    case 3:
      return 20;
    default:
      return 16;
  }
}

label::Position LabelPositionOf(std::string_view keyword) {
  auto found = velaast::kLabelPositionValues.find(keyword);
  if (found == velaast::kLabelPositionValues.end()) return label::kUnset;
  return static_cast<label::Position>(found->second);
}

std::string_view LabelPositionName(std::string_view keyword) {
  return label::String(LabelPositionOf(keyword));
}

std::string MTextLiteral(const MText& t) {
  return base::Sprintf(
      "&v2irizoz.MText{Text:%s, FontSize:%d, IsBold:%t, IsItalic:%t, IsUnderline:%t, "
      "Language:%s, Shape:%s, Dimensions:v2irizoz.TextDimensions{Width:%d, Height:%d}}",
      base::Quote(t.text), t.font_size, t.is_bold, t.is_italic, t.is_underline,
      base::Quote(t.language), base::Quote(t.shape), t.dimensions.width, t.dimensions.height);
}

// ---- Measuring one text ----

std::optional<TextDimensions> GetTextDimensionsWithMono(const MeasuredTexts& texts,
                                                        textmeasure::Ruler* ruler, const MText& t,
                                                        const FontFamilyOpt& family,
                                                        const FontFamilyOpt& mono_family) {
  return GetTextDimensionsWithMono(texts, ruler, TextKey::Of(t), family, mono_family);
}

std::optional<TextDimensions> GetTextDimensionsWithMono(const MeasuredTexts& texts,
                                                        textmeasure::Ruler* ruler, const TextKey& t,
                                                        const FontFamilyOpt& family,
                                                        const FontFamilyOpt& mono_family) {
  if (!texts.empty()) {
    if (const TextDimensions* found = texts.Find(t)) return *found;
  }
  if (ruler == nullptr) return std::nullopt;
  if (!t.language.empty()) {
    double saved_factor = ruler->line_height_factor;
    ruler->line_height_factor = kCodeLineHeightFactor;
    v2udura::Font font =
        v2udura::MakeFont(mono_family.value_or(std::string(v2udura::kSourceCodePro)), t.font_size,
                          v2udura::kFontStyleRegular);
    auto [width, height] = ruler->MeasureMono(font, t.text);
    ruler->line_height_factor = saved_factor;
    height += dimensions_detail::CodeBlankLineHeight(t.text, t.font_size);
    return TextDimensions{width, height};
  }
  std::string_view style = t.is_bold     ? v2udura::kFontStyleBold
                           : t.is_italic ? v2udura::kFontStyleItalic
                                         : v2udura::kFontStyleRegular;
  std::string_view family_name = family.has_value() ? *family : v2udura::kSourceSansPro;
  // The last font measured with, made again only when the text's differs.
  thread_local v2udura::Font font;
  if (font.size != t.font_size || !dimensions_detail::SameText(font.family, family_name) ||
      !dimensions_detail::SameText(font.style, style)) {
    font = v2udura::MakeFont(family_name, t.font_size, style);
  }
  auto [width, height] = ruler->Measure(font, t.text);
  return TextDimensions{width, height};
}

base::Result<TextDimensions> GetMarkdownDimensions(const MeasuredTexts& texts,
                                                   textmeasure::Ruler* ruler, const MText& t,
                                                   const FontFamilyOpt& family,
                                                   const FontFamilyOpt& mono_family) {
  if (const TextDimensions* found = texts.Find(t)) return *found;
  if (ruler != nullptr) {
    auto [width, height] =
        TRY(textmeasure::MeasureMarkdown(t.text, *ruler, family, mono_family, t.font_size));
    return TextDimensions{width, height};
  }
  if (dimensions_detail::IsBlank(t.text)) return TextDimensions{1, 1};
  return base::Error::New("text not pre-measured and no ruler provided");
}

// ---- Texts of objects and edges ----

// The label as a text to measure, its strings viewed in the object.
TextKey dimensions_detail::LabelKey(const Object& o) {
  const Attributes& attributes = o.attributes();
  const Style& style = attributes.style;
  std::string_view shape = attributes.shape.value;  // views compare lengths first
  bool is_bold = !o.IsContainer() && shape != "text";
  if (style.bold.has_value() && style.bold->value == "true") is_bold = true;
  bool is_italic = style.italic.has_value() && style.italic->value == "true";
  bool has_rows = o.class_members.has_value() || o.sql_table.has_value();
  int64_t font_size = has_rows ? 20 : 16;
  if (o.OuterSequenceDiagram() != nullptr) {
    is_bold = false;
  } else if ((o.IsContainer() || o.IsGridDiagram()) && shape != "text") {
    font_size = ContainerLevel{o.Level()}.LabelSize();
  }
  font_size = IntegerOf(style.font_size, font_size);
  if (has_rows) font_size += 4;
  if (o.class_members.has_value()) is_bold = false;
  return {attributes.label.value, font_size, is_bold, is_italic, attributes.language};
}

MText Object::Text() const {
  TextKey key = dimensions_detail::LabelKey(*this);
  MText t;
  t.text = key.text;
  t.font_size = key.font_size;
  t.is_bold = key.is_bold;
  t.is_italic = key.is_italic;
  t.language = key.language;
  t.shape = attributes().shape.value;
  t.dimensions = {attributes().label_dimensions.width, attributes().label_dimensions.height};
  return t;
}

MText Edge::Text() const {
  const Style& style = attributes().style;
  MText t;
  t.text = attributes().label.value;
  t.font_size = dimensions_detail::IntegerOf(style.font_size, 16);
  t.is_bold = style.bold.has_value() && velair::ParseConfigBool(style.bold->value).value_or(false);
  t.is_italic = true;
  t.language = attributes().language;
  t.dimensions = {attributes().label_dimensions.width, attributes().label_dimensions.height};
  return t;
}

void Object::MarkLayoutFontSize() {
  // The mark is an address: taken in attributes this object owns, which no
  // later write moves.
  const OptionalScalar& size = MutableAttributes().style.font_size;
  SetLayoutFont(size.has_value() ? &*size : nullptr, size.has_value() ? size->value : "");
}

bool Object::HasLayoutFontSize() const {
  const OptionalScalar& size = attributes().style.font_size;
  return size.has_value() && size->map_key == nullptr && layout_font() == &*size &&
         size->value == layout_font_value();
}

// ---- Label and default sizes ----

base::Result<TextDimensions> Object::GetLabelSize(const MeasuredTexts& texts,
                                                  textmeasure::Ruler* ruler,
                                                  const FontFamilyOpt& family,
                                                  const FontFamilyOpt& mono_family) const {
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
  FontFamilyOpt storage;
  const FontFamilyOpt& own_family = dimensions_detail::FamilyFor(attributes.style, family, storage);
  std::optional<TextDimensions> size;
  std::string_view language = attributes.language;
  if (shape == ShapeKeyword::kClass) {
    size = GetTextDimensionsWithMono(texts, ruler, t, std::string(v2udura::kSourceCodePro),
                                     mono_family);
  } else if (language == "latex") {
    r2iraza::Size latex = TRY(r2iraza::Measure(t.text));
    size = TextDimensions{latex.width, latex.height};
  } else if (language.empty() || shape == ShapeKeyword::kCode) {
    size = GetTextDimensionsWithMono(texts, ruler, t, own_family, std::nullopt);
  } else {
    size = TRY(GetMarkdownDimensions(texts, ruler, o.Text(), own_family, mono_family));
  }
  if (shape == ShapeKeyword::kSqlTable && t.text.empty()) {
    TextKey table = t;
    table.text = "Table";
    size = GetTextDimensionsWithMono(texts, ruler, table, own_family, std::nullopt);
  }
  if (size.has_value()) return *size;
  if (t.text.empty() || shape == ShapeKeyword::kImage) return TextDimensions{0, 0};
  return base::Errorf("dimensions for object label %s not found", MTextLiteral(o.Text()));
}

base::Result<TextDimensions> Object::GetDefaultSize(
    const MeasuredTexts& texts, textmeasure::Ruler* ruler, const FontFamilyOpt& family,
    const FontFamilyOpt& mono_family, TextDimensions label_size, bool with_label_padding) {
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
  auto& class_members = o.class_members;
  auto& sql_table = o.sql_table;
  int64_t w = label_size.width;
  int64_t h = label_size.height;
  if (shape == ShapeKeyword::kCode) {
    int64_t font_size = dimensions_detail::LabelKey(o).font_size;
    w += font_size;
    h += font_size;
  } else if (with_label_padding) {
    w += kInnerLabelPadding;
    h += kInnerLabelPadding;
  }
  if (shape == ShapeKeyword::kText) {
    return TextDimensions{std::max<int64_t>(w, 5), std::max<int64_t>(h, 5)};
  }
  if (shape == ShapeKeyword::kImage) return TextDimensions{kDefaultImageSize, kDefaultImageSize};
  // Rows (of classes and tables only) take the font-size style, else 20.
  if (shape == ShapeKeyword::kClass) {
    int64_t row_font_size = dimensions_detail::IntegerOf(attributes.style.font_size, 20);
    const FontFamilyOpt code_family = std::string(v2udura::kSourceCodePro);
    int64_t width = std::max(w, kMinTableDimension);
    int64_t first_row_height = -1;
    size_t rows = 0;
    if (class_members.has_value()) {
      for (const v2irizoz::ClassField& field :
           class_members->fields.value_or(std::vector<v2irizoz::ClassField>{})) {
        MText row = field.Text(row_font_size);
        auto size = GetTextDimensionsWithMono(texts, ruler, row, code_family, mono_family);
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
      if (first_row_height < 0) first_row_height = first_method_height;
    }
    int64_t height;
    if (rows > 0) {
      int64_t g = first_row_height;
      height = (g + 20) * static_cast<int64_t>(rows) + std::max(h + 10, 2 * g + 40);
    } else {
      height = std::max(h, kMinTableDimension) * 2 + 20;
    }
    return TextDimensions{width + kClassWidthAllowance, height};
  }

  if (shape == ShapeKeyword::kSqlTable) {
    int64_t row_font_size = dimensions_detail::IntegerOf(attributes.style.font_size, 20);
    int64_t widest_name = 0, widest_type = 0, widest_constraint = 0;
    size_t columns = 0;
    if (sql_table.has_value() && sql_table->columns.has_value()) {
      for (v2irizoz::SQLColumn& column : *sql_table->columns) {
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
    int64_t height = std::max(h * static_cast<int64_t>(columns + 1), kMinTableDimension);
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
  facts.has_width = attributes.width_attr.has_value();
  facts.has_height = attributes.height_attr.has_value();
  facts.width = IntegerOf(attributes.width_attr, 0);
  facts.height = IntegerOf(attributes.height_attr, 0);
  facts.grid_with_children = o.IsGridDiagram() && o.IsContainer();
  facts.at_least_fit = o.sql_table.has_value() || o.class_members.has_value() ||
                       !attributes.language.empty() || facts.grid_with_children;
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
  geo::BoxRef& box = o.box;
  bool grid_with_children = facts.grid_with_children;
  double fit_width, fit_height;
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
  if (box == nullptr) box = geo::NewBox(nullptr, 0, 0);
  double width = facts.has_width ? desired_width : fit_width;
  double height = facts.has_height ? desired_height : fit_height;
  if (facts.at_least_fit) {
    width = std::max(desired_width, fit_width);
    height = std::max(desired_height, fit_height);
  }
  if (grid_with_children && traits.c4_person) {
    double body = content_height + padding_y;
    width = std::ceil(std::max({width, height / 1.5, body / 1.014}));
    height = std::ceil(std::max({height, 0.95 * width, (body + 0.396 * width) / 0.94}));
  }
  if (traits.aspect_ratio1) {
    width = height = std::max(width, height);
  } else if (desired_width == 0 || desired_height == 0) {
    if (traits.oval) std::tie(width, height) = shape::LimitAR(width, height, 3);
    if (traits.person) std::tie(width, height) = shape::LimitAR(width, height, 1.5);
  }
  box->width = width;
  box->height = height;
  if (traits.cloud) {
    geo::BoxRef inner = outline.GetInnerBoxForContent(content_width, content_height);
    if (inner != nullptr) o.SetContentAspectRatio(inner->width / inner->height);
  }
}

// ---- The board ----

namespace dimensions_detail {

// The outlines of one sizing pass by shape keyword as written, each made
// once on a scratch box at the origin that is sized for each object in
// turn, with what sizing asks of the keyword.
class Outlines {
 public:
  struct Outline {
    std::string keyword;
    ShapeKeyword kind;  // of the keyword in lower case
    shape::Shape shape;
    OutlineTraits traits;
  };

  Outlines() : scratch_(geo::NewBox(geo::NewPoint(0, 0), 0, 0)) {}

  // The outline of `keyword`; neither it nor its traits depend on the size.
  const Outline& Of(std::string_view keyword) {
    // Boards use a few shapes: the first ones are searched in order.
    for (size_t i = 0; i < searched_; ++i) {
      if (SameText(first_[i]->keyword, keyword)) return *first_[i];
    }
    if (made_.size() > kSearched) {
      auto found = index_.find(keyword);
      if (found != index_.end()) return *found->second;
    }
    std::string lower;
    ShapeKeyword kind = ShapeKeywordOf(LowerShape(keyword, lower));
    shape::Shape shape = shape::NewShape(internal::OutlineType(keyword), scratch_);
    OutlineTraits traits = OutlineTraits::Of(shape);
    Outline& made =
        made_.emplace_back(Outline{std::string(keyword), kind, std::move(shape), traits});
    if (searched_ < kSearched) {
      first_[searched_++] = &made;
    } else {
      index_.emplace(made.keyword, &made);
    }
    return made;
  }

  // `outline`'s shape over the scratch box, sized width by height.
  const shape::Shape& Sized(const Outline& outline, double width, double height) {
    scratch_->top_left->x = scratch_->top_left->y = 0;
    scratch_->width = width;
    scratch_->height = height;
    return outline.shape;
  }

 private:
  static constexpr size_t kSearched = 8;
  geo::BoxRef scratch_;
  std::deque<Outline> made_;  // entries stay put as it grows
  std::array<const Outline*, kSearched> first_{};
  size_t searched_ = 0;                                         // entries of first_
  std::unordered_map<std::string_view, const Outline*> index_;  // past the first kSearched
};

// Asks for the memory of the fields SizeObject reads, ahead of sizing `o`:
// waiting on each line in turn costs more than measuring a short label.
// They lie in two runs (see Object and Attributes): the object's first
// fields up to its pointer to the attributes, and the attributes (a block of
// their own, shared with the object's copies) from the icon to the first
// style values.
void PrefetchSizedFields(const Object& o) {
  auto fetch = [](const void* begin, const void* end) {
    const char* last = static_cast<const char*>(end) - 1;
    for (const char* at = static_cast<const char*>(begin); at < last; at += 64) {
      __builtin_prefetch(at);
    }
    __builtin_prefetch(last);
  };
  const Attributes& a = o.attributes();
  fetch(&o.class_members, &o.id);
  fetch(&a.icon, &a.style.text_transform + 1);
}

// Asks for the box of `o` and its count, which lie apart from the object.
void PrefetchBox(const Object& o) {
  auto box = reinterpret_cast<uintptr_t>(o.box.get());
  if (box == 0) return;
  // The count lies just before the box when both were made together; a
  // prefetch of any address is harmless.
  __builtin_prefetch(reinterpret_cast<const void*>(box - 16), 1);
  __builtin_prefetch(reinterpret_cast<const void*>(box + sizeof(geo::Box) - 1), 1);
}

base::Error SizeObject(const Graph& g, Object& o, Outlines& outlines, const MeasuredTexts& texts,
                       textmeasure::Ruler* ruler, const FontFamilyOpt& family,
                       const FontFamilyOpt& mono_family) {
  // Read here; the label and its size are written below only where they
  // change, since the attributes may be shared with copies of the object.
  const Attributes& a = o.attributes();
  // A fresh box; one that nothing else holds is cleared in place instead.
  if (o.box != nullptr && o.box.use_count() == 1) {
    *o.box = geo::Box{};
  } else {
    o.box = geo::NewBox(nullptr, 0, 0);
  }
  if (a.label_position.has_value() && o.HasLabel()) {
    o.SetLabelPosition(LabelPositionOf(a.label_position->value));
  }
  bool with_icon = o.HasIcon();
  if (with_icon && a.icon_position.has_value()) {
    o.SetIconPosition(LabelPositionOf(a.icon_position->value));
  }
  const FitFacts facts = FitFacts::Of(o);
  bool with_link_icon = a.link.has_value() && a.tooltip.has_value();
  int64_t dw = facts.width;
  int64_t dh = facts.height;
  for (auto [name, value] : {std::pair{"width", dw}, std::pair{"height", dh}}) {
    if (value > kMaxObjectDimension || value < -kMaxObjectDimension) {
      return base::Errorf("%s: %s %d exceeds the maximum of %d", o.AbsID(), name, value,
                          kMaxObjectDimension);
    }
  }
  const Outlines::Outline& outline = outlines.Of(a.shape.value);
  ShapeKeyword shape = outline.kind;

  // Unlabelled shapes keep the default size.
  if (a.label.value.empty() && shape != ShapeKeyword::kImage && shape != ShapeKeyword::kSqlTable &&
      shape != ShapeKeyword::kClass) {
    if (shape == ShapeKeyword::kCircle || shape == ShapeKeyword::kSquare) {
      int64_t side = std::max(dw, dh);
      if (side == 0) side = kDefaultObjectSize;
      o.box->width = o.box->height = static_cast<double>(side);
    } else {
      o.box->width = static_cast<double>(dw != 0 ? dw : kDefaultObjectSize);
      o.box->height = static_cast<double>(dh != 0 ? dh : kDefaultObjectSize);
    }
    return base::Error();
  }

  CaseLabel(o, CapsApplies(g, a) && shape != ShapeKeyword::kCode && a.language != "latex");
  base::Result<TextDimensions> label =
      LabelSizeOf(o, shape, LabelKey(o), texts, ruler, family, mono_family);
  if (!label.ok()) return label.error();
  SetLabelDimensions(o, LabelDimensionsOf(*label));
  // `a` may name attributes the writes above left: read them afresh.
  const Attributes& measured = o.attributes();
  bool with_padding =
      dw == 0 && dh == 0 && shape != ShapeKeyword::kText && !measured.label.value.empty();
  base::Result<TextDimensions> size =
      DefaultSizeOf(o, shape, texts, ruler, family, mono_family, *label, with_padding);
  if (!size.ok()) return size.error();

  if (shape == ShapeKeyword::kImage) {
    o.box->width = static_cast<double>(std::max<int64_t>(dw != 0 ? dw : size->width, 5));
    o.box->height = static_cast<double>(std::max<int64_t>(dh != 0 ? dh : size->height, 5));
    return base::Error();
  }
  auto default_width = static_cast<double>(size->width);
  auto default_height = static_cast<double>(size->height);
  const shape::Shape& sized = outlines.Sized(outline, default_width, default_height);
  const OutlineTraits& traits = outline.traits;
  double padding_x = dw != 0 ? 0 : traits.padding_x;
  double padding_y = dh != 0 ? 0 : traits.padding_y;
  bool plain_type = !traits.rows;
  if (with_icon && plain_type && !traits.text) {
    double room = static_cast<double>(measured.label_dimensions.height) + kInnerLabelPadding;
    if (dw == 0) padding_x += room;
    if (dh == 0) padding_y += room;
  }
  if (dw == 0 && plain_type && with_link_icon) {
    padding_x += kMaxIconSize;
  }
  SizeToContentWith(o, sized, traits, facts, default_width, default_height, padding_x, padding_y);
  return base::Error();
}

base::Error MeasureEdge(const Graph& g, Edge& e, const MeasuredTexts& texts,
                        textmeasure::Ruler* ruler, const FontFamilyOpt& board_family,
                        const FontFamilyOpt& mono_family) {
  const Attributes& a = e.attributes();
  FontFamilyOpt storage;
  const FontFamilyOpt& family = FamilyFor(a.style, board_family, storage);
  for (Attributes* arrowhead : {e.src_arrowhead.get(), e.dst_arrowhead.get()}) {
    if (arrowhead == nullptr || arrowhead->label.value.empty()) continue;
    MText t = e.Text();
    t.text = arrowhead->label.value;
    // An arrowhead label that cannot be measured keeps 0 by 0.
    if (auto size = GetTextDimensionsWithMono(texts, ruler, t, family, std::nullopt)) {
      arrowhead->label_dimensions = LabelDimensionsOf(*size);
    }
  }
  if (a.label.value.empty()) return base::Error();
  bool caps = CapsApplies(g, a);
  std::string language = a.language;
  CaseLabel(e, caps);  // `a` may be stale from here
  MText t = e.Text();
  std::optional<TextDimensions> size;
  if (language == "latex") {
    base::Result<r2iraza::Size> latex = r2iraza::Measure(t.text);
    if (!latex.ok()) return latex.error();
    size = TextDimensions{latex->width, latex->height};
  } else if (language == "markdown") {
    base::Result<TextDimensions> md = GetMarkdownDimensions(texts, ruler, t, family, mono_family);
    if (!md.ok()) return md.error();
    size = *md;
  } else {
    size = GetTextDimensionsWithMono(texts, ruler, t, family, std::nullopt);
  }
  if (!size) return base::Errorf("dimensions for edge label %s not found", MTextLiteral(t));
  SetLabelDimensions(e, LabelDimensionsOf(*size));
  return base::Error();
}

// The board's own texts (not its nested boards').
void AppendBoardTexts(Graph& g, MeasuredTexts& out) {
  bool caps = g.theme.has_value() && g.theme->special_rules.caps_lock;
  for (Object* o : g.objects) {
    if (!o->attributes().label.value.empty()) CaseLabel(*o, false);
    const Attributes& a = o->attributes();
    if (!a.label.value.empty()) {
      MText t = o->Text();
      if (caps && Lower(a.shape.value) != "code" && a.language != "latex" &&
          !a.style.NoneTextTransform()) {
        t.text = UpperCase(t.text);
      }
      out.Add(t);
    }
    int64_t row_font_size = IntegerOf(a.style.font_size, 20);
    if (o->class_members.has_value()) {
      for (const auto& field :
           o->class_members->fields.value_or(std::vector<v2irizoz::ClassField>{}))
        out.Add(field.Text(row_font_size));
      for (const auto& method :
           o->class_members->methods.value_or(std::vector<v2irizoz::ClassMethod>{}))
        out.Add(method.Text(row_font_size));
    } else if (o->sql_table.has_value() && o->sql_table->columns.has_value()) {
      for (const v2irizoz::SQLColumn& column : *o->sql_table->columns) {
        for (const MText& t : column.Texts(row_font_size)) out.Add(t);
      }
    }
  }
  for (Edge* e : g.edges) {
    if (!e->attributes().label.value.empty()) CaseLabel(*e, false);
    const Attributes& a = e->attributes();
    if (!a.label.value.empty()) {
      MText t = e->Text();
      if (caps && !a.style.NoneTextTransform()) t.text = UpperCase(t.text);
      out.Add(t);
    }
    for (const Attributes* arrowhead : {e->src_arrowhead.get(), e->dst_arrowhead.get()}) {
      if (arrowhead == nullptr || arrowhead->label.value.empty()) continue;
      MText t = e->Text();
      t.text = arrowhead->label.value;
      out.Add(t);
    }
  }
}

}  // namespace dimensions_detail

base::Error Graph::SetDimensions(const MeasuredTexts& texts, textmeasure::Ruler* ruler,
                                 const FontFamilyOpt& family, const FontFamilyOpt& mono_family) {
  if (ruler != nullptr && family.has_value() && !ruler->HasFontFamilyLoaded(*family)) {
    return base::Errorf("ruler does not have entire font family %s loaded, is a style missing?",
                        *family);
  }
  if (ruler != nullptr && mono_family.has_value() && !ruler->HasFontFamilyLoaded(*mono_family)) {
    return base::Errorf(
        "ruler does not have entire mono font family %s loaded, is a style missing?", *mono_family);
  }
  FontFamilyOpt board_family = family;
  if (theme.has_value() && theme->special_rules.mono) {
    board_family = std::string(v2udura::kSourceCodePro);
  }
  dimensions_detail::Outlines outlines;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Two objects ahead, then the box of the next one, whose fields came in
    // during the last round.
    if (i + 2 < objects.size()) dimensions_detail::PrefetchSizedFields(*objects[i + 2]);
    if (i + 1 < objects.size()) dimensions_detail::PrefetchBox(*objects[i + 1]);
    if (base::Error err = dimensions_detail::SizeObject(*this, *objects[i], outlines, texts, ruler,
                                                        board_family, mono_family)) {
      return err;
    }
  }
  for (Edge* e : edges) {
    if (base::Error err =
            dimensions_detail::MeasureEdge(*this, *e, texts, ruler, board_family, mono_family)) {
      return err;
    }
  }
  return base::Error();
}

std::vector<MText> Graph::Texts() {
  MeasuredTexts out;
  // Boards in order: this one, then each nested board with its own nested
  // boards before the next (an explicit stack: nesting follows the input).
  std::vector<Graph*> pending{this};
  while (!pending.empty()) {
    Graph* g = pending.back();
    pending.pop_back();
    dimensions_detail::AppendBoardTexts(*g, out);
    for (const std::vector<Graph*>* list :
         {&g->tween_frames, &g->steps, &g->scenarios, &g->layers}) {
      for (auto it = list->rbegin(); it != list->rend(); ++it) pending.push_back(*it);
    }
  }
  return out.All();
}

// ---- Room around the box ----

std::pair<geo::Spacing, geo::Spacing> Object::SpacingOpt(double label_padding, double icon_padding,
                                                         bool max_icon_size) const {
  geo::Spacing margin, padding;
  if (HasLabel()) {
    double lw = attributes().label_dimensions.width > 0
                    ? attributes().label_dimensions.width + label_padding
                    : 0;
    double lh = attributes().label_dimensions.height > 0
                    ? attributes().label_dimensions.height + label_padding
                    : 0;
    label::Position p = LabelPositionValue();
    dimensions_detail::Side side = dimensions_detail::SideOf(p, margin, padding);
    if (side.value != nullptr) *side.value = side.across ? lw : lh;
  }
  if (attributes().icon.has_value() && attributes().shape.value != "image") {
    label::Position p = IconPositionValue();
    double size = kMaxIconSize + icon_padding;
    if (!max_icon_size) {
      geo::Box sized{nullptr, box ? box->width : 0, box ? box->height : 0};
      size = static_cast<double>(v2irizoz::GetIconSize(sized, p)) + icon_padding;
    }
    dimensions_detail::Side side = dimensions_detail::SideOf(p, margin, padding);
    if (side.value != nullptr) *side.value = std::max(*side.value, size);
  }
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
