#pragma once
// What label measuring (dimensions.cpp), object sizing (object_size.cpp)
// and the board sizing pass (sizing_pass.cpp) share; never included
// elsewhere.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "vela/velagraph/dimensions.h"
#include "vela/velagraph/graph.h"

namespace vela::velagraph::dimensions_detail {

using v2irizoz::MText;
using v2irizoz::TextDimensions;

std::string Lower(std::string_view text);
int64_t IntegerOf(const OptionalScalar& value, int64_t fallback);

// The family a "font" style names (kept in `storage`), else `family`.
const FontFamilyOpt& NamedFamily(const Style& style, const FontFamilyOpt& family,
                                 FontFamilyOpt& storage);
inline const FontFamilyOpt& FamilyFor(const Style& style, const FontFamilyOpt& family,
                                      FontFamilyOpt& storage) {
  return style.font.has_value() ? NamedFamily(style, family, storage) : family;
}

// The label as a text to measure, its strings viewed in the object.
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
ShapeKeyword ShapeKeywordOf(std::string_view lower_shape);

base::Result<TextDimensions> LabelSizeOf(const Object& o, ShapeKeyword shape, const TextKey& t,
                                         const MeasuredTexts& texts, textmeasure::Ruler* ruler,
                                         const FontFamilyOpt& family,
                                         const FontFamilyOpt& mono_family);
base::Result<TextDimensions> DefaultSizeOf(Object& o, ShapeKeyword shape,
                                           const MeasuredTexts& texts, textmeasure::Ruler* ruler,
                                           const FontFamilyOpt& family,
                                           const FontFamilyOpt& mono_family,
                                           TextDimensions label_size, bool with_label_padding);

}  // namespace vela::velagraph::dimensions_detail
