/*
 * Parses colour and region tags in text, and measures, prints, escapes and wraps such text.
 * DecomposeText splits a text into its visible form and the spans of its tags; printing and
 * wrapping then walk the visible form while a running tag offset maps each position back to the
 * tagged original. Tag state is gathered by StyleFromTag and becomes a real style only in
 * OverlayStyle, which needs the base style and the background under the text. Print goes through
 * PrintStyle, which reduces right and centre alignment to a left-aligned print. Printing and
 * measuring share a decomposition cache per thread, while the patterns are compiled once and
 * shared by all threads.
 */
#include "grille/tags.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "base/text/text_hash.h"
#include "grille/screen/unicode.h"

namespace grille {
namespace patterns {
namespace {

// The returned reference stays valid for the life of the process, so callers can hold it in a
// static.
const re2::RE2& Compile(const char* pattern) {
  // Never destroyed: widgets may print from threads still running at exit.
  auto* compiled = new re2::RE2(pattern);
  if (!compiled->ok()) std::abort();  // the patterns are fixed: a programming error
  return *compiled;
}

}  // namespace

// Groups 1, 3 and 5 are foreground, background and attributes; 2 and 4 are the same parts with
// their leading colon. For [red:blue:b] they are red, :blue:b, blue, :b and b. Every part is
// optional, so [] matches too and callers have to skip it.
const re2::RE2& ColorTag() {
  static const re2::RE2& p = Compile(
      R"re(\[([a-zA-Z]+|#[0-9a-zA-Z]{6}|\-)?(:([a-zA-Z]+|#[0-9a-zA-Z]{6}|\-)?(:([bdilrsu]+|\-)?)?)?\])re");
  return p;
}
const re2::RE2& RegionTag() {
  static const re2::RE2& p = Compile(R"re(\["([a-zA-Z0-9_,;: \-\.]*)"\])re");
  return p;
}
// An escaped tag has one extra opening bracket before the closing one. Group 1 is the content and
// group 2 the brackets beyond the extra one, so rewriting to both groups in brackets turns [red[]
// into [red] and [red[[] into [red[].
const re2::RE2& EscapedTag() {
  static const re2::RE2& p = Compile(R"re(\[([a-zA-Z0-9_,;: \-\."#]+)\[(\[*)\])re");
  return p;
}
const re2::RE2& UnescapedTag() {
  static const re2::RE2& p = Compile(R"re((\[[a-zA-Z0-9_,;: \-\."#]+\[*)\])re");
  return p;
}
// Group 3 is filled only when the break is a plain run of blanks. WordWrap uses that to tell
// breaks it may drop from punctuation it must keep.
const re2::RE2& Break() {
  static const re2::RE2& p = Compile(R"re((([,\.\-:;!\?&#+]|\n)[ \t\f\r]*|([ \t\f\r]+)))re");
  return p;
}
const re2::RE2& Space() {
  static const re2::RE2& p = Compile(R"re(\s+)re");
  return p;
}
// Anchored at the end of the text, so it finds a tag that has been opened but not yet closed.
const re2::RE2& OpenColorTag() {
  static const re2::RE2& p = Compile(R"re(\[([a-zA-Z]*|#[0-9a-zA-Z]*)$)re");
  return p;
}
const re2::RE2& OpenRegionTag() {
  static const re2::RE2& p = Compile(R"re(\["[a-zA-Z0-9_,;: \-\.]*"?$)re");
  return p;
}
const re2::RE2& PlainTag() {
  static const re2::RE2& p = Compile(R"re(\[([a-zA-Z:-]*)\])re");
  return p;
}
// Finds the word that runs up to the end of the text, or the single non-word character there.
const re2::RE2& WordBefore() {
  static const re2::RE2& p = Compile(R"re((\w*|\W)$)re");
  return p;
}
const re2::RE2& WordAfter() {
  static const re2::RE2& p = Compile(R"re(^(\W|\w*))re");
  return p;
}

}  // namespace patterns

namespace {

// Compiled at start-up, before any widget exists.
[[maybe_unused]] const bool kPatternsReady = [] {
  patterns::WordBefore();
  patterns::WordAfter();
  patterns::ColorTag();
  patterns::RegionTag();
  patterns::EscapedTag();
  patterns::UnescapedTag();
  patterns::Break();
  patterns::Space();
  patterns::OpenColorTag();
  patterns::OpenRegionTag();
  patterns::PlainTag();
  return true;
}();

// Spans are half open: {0, 5} contains 0 to 4 but not 5.
bool Contains(const Span& span, int pos) { return pos >= span.first && pos < span.second; }

std::string ReplaceAll(const re2::RE2& pattern, std::string_view text, const char* rewrite) {
  std::string result(text);
  re2::RE2::GlobalReplace(&result, pattern, rewrite);
  return result;
}

}  // namespace

// Returns matches from left to right without overlap, with spans as byte offsets into the whole
// text. With groups, entry 0 is the full match, and a group that took no part becomes an empty
// string, just like one that matched nothing.
std::vector<Match> FindAll(const re2::RE2& pattern, std::string_view text, bool with_groups) {
  std::vector<Match> matches;
  int group_count = pattern.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> groups(static_cast<size_t>(group_count) + 1);
  size_t pos = 0;
  re2::StringPiece input(text.data(), text.size());
  while (pos <= text.size()) {
    if (!pattern.Match(input, pos, text.size(), re2::RE2::UNANCHORED, groups.data(),
                       static_cast<int>(groups.size()))) {
      break;
    }
    Match match;
    int start = static_cast<int>(groups[0].data() - text.data());
    int end = start + static_cast<int>(groups[0].size());
    match.span = {start, end};
    if (with_groups) {
      for (const re2::StringPiece& group : groups) {
        match.groups.emplace_back(group.data() ? std::string(group.data(), group.size())
                                               : std::string());
      }
    }
    matches.push_back(std::move(match));
    // An empty match must still move the search on, or the loop would find it again for ever: an
    // empty match at 3 continues at 4.
    pos = end > start ? static_cast<size_t>(end) : static_cast<size_t>(end) + 1;
  }
  return matches;
}

// All spans refer to the original text, while stripped and width describe what is visible. For
// "[red]a[b[]" the colour span is {0, 5}, the escape span {6, 10}, stripped is "a[b]" and width is
// 4. With both flags off even escapes are left as they are.
Decomposed DecomposeText(std::string_view text, bool find_colors, bool find_regions) {
  Decomposed d;
  if (!find_colors && !find_regions) {
    d.stripped = std::string(text);
    d.width = screen::StringWidth(text);
    return d;
  }
  if (find_colors) {
    for (Match& m : FindAll(patterns::ColorTag(), text, true)) {
      // The end of an escape such as [b[] also matches as []; removing it would destroy the
      // escape.
      if (m.span.second - m.span.first == 2) continue;  // "[]" is text
      d.color_spans.push_back(m.span);
      d.color_submatches.push_back(std::move(m.groups));
    }
  }
  if (find_regions) {
    for (Match& m : FindAll(patterns::RegionTag(), text, true)) {
      d.region_spans.push_back(m.span);
      d.region_submatches.push_back(std::move(m.groups));
    }
  }
  for (const Match& m : FindAll(patterns::EscapedTag(), text, false)) {
    d.escape_spans.push_back(m.span);
  }
  // Two separately found lists are merged, so they need sorting before the text between them can
  // be copied in one pass.
  std::vector<Span> remove = d.color_spans;
  remove.insert(remove.end(), d.region_spans.begin(), d.region_spans.end());
  std::sort(remove.begin(), remove.end());
  std::string stripped;
  int from = 0;
  for (const Span& span : remove) {
    if (span.first > from) stripped.append(text.substr(from, span.first - from));
    from = std::max(from, span.second);
  }
  if (from < static_cast<int>(text.size())) stripped.append(text.substr(from));
  // Escapes are resolved only after the tags are gone. The other way round, an escaped [red[]
  // would become [red] and be removed as a tag.
  d.stripped = ReplaceAll(patterns::EscapedTag(), stripped, "[\\1\\2]");
  d.width = screen::StringWidth(d.stripped);
  return d;
}

// A part left out of the tag keeps its earlier value: [:blue] after [red] gives red on blue.
// Attributes are replaced as a whole, so [::u] after [::b] leaves only u. A hyphen is stored as it
// is and resolved by OverlayStyle.
TagState StyleFromTag(TagState state, const std::vector<std::string>& sub) {
  if (sub.size() < 6) return state;
  if (!sub[1].empty()) state.fg = sub[1];
  if (!sub[2].empty() && !sub[3].empty()) state.bg = sub[3];
  if (!sub[4].empty() && !sub[5].empty()) state.attrs = sub[5];
  return state;
}

screen::Style OverlayStyle(screen::Color background, const screen::Style& base,
                           const TagState& state) {
  screen::Style style = base.Background(background);
  if (!state.fg.empty() && state.fg != "-") style.fg = screen::GetColor(state.fg);
  // A hyphen restores the base background even if that is the default one. With no background tag,
  // a default base instead lets the colour already on the screen show through.
  if (state.bg == "-") {
    style.bg = base.bg;
  } else if (state.bg.empty()) {
    if (!base.bg.IsDefault()) style.bg = base.bg;
  } else {
    style.bg = screen::GetColor(state.bg);
  }
  if (state.attrs == "-") {
    // The base's attributes, its underline switched through the underline
    // operation (so a styled underline becomes the plain one).
    style = style.Attributes(base.attrs).Underline((base.attrs & screen::kAttrUnderline) != 0);
  } else if (!state.attrs.empty()) {
    // Everything but the two colours goes: attributes, the underline's
    // style and colour, the link.
    style = screen::StyleDefault.Foreground(style.fg).Background(style.bg);
    for (char letter : state.attrs) {
      switch (letter) {
        case 'b':
          style.attrs |= screen::kAttrBold;
          break;
        case 'd':
          style.attrs |= screen::kAttrDim;
          break;
        case 'i':
          style.attrs |= screen::kAttrItalic;
          break;
        case 'l':
          style.attrs |= screen::kAttrBlink;
          break;
        case 'r':
          style.attrs |= screen::kAttrReverse;
          break;
        case 's':
          style.attrs |= screen::kAttrStrikeThrough;
          break;
        case 'u':
          style = style.Underline(true);
          break;
        default:
          break;
      }
    }
  }
  return style;
}

screen::Style SetAttributes(const screen::Style& style, screen::AttrMask mask) {
  // The underline goes through the underline operation; colours (the
  // underline's too) and the link stay.
  return style.Attributes(mask).Underline((mask & screen::kAttrUnderline) != 0);
}

// The callback returns true to stop. One Cluster object is reused for every call, so a callback
// that keeps it must copy it. Text positions count bytes, screen positions count cells.
bool IterateString(std::string_view text, const std::function<bool(const Cluster&)>& fn) {
  Cluster cluster;
  int screen_pos = 0;
  return screen::ForEachGrapheme(text, [&](const screen::Grapheme& g) {
    cluster.main = g.main;
    cluster.comb = g.comb;
    cluster.text_pos = static_cast<int>(g.pos);
    cluster.text_width = static_cast<int>(g.size);
    cluster.screen_pos = screen_pos;
    cluster.screen_width = g.width;
    screen_pos += g.width;
    return fn(cluster);
  });
}

// Clusters can only be found from the front, so all are collected before the callback sees the
// last one. Their positions still count from the start of the given text.
bool IterateStringReverse(std::string_view text, const std::function<bool(const Cluster&)>& fn) {
  std::vector<Cluster> clusters;
  IterateString(text, [&](const Cluster& c) {
    clusters.push_back(c);
    return false;
  });
  for (auto it = clusters.rbegin(); it != clusters.rend(); ++it) {
    if (fn(*it)) return true;
  }
  return false;
}

// Escapes are resolved last, so the tag-like text they produce survives: "[red]a[b[]" with colours
// on gives "a[b]".
std::string StripTags(std::string_view text, bool colors, bool regions) {
  if (!colors && !regions) return std::string(text);
  std::string result(text);
  if (regions) result = ReplaceAll(patterns::RegionTag(), result, "");
  if (colors) {
    std::string kept;
    int from = 0;
    for (const Match& m : FindAll(patterns::ColorTag(), result, false)) {
      if (m.span.second - m.span.first <= 2) continue;
      kept.append(result, from, m.span.first - from);
      from = m.span.second;
    }
    kept.append(result, from, std::string::npos);
    result = std::move(kept);
  }
  return ReplaceAll(patterns::EscapedTag(), result, "[\\1\\2]");
}

// Adds one bracket per call, which the printing side takes off again: [red] becomes [red[], and
// [red[] becomes [red[[]. An empty [] is left alone, since it is never treated as a tag.
std::string Escape(std::string_view text) {
  return ReplaceAll(patterns::UnescapedTag(), text, "\\1[]");
}

namespace {

// Widgets print the same lines frame after frame: each thread keeps the
// colour decomposition of the texts it printed. The cache starts over when
// it holds this many texts (a few screens' worth of lines).
constexpr size_t kTagsCachedTexts = 1024;
// Longer texts are decomposed each time, so the cache stays small.
constexpr size_t kTagsCachedTextBytes = 1024;

// The result is shared so that a caller can go on using it after the cache has been cleared, for
// example by a nested print on the same thread.
std::shared_ptr<const Decomposed> DecomposeColorsCached(std::string_view text) {
  if (text.size() > kTagsCachedTextBytes) {
    return std::make_shared<const Decomposed>(DecomposeText(text, true, false));
  }
  // One cache per thread needs no lock. The key is the text alone, so all entries must be made
  // with the same flags: colours on, regions off.
  thread_local std::unordered_map<std::string, std::shared_ptr<const Decomposed>, base::TextHash,
                                  std::equal_to<>>
      cache;
  if (auto it = cache.find(text); it != cache.end()) return it->second;
  if (cache.size() >= kTagsCachedTexts) cache.clear();
  auto decomposed = std::make_shared<const Decomposed>(DecomposeText(text, true, false));
  cache.emplace(std::string(text), decomposed);
  return decomposed;
}

}  // namespace

// Measures cells, not bytes. Colour tags count for nothing, but region tags are not looked for
// here and count as visible text.
int TaggedStringWidth(std::string_view text) { return DecomposeColorsCached(text)->width; }

PrintResult Print(screen::Screen& screen, std::string_view text, int x, int y, int max_width,
                  int align, screen::Color color) {
  return PrintStyle(screen, text, x, y, max_width, align, screen::StyleDefault.Foreground(color));
}

namespace {

// Walks the stripped text, where the position plus tag_offset is the matching byte in the tagged
// text. In "[red]a" the letter is at 0 in the stripped text; passing the tag raises the offset to
// 5, its real place.
PrintResult PrintLeft(screen::Screen& scr, std::string_view text, const Decomposed& d, int x, int y,
                      int max_width, const screen::Style& base) {
  TagState state;
  size_t color_pos = 0, escape_pos = 0;
  int tag_offset = 0, bytes_drawn = 0, cells_drawn = 0;
  // The style only changes with a tag or with the background underneath.
  bool style_known = false;
  screen::Color style_under;
  screen::Style style;
  screen::ForEachGrapheme(d.stripped, [&](const screen::Grapheme& c) {
    int text_pos = static_cast<int>(c.pos);
    // A cluster that does not fit in full ends the print, so a two-cell character is never drawn
    // half when one cell is left.
    if (cells_drawn + c.width > max_width) return true;
    // Several tags may stand directly before one character; all of them have to be applied before
    // it is drawn.
    while (color_pos < d.color_spans.size() &&
           Contains(d.color_spans[color_pos], text_pos + tag_offset)) {
      state = StyleFromTag(state, d.color_submatches[color_pos]);
      tag_offset += d.color_spans[color_pos].second - d.color_spans[color_pos].first;
      ++color_pos;
      style_known = false;
    }
    // The extra bracket lies two bytes before the end of the escape span. It is skipped when the
    // walk arrives there, which is at the closing bracket of the stripped text.
    if (escape_pos < d.escape_spans.size() &&
        Contains(d.escape_spans[escape_pos], text_pos + tag_offset) &&
        d.escape_spans[escape_pos].second - 2 == text_pos + tag_offset) {
      ++tag_offset;
      ++escape_pos;
    }
    int column = x + cells_drawn;
    // The background has to be read before the cell is overwritten, as it shows through wherever
    // neither tag nor base sets one.
    screen::Color under = scr.GetContent(column, y).style.bg;
    if (!style_known || under != style_under) {
      style = OverlayStyle(under, base, state);
      style_under = under;
      style_known = true;
    }
    // A cluster without width has no cell of its own, so it is counted in bytes but not drawn.
    if (c.width > 0) {
      for (int offset = c.width - 1; offset >= 1; --offset) {
        scr.SetContent(column + offset, y, ' ', {}, style);
      }
      scr.SetContent(column, y, c.main, c.comb, style);
    }
    bytes_drawn += static_cast<int>(c.size);
    cells_drawn += c.width;
    return false;
  });
  (void)text;
  return {bytes_drawn + tag_offset + static_cast<int>(d.escape_spans.size()), cells_drawn};
}

}  // namespace

// Nothing is drawn for an empty text or a width of zero or less. Right and centre alignment work
// out a start and call this method again with left alignment, so the recursion goes one level
// deep; any other align value prints from the left.
PrintResult PrintStyle(screen::Screen& scr, std::string_view text, int x, int y, int max_width,
                       int align, const screen::Style& base) {
  if (max_width <= 0 || text.empty()) return {};
  std::shared_ptr<const Decomposed> decomposed = DecomposeColorsCached(text);
  const Decomposed& d = *decomposed;
  int total = d.width;
  if (align == AlignRight) {
    // A text that fits only needs shifting: 4 cells in a width of 10 start at x + 6.
    if (total <= max_width) {
      return PrintStyle(scr, text, x + max_width - total, y, max_width, AlignLeft, base);
    }
    TagState state;
    size_t color_pos = 0, escape_pos = 0;
    int tag_offset = 0;
    screen::Style style = base;
    // Nothing is drawn while the cut part is passed over, so the base's own background takes the
    // place of one read from the screen.
    screen::Color cut_background = base.bg;
    PrintResult result;
    IterateString(d.stripped, [&](const Cluster& c) {
      if (color_pos < d.color_spans.size() &&
          Contains(d.color_spans[color_pos], c.text_pos + tag_offset)) {
        state = StyleFromTag(state, d.color_submatches[color_pos]);
        style = OverlayStyle(cut_background, style, state);
        tag_offset += d.color_spans[color_pos].second - d.color_spans[color_pos].first;
        ++color_pos;
      }
      if (escape_pos < d.escape_spans.size() &&
          Contains(d.escape_spans[escape_pos], c.text_pos + tag_offset)) {
        ++tag_offset;
        ++escape_pos;
      }
      if (total - c.screen_pos < max_width) {
        std::string copy(text);
        int start = c.text_pos + tag_offset;
        if (escape_pos > 0 && Contains(d.escape_spans[escape_pos - 1], start - 1)) {
          copy.erase(static_cast<size_t>(d.escape_spans[escape_pos - 1].second - 2), 1);
        }
        result =
            PrintStyle(scr, std::string_view(copy).substr(std::min<size_t>(start, copy.size())), x,
                       y, max_width, AlignLeft, style);
        return true;
      }
      return false;
    });
    return result;
  }
  if (align == AlignCenter) {
    if (total == max_width) return PrintStyle(scr, text, x, y, max_width, AlignLeft, base);
    // An odd spare cell ends up on the right: 5 cells in a width of 10 give a half of 2, so 2
    // cells stay free before the text and 3 after it.
    if (total < max_width) {
      int half = (max_width - total) / 2;
      return PrintStyle(scr, text, x + half, y, max_width - half, AlignLeft, base);
    }
    // Chop cells off both ends, the right first on a tie.
    int chopped_left = 0, chopped_right = 0;
    // Both are byte positions in the stripped text. They move by whole clusters, so a cut never
    // falls inside a character.
    int left_index = 0, right_index = static_cast<int>(d.stripped.size());
    // Cutting 10 single cells down to 7 takes one from the right, one from the left and one more
    // from the right. The first condition ends the loop when at most one byte is left between the
    // two ends.
    while (right_index - 1 > left_index && total - chopped_left - chopped_right > max_width) {
      if (chopped_left < chopped_right) {
        IterateString(std::string_view(d.stripped).substr(left_index), [&](const Cluster& c) {
          chopped_left += c.screen_width;
          left_index += c.text_width;
          return true;
        });
      } else {
        IterateStringReverse(
            std::string_view(d.stripped).substr(left_index, right_index - left_index),
            [&](const Cluster& c) {
              chopped_right += c.screen_width;
              right_index -= c.text_width;
              return true;
            });
      }
    }
    TagState state;
    size_t color_pos = 0, escape_pos = 0;
    int tag_offset = 0;
    screen::Style style = base;
    screen::Color cut_background = base.bg;
    std::string copy(text);
    for (int pos = 0; pos <= static_cast<int>(d.stripped.size()); ++pos) {
      if (pos > left_index) {
        if (escape_pos > 0 &&
            Contains(d.escape_spans[escape_pos - 1], left_index + tag_offset - 1)) {
          copy.erase(static_cast<size_t>(d.escape_spans[escape_pos - 1].second - 2), 1);
        }
        break;
      }
      if (color_pos < d.color_spans.size() &&
          Contains(d.color_spans[color_pos], pos + tag_offset)) {
        state = StyleFromTag(state, d.color_submatches[color_pos]);
        style = OverlayStyle(cut_background, style, state);
        tag_offset += d.color_spans[color_pos].second - d.color_spans[color_pos].first;
        ++color_pos;
      }
      if (escape_pos < d.escape_spans.size() &&
          Contains(d.escape_spans[escape_pos], pos + tag_offset)) {
        ++tag_offset;
        ++escape_pos;
      }
    }
    size_t start = std::min<size_t>(static_cast<size_t>(left_index + tag_offset), copy.size());
    // Only the left end is cut off the string; the width limit of the left-aligned print drops the
    // right end.
    return PrintStyle(scr, std::string_view(copy).substr(start), x, y, max_width, AlignLeft, style);
  }
  return PrintLeft(scr, text, d, x, y, max_width, base);
}

// Returns pieces of the tagged text, not of the stripped one, so tags stay in the lines and are
// not repeated on the next. "one two three" at width 7 gives "one two" and "three". An empty text
// gives no lines.
std::vector<std::string> WordWrap(std::string_view text, int width) {
  Decomposed d = DecomposeText(text, true, false);
  struct Candidate {
    int start, end;
    bool blanks;
  };
  // Candidate positions refer to the stripped text; the tag offset is added when the walk reaches
  // one. They are in ascending order, so a single cursor is enough.
  std::vector<Candidate> candidates;
  for (const Match& m : FindAll(patterns::Break(), d.stripped, true)) {
    candidates.push_back({m.span.first, m.span.second, !m.groups[3].empty()});
  }
  std::vector<std::string> lines;
  size_t color_pos = 0, escape_pos = 0, candidate_pos = 0;
  int tag_offset = 0, last_break = 0, last_continuation = 0, line_start = 0, line_width = 0,
      overflow = 0;
  bool force_break = false;
  // Takes positions in the tagged text; an end before the start gives an empty line. For the
  // escape [b[] cut after its first bracket, the rest "b[]" becomes "b]", since without its start
  // the extra bracket would be printed.
  auto fixed_line = [&](int start, int end) {
    std::string line(text.substr(start, std::max(0, end - start)));
    // An escape whose "[" went to the previous line loses its extra "[".
    int last =
        std::min<int>(static_cast<int>(escape_pos), static_cast<int>(d.escape_spans.size()) - 1);
    for (int i = last; i >= 0; --i) {
      const Span& span = d.escape_spans[i];
      if (span.first < start && start < span.second - 1) {
        int p = span.second - 2 - start;
        if (p >= 0 && p < static_cast<int>(line.size())) line.erase(static_cast<size_t>(p), 1);
        break;
      }
    }
    return line;
  };
  IterateString(d.stripped, [&](const Cluster& c) {
    while (true) {
      if (color_pos < d.color_spans.size() &&
          Contains(d.color_spans[color_pos], c.text_pos + tag_offset)) {
        tag_offset += d.color_spans[color_pos].second - d.color_spans[color_pos].first;
        ++color_pos;
      } else if (escape_pos < d.escape_spans.size() &&
                 d.escape_spans[escape_pos].second - 2 == c.text_pos + tag_offset) {
        ++tag_offset;
        ++escape_pos;
      } else {
        break;
      }
    }
    if (candidate_pos < candidates.size() && candidates[candidate_pos].start == c.text_pos) {
      const Candidate& candidate = candidates[candidate_pos];
      last_break = candidate.start + tag_offset;
      last_continuation = candidate.end + tag_offset;
      // Counts the cells placed since the latest break point. They move to the next line if the
      // text is broken there, so a new break point starts the count again.
      overflow = 0;
      force_break = c.main == '\n';
      // Punctuation stays at the end of its line, so the break goes behind it. Blanks and newlines
      // are left out of both lines.
      if (!candidate.blanks && !force_break) ++last_break;
      ++candidate_pos;
    }
    int here = c.text_pos + tag_offset;
    // The test for a non-empty line lets a cluster wider than the limit take a line of its own
    // instead of producing empty lines.
    if (force_break || (line_width > 0 && line_width + c.screen_width > width)) {
      int break_at = last_break, continue_at = last_continuation;
      // The line ends before the newline and the next one starts right behind it, so blanks after
      // a newline are kept. Clearing last_break stops later overflow from going back to a point
      // before the newline.
      if (force_break) {
        break_at = here;
        continue_at = break_at + 1;
        last_break = 0;
        overflow = 0;
      } else if (last_break <= line_start) {
        // The current line has no break point, so the word itself is split and nothing is dropped:
        // "abcdef" at width 4 gives "abcd" and "ef".
        break_at = continue_at = here;
        overflow = 0;
      }
      lines.push_back(fixed_line(line_start, break_at));
      line_start = continue_at;
      // The new line already holds the cells behind the break. With "one two three" at width 6,
      // the break comes at the "o" of "two", and the next line starts with the 2 cells of "tw".
      line_width = overflow;
      force_break = false;
    }
    if (last_break > 0 && last_continuation <= here) overflow += c.screen_width;
    // Blanks dropped at a break lie before line_start, so they must not add to the new line's
    // width.
    if (here >= line_start) line_width += c.screen_width;
    return false;
  });
  // Adds what is left, including tags behind the last character. A text that ends in a newline
  // gets no extra empty line: "a\n" gives just "a".
  if (line_start < static_cast<int>(text.size())) {
    lines.push_back(fixed_line(line_start, static_cast<int>(text.size())));
  }
  return lines;
}

}  // namespace grille
