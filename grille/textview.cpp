/*
 * Turns written bytes into lines, indexes those lines as screen rows and paints the visible rows
 * with their color and region tags applied. A write appends to buffer_ and notes the first changed
 * line; the next Draw extends or rebuilds index_, settles the scroll offsets and records where
 * regions landed for later clicks. Scroll offsets set by keys, mouse or callers are not bounded
 * where they are set, but in Draw. An index entry carries the tag state its row starts with, so
 * drawing can begin at any row. A change that shifts line numbers or wraps text differently must
 * drop the index, or entries point at wrong bytes.
 */
#include "grille/textview.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>

#include "base/text/utf8.h"
#include "grille/keys.h"
#include "grille/screen/unicode.h"

namespace grille {
namespace {

// Bytes held back between writes (an unfinished character or tag) are
// bounded: a writer whose chunks keep ending in broken UTF-8 or in an
// endless "[abc..." would otherwise grow them, unseen, without end. Past
// this size they are written as they are.
constexpr size_t kTextViewMaxHeldBack = 64 * 1024;

// Whether the last character of `text` is U+FFFD: empty text, an
// unfinished or invalid UTF-8 sequence, or the replacement character.
bool TextViewEndsBroken(std::string_view text) {
  if (text.empty()) return true;
  size_t start = text.size() - 1;
  // Walk back over at most three continuation bytes to a lead byte.
  for (int i = 0; i < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80;
       ++i) {
    --start;
  }
  base::DecodedRune rune = base::DecodeRune(text.substr(start));
  // The width check catches stray continuation bytes after a whole character: for 'a' followed by
  // 0x80 the walk stops at 'a', which decodes with width 1, and 0 + 1 is not the size 2.
  if (!rune.valid || start + rune.width != text.size()) return true;
  return rune.rune == 0xfffd;
}

// Start of the match of `pattern` (anchored at the end) in text, or npos.
// The pattern is an open tag: a '[' and then only characters other than
// '[' and ']' up to the end, so a match can start at the last '[' of the
// text alone, and not at all when a ']' follows it (a tag closed, as text
// that shows a tag mostly ends): the pattern is tried on that tail only.
size_t TextViewOpenTagStart(const re2::RE2& pattern, std::string_view text) {
  size_t at = text.rfind('[');
  if (at == std::string_view::npos || text.find(']', at) != std::string_view::npos) {
    return std::string_view::npos;
  }
  re2::StringPiece input(text.data(), text.size());
  if (!pattern.Match(input, at, text.size(), re2::RE2::ANCHOR_START, nullptr, 0)) {
    return std::string_view::npos;
  }
  return at;
}

// Several of these take more than one byte in UTF-8, so a caller has to decode a whole rune before
// asking.
bool TextViewIsSpace(char32_t rune) {
  switch (rune) {
    case U' ':
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200a;
  }
}

// Splits a stripped line into the pieces of one screen line each.
std::vector<std::string_view> TextViewPieces(std::string_view text, bool wrap, int width,
                                             bool word_wrap) {
  std::vector<std::string_view> pieces;
  // An empty line still gives one empty piece, so that it gets a row of its own in the index.
  if (!wrap || text.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  while (!text.empty()) {
    size_t end = 0;
    int cells = 0;
    screen::ForEachGrapheme(text, [&](const screen::Grapheme& g) {
      if (cells + g.width > width) {
        // A cluster wider than the whole width is taken anyway. Without this the piece would be
        // empty and the outer loop would never end.
        if (end == 0) end = g.pos + g.size;  // one cluster at least
        return true;
      }
      cells += g.width;
      end = g.pos + g.size;
      return false;
    });
    std::string_view piece = text.substr(0, end);
    // With word wrap the piece first takes in the white space that follows the cut, even past the
    // width, so the next row does not start with it; IndexLines trims it again. The piece then
    // ends after its last break. With no break in it, the hard cut stays: "abcdef" at width 4
    // gives "abcd" and "ef".
    if (word_wrap && end < text.size()) {
      re2::StringPiece rest(text.data() + end, text.size() - end);
      re2::StringPiece space;
      if (patterns::Space().Match(rest, 0, rest.size(), re2::RE2::ANCHOR_START, &space, 1)) {
        piece = text.substr(0, end + space.size());
      }
      std::vector<Match> breaks = FindAll(patterns::Break(), piece, false);
      if (!breaks.empty()) piece = piece.substr(0, breaks.back().span.second);
    }
    pieces.push_back(piece);
    text.remove_prefix(piece.size());
  }
  return pieces;
}

int TextViewFirst(const std::vector<Span>& spans, size_t i) {
  return i < spans.size() ? spans[i].first : -1;
}

}  // namespace

TextView::TextView() {
  scroll_bar_color_ = CurrentTheme.ScrollBarColor;
  text_color_ = CurrentTheme.PrimaryTextColor;
  highlight_foreground_ = CurrentTheme.PrimitiveBackgroundColor;
  highlight_background_ = CurrentTheme.PrimaryTextColor;
}

std::shared_ptr<TextView> NewTextView() { return std::make_shared<TextView>(); }

// An empty index_ is what makes the next Draw index the whole buffer, so a pending extension has
// nothing left to add and is cancelled too.
void TextView::Invalidate() {
  index_.clear();
  extend_from_ = -1;
}

void TextView::SetWrap(bool on) {
  if (wrap_ != on) Invalidate();
  wrap_ = on;
}
void TextView::SetWordWrap(bool on) {
  if (word_wrap_ != on) Invalidate();
  word_wrap_ = on;
}
void TextView::SetDynamicColors(bool on) {
  if (dynamic_colors_ != on) {
    Invalidate();
    shown_lines_.clear();  // their tags were read the other way
  }
  dynamic_colors_ = on;
}
void TextView::SetRegions(bool on) {
  if (regions_ != on) {
    Invalidate();
    shown_lines_.clear();
  }
  regions_ = on;
}
void TextView::SetTextAlign(int align) {
  if (align_ != align) Invalidate();
  align_ = align;
}
void TextView::SetVerticalAlign(VerticalAlignment align) {
  if (valign_ != align) Invalidate();
  valign_ = align;
}
void TextView::SetScrollable(bool on) {
  scrollable_ = on;
  // A view that does not scroll follows the end of its text, and Draw then erases the lines that
  // moved off the top.
  if (!on) track_end_ = true;
}
// While this is off, writes leave the index as it is and Clear marks it stale instead of dropping
// it. Turning it on forces a rebuild to pick up what was written meanwhile.
void TextView::SetReindexBuffer(bool on) {
  reindex_ = on;
  if (on) Invalidate();
}
void TextView::SetMaxLines(int lines) {
  max_lines_ = lines;
  // The newest lines are kept. Line numbers in the index shift when the front is erased, so it
  // cannot be reused. Zero or less means no limit.
  if (lines > 0 && static_cast<int>(buffer_.size()) > lines) {
    buffer_.erase(buffer_.begin(), buffer_.end() - lines);
    Invalidate();
  }
}

void TextView::Clear() {
  buffer_.clear();
  // Held-back bytes go as well, or half a tag from the old text would join the start of the new
  // one.
  recent_bytes_.clear();
  if (reindex_) {
    Invalidate();
  } else {
    stale_index_ = true;
  }
}

// Unlike Write, this does not run the changed callback.
void TextView::SetText(std::string_view text) {
  Clear();
  WriteChunk(text);
}

int TextView::Write(std::string_view chunk) {
  // The callback runs from a copy, so it may replace changed_ while it is running. The result
  // counts the full chunk, including bytes that are held back for now.
  auto changed = changed_;
  WriteChunk(chunk);
  if (changed) changed();
  return static_cast<int>(chunk.size());
}

void TextView::WriteChunk(std::string_view chunk) {
  std::string pending = std::move(recent_bytes_);
  recent_bytes_.clear();
  pending.append(chunk);
  // An empty chunk counts as broken too and returns here, so SetText("") leaves a buffer with no
  // lines rather than one empty line.
  if (TextViewEndsBroken(chunk) && pending.size() <= kTextViewMaxHeldBack) {
    recent_bytes_ = std::move(pending);
    return;
  }
  // Everything from cut on is an unfinished tag and waits for the next chunk. If "abc[re" ends in
  // an open color tag, cut is 3: "abc" is stored and "[re" is put in front of the next write. The
  // region search sees only the text before a color cut, so the earlier of the two starts wins.
  size_t cut = pending.size();
  if (dynamic_colors_) {
    size_t at = TextViewOpenTagStart(patterns::OpenColorTag(), pending);
    if (at != std::string_view::npos) cut = at;
  }
  if (regions_) {
    size_t at =
        TextViewOpenTagStart(patterns::OpenRegionTag(), std::string_view(pending).substr(0, cut));
    if (at != std::string_view::npos) cut = at;
  }
  if (pending.size() - cut > kTextViewMaxHeldBack) cut = pending.size();
  recent_bytes_ = pending.substr(cut);
  pending.resize(cut);

  std::string text;
  text.reserve(pending.size());
  for (char c : pending) {
    if (c == '\t') {
      text.append("    ");
    } else {
      text.push_back(c);
    }
  }
  // The first piece continues the last existing line, so that line counts as changed. With lines
  // "a" and "b", writing "c\nd" gives "a", "bc", "d" and first_touched 1. Text ending in a newline
  // leaves an empty last line for the next write to fill.
  int first_touched = buffer_.empty() ? 0 : static_cast<int>(buffer_.size()) - 1;
  size_t from = 0;
  bool first = true;
  while (true) {
    size_t nl = text.find('\n', from);
    std::string_view piece = std::string_view(text).substr(
        from, nl == std::string::npos ? std::string::npos : nl - from);
    if (first && !buffer_.empty()) {
      buffer_.back().append(piece);
    } else {
      buffer_.emplace_back(piece);
    }
    first = false;
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  bool dropped = false;
  if (max_lines_ > 0 && static_cast<int>(buffer_.size()) > max_lines_) {
    buffer_.erase(buffer_.begin(), buffer_.end() - max_lines_);
    dropped = true;
  }
  if (dropped) {
    Invalidate();
  } else if (reindex_ && !index_.empty()) {
    // Only lines at the end changed: the next draw extends the index.
    extend_from_ = extend_from_ < 0 ? first_touched : std::min(extend_from_, first_touched);
  } else if (reindex_) {
    Invalidate();
  }
}

std::string TextView::GetBytes(bool strip_all_tags) const {
  std::string joined;
  for (size_t i = 0; i < buffer_.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined.append(buffer_[i]);
  }
  // Stripped output covers finished lines only. The raw form below also shows the held-back bytes,
  // after a newline of their own.
  if (strip_all_tags) return StripTags(joined, dynamic_colors_, regions_);
  if (!recent_bytes_.empty()) {
    joined.push_back('\n');
    joined.append(recent_bytes_);
  }
  return joined;
}

void TextView::ScrollTo(int row, int column) {
  if (!scrollable_) return;
  line_offset_ = row;
  column_offset_ = column;
  track_end_ = false;
}
void TextView::ScrollToBeginning() {
  if (!scrollable_) return;
  track_end_ = false;
  line_offset_ = 0;
  column_offset_ = 0;
}
void TextView::ScrollToEnd() {
  if (!scrollable_) return;
  track_end_ = true;
  column_offset_ = 0;
}

// In toggle mode the new set is what is in exactly one of the old and the given ids: with a and b
// highlighted, giving b and c leaves a and c. The callback then gets c as added, b as removed and
// a as remaining. It runs last, when the new set is already in place.
void TextView::Highlight(const std::vector<std::string>& given) {
  std::vector<std::string> ids = given;
  if (toggle_highlights_) {
    std::set<std::string> given_set(given.begin(), given.end());
    std::vector<std::string> toggled;
    for (const std::string& id : highlights_) {
      if (!given_set.count(id)) toggled.push_back(id);
    }
    for (const std::string& id : given) {
      if (!highlights_.count(id)) toggled.push_back(id);
    }
    ids = std::move(toggled);
  }
  std::vector<std::string> added, removed, remaining;
  if (highlighted_) {
    std::set<std::string> current = highlights_;
    for (const std::string& id : ids) {
      if (current.count(id)) {
        remaining.push_back(id);
        current.erase(id);
      } else {
        added.push_back(id);
      }
    }
    removed.assign(current.begin(), current.end());
  }
  highlights_.clear();
  for (const std::string& id : ids) {
    // Empty ids are kept out because an empty region means "no region" in IndexLines and Draw.
    if (!id.empty()) highlights_.insert(id);
  }
  Invalidate();
  if (highlighted_ && (!added.empty() || !removed.empty())) highlighted_(added, removed, remaining);
}

void TextView::ScrollToHighlight() {
  if (highlights_.empty() || !scrollable_ || !regions_) return;
  // Only IndexLines finds the rows of highlighted regions, so the index is rebuilt before Draw
  // acts on the request. End tracking is switched off since it would override the offset chosen
  // there.
  Invalidate();
  scroll_to_highlights_ = true;
  track_end_ = false;
}

// Walks the tagged lines byte by byte, leaving out tags and collecting while the current region is
// id. A region that runs from one line to the next gets a newline between them. The region tag
// that follows the first stretch ends the search, so a later stretch with the same id is not
// returned.
std::string TextView::GetRegionText(std::string_view id) const {
  if (!regions_ || id.empty()) return "";
  std::string collected;
  std::string current;
  bool done = false;
  for (const std::string& line : buffer_) {
    std::vector<Span> colors;
    if (dynamic_colors_) {
      for (const Match& m : FindAll(patterns::ColorTag(), line, false)) colors.push_back(m.span);
    }
    std::vector<Match> regions = FindAll(patterns::RegionTag(), line, true);
    size_t ci = 0, ri = 0;
    for (int pos = 0; pos < static_cast<int>(line.size()); ++pos) {
      if (ci < colors.size() && pos >= colors[ci].first && pos < colors[ci].second) {
        // A match of just two bytes has nothing between its brackets and is kept as plain text.
        if (colors[ci].second - colors[ci].first == 2 && current == id)
          collected.push_back(line[pos]);
        if (pos == colors[ci].second - 1) ++ci;
        continue;
      }
      if (ri < regions.size() && pos >= regions[ri].span.first && pos < regions[ri].span.second) {
        if (pos == regions[ri].span.second - 1) {
          if (current == id) {
            done = true;
            break;
          }
          current = regions[ri].groups.size() > 1 ? regions[ri].groups[1] : "";
          ++ri;
        }
        continue;
      }
      if (current == id) collected.push_back(line[pos]);
    }
    if (done) break;
    if (current == id) collected.push_back('\n');
  }
  std::string result = collected;
  // Escapes are undone last, because the positions above refer to the text as it is stored.
  re2::RE2::GlobalReplace(&result, patterns::EscapedTag(), "[\\1\\2]");
  return result;
}

void TextView::RebuildIndexForTesting(int width) {
  // Without this, Reindex would return early when an index for the same width exists.
  Invalidate();
  Reindex(width);
}

void TextView::Reindex(int width) {
  if (stale_index_) {
    Invalidate();
    stale_index_ = false;
  }
  // Without wrapping a row is a whole line, so a change of width alone leaves the index valid.
  // Draw relies on this cheap return when it calls again for the scroll bar.
  if (!index_.empty() && (!wrap_ || width == index_width_) && extend_from_ < 0) return;
  if (!index_.empty() && extend_from_ >= 0 && (!wrap_ || width == index_width_)) {
    // Extend: drop the entries of the lines that changed and index them
    // again, starting from the tag state their first entry carried.
    size_t keep = index_.size();
    while (keep > 0 && index_[keep - 1].Line >= extend_from_) --keep;
    TagState state = end_state_;
    std::string region = end_region_;
    if (keep < index_.size()) {
      state = index_[keep].State;
      region = index_[keep].Region;
    }
    // If a recorded highlight row lies in the dropped tail, its bounds cannot be repaired from the
    // new entries alone, and the full rebuild below runs instead. The unset value -1 never
    // triggers this, as keep is at least 0.
    bool redo =
        (from_highlight_ >= static_cast<int>(keep)) || (to_highlight_ >= static_cast<int>(keep));
    bool longest_dropped = false;
    for (size_t i = keep; i < index_.size(); ++i) {
      if (index_[i].Width == longest_line_) longest_dropped = true;
    }
    if (!redo) {
      int from = extend_from_;
      index_.resize(keep);
      extend_from_ = -1;
      int kept_longest = longest_line_;
      size_t first_new = index_.size();
      IndexLines(from, std::move(state), std::move(region));
      // The old maximum holds unless a dropped row had that width. With widths 5, 9, 4, dropping
      // the 4 means comparing 9 with the new rows only; dropping the 9 means scanning all rows.
      // This keeps appending to a long text cheap.
      if (longest_dropped) {
        longest_line_ = 0;
        for (const TextViewIndex& e : index_) longest_line_ = std::max(longest_line_, e.Width);
      } else {
        longest_line_ = kept_longest;
        for (size_t i = first_new; i < index_.size(); ++i) {
          longest_line_ = std::max(longest_line_, index_[i].Width);
        }
      }
      return;
    }
  }
  index_.clear();
  extend_from_ = -1;
  index_width_ = width;
  from_highlight_ = to_highlight_ = pos_highlight_ = -1;
  // With no column to draw in, the index stays empty and Draw paints no text.
  if (width < 1) return;
  IndexLines(0, TagState{}, "");
  longest_line_ = 0;
  for (const TextViewIndex& e : index_) longest_line_ = std::max(longest_line_, e.Width);
}

// Appends one entry per screen row for the lines from from_line on; state and region must be those
// in force at the start of that line. Pieces are cut from stripped text, while Pos and NextPos
// count bytes of the tagged line, so the tags inside each piece are added back. For "[red]ab[-]cd"
// at width 2, piece "ab" covers 2 + 5 + 3 bytes, from 0 to 10, and "cd" covers 10 to 12.
void TextView::IndexLines(int from_line, TagState state, std::string region) {
  int width = index_width_;
  if (wrap_width_ > 0 && wrap_width_ < width) width = wrap_width_;
  for (int b = from_line; b < static_cast<int>(buffer_.size()); ++b) {
    const std::string& line = buffer_[b];
    Decomposed d = DecomposeText(line, dynamic_colors_, regions_);
    std::vector<std::string_view> pieces = TextViewPieces(d.stripped, wrap_, width, word_wrap_);
    int pos = 0;
    size_t ci = 0, ri = 0, ei = 0;
    size_t first_entry = index_.size();
    for (std::string_view piece : pieces) {
      TextViewIndex entry;
      entry.Line = b;
      entry.Pos = pos;
      // Stored before the tags of this piece are applied, since Draw replays them from here.
      entry.State = state;
      entry.Region = region;
      int length = static_cast<int>(piece.size());
      int remaining = length, tag_end = pos, tag_total = 0;
      while (true) {
        int c = TextViewFirst(d.color_spans, ci), r = TextViewFirst(d.region_spans, ri),
            e = TextViewFirst(d.escape_spans, ei);
        // Take whichever pending tag starts first; kind -1 means none is left.
        int kind = -1, start = 0, end = 0;
        if (c >= 0) kind = 0, start = c;
        if (r >= 0 && (kind < 0 || r < start)) kind = 1, start = r;
        if (e >= 0 && (kind < 0 || e < start)) kind = 2, start = e;
        // A tag that starts right where the piece ends still belongs to it. In the example "[-]"
        // starts at 7, which is tag_end 5 plus remaining 2, so it is taken here and the next row
        // starts with its effect.
        if (kind < 0 || start > tag_end + remaining) break;
        int stripped_start = start - pos - tag_total;
        int tag_length = 0;
        if (kind == 0) {
          end = d.color_spans[ci].second;
          tag_length = end - start;
          state = StyleFromTag(std::move(state), d.color_submatches[ci]);
          ++ci;
        } else if (kind == 1) {
          end = d.region_spans[ri].second;
          tag_length = end - start;
          region = d.region_submatches[ri].size() > 1 ? d.region_submatches[ri][1] : "";
          if (highlights_.count(region)) {
            // The entry is not pushed yet, so the size of index_ is the number it will get. Rows
            // are marked by tags that open a highlighted region; pos_highlight_ is the count of
            // cells before the first such tag in its row.
            int number = static_cast<int>(index_.size());
            if (from_highlight_ < 0) {
              from_highlight_ = to_highlight_ = number;
              int prefix = std::clamp(stripped_start, 0, length);
              pos_highlight_ = screen::StringWidth(piece.substr(0, prefix));
            } else if (to_highlight_ < number) {
              to_highlight_ = number;
            }
          }
          ++ri;
        } else {
          end = d.escape_spans[ei].second;
          // Stripping an escaped tag removes one byte, not the whole span, so the rest stays
          // counted as text.
          tag_length = 1;
          ++ei;
        }
        tag_end = end;
        tag_total += tag_length;
        remaining = length - (tag_end - pos - tag_total);
      }
      pos += length + tag_total;
      entry.NextPos = std::min(pos, static_cast<int>(line.size()));
      entry.Width = screen::StringWidth(piece);
      index_.push_back(std::move(entry));
    }
    // Spaces at the end of a wrapped row must not count for alignment or for the longest line.
    // "ab" with two spaces goes from NextPos 4 and Width 4 to 2 and 2. The next entry keeps its
    // Pos, so the trimmed bytes belong to no row. The walk stops at the ']' of a tag.
    if (wrap_ && word_wrap_) {
      for (size_t i = first_entry; i < index_.size(); ++i) {
        TextViewIndex& entry = index_[i];
        // Walk back over trailing white space of the tagged text.
        int next = entry.NextPos;
        while (next > entry.Pos) {
          size_t start = next - 1;
          while (start > static_cast<size_t>(entry.Pos) &&
                 (static_cast<unsigned char>(line[start]) & 0xc0) == 0x80) {
            --start;
          }
          base::DecodedRune rune =
              base::DecodeRune(std::string_view(line).substr(start, next - start));
          if (!rune.valid || !TextViewIsSpace(rune.rune)) break;
          entry.Width -= screen::RuneWidth(rune.rune);
          next = static_cast<int>(start);
        }
        entry.NextPos = next;
        entry.Width = std::max(entry.Width, 0);
      }
    }
  }
  // Kept for an extension that drops no entry and so has none to read the state from.
  end_state_ = std::move(state);
  end_region_ = std::move(region);
}

// A default foreground falls back to the theme's text color, then to white. A default background
// is chosen for contrast: white behind a dark foreground (lightness below 0.5) or one without a
// plain color value, black behind a light one.
screen::Style TextView::HighlightStyle(screen::Style style) const {
  screen::Color fg = highlight_foreground_;
  if (fg.IsDefault()) fg = CurrentTheme.PrimaryTextColor;
  if (fg.IsDefault()) fg = screen::NewHexColor(0xffffff);
  screen::Color bg = highlight_background_;
  if (bg.IsDefault()) {
    if (!fg.Valid() || fg.IsSpecial()) {
      bg = screen::NewHexColor(0xffffff);
    } else {
      bg = screen::Lightness(fg.Hex()) < 0.5 ? screen::NewHexColor(0xffffff)
                                             : screen::NewHexColor(0x000000);
    }
  }
  return style.Foreground(fg).Background(bg);
}

void TextView::Draw(screen::Screen& scr) {
  internal::AssertSerialised();
  if (!GetVisible()) return;
  Box::Draw(scr);
  Rect inner = GetInnerRect();
  int x = inner.x, y = inner.y, w = inner.width, h = inner.height;
  if (h <= 0) return;
  page_size_ = h;
  if (index_.empty() || stale_index_ || w != last_width_ || h != last_height_) {
    Reindex(w);
  } else if (extend_from_ >= 0) {
    // Lines were appended: extend the index at the width it was built for
    // (narrower than w when the scroll bar took a column).
    Reindex(index_width_);
  }
  // Saved before the scroll bar takes its column, so the next draw compares like with like and
  // does not rebuild when the size is unchanged.
  last_width_ = w;
  last_height_ = h;
  bool show_bar = scroll_bar_visibility_ == ScrollBarAlways ||
                  (scroll_bar_visibility_ == ScrollBarAuto && static_cast<int>(index_.size()) > h);
  if (show_bar) {
    --w;
    Reindex(w);
  }
  if (regions_) region_infos_.clear();
  // Counted after the last Reindex, as the narrower width can wrap the text into more rows.
  int n = static_cast<int>(index_.size());
  if (n > 0) {
    if (regions_ && scroll_to_highlights_ && from_highlight_ >= 0) {
      // Highlighted rows that fit are centered: rows 10 to 12 with h 9 give (22 - 9) / 2 = 6, so
      // rows 6 to 14 show. Otherwise the first one goes to the top. A column past three quarters
      // of the width is brought to the middle, and one left of the edge to a quarter.
      if (to_highlight_ - from_highlight_ + 1 < h) {
        line_offset_ = (from_highlight_ + to_highlight_ - h) / 2;
      } else {
        line_offset_ = from_highlight_;
      }
      if (pos_highlight_ - column_offset_ > 3 * w / 4) column_offset_ = pos_highlight_ - w / 2;
      if (pos_highlight_ - column_offset_ < 0) column_offset_ = pos_highlight_ - w / 4;
    }
    scroll_to_highlights_ = false;
    // Scrolling past the last page turns end tracking on. With n 10 and h 4, offset 7 gives 10 <
    // 11 and becomes 6. A negative offset, as with fewer rows than h, becomes 0 last.
    if (n < h + line_offset_) track_end_ = true;
    if (track_end_) line_offset_ = n - h;
    if (line_offset_ < 0) line_offset_ = 0;
    int longest = longest_line_;
    // With longest 30 and w 20, left alignment lowers an offset of 15 to 10, right alignment
    // raises -15 to -10, and centered text stays within -5 and 5.
    if (align_ == AlignLeft) {
      if (longest < w + column_offset_) column_offset_ = std::max(longest - w, 0);
    } else if (align_ == AlignRight) {
      if (column_offset_ - w < -longest) column_offset_ = std::min(w - longest, 0);
    } else {
      int half = (longest - w) / 2;
      column_offset_ = half < 1 ? 0 : std::clamp(column_offset_, -half, half);
    }
    int v = 0;
    if (n < h) {
      if (valign_ == AlignMiddle) v = (h - n) / 2;
      if (valign_ == AlignBottom) v = h - n;
    }
    screen::Style base =
        screen::StyleDefault.Foreground(text_color_).Background(GetBackgroundColor());
    showing_lines_.clear();
    // One entry per shown line at most: references into it stay valid.
    showing_lines_.reserve(static_cast<size_t>(h));
    for (int i = line_offset_; i < n && i - line_offset_ < h; ++i) {
      const TextViewIndex& entry = index_[i];
      if (entry.Line < 0 || entry.Line >= static_cast<int>(buffer_.size())) continue;
      const std::string& buffer_line = buffer_[entry.Line];
      int from = std::clamp(entry.Pos, 0, static_cast<int>(buffer_line.size()));
      int to = std::clamp(entry.NextPos, from, static_cast<int>(buffer_line.size()));
      std::string_view text = std::string_view(buffer_line).substr(from, to - from);
      TagState state = entry.State;
      std::string region = entry.Region;
      int r = y + i + v - line_offset_;
      if (regions_) {
        // A region still open from the row above ends here if this row starts in another one. A -1
        // in ToX or ToY means the end is not known yet, which MouseHandler reads as no limit.
        if (!region_infos_.empty() && region_infos_.back().ID != region) {
          region_infos_.back().ToX = x;
          region_infos_.back().ToY = r;
        }
        if (!region.empty() && (region_infos_.empty() || region_infos_.back().ID != region)) {
          region_infos_.push_back({region, x, r, -1, -1});
        }
      }
      const Decomposed& d = DecomposeShown(text);
      int s = -column_offset_;
      if (align_ == AlignRight) {
        s = w - entry.Width - column_offset_;
      } else if (align_ != AlignLeft) {
        s = (w - entry.Width) / 2 - column_offset_;
      }
      // A negative start means cells cut off at the left: centered text of width 14 in 10 columns
      // starts at -2, so 2 cells are skipped. With wrapping on, nothing is skipped below and the
      // text starts at column 0.
      int skip = 0, column = s;
      if (s < 0) {
        skip = -s;
        column = 0;
      }
      if (r < 0) continue;
      int tag_offset = 0, skipped = 0;
      size_t ci = 0, ri = 0, ei = 0;
      IterateString(d.stripped, [&](const Cluster& cluster) {
        // Cluster positions count stripped bytes and spans count tagged ones; tag_offset bridges
        // the two. In "[red]ab" the 'a' is at 0, inside span 0 to 5, so the tag applies and the
        // offset becomes 5. The loop repeats for adjacent tags. Tags after the last cluster are
        // not replayed here, but the next entry's state includes them.
        while (true) {
          int p = cluster.text_pos + tag_offset;
          if (ci < d.color_spans.size() && d.color_spans[ci].first <= p &&
              p < d.color_spans[ci].second) {
            state = StyleFromTag(std::move(state), d.color_submatches[ci]);
            tag_offset += d.color_spans[ci].second - d.color_spans[ci].first;
            ++ci;
            continue;
          }
          if (ri < d.region_spans.size() && d.region_spans[ri].first <= p &&
              p < d.region_spans[ri].second) {
            if (!region.empty() && !region_infos_.empty() && region_infos_.back().ID == region) {
              region_infos_.back().ToX = x + column;
              region_infos_.back().ToY = r;
            }
            region = d.region_submatches[ri].size() > 1 ? d.region_submatches[ri][1] : "";
            if (!region.empty()) region_infos_.push_back({region, x + column, r, -1, -1});
            tag_offset += d.region_spans[ri].second - d.region_spans[ri].first;
            ++ri;
            continue;
          }
          break;
        }
        // The byte that stripping removed sits just before the closing bracket. For an escape
        // spanning 0 to 4 that shows three characters, the last is at stripped position 2, and 2 +
        // 0 + 2 = 4 matches.
        if (ei < d.escape_spans.size() &&
            d.escape_spans[ei].second == cluster.text_pos + tag_offset + 2) {
          ++tag_offset;
          ++ei;
        }
        screen::Style style = OverlayStyle(scr.GetContent(x + column, r).style.bg, base, state);
        if (!region.empty() && highlights_.count(region)) style = HighlightStyle(style);
        if (!wrap_ && skipped < skip) {
          skipped += cluster.screen_width;
          return false;
        }
        // A cluster that does not fit whole is not drawn and ends the row.
        if (column + cluster.screen_width > w) return true;
        for (int k = cluster.screen_width - 1; k >= 1; --k) {
          scr.SetContent(x + column + k, r, ' ', {}, style);
        }
        scr.SetContent(x + column, r, cluster.main, cluster.comb, style);
        column += cluster.screen_width;
        return false;
      });
    }
    shown_lines_.swap(showing_lines_);
    // The lines above the first visible row are gone for good, so the buffer of such a view stays
    // short. A line that is partly visible is kept whole, because only lines before its number are
    // erased.
    if (!scrollable_ && line_offset_ > 0) {
      if (line_offset_ >= n) {
        buffer_.clear();
      } else {
        int first = std::clamp(index_[line_offset_].Line, 0, static_cast<int>(buffer_.size()));
        buffer_.erase(buffer_.begin(), buffer_.begin() + first);
      }
      Invalidate();
      line_offset_ = 0;
    }
  }
  if (show_bar) {
    int items = n;
    int cursor = 0;
    // With 100 rows, h 20 and offset 40, q is 40 / 80 = 0.5 and cursor is 50.
    if (items > h) {
      // Offsets beyond the range draw the handle at the last row.
      double q = static_cast<double>(line_offset_) / static_cast<double>(items - h);
      if (!std::isfinite(q) || q < 0) q = 0;
      q = std::min(q, 1.0);
      cursor = static_cast<int>(items * q);
    }
    if (track_end_ && items <= h) {
      items = h + 1;
      cursor = h;
    }
    for (int k = 0; k < h; ++k) {
      RenderScrollBar(scr, scroll_bar_visibility_, x + w, y + k, h, items, cursor, k, HasFocusNow(),
                      scroll_bar_color_);
    }
  }
}

// Reuses parsed tags, first from this draw and then from the previous one, so a steady screen is
// not parsed again. Results depend on the color and region switches, which is why their setters
// clear shown_lines_.
const Decomposed& TextView::DecomposeShown(std::string_view text) {
  // A text shown twice in this draw (blank lines, repeated headers).
  for (const ShownLine& line : showing_lines_) {
    if (line.text == text) return line.decomposed;
  }
  ShownLine& line = showing_lines_.emplace_back();
  for (ShownLine& shown : shown_lines_) {
    if (!shown.taken && shown.text == text) {
      // The text is moved out below, so this entry must not be compared again.
      shown.taken = true;
      line.text = std::move(shown.text);
      line.decomposed = std::move(shown.decomposed);
      return line.decomposed;
    }
  }
  line.text = text;
  line.decomposed = DecomposeText(text, dynamic_colors_, regions_);
  return line.decomposed;
}

InputHandlerFunc TextView::InputHandler() {
  return WrapInputHandler([this](const screen::EventKey& event, const FocusDelegate&) {
    const SharedKeyLists& k = SharedKeys;
    // Checked before scrollable_, so these keys also work in a view that does not scroll.
    if (HitShortcut(event, k.Cancel, k.Select, k.Select2, k.MovePreviousField, k.MoveNextField)) {
      if (done_) done_(event.key);
      return;
    }
    if (!scrollable_) return;
    if (HitShortcut(event, k.MoveFirst, k.MoveFirst2)) {
      track_end_ = false;
      line_offset_ = 0;
      column_offset_ = 0;
    } else if (HitShortcut(event, k.MoveLast, k.MoveLast2)) {
      track_end_ = true;
      column_offset_ = 0;
    } else if (HitShortcut(event, k.MoveUp, k.MoveUp2)) {
      // Moving up has to leave end tracking, or Draw would put the offset back. Moving down can
      // leave it as it is, since Draw sets it again once the end is passed. page_size_ is the
      // height of the last draw.
      track_end_ = false;
      --line_offset_;
    } else if (HitShortcut(event, k.MoveDown, k.MoveDown2)) {
      ++line_offset_;
    } else if (HitShortcut(event, k.MoveLeft, k.MoveLeft2)) {
      --column_offset_;
    } else if (HitShortcut(event, k.MoveRight, k.MoveRight2)) {
      ++column_offset_;
    } else if (HitShortcut(event, k.MovePreviousPage)) {
      track_end_ = false;
      line_offset_ -= page_size_;
    } else if (HitShortcut(event, k.MoveNextPage)) {
      line_offset_ += page_size_;
    }
  });
}

MouseHandlerFunc TextView::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& delegate) -> MouseResult {
    if (!InRect(event.x, event.y)) return {false, nullptr};
    int px = event.x, py = event.y;
    switch (action) {
      case MouseActionLeftClick:
        if (regions_) {
          // Uses the regions recorded by the last Draw. A region from column 5 of row 2 to column
          // 3 of row 4 is hit from column 5 on in row 2, anywhere in row 3 and before column 3 in
          // row 4. Only the first match is reported.
          for (const TextViewRegion& region : region_infos_) {
            if (py == region.FromY && px < region.FromX) continue;
            if (py == region.ToY && px >= region.ToX) continue;
            if (region.FromY >= 0 && py < region.FromY) continue;
            if (region.ToY >= 0 && py > region.ToY) continue;
            if (clicked_) clicked_(region.ID);
            break;
          }
        }
        if (delegate) delegate(shared_from_this());
        return {true, nullptr};
      case MouseActionScrollUp:
        if (!scrollable_) return {false, nullptr};
        track_end_ = false;
        --line_offset_;
        return {true, nullptr};
      case MouseActionScrollDown:
        if (!scrollable_) return {false, nullptr};
        ++line_offset_;
        return {true, nullptr};
      default:
        return {false, nullptr};
    }
  });
}

}  // namespace grille
