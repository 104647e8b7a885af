// Label sizes and the width corrections for graphemes that the glyph
// tables cannot measure well: wide and zero-width clusters, runes outside
// the tables, and runes that no built-in font has.
#include <algorithm>
#include <cmath>

#include "vela/lib/textmeasure/ruler.h"
#include "vela/lib/textmeasure/unicode.h"

namespace vela::textmeasure {
namespace {

// Every cluster is one byte.
bool IsSimpleText(std::string_view text) { return GraphemeCount(text) == text.size(); }

// Keeps empty lines, also the one after a final newline: "a\n" gives "a" and "", and empty text
// gives one empty line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t at = text.find('\n', start);
    if (at == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

// The width is corrected while still fractional and rounded up last, so a box of this size is not
// narrower than the computed width.
std::pair<int64_t, int64_t> Ruler::Measure(const Font& font, std::string_view text) {
  auto [w, h] = MeasurePrecise(font, text);
  w = ScaleUnicode(font, text, w);
  return {static_cast<int64_t>(std::ceil(w)), static_cast<int64_t>(std::ceil(h))};
}

// Measures with bounds_with_dot set, then puts the caller's value back, because the flag is state
// of the ruler that later measurements read.
std::pair<int64_t, int64_t> Ruler::MeasureMono(const Font& font, std::string_view text) {
  bool saved = bounds_with_dot;
  bounds_with_dot = true;
  auto size = Measure(font, text);
  bounds_with_dot = saved;
  return size;
}

namespace {
// The drawn width of one cluster, pen starting at the origin.
double DrawnWidth(Ruler& ruler, const Font& font, std::string_view cluster) {
  RulerPoint pen = ruler.orig;
  RulerRect box;
  char32_t previous = 0;
  for (char32_t r : Runes(cluster)) {
    // A control rune adds no box and does not become the previous rune passed to the next
    // DrawRune.
    if (ruler.ControlRune(r, pen, font)) continue;
    RulerRect b = ruler.DrawRune(font, previous, r, pen);
    box = box.Union(b.Norm());
    previous = r;
  }
  return box.W();
}

// The line's exact width with wide and zero-width clusters replaced by
// monospace cells.
double CorrectedLineWidth(Ruler& ruler, const Font& font, std::string_view line) {
  double p = ruler.MeasurePrecise(font, line).first;
  Font mono = v2udura::MakeFont(v2udura::kSourceCodePro, font.size, font.style);
  for (const Grapheme& g : Graphemes(line)) {
    if (g.width == 1) continue;
    // Swaps the drawn width for whole cells: with a line of 100, a cluster drawn 14 wide, a cell
    // of 9.6 and g.width 2, the result is 100 - 14 + 19.2 = 105.2. A zero-width cluster just loses
    // its drawn width.
    p = p - DrawnWidth(ruler, font, g.str) + ruler.SpaceWidth(mono) * g.width;
  }
  return p;
}
}  // namespace

// Only ever widens: the given width is the floor, and the widest corrected line replaces it when
// larger.
double Ruler::ScaleUnicode(const Font& font, std::string_view text, double width) {
  if (IsSimpleText(text)) return width;
  for (std::string_view line : SplitLines(text)) {
    width = std::max(width, CorrectedLineWidth(*this, font, line));
  }
  return width;
}

double Ruler::ScaleUnicodeLegacy(const Font& font, std::string_view text, double width) {
  if (IsSimpleText(text)) return width;
  auto [cleaned, changed] = LegacyMeasurementText(text);
  // A width measured on the uncleaned text no longer applies once cleaning changed it, so the
  // maximum starts from 0.
  double result = changed ? 0 : width;
  for (std::string_view line : SplitLines(cleaned)) {
    double p = MeasurePrecise(font, line).first;
    double e = CorrectedLineWidth(*this, font, line);
    if (changed) e = std::max(e, p);
    result = std::max(result, e);
  }
  return result;
}

// For text that is not simple the incoming width is dropped and rebuilt line by line: first the
// whole line in the font, then cluster by cluster, and last an estimate from the font size.
double Ruler::ScaleUnicodeFallback(const Font& font, std::string_view text, bool color_emoji,
                                   double width) {
  if (IsSimpleText(text)) return width;
  double size = static_cast<double>(font.size);
  width = 0;
  for (std::string_view line : SplitLines(text)) {
    if (auto whole = MeasureFontWidth(font, line)) {
      width = std::max(width, *whole);
      continue;
    }
    double sum = 0;
    for (const Grapheme& g : Graphemes(line)) {
      if (auto w = MeasureFontWidth(font, g.str)) {
        sum += *w;
        continue;
      }
      bool emoji = color_emoji && IsColorEmojiGrapheme(g.str);
      std::string stripped;
      std::string_view cluster = g.str;
      // Drops ignorable runes and tries the font again; a cluster made of nothing else adds no
      // width.
      if (color_emoji && !emoji) {
        stripped = StripDefaultIgnorableRunes(g.str);
        if (stripped != g.str) {
          if (stripped.empty()) continue;
          if (auto w = MeasureFontWidth(font, stripped)) {
            sum += *w;
            continue;
          }
          cluster = stripped;
        }
      }
      if (IsZeroWidthGrapheme(cluster)) continue;
      // Half the font size per cell, at least one cell. At size 16 a one-cell cluster counts 8;
      // with color_emoji a symbol counts at least 16 and an emoji at least 20.
      double e = std::max(g.width, 1) * size * 0.5;
      if (color_emoji) {
        if (emoji) {
          e = std::max(e, 1.25 * size);
        } else if (HasUnicodeSymbol(cluster)) {
          e = std::max(e, size);
        }
      }
      sum += e;
    }
    width = std::max(width, sum);
  }
  return width;
}

}  // namespace vela::textmeasure
