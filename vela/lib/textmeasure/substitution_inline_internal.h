// The inline side of the Markdown reader: a paragraph's text with the source
// offset of each of its lines, the raw HTML and link scanners, the inline
// parser and link reference definitions. The block reader drives them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vela/lib/textmeasure/substitution_reader.h"

namespace vela::textmeasure::reader {

// How often the reader looks at its context: every this many lines, and
// every this many bytes of inline content.
constexpr size_t kReaderPollStride = 1024;

inline bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
inline bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
inline bool IsWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }
inline bool IsAsciiPunctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}
inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[i]) != prefix[i]) return false;
  }
  return true;
}
inline bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return IsWhitespace(c); });
}

// ---------------------------------------------------------------------------
// Inline content: the lines of a paragraph joined by line feeds, with the
// source offset of each line.

struct Segment {
  size_t virtual_start;
  size_t source_start;
  size_t length;
};

class InlineText {
 public:
  void AddLine(std::string_view source, size_t start, size_t stop) {
    if (!text_.empty() || !segments_.empty()) text_.push_back('\n');
    segments_.push_back({text_.size(), start, stop - start});
    text_.append(source.substr(start, stop - start));
  }
  void TrimEnd() {
    while (!segments_.empty() && !text_.empty() && IsSpaceOrTab(text_.back()) &&
           segments_.back().length > 0) {
      text_.pop_back();
      --segments_.back().length;
    }
  }
  const std::string& text() const { return text_; }

  size_t ToSource(size_t v) const {
    auto it =
        std::upper_bound(segments_.begin(), segments_.end(), v,
                         [](size_t value, const Segment& s) { return value < s.virtual_start; });
    if (it == segments_.begin()) return segments_.empty() ? 0 : segments_.front().source_start;
    --it;
    size_t inside = std::min(v - it->virtual_start, it->length);
    return it->source_start + inside;
  }

  // The source ranges of [start, stop), one per line touched.
  std::vector<SourceRange> Ranges(size_t start, size_t stop) const {
    std::vector<SourceRange> out;
    if (segments_.empty()) return out;
    auto it =
        std::upper_bound(segments_.begin(), segments_.end(), start,
                         [](size_t value, const Segment& s) { return value < s.virtual_start; });
    if (it != segments_.begin()) --it;
    for (; it != segments_.end(); ++it) {
      size_t seg_start = it->virtual_start;
      size_t seg_stop = it->virtual_start + it->length;
      if (seg_start > stop) break;
      size_t a = std::max(start, seg_start);
      size_t b = std::min(stop, seg_stop);
      if (a > b) continue;
      out.push_back({it->source_start + (a - seg_start), it->source_start + (b - seg_start)});
    }
    if (out.empty()) out.push_back({ToSource(start), ToSource(start)});
    return out;
  }

  SourceRange Range(size_t start, size_t stop) const {
    std::vector<SourceRange> ranges = Ranges(start, stop);
    return {ranges.front().start, ranges.back().stop};
  }

 private:
  std::string text_;
  std::vector<Segment> segments_;
};

// Remembers, per kind of terminator, from where a search has already failed,
// so that repeated openers without a closer cost linear time in all.
struct SearchMemo {
  std::array<size_t, 8> failed_from;
  SearchMemo() { failed_from.fill(std::string_view::npos); }
  size_t Find(std::string_view text, std::string_view needle, size_t from, size_t kind) {
    if (failed_from[kind] != std::string_view::npos && from >= failed_from[kind]) {
      return std::string_view::npos;
    }
    size_t at = text.find(needle, from);
    if (at == std::string_view::npos) failed_from[kind] = from;
    return at;
  }
};

// The end of the HTML open or closing tag at t[i] == '<', or npos.
size_t ScanTag(std::string_view t, size_t i, SearchMemo& memo);

// The inline nodes of a paragraph's text from `from` on.
base::Result<std::vector<MarkdownNode>> ParseInlines(const base::Context& ctx,
                                                     std::string_view source,
                                                     const InlineText& text,
                                                     const MarkdownDocument& doc,
                                                     const MarkdownInlineHook& hook, size_t from);

// A link reference definition at the text's position i; returns the
// definition node and the position after it, or nullopt.
std::optional<std::pair<MarkdownNode, size_t>> ScanDefinition(const InlineText& in, size_t i);

}  // namespace vela::textmeasure::reader
