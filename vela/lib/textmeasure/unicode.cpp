/*
 * Splits UTF-8 text into runes, graphemes and line-break segments, and classifies runes and
 * clusters for measuring. Offsets are in bytes throughout. Graphemes and GraphemeCount share one
 * segmenter and so agree on boundaries. Rune classes are looked up in sorted range tables, the
 * cluster tests combine those rune tests, and LegacyMeasurementText builds on both. The state kept
 * between calls is one ICU iterator per thread.
 */
#include "vela/lib/textmeasure/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>
#include <utf8proc.h>

#include <algorithm>
#include <memory>

#include "base/text/utf8.h"

namespace vela::textmeasure {
namespace {

// Both ends belong to the range.
struct CodeRange {
  char32_t lo;
  char32_t hi;
};
#include "vela/lib/textmeasure/unicode_tables.inc"

// The table must be sorted by `lo` and free of overlaps. The search finds the first range starting
// after the rune and steps back one. With ranges 10-20 and 30-40, rune 25 steps back to 10-20 and
// fails because 25 is above 20.
template <size_t N>
bool InTable(const CodeRange (&table)[N], char32_t rune) {
  auto found = std::upper_bound(std::begin(table), std::end(table), rune,
                                [](char32_t r, const CodeRange& range) { return r < range.lo; });
  // The rune lies below the first range, and stepping back would leave the array.
  if (found == std::begin(table)) return false;
  --found;
  return rune <= found->hi;
}

bool IsRegionalIndicator(char32_t r) { return r >= 0x1F1E6 && r <= 0x1F1FF; }

// Display width of a cluster: the width of its first visible rune; an
// emoji presentation selector or a flag pair makes it wide.
int ClusterWidth(std::string_view cluster) {
  int width = 0;
  bool seen = false;
  size_t regional = 0;
  for (std::string_view rest = cluster; !rest.empty();) {
    base::DecodedRune d = base::DecodeRune(rest);
    rest.remove_prefix(d.width);
    if (IsRegionalIndicator(d.rune)) ++regional;
    // A presentation selector counts only after a visible rune and decides the width at once:
    // U+2764 followed by U+FE0F is 2 wide, followed by U+FE0E it is 1.
    if (d.rune == 0xFE0F && seen) return 2;
    if (d.rune == 0xFE0E && seen) return 1;
    if (!seen) {
      // Runes of zero width are passed over, so a leading mark does not fix the cluster's width.
      int w = RuneWidth(d.rune);
      if (w > 0) {
        width = w;
        seen = true;
      }
    }
  }
  // A lone regional indicator keeps its own width; only a pair forms a flag.
  if (regional >= 2) return 2;
  return width;
}

}  // namespace

int RuneWidth(char32_t rune) {
  // Control characters take no columns and are settled before the library is asked.
  if (rune < 0x20 || (rune >= 0x7F && rune < 0xA0)) return 0;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(rune));
  // Holds the result to 0, 1 or 2, whatever the library returns.
  return std::clamp(w, 0, 2);
}

std::u32string Runes(std::string_view text) {
  std::u32string out;
  // The byte count is an upper bound on the number of runes.
  out.reserve(text.size());
  for (std::string_view rest = text; !rest.empty();) {
    base::DecodedRune d = base::DecodeRune(rest);
    rest.remove_prefix(d.width);
    out.push_back(d.rune);
  }
  return out;
}

namespace {
// Calls `visit` with half-open byte ranges, in order and without gaps, that together cover the
// text; empty text gives no call. "e", U+0301 and "x" give (0, 3) and (3, 4).
template <typename Visit>
void SegmentGraphemes(std::string_view text, Visit visit) {
  utf8proc_int32_t state = 0;
  size_t start = 0;
  size_t at = 0;
  char32_t previous = 0;
  bool have_previous = false;
  while (at < text.size()) {
    base::DecodedRune d = base::DecodeRune(text.substr(at));
    // An invalid byte stands alone.
    bool boundary = !have_previous || !d.valid || previous == base::kRuneError;
    if (!boundary) {
      // The state carries what a pair of runes cannot show, such as how regional indicators pair
      // up, so it must pass from one rune to the next.
      boundary = utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                  static_cast<utf8proc_int32_t>(d.rune), &state);
    } else {
      // The library was not asked about this pair, so what it remembered no longer applies.
      state = 0;
    }
    // The first rune is a boundary too, but there is no earlier cluster to report yet.
    if (boundary && have_previous) {
      visit(start, at);
      start = at;
    }
    // Storing the error rune makes the next round split after an invalid byte as well as before
    // it.
    previous = d.valid ? d.rune : base::kRuneError;
    have_previous = true;
    at += d.width;
  }
  if (have_previous) visit(start, text.size());
}
}  // namespace

std::vector<Grapheme> Graphemes(std::string_view text) {
  std::vector<Grapheme> out;
  SegmentGraphemes(text, [&](size_t start, size_t end) {
    std::string_view str = text.substr(start, end - start);
    out.push_back({str, start, end, ClusterWidth(str)});
  });
  return out;
}

size_t GraphemeCount(std::string_view text) {
  size_t count = 0;
  SegmentGraphemes(text, [&](size_t, size_t) { ++count; });
  return count;
}

