// Label measuring: the pre-measured index, measuring one text, and the
// texts of objects and edges.
#include "vela/velagraph/dimensions.h"

#include <cmath>
#include <string>
#include <vector>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "base/text/split.h"
#include "base/text/trim.h"
#include "vela/lib/label/position.h"
#include "vela/lib/textmeasure/markdown.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2azoraduva/v2udura/font.h"
#include "vela/velaast/keywords.h"
#include "vela/velagraph/dimensions_internal.h"
#include "vela/velagraph/graph_internal.h"
#include "vela/velair/config.h"

namespace vela::velagraph {

namespace dimensions_detail {

// Works out how large a label is. An object or edge is first reduced to its text, font size,
// weight, slant and language, and that key is looked up among records measured elsewhere. Only
// when no record matches does a ruler measure the text, as code, plain text or Markdown. Measuring
// code changes the ruler's line height for the length of one call, and plain text reuses a font
// kept per thread, so consecutive calls share state.
std::string Lower(std::string_view text) { return internal::LowerKeyword(text); }

// An absent value and one that does not parse as an integer end the same way, in the fallback.
int64_t IntegerOf(const OptionalScalar& value, int64_t fallback) {
  if (!value.has_value()) return fallback;
  return velair::ParseConfigInt(value->value).value_or(fallback);
}

bool IsBlank(std::string_view line) { return base::TrimSpace(line).empty(); }

// The family a "font" style names (kept in `storage`), else `family`.
const FontFamilyOpt& NamedFamily(const Style& style, const FontFamilyOpt& family,
                                 FontFamilyOpt& storage) {
  // Reads style.font unchecked, so it must be set; FamilyFor tests that before calling.
  auto found = v2udura::FontKeywords().find(Lower(style.font->value));
  if (found == v2udura::FontKeywords().end()) return family;
  // The result refers to either `family` or `storage`, so both must outlive its use. An unknown
  // font name leaves `storage` untouched.
  storage = found->second;
  return storage;
}

// Extra height of code whose first line is blank, and of its blank last
// lines, which the ruler does not count.
int64_t CodeBlankLineHeight(std::string_view text, int64_t font_size) {
  std::vector<std::string_view> lines = base::Split(text, '\n');
  size_t trailing_blank = 0;
  // Lines holding only whitespace count as blank too; the test on i ends the walk when every line
  // is blank.
  for (size_t i = lines.size(); i > 0 && IsBlank(lines[i - 1]); --i) ++trailing_blank;
  int64_t extra = 0;
  // A blank first line adds one bare font size, without the line height factor. When all lines are
  // blank the trailing count already includes the first, so it is not added twice. For lines
  // blank, "x", blank at size 16 this adds 16, and the last line ceil(20.8) = 21, giving 37.
  if (IsBlank(lines.front()) && trailing_blank < lines.size()) extra += font_size;
  // Rounded up once for the whole run, not per line: two blank lines at size 14 give ceil(36.4) =
  // 37, where rounding each would give 38.
  extra += static_cast<int64_t>(std::ceil(static_cast<double>(trailing_blank) *
                                          static_cast<double>(font_size) * kCodeLineHeightFactor));
  return extra;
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
    // The size before the append is the index the record is about to get, so this must precede
    // push_back. Duplicates are kept here, unlike in Add; Find settles which one answers.
    by_hash_.emplace(KeyHash(TextKey::Of(text)), texts_.size());
    texts_.push_back(text);
  }
}

// Must hash no field that SameKey ignores, or equal keys could land under different hashes and
// never be found.
size_t MeasuredTexts::KeyHash(const TextKey& text) {
  size_t h = std::hash<std::string_view>{}(text.text);
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<int64_t>{}(text.font_size));
  // Bold takes bit 0 and italic bit 1, so the four combinations give 0 to 3.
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

// The pointer leads into texts_, so a later Add that makes the vector grow can leave it dangling.
const TextDimensions* MeasuredTexts::Find(const TextKey& wanted) const {
  if (texts_.empty()) return nullptr;
  auto [first, last] = by_hash_.equal_range(KeyHash(wanted));
  const MText* best = nullptr;
  size_t best_index = 0;
  for (auto it = first; it != last; ++it) {
    const MText& candidate = texts_[it->second];
    // Different keys may share a hash, so the full key decides.
    if (!SameKey(candidate, wanted)) continue;
    // The multimap does not promise to yield equal hashes in insertion order; the lowest index
    // identifies the record added first.
    if (best == nullptr || it->second < best_index) {
      best = &candidate;
      best_index = it->second;
    }
  }
  return best == nullptr ? nullptr : &best->dimensions;
}

bool MeasuredTexts::Add(const MText& text) {
  TextKey key = TextKey::Of(text);
  // An existing record keeps its dimensions, even when the new one carries others.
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
      // Also reached by level 0 and negative levels.
      return 16;
  }
}

