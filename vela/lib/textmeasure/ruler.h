#pragma once
// The text ruler: exact extents of text set in the built-in fonts, the
// font-level quantities the Markdown layout needs, and the rounded label
// sizes with their corrections for wide graphemes and missing glyphs.
//
//   auto ruler = MUST(textmeasure::Ruler::New());
//   auto [w, h] = ruler->Measure(v2udura::MakeFont(v2udura::kSourceSansPro, 16, "regular"), "a b");
//
// Metrics follow the classic TrueType rasteriser convention: a face's line
// height is its pixel size, its ascent and descent are rounded up to the next
// 1/64 pixel, and kerning comes only from the legacy `kern` table.
//
// Threads: a Ruler belongs to one thread at a time. Every measurement
// rewrites its pen, bounds, previous rune and buffer and may add to its
// caches, and it holds no lock. The only process-wide state is the shared
// glyph-table cache (see ruler.cpp), which is safe for concurrent use.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.h"
#include "vela/v2azoraduva/v2udura/font.h"

namespace vela::textmeasure {

using v2udura::Font;

// A pen position, y pointing up.
struct RulerPoint {
  double x = 0;
  double y = 0;
  bool operator==(const RulerPoint&) const = default;
};

// Two corners; `tl` and `br` name the minimum and maximum corner once
// normalised.
struct RulerRect {
  RulerPoint tl;
  RulerPoint br;
  double W() const { return br.x - tl.x; }
  double H() const { return br.y - tl.y; }
  RulerRect Norm() const;
  RulerRect Union(const RulerRect& other) const;
};

// One atlas entry, in pixels relative to the glyph's pen position, y up.
struct AtlasGlyph {
  RulerRect frame;
  double advance = 0;
};

// The font-unit quantities of one legacy kerning pair.
struct KernPair {
  uint32_t key = 0;  // left glyph index << 16 | right glyph index
  int16_t value = 0;
};

// The bytes of the table `tag` of a font file (empty when the font has
// none), or one of the errors "invalid sfnt: too short", "invalid font
// collection", "invalid font collection offset", "invalid sfnt table
// directory", "invalid %s table bounds".
base::Result<std::string_view> SfntTable(std::string_view font, std::string_view tag);
// The pairs of the first subtable of the legacy `kern` table, in file order.
base::Result<std::vector<KernPair>> ParseLegacyKern(std::string_view font);
// Kerning in 26.6 of `value` font units at `scale` (26.6 pixels per em) for
// a face of `units_per_em` (26.6): rounded half away from zero.
int32_t KernScale(int16_t value, int32_t scale, int32_t units_per_em);

// Runes of every glyph table: U+0000-U+00FF and U+25A0-U+25FF, after U+FFFD.
const std::vector<char32_t>& AtlasRunes();
// Glyph tables stored in the process-wide cache so far (at most about
// kMaxSharedAtlases).
int SharedAtlasCount();
// Glyph tables kept for the whole process: one per built-in font file and
// size; further sizes still measure, with a table of the Ruler's own.
inline constexpr int kMaxSharedAtlases = 256;

class Ruler {
 public:
  // Parses every built-in face of v2udura::FontBytes(); the first parse
  // error ends it.
  static base::Result<std::unique_ptr<Ruler>> New();
  ~Ruler();
  Ruler(const Ruler&) = delete;
  Ruler& operator=(const Ruler&) = delete;

  // All four styles of the family were parsed.
  bool HasFontFamilyLoaded(std::string_view family) const;
  // The face of that family and style was parsed.
  bool HasFace(std::string_view family, std::string_view style) const;

  // The extent of the text's glyph boxes in whole pixels of the font: width
  // from the first inked box's left to the rightmost right edge, height from
  // the top of the first inked line to the bottom of the last.
  std::pair<double, double> MeasurePrecise(const Font& font, std::string_view text);
  // MeasurePrecise with the Unicode width correction, rounded up.
  std::pair<int64_t, int64_t> Measure(const Font& font, std::string_view text);
  // Measure with every pen position counted (trailing spaces count).
  std::pair<int64_t, int64_t> MeasureMono(const Font& font, std::string_view text);

  // Advance of the space glyph (0 when the atlas has none).
  double SpaceWidth(const Font& font);
  // Kerned advance; none when a rune has no glyph or the face was not parsed.
  std::optional<double> MeasureFontAdvance(const Font& font, std::string_view text);
  // Ink-and-advance width; none as for MeasureFontAdvance.
  std::optional<double> MeasureFontWidth(const Font& font, std::string_view text);
  // Ascent and descent at a fractional pixel size, whole pixels; only the
  // family and style of `font` matter.
  std::optional<std::pair<double, double>> CssFontBoxMetrics(const Font& font, double px);
  // Ascent + descent + line gap at a fractional pixel size, whole pixels.
  std::optional<double> CssNormalLineHeight(const Font& font, double px);

  // Width corrections of wide graphemes and missing glyphs (label sizes).
  double ScaleUnicode(const Font& font, std::string_view text, double width);
  double ScaleUnicodeLegacy(const Font& font, std::string_view text, double width);
  double ScaleUnicodeFallback(const Font& font, std::string_view text, bool color_emoji,
                              double width);
  double ScaleUnicodeCSS(const Font& font, std::string_view text, double width) {
    return ScaleUnicodeFallback(font, text, true, width);
  }

  // Measurement state, read by callers right after their own DrawBuf.
  RulerPoint orig;
  RulerPoint dot;
  // Multiplier of the line height for each line feed (1.0 from New).
  double line_height_factor = 1.0;
  // When set, every pen position after a glyph enters the bounds.
  bool bounds_with_dot = false;

  // Appends text to the pending buffer; DrawBuf measures it.
  void Feed(std::string_view text) { buf_.append(text); }
  // Consumes the buffer's complete UTF-8 sequences (an unfinished one at
  // the end stays for the next text).
  void DrawBuf(const Font& font);
  // Resets the pen, the previous rune and the bounds.
  void Clear();
  const RulerRect& Bounds() const { return bounds_; }

  // The atlas metrics of a measured font (created when missing).
  struct AtlasInfo {
    double ascent = 0;
    double descent = 0;
    double line_height = 0;
  };
  AtlasInfo AtlasMetrics(const Font& font);
  // The pixel advance of a line feed for `font` (its atlas line height).
  double LineHeight(const Font& font);
  double TabWidth(const Font& font);
  // Moves `pen` for a tab, line feed or carriage return; false for others.
  bool ControlRune(char32_t rune, RulerPoint& pen, const Font& font);
  // Places one rune as DrawRune of the font's atlas does: returns the glyph
  // bounds and moves the pen. Empty bounds when the atlas has no U+FFFD.
  RulerRect DrawRune(const Font& font, char32_t previous, char32_t rune, RulerPoint& pen);
  // Creates the face and atlas of a font size.
  void AddFontSize(const Font& font);

  struct Impl;

 private:
  Ruler();
  std::unique_ptr<Impl> impl_;
  std::string buf_;
  int32_t previous_rune_ = -1;
  RulerRect bounds_;
};

}  // namespace vela::textmeasure
