#pragma once
// Label measuring shared by the board sizing pass, the exporter and the
// renderers: texts measured elsewhere are looked up first, and a ruler, when
// there is one, measures the rest.
//
//   velagraph::MeasuredTexts texts(graph.Texts());  // or empty
//   auto ruler = MUST(textmeasure::Ruler::New());
//   TRY(graph.SetDimensions(texts, ruler.get(), std::nullopt, std::nullopt));
//   auto size = velagraph::GetTextDimensionsWithMono(texts, ruler.get(), mtext,
//                                                    std::nullopt, std::nullopt);
//
// A ruler belongs to one thread; so do these calls that use it.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors/result.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velagraph/graph.h"

namespace vela::velagraph {

// What a text is found and measured by, viewing strings that live elsewhere
// (an object's label and language), so that looking one up copies nothing.
struct TextKey {
  std::string_view text;
  int64_t font_size = 0;
  bool is_bold = false;
  bool is_italic = false;
  std::string_view language;

  static TextKey Of(const v2irizoz::MText& t) {
    return {t.text, t.font_size, t.is_bold, t.is_italic, t.language};
  }
};

// Texts measured elsewhere. A text is found by its text, font size, weight,
// slant and language (underline and shape do not count); of equal records
// the first one added answers.
class MeasuredTexts {
 public:
  MeasuredTexts() = default;
  explicit MeasuredTexts(std::span<const v2irizoz::MText> texts);

  // The first matching record's size; null when none matches.
  const v2irizoz::TextDimensions* Find(const v2irizoz::MText& wanted) const;
  const v2irizoz::TextDimensions* Find(const TextKey& wanted) const;
  // Adds the record unless one already matches it; true when added.
  bool Add(const v2irizoz::MText& text);
  const std::vector<v2irizoz::MText>& All() const { return texts_; }
  bool empty() const { return texts_.empty(); }

 private:
  static size_t KeyHash(const TextKey& text);
  static bool SameKey(const v2irizoz::MText& a, const TextKey& b);

  std::vector<v2irizoz::MText> texts_;
  std::unordered_multimap<size_t, size_t> by_hash_;  // key hash -> index in texts_
};

// The font size of a container's label at a level: 28, 24, 20, then 16.
struct ContainerLevel {
  int level = 0;
  int64_t LabelSize() const;
};

// A text's size: pre-measured first; else, with a ruler, code (a language
// set) in the mono family at 1.3 line height, with blank first and last
// lines counted, and other text in the family's bold, italic or regular
// face. None without a match and without a ruler.
std::optional<v2irizoz::TextDimensions> GetTextDimensionsWithMono(const MeasuredTexts& texts,
                                                                  textmeasure::Ruler* ruler,
                                                                  const v2irizoz::MText& text,
                                                                  const FontFamilyOpt& family,
                                                                  const FontFamilyOpt& mono_family);
std::optional<v2irizoz::TextDimensions> GetTextDimensionsWithMono(const MeasuredTexts& texts,
                                                                  textmeasure::Ruler* ruler,
                                                                  const TextKey& text,
                                                                  const FontFamilyOpt& family,
                                                                  const FontFamilyOpt& mono_family);

// Markdown laid out at the text's font size; without a ruler a blank text
// is 1 by 1 and any other fails with "text not pre-measured and no ruler
// provided".
base::Result<v2irizoz::TextDimensions> GetMarkdownDimensions(const MeasuredTexts& texts,
                                                             textmeasure::Ruler* ruler,
                                                             const v2irizoz::MText& text,
                                                             const FontFamilyOpt& family,
                                                             const FontFamilyOpt& mono_family);

// The label position of a position keyword of the source
// ("outside-left-center" gives kOutsideLeftMiddle); kUnset for any other
// text.
label::Position LabelPositionOf(std::string_view keyword);
// Its name ("OUTSIDE_LEFT_MIDDLE"); empty for any other text.
std::string_view LabelPositionName(std::string_view keyword);

// The source-literal form of a text record, for messages.
std::string MTextLiteral(const v2irizoz::MText& text);

// Fixed sizes of the sizing pass.
inline constexpr int64_t kDefaultObjectSize = 100;  // an object without a label
inline constexpr int64_t kDefaultImageSize = 128;
inline constexpr int64_t kInnerLabelPadding = 5;
inline constexpr int64_t kMinTableDimension = 12;  // tables and classes
inline constexpr int64_t kClassWidthAllowance = 100;
inline constexpr double kMaxIconSize = 64;
inline constexpr double kCodeLineHeightFactor = 1.3;
// The largest width or height a source may give an object, in diagram
// units: coordinates much larger lose the precision that routes and
// borders need (at 2^53 neighbouring values are whole units apart).
inline constexpr int64_t kMaxObjectDimension = 1000000;

}  // namespace vela::velagraph