label::Position LabelPositionOf(std::string_view keyword) {
  // The keyword is matched as given; no lowercasing happens here.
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
    // The caller's ruler also measures other text, so its own factor is put back once the code is
    // measured.
    double saved_factor = ruler->line_height_factor;
    ruler->line_height_factor = kCodeLineHeightFactor;
    // Bold and italic do not affect how code is measured, though they still count in the lookup
    // above.
    v2udura::Font font =
        v2udura::MakeFont(mono_family.value_or(std::string(v2udura::kSourceCodePro)), t.font_size,
                          v2udura::kFontStyleRegular);
    auto [width, height] = ruler->MeasureMono(font, t.text);
    ruler->line_height_factor = saved_factor;
    height += dimensions_detail::CodeBlankLineHeight(t.text, t.font_size);
    return TextDimensions{width, height};
  }
  // Bold wins over italic: a text with both is measured in the bold face.
  std::string_view style = t.is_bold     ? v2udura::kFontStyleBold
                           : t.is_italic ? v2udura::kFontStyleItalic
                                         : v2udura::kFontStyleRegular;
  std::string_view family_name = family.has_value() ? *family : v2udura::kSourceSansPro;
  // The last font measured with, made again only when the text's differs.
  thread_local v2udura::Font font;
  // Compares everything MakeFont is given, so a reused font is the one that would have been made.
  // Texts alternating between two faces rebuild it each time.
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
  // A match is returned before the ruler is considered, so pre-measured Markdown needs none.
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
  // The returned key views strings held by these attributes, so it must not outlive them or be
  // used after they change.
  const Attributes& attributes = o.attributes();
  const Style& style = attributes.style;
  std::string_view shape = attributes.shape.value;  // views compare lengths first
  bool is_bold = !o.IsContainer() && shape != "text";
  // This can only turn bold on; a value other than "true" leaves the default chosen above.
  if (style.bold.has_value() && style.bold->value == "true") is_bold = true;
  bool is_italic = style.italic.has_value() && style.italic->value == "true";
  bool has_rows = o.class_members().has_value() || o.sql_table().has_value();
  int64_t font_size = has_rows ? 20 : 16;
  if (o.OuterSequenceDiagram() != nullptr) {
    // Comes after the style is read, so inside a sequence diagram a bold style has no effect; the
    // font size also stays independent of the level.
    is_bold = false;
  } else if ((o.IsContainer() || o.IsGridDiagram()) && shape != "text") {
    // Replaces the 20 or 16 chosen above: a level 1 container starts from 28. Containers of shape
    // "text" do not get here.
    font_size = ContainerLevel{o.Level()}.LabelSize();
  }
  font_size = IntegerOf(style.font_size, font_size);
  // Added after the style's size, so it raises explicit sizes too: the default 20 becomes 24, and
  // a font size of 30 becomes 34.
  if (has_rows) font_size += 4;
  // Last word on weight for classes, overriding a bold style; tables keep theirs.
  if (o.class_members().has_value()) is_bold = false;
  return {attributes.label.value, font_size, is_bold, is_italic, attributes.language()};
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
  // These are the dimensions already stored on the object; nothing is measured here.
  t.dimensions = {attributes().label_dimensions.width, attributes().label_dimensions.height};
  return t;
}

MText Edge::Text() const {
  const Style& style = attributes().style;
  MText t;
  t.text = attributes().label.value;
  t.font_size = dimensions_detail::IntegerOf(style.font_size, 16);
  t.is_bold = style.bold.has_value() && velair::ParseConfigBool(style.bold->value).value_or(false);
  // Edge labels are italic whatever the style says.
  t.is_italic = true;
  t.language = attributes().language();
  t.dimensions = {attributes().label_dimensions.width, attributes().label_dimensions.height};
  return t;
}

void Object::MarkLayoutFontSize() {
  // The mark is an address: taken in attributes this object owns, which no
  // later write moves.
  const OptionalScalar& size = MutableAttributes().style.font_size;
  // Records both address and value, so that HasLayoutFontSize can notice a replaced attribute
  // record as well as a changed size. Without a font size the mark is null.
  SetLayoutFont(size.has_value() ? &*size : nullptr, size.has_value() ? size->value : "");
}

bool Object::HasLayoutFontSize() const {
  const OptionalScalar& size = attributes().style.font_size;
  // All conditions must hold: a size is present without a map key, it sits at the marked address,
  // and its text is unchanged. Attributes copied elsewhere fail the address test even when the
  // value is equal.
  return size.has_value() && size->map_key == nullptr && layout_font() == &*size &&
         size->value == layout_font_value();
}

}  // namespace vela::velagraph