// Returns ascending byte offsets, the last being the text's size. If ICU cannot be used, the whole
// text is one segment.
std::vector<size_t> LineBreakSegmentEnds(std::string_view text) {
  std::vector<size_t> ends;
  if (text.empty()) return ends;
  // One line-break iterator per thread: creating one loads ICU's rules.
  thread_local std::unique_ptr<icu::BreakIterator> iterator;
  UErrorCode status = U_ZERO_ERROR;
  if (!iterator) {
    iterator.reset(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
    // Leaves the pointer null, so a later call on this thread tries again.
    if (U_FAILURE(status)) iterator.reset();
  }
  if (!iterator) {
    ends.push_back(text.size());
    return ends;
  }
  // ICU reads UTF-8 directly and reports byte offsets; ill-formed bytes are
  // read as U+FFFD.
  status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) {
    ends.push_back(text.size());
    return ends;
  }
  iterator->setText(utext, status);
  // The start of the text is not reported: "ab cd" gives 3 and 5.
  for (int32_t at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next()) {
    ends.push_back(static_cast<size_t>(at));
  }
  // Detach before closing the text it reads.
  iterator->setText(icu::UnicodeString());
  utext_close(utext);
  // Keeps the promise about the last offset even if the iteration ended early or gave nothing.
  if (ends.empty() || ends.back() != text.size()) ends.push_back(text.size());
  return ends;
}

bool IsSymbolRune(char32_t rune) { return InTable(kSymbol, rune); }
bool IsOtherSymbolRune(char32_t rune) { return InTable(kOtherSymbol, rune); }
bool IsMarkRune(char32_t rune) {
  return InTable(kNonspacingMark, rune) || InTable(kEnclosingMark, rune);
}

bool IsDefaultIgnorableRune(char32_t r) {
  // These exclusions must come before the table lookups at the end, since format characters such
  // as U+00AD would otherwise match by category.
  if (r == 0x00AD || r == 0x180F || r == 0x3164 || r == 0xFFA0 || (r >= 0xFFF9 && r <= 0xFFFB) ||
      (r >= 0x13430 && r <= 0x1343F) || (r >= 0x1BCA0 && r <= 0x1BCA3)) {
    return false;
  }
  if (InTable(kPrependedConcatenationMark, r)) return false;
  if (r == '\t' || r == '\n' || r == '\v' || r == '\f' || r == '\r' || r == ' ' || r == 0x85 ||
      r == 0xA0) {
    return false;
  }
  if (r > 0xFF && InTable(kWhiteSpace, r)) return false;
  return InTable(kFormat, r) || InTable(kOtherDefaultIgnorable, r) ||
         InTable(kVariationSelector, r);
}

bool IsDefaultIgnorableGrapheme(std::string_view cluster) {
  // Empty input is not ignorable, whereas IsZeroWidthGrapheme answers true for it.
  if (cluster.empty()) return false;
  for (char32_t r : Runes(cluster)) {
    if (!IsDefaultIgnorableRune(r)) return false;
  }
  return true;
}

bool IsZeroWidthGrapheme(std::string_view cluster) {
  for (char32_t r : Runes(cluster)) {
    if (!IsMarkRune(r) && !IsDefaultIgnorableRune(r)) return false;
  }
  return true;
}

bool IsColorEmojiGrapheme(std::string_view cluster) {
  bool vs16 = false;
  bool keycap = false;
  bool symbol = false;
  bool keycap_base = false;
  for (char32_t r : Runes(cluster)) {
    if (r == 0xFE0F) {
      vs16 = true;
      continue;
    }
    if (r == 0x20E3) {
      keycap = true;
      continue;
    }
    if (r == '#' || r == '*' || (r >= '0' && r <= '9')) keycap_base = true;
    // A wide symbol of this class counts as a colour emoji without any selector.
    if (IsOtherSymbolRune(r) && RuneWidth(r) == 2) return true;
    if (IsSymbolRune(r)) symbol = true;
  }
  // A keycap needs the selector: "1", U+FE0F, U+20E3 qualifies, and "1", U+20E3 does not.
  if (keycap && keycap_base) return vs16;
  return vs16 && symbol;
}

bool HasUnicodeSymbol(std::string_view text) {
  for (char32_t r : Runes(text)) {
    if (IsSymbolRune(r)) return true;
  }
  return false;
}

std::string StripDefaultIgnorableRunes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view rest = text; !rest.empty();) {
    base::DecodedRune d = base::DecodeRune(rest);
    // Copies the original bytes instead of encoding the rune again, so ill-formed input that is
    // kept stays as it was.
    if (!IsDefaultIgnorableRune(d.rune)) out.append(rest.substr(0, d.width));
    rest.remove_prefix(d.width);
  }
  return out;
}

// Returns the text without ignorable runes, and whether anything was removed. "a", U+200B, "b"
// gives "ab" and true.
std::pair<std::string, bool> LegacyMeasurementText(std::string_view text) {
  std::string out;
  bool changed = false;
  for (const Grapheme& g : Graphemes(text)) {
    if (IsDefaultIgnorableGrapheme(g.str)) {
      changed = true;
      continue;
    }
    // Only clusters of width 1 are stripped inside. Wide ones stay whole, which preserves the
    // joiners in an emoji sequence.
    if (g.width == 1) {
      std::string kept = StripDefaultIgnorableRunes(g.str);
      // Stripping only removes bytes, so comparing sizes is enough to notice a change.
      if (kept.size() != g.str.size()) changed = true;
      out += kept;
      continue;
    }
    out.append(g.str);
  }
  if (!changed) return {std::string(text), false};
  return {out, true};
}

}  // namespace vela::textmeasure
