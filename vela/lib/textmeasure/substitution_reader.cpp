#include "vela/lib/textmeasure/substitution_reader.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace vela::textmeasure {
namespace {

// How often the reader looks at its context: every this many lines, and
// every this many bytes of inline content.
constexpr size_t kReaderPollStride = 1024;
constexpr int kTabStop = 4;
// CommonMark: a code block starts at this indentation.
constexpr int kCodeIndent = 4;
// CommonMark: ordered list markers have at most nine digits.
constexpr size_t kMaxListDigits = 9;
// Parentheses nested deeper in a link destination make no link (cmark-gfm's
// limit, which also keeps the scan short).
constexpr int kMaxDestinationParentheses = 32;
// CommonMark: URI schemes have 2 to 32 characters.
constexpr size_t kMaxSchemeLength = 32;

bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
bool IsWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }
bool IsAsciiPunctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[i]) != prefix[i]) return false;
  }
  return true;
}
bool IsBlank(std::string_view text) {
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

// ---------------------------------------------------------------------------
// Raw HTML (shared by inline HTML and HTML block condition 7).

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

enum MemoKind : size_t { kComment, kInstruction, kDeclaration, kCdata, kDouble, kSingle };

size_t SkipHtmlSpace(std::string_view t, size_t i) {
  while (i < t.size() && IsWhitespace(t[i])) ++i;
  return i;
}

// The end of an open or closing tag starting at t[i] == '<', or npos.
size_t ScanTag(std::string_view t, size_t i, SearchMemo& memo) {
  size_t j = i + 1;
  bool closing = j < t.size() && t[j] == '/';
  if (closing) ++j;
  if (j >= t.size() || !IsAsciiLetter(t[j])) return std::string_view::npos;
  while (j < t.size() && (IsAsciiAlnum(t[j]) || t[j] == '-')) ++j;
  if (closing) {
    j = SkipHtmlSpace(t, j);
    return j < t.size() && t[j] == '>' ? j + 1 : std::string_view::npos;
  }
  for (;;) {
    size_t k = SkipHtmlSpace(t, j);
    if (k < t.size() && t[k] == '>') return k + 1;
    if (k + 1 < t.size() && t[k] == '/' && t[k + 1] == '>') return k + 2;
    if (k == j) return std::string_view::npos;  // attributes need white space before them
    if (k >= t.size() || !(IsAsciiLetter(t[k]) || t[k] == '_' || t[k] == ':')) {
      return std::string_view::npos;
    }
    while (k < t.size() &&
           (IsAsciiAlnum(t[k]) || t[k] == '_' || t[k] == '.' || t[k] == ':' || t[k] == '-'))
      ++k;
    j = k;
    size_t v = SkipHtmlSpace(t, k);
    if (v < t.size() && t[v] == '=') {
      v = SkipHtmlSpace(t, v + 1);
      if (v >= t.size()) return std::string_view::npos;
      if (t[v] == '"' || t[v] == '\'') {
        size_t close =
            memo.Find(t, std::string_view(&t[v], 1), v + 1, t[v] == '"' ? kDouble : kSingle);
        if (close == std::string_view::npos) return std::string_view::npos;
        j = close + 1;
      } else {
        size_t u = v;
        while (u < t.size() && !IsWhitespace(t[u]) && std::strchr("\"'=<>`", t[u]) == nullptr) ++u;
        if (u == v) return std::string_view::npos;
        j = u;
      }
    }
  }
}

// The end of inline raw HTML starting at t[i] == '<', or npos.
size_t ScanRawHtml(std::string_view t, size_t i, SearchMemo& memo) {
  std::string_view rest = t.substr(i);
  if (rest.starts_with("<!--")) {
    std::string_view body = t.substr(i + 4);
    if (body.starts_with(">") || body.starts_with("->")) return std::string_view::npos;
    size_t dashes = memo.Find(t, "--", i + 4, kComment);
    if (dashes == std::string_view::npos) return std::string_view::npos;
    return dashes + 2 < t.size() && t[dashes + 2] == '>' ? dashes + 3 : std::string_view::npos;
  }
  if (rest.starts_with("<?")) {
    size_t end = memo.Find(t, "?>", i + 2, kInstruction);
    return end == std::string_view::npos ? end : end + 2;
  }
  if (rest.starts_with("<![CDATA[")) {
    size_t end = memo.Find(t, "]]>", i + 9, kCdata);
    return end == std::string_view::npos ? end : end + 3;
  }
  if (rest.starts_with("<!")) {
    size_t j = i + 2;
    if (j >= t.size() || !(t[j] >= 'A' && t[j] <= 'Z')) return std::string_view::npos;
    while (j < t.size() && t[j] >= 'A' && t[j] <= 'Z') ++j;
    if (j >= t.size() || !IsWhitespace(t[j])) return std::string_view::npos;
    size_t end = memo.Find(t, ">", j, kDeclaration);
    return end == std::string_view::npos ? end : end + 1;
  }
  return ScanTag(t, i, memo);
}

// The end of an autolink starting at t[i] == '<', or npos.
size_t ScanAutolink(std::string_view t, size_t i) {
  size_t j = i + 1;
  // URI: scheme ":" then no white space, "<" or ">".
  size_t s = j;
  if (s < t.size() && IsAsciiLetter(t[s])) {
    while (s < t.size() && (IsAsciiAlnum(t[s]) || t[s] == '+' || t[s] == '.' || t[s] == '-')) ++s;
    size_t length = s - j;
    if (length >= 2 && length <= kMaxSchemeLength && s < t.size() && t[s] == ':') {
      size_t k = s + 1;
      while (k < t.size() && t[k] != '>' && t[k] != '<' && static_cast<unsigned char>(t[k]) > ' ')
        ++k;
      if (k < t.size() && t[k] == '>') return k + 1;
    }
  }
  // E-mail address.
  static constexpr std::string_view kLocal = ".!#$%&'*+/=?^_`{|}~-";
  size_t k = j;
  while (k < t.size() && (IsAsciiAlnum(t[k]) || kLocal.find(t[k]) != std::string_view::npos)) ++k;
  if (k == j || k >= t.size() || t[k] != '@') return std::string_view::npos;
  ++k;
  for (;;) {
    size_t label = k;
    while (k < t.size() && (IsAsciiAlnum(t[k]) || t[k] == '-') && k - label < 63) ++k;
    if (k == label || t[label] == '-' || t[k - 1] == '-') return std::string_view::npos;
    if (k < t.size() && t[k] == '.') {
      ++k;
      continue;
    }
    return k < t.size() && t[k] == '>' ? k + 1 : std::string_view::npos;
  }
}

// ---------------------------------------------------------------------------
// Link pieces, on inline text.

// A link label starting at t[i] == '['. Returns the index of its "]" or
// npos; the label may not hold an unescaped "[" nor pass the label limit.
size_t ScanLabel(std::string_view t, size_t i) {
  size_t j = i + 1;
  while (j < t.size()) {
    if (j - (i + 1) > kMaxMarkdownLabelBytes) return std::string_view::npos;
    char c = t[j];
    if (c == '\\' && j + 1 < t.size() && IsAsciiPunctuation(t[j + 1])) {
      j += 2;
      continue;
    }
    if (c == '[') return std::string_view::npos;
    if (c == ']') return j - (i + 1) > kMaxMarkdownLabelBytes ? std::string_view::npos : j;
    ++j;
  }
  return std::string_view::npos;
}

// Skips spaces and tabs, at most one line feed, and spaces and tabs again.
size_t SkipSpaceAndOneLine(std::string_view t, size_t i) {
  while (i < t.size() && IsSpaceOrTab(t[i])) ++i;
  if (i < t.size() && t[i] == '\n') {
    ++i;
    while (i < t.size() && IsSpaceOrTab(t[i])) ++i;
  }
  return i;
}

struct Destination {
  size_t start, stop;  // the destination itself
  size_t end;          // after it (and its angle brackets)
};

std::optional<Destination> ScanDestination(std::string_view t, size_t i) {
  if (i < t.size() && t[i] == '<') {
    size_t j = i + 1;
    while (j < t.size()) {
      char c = t[j];
      if (c == '\\' && j + 1 < t.size() && IsAsciiPunctuation(t[j + 1])) {
        j += 2;
        continue;
      }
      if (c == '\n' || c == '<') return std::nullopt;
      if (c == '>') return Destination{i + 1, j, j + 1};
      ++j;
    }
    return std::nullopt;
  }
  size_t j = i;
  int depth = 0;
  while (j < t.size()) {
    char c = t[j];
    if (c == '\\' && j + 1 < t.size() && IsAsciiPunctuation(t[j + 1])) {
      j += 2;
      continue;
    }
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) break;
    if (c == '(') {
      if (++depth > kMaxDestinationParentheses) return std::nullopt;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
    }
    ++j;
  }
  if (depth != 0 || j == i) return std::nullopt;
  return Destination{i, j, j};
}

struct Title {
  size_t start, stop, end;
};

std::optional<Title> ScanTitle(std::string_view t, size_t i) {
  if (i >= t.size()) return std::nullopt;
  char open = t[i];
  char close = open == '(' ? ')' : open;
  if (open != '"' && open != '\'' && open != '(') return std::nullopt;
  size_t j = i + 1;
  while (j < t.size()) {
    char c = t[j];
    if (c == '\\' && j + 1 < t.size() && IsAsciiPunctuation(t[j + 1])) {
      j += 2;
      continue;
    }
    if (c == close) return Title{i + 1, j, j + 1};
    if (open == '(' && c == '(') return std::nullopt;
    // A blank line ends the paragraph, so no title crosses one.
    if (c == '\n') {
      size_t k = j + 1;
      while (k < t.size() && IsSpaceOrTab(t[k])) ++k;
      if (k >= t.size() || t[k] == '\n') return std::nullopt;
    }
    ++j;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The inline parser of one paragraph.

struct Bracket {
  size_t node_index;  // the "[" or "![" text node
  size_t position;    // in the inline text
  bool image;
  bool active;
};

class InlineParser {
 public:
  InlineParser(const base::Context& ctx, std::string_view source, const InlineText& text,
               const MarkdownDocument& doc, const MarkdownInlineHook& hook)
      : ctx_(ctx), source_(source), in_(text), t_(text.text()), doc_(doc), hook_(hook) {}

  base::Result<std::vector<MarkdownNode>> Parse(size_t from) {
    size_t i = from;
    size_t text_start = from;
    size_t polled = from;
    while (i < t_.size()) {
      if (i - polled >= kReaderPollStride) {
        polled = i;
        if (base::Error err = ctx_.Err()) return err;
      }
      char c = t_[i];
      if ((c == '$' || c == '\\') && hook_) {
        size_t line_end = t_.find('\n', i);
        if (line_end == std::string_view::npos) line_end = t_.size();
        size_t taken = hook_(in_.ToSource(i), t_.substr(i, line_end - i));
        if (taken > 0) {
          taken = std::min(taken, line_end - i);
          Flush(text_start, i);
          nodes_.push_back(TextNode(i, i + taken));
          i += taken;
          text_start = i;
          continue;
        }
      }
      switch (c) {
        case '\\':
          i += (i + 1 < t_.size() && (IsAsciiPunctuation(t_[i + 1]) || t_[i + 1] == '\n')) ? 2 : 1;
          continue;
        case '`': {
          size_t run = 1;
          while (i + run < t_.size() && t_[i + run] == '`') ++run;
          size_t close = FindBacktickRun(i + run, run);
          if (close == std::string_view::npos) {
            i += run;
            continue;
          }
          Flush(text_start, i);
          MarkdownNode code;
          code.kind = MarkdownNodeKind::kCodeSpan;
          code.span = in_.Range(i, close + run);
          code.text = in_.Range(i + run, close);
          code.content = in_.Ranges(i + run, close);
          nodes_.push_back(std::move(code));
          i = close + run;
          text_start = i;
          continue;
        }
        case '<': {
          size_t end = ScanAutolink(t_, i);
          MarkdownNodeKind kind = MarkdownNodeKind::kAutolink;
          if (end == std::string_view::npos) {
            end = ScanRawHtml(t_, i, memo_);
            kind = MarkdownNodeKind::kRawHtml;
          }
          if (end == std::string_view::npos) {
            ++i;
            continue;
          }
          Flush(text_start, i);
          MarkdownNode node;
          node.kind = kind;
          node.span = in_.Range(i, end);
          if (kind == MarkdownNodeKind::kAutolink) node.text = in_.Range(i + 1, end - 1);
          nodes_.push_back(std::move(node));
          i = end;
          text_start = i;
          continue;
        }
        case '!':
          if (i + 1 < t_.size() && t_[i + 1] == '[' && brackets_.size() < kMaxMarkdownNesting) {
            Flush(text_start, i);
            brackets_.push_back({nodes_.size(), i, true, true});
            nodes_.push_back(TextNode(i, i + 2));
            i += 2;
            text_start = i;
            continue;
          }
          ++i;
          continue;
        case '[':
          if (brackets_.size() < kMaxMarkdownNesting) {
            Flush(text_start, i);
            brackets_.push_back({nodes_.size(), i, false, true});
            nodes_.push_back(TextNode(i, i + 1));
            text_start = i + 1;
          }
          ++i;
          continue;
        case ']': {
          Flush(text_start, i);
          size_t end = CloseBracket(i);
          if (end == 0) {
            ++i;
            text_start = i;
          } else {
            i = end;
            text_start = i;
          }
          continue;
        }
        default:
          ++i;
      }
    }
    Flush(text_start, t_.size());
    std::vector<MarkdownNode> out = std::move(nodes_);
    MergeText(out);
    return out;
  }

 private:
  MarkdownNode TextNode(size_t start, size_t stop) const {
    MarkdownNode node;
    node.kind = MarkdownNodeKind::kText;
    node.text = in_.Range(start, stop);
    node.span = node.text;
    return node;
  }

  // Adds the text [start, stop) as one text node per line.
  void Flush(size_t start, size_t stop) {
    while (start < stop) {
      size_t line_end = t_.find('\n', start);
      if (line_end == std::string_view::npos || line_end > stop) line_end = stop;
      if (line_end > start) nodes_.push_back(TextNode(start, line_end));
      start = line_end + 1;
    }
  }

  size_t FindBacktickRun(size_t from, size_t run) {
    if (run < failed_backticks_.size() && failed_backticks_[run] != std::string_view::npos &&
        from >= failed_backticks_[run]) {
      return std::string_view::npos;
    }
    size_t i = from;
    while (i < t_.size()) {
      size_t at = t_.find('`', i);
      if (at == std::string_view::npos) break;
      size_t length = 1;
      while (at + length < t_.size() && t_[at + length] == '`') ++length;
      if (length == run) return at;
      i = at + length;
    }
    if (run >= failed_backticks_.size()) failed_backticks_.resize(run + 1, std::string_view::npos);
    failed_backticks_[run] = from;
    return std::string_view::npos;
  }

  const MarkdownDefinition* Lookup(size_t start, size_t stop) const {
    if (stop - start > kMaxMarkdownLabelBytes) return nullptr;
    std::string label = NormalizeMarkdownLabel(std::string_view(t_).substr(start, stop - start));
    if (label.empty()) return nullptr;
    auto it = doc_.definitions.find(label);
    if (it == doc_.definitions.end()) return nullptr;
    return &it->second;
  }

  // Handles "]" at i: returns the end of the link made, or 0 when the
  // bracket stays text.
  size_t CloseBracket(size_t i) {
    if (brackets_.empty()) {
      nodes_.push_back(TextNode(i, i + 1));
      return 0;
    }
    Bracket opener = brackets_.back();
    brackets_.pop_back();
    if (!opener.active) {
      nodes_.push_back(TextNode(i, i + 1));
      return 0;
    }
    size_t text_start = opener.position + (opener.image ? 2 : 1);
    MarkdownNode link;
    link.kind = opener.image ? MarkdownNodeKind::kImage : MarkdownNodeKind::kLink;
    size_t end = 0;
    size_t after = i + 1;
    // Inline: [text](destination "title").
    if (after < t_.size() && t_[after] == '(') {
      size_t j = SkipSpaceAndOneLine(t_, after + 1);
      std::optional<Destination> dest;
      if (j < t_.size() && t_[j] == ')') {
        dest = Destination{j, j, j};
      } else {
        dest = ScanDestination(t_, j);
      }
      if (dest) {
        size_t k = SkipSpaceAndOneLine(t_, dest->end);
        std::optional<Title> title;
        if (k > dest->end) title = ScanTitle(t_, k);
        if (title) k = SkipSpaceAndOneLine(t_, title->end);
        if (k < t_.size() && t_[k] == ')') {
          link.destination = in_.Range(dest->start, dest->stop);
          if (title) link.title = in_.Ranges(title->start, title->stop);
          end = k + 1;
        }
      }
    }
    // References: [text][label], [text][], [text].
    if (end == 0) {
      size_t label_close =
          after < t_.size() && t_[after] == '[' ? ScanLabel(t_, after) : std::string_view::npos;
      if (label_close != std::string_view::npos && label_close > after + 1) {
        if (const MarkdownDefinition* def = Lookup(after + 1, label_close)) {
          link.form = ReferenceForm::kFull;
          link.label = in_.Ranges(after + 1, label_close);
          link.destination = def->destination;
          link.title = def->title;
          end = label_close + 1;
        }
      } else if (const MarkdownDefinition* def = Lookup(text_start, i)) {
        bool collapsed = label_close == after + 1;
        link.form = collapsed ? ReferenceForm::kCollapsed : ReferenceForm::kShortcut;
        link.label = collapsed ? in_.Ranges(after + 1, after + 1) : in_.Ranges(text_start, i);
        link.destination = def->destination;
        link.title = def->title;
        end = collapsed ? label_close + 1 : after;
      }
    }
    if (end == 0) {
      nodes_.push_back(TextNode(i, i + 1));
      return 0;
    }
    link.span = in_.Range(opener.position, end);
    link.children.assign(std::make_move_iterator(nodes_.begin() + opener.node_index + 1),
                         std::make_move_iterator(nodes_.end()));
    nodes_.resize(opener.node_index);
    MergeText(link.children);
    nodes_.push_back(std::move(link));
    if (!opener.image) {
      for (Bracket& b : brackets_) {
        if (!b.image) b.active = false;
      }
    }
    return end;
  }

  static void MergeText(std::vector<MarkdownNode>& nodes) {
    size_t out = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (out > 0 && nodes[i].kind == MarkdownNodeKind::kText &&
          nodes[out - 1].kind == MarkdownNodeKind::kText &&
          nodes[out - 1].text.stop == nodes[i].text.start) {
        nodes[out - 1].text.stop = nodes[i].text.stop;
        nodes[out - 1].span = nodes[out - 1].text;
        continue;
      }
      if (out != i) nodes[out] = std::move(nodes[i]);
      ++out;
    }
    nodes.resize(out);
  }

  const base::Context& ctx_;
  std::string_view source_;
  const InlineText& in_;
  std::string_view t_;
  const MarkdownDocument& doc_;
  const MarkdownInlineHook& hook_;
  std::vector<MarkdownNode> nodes_;
  std::vector<Bracket> brackets_;
  std::vector<size_t> failed_backticks_;
  SearchMemo memo_;
};

// A link reference definition at t[i]; returns the definition node and the
// position after it, or nullopt.
std::optional<std::pair<MarkdownNode, size_t>> ScanDefinition(const InlineText& in, size_t i) {
  std::string_view t = in.text();
  if (i >= t.size() || t[i] != '[') return std::nullopt;
  size_t label_close = ScanLabel(t, i);
  if (label_close == std::string_view::npos || label_close + 1 >= t.size() ||
      t[label_close + 1] != ':') {
    return std::nullopt;
  }
  if (IsBlank(t.substr(i + 1, label_close - i - 1))) return std::nullopt;
  size_t j = SkipSpaceAndOneLine(t, label_close + 2);
  std::optional<Destination> dest;
  if (j + 1 < t.size() && t[j] == '<' && t[j + 1] == '>') {
    dest = Destination{j + 1, j + 1, j + 2};
  } else {
    dest = ScanDestination(t, j);
  }
  if (!dest) return std::nullopt;
  auto at_line_end = [&](size_t k) {
    while (k < t.size() && IsSpaceOrTab(t[k])) ++k;
    if (k >= t.size()) return std::optional<size_t>(k);
    if (t[k] == '\n') return std::optional<size_t>(k + 1);
    return std::optional<size_t>();
  };
  MarkdownNode def;
  def.kind = MarkdownNodeKind::kDefinition;
  def.label = in.Ranges(i + 1, label_close);
  def.destination = in.Range(dest->start, dest->stop);
  size_t k = SkipSpaceAndOneLine(t, dest->end);
  if (k > dest->end) {
    if (std::optional<Title> title = ScanTitle(t, k)) {
      if (std::optional<size_t> end = at_line_end(title->end)) {
        def.title = in.Ranges(title->start, title->stop);
        def.span = in.Range(i, title->end);
        return std::make_pair(std::move(def), *end);
      }
    }
  }
  std::optional<size_t> end = at_line_end(dest->end);
  if (!end) return std::nullopt;
  def.span = in.Range(i, dest->end);
  return std::make_pair(std::move(def), *end);
}

// ---------------------------------------------------------------------------
// Blocks.

// A position in one line that knows its column (tabs to multiples of 4).
struct Cursor {
  std::string_view line;
  size_t offset = 0;
  int column = 0;
  bool partial_tab = false;
  // Filled by Scan().
  size_t first_nonspace = 0;
  int first_nonspace_column = 0;
  int indent = 0;
  bool blank = false;

  void Scan() {
    size_t i = offset;
    int col = column;
    while (i < line.size() && IsSpaceOrTab(line[i])) {
      col += line[i] == '\t' ? kTabStop - col % kTabStop : 1;
      ++i;
    }
    first_nonspace = i;
    first_nonspace_column = col;
    indent = col - column;
    blank = i >= line.size();
  }
  void AdvanceColumns(int count) {
    while (count > 0 && offset < line.size()) {
      if (line[offset] == '\t') {
        int width = kTabStop - column % kTabStop;
        if (width > count) {
          partial_tab = true;
          column += count;
          return;
        }
        column += width;
        count -= width;
      } else {
        ++column;
        --count;
      }
      partial_tab = false;
      ++offset;
    }
  }
  void AdvanceToFirstNonspace() {
    AdvanceColumns(first_nonspace_column - column);
    offset = first_nonspace;
    column = first_nonspace_column;
    partial_tab = false;
  }
  void AdvanceBytes(size_t count) {
    offset += count;
    column += static_cast<int>(count);
    partial_tab = false;
  }
};

bool IsThematicBreak(std::string_view rest) {
  char mark = 0;
  int count = 0;
  for (char c : rest) {
    if (IsSpaceOrTab(c)) continue;
    if (c != '*' && c != '-' && c != '_') return false;
    if (mark == 0) mark = c;
    if (c != mark) return false;
    ++count;
  }
  return count >= 3;
}

bool IsSetextUnderline(std::string_view rest) {
  if (rest.empty() || (rest[0] != '=' && rest[0] != '-')) return false;
  size_t i = 0;
  while (i < rest.size() && rest[i] == rest[0]) ++i;
  return IsBlank(rest.substr(i));
}

constexpr std::string_view kBlockTags[] = {
    "address",  "article",  "aside",    "base",       "basefont", "blockquote", "body",   "caption",
    "center",   "col",      "colgroup", "dd",         "details",  "dialog",     "dir",    "div",
    "dl",       "dt",       "fieldset", "figcaption", "figure",   "footer",     "form",   "frame",
    "frameset", "h1",       "h2",       "h3",         "h4",       "h5",         "h6",     "head",
    "header",   "hr",       "html",     "iframe",     "legend",   "li",         "link",   "main",
    "menu",     "menuitem", "nav",      "noframes",   "ol",       "optgroup",   "option", "p",
    "param",    "section",  "source",   "summary",    "table",    "tbody",      "td",     "tfoot",
    "th",       "thead",    "title",    "tr",         "track",    "ul"};

// The HTML block kind (1-7) that the line starts, or 0.
int HtmlBlockStart(std::string_view rest, bool in_paragraph) {
  if (rest.empty() || rest[0] != '<') return 0;
  for (std::string_view tag : {"<script", "<pre", "<style"}) {
    if (StartsWithNoCase(rest, tag)) {
      size_t n = tag.size();
      if (n == rest.size() || IsWhitespace(rest[n]) || rest[n] == '>') return 1;
    }
  }
  if (rest.starts_with("<!--")) return 2;
  if (rest.starts_with("<?")) return 3;
  if (rest.size() > 2 && rest[1] == '!' && rest[2] >= 'A' && rest[2] <= 'Z') return 4;
  if (rest.starts_with("<![CDATA[")) return 5;
  size_t name = rest.size() > 1 && rest[1] == '/' ? 2 : 1;
  size_t end = name;
  while (end < rest.size() && IsAsciiAlnum(rest[end])) ++end;
  std::string tag;
  for (size_t i = name; i < end; ++i) tag.push_back(AsciiLower(rest[i]));
  if (!tag.empty() && (end == rest.size() || IsWhitespace(rest[end]) || rest[end] == '>' ||
                       rest.substr(end).starts_with("/>"))) {
    for (std::string_view block : kBlockTags) {
      if (tag == block) return 6;
    }
  }
  if (in_paragraph) return 0;
  SearchMemo memo;
  size_t tag_end = ScanTag(rest, 0, memo);
  if (tag_end == std::string_view::npos ||
      rest.substr(0, tag_end).find('\n') != std::string_view::npos) {
    return 0;
  }
  if (tag == "script" || tag == "style" || tag == "pre") return 0;
  return IsBlank(rest.substr(tag_end)) ? 7 : 0;
}

bool HtmlBlockEnds(int kind, std::string_view line) {
  auto contains_no_case = [&](std::string_view needle) {
    for (size_t i = 0; i + needle.size() <= line.size(); ++i) {
      if (StartsWithNoCase(line.substr(i), needle)) return true;
    }
    return false;
  };
  switch (kind) {
    case 1:
      return contains_no_case("</script>") || contains_no_case("</pre>") ||
             contains_no_case("</style>");
    case 2:
      return line.find("-->") != std::string_view::npos;
    case 3:
      return line.find("?>") != std::string_view::npos;
    case 4:
      return line.find('>') != std::string_view::npos;
    case 5:
      return line.find("]]>") != std::string_view::npos;
    default:
      return false;
  }
}

enum class LeafKind { kNone, kParagraph, kIndentedCode, kFencedCode, kHtml, kTable };

struct Container {
  MarkdownNode node;
  int content_indent = 0;  // list items
  bool blank_start = false;
  bool has_content = false;
};

class BlockParser {
 public:
  BlockParser(const base::Context& ctx, std::string_view source, const MarkdownInlineHook& hook)
      : ctx_(ctx), source_(source), hook_(hook) {
    Container root;
    root.node.kind = MarkdownNodeKind::kDocument;
    root.node.span = {0, source.size()};
    stack_.push_back(std::move(root));
  }

  base::Result<MarkdownDocument> Run() {
    size_t start = 0;
    size_t lines = 0;
    while (start < source_.size()) {
      size_t end = start;
      while (end < source_.size() && !IsLineEnd(source_[end])) ++end;
      if (++lines % kReaderPollStride == 0) {
        if (base::Error err = ctx_.Err()) return err;
      }
      TRY(Line(start, end));
      size_t next = end;
      if (next < source_.size())
        next += (source_[next] == '\r' && next + 1 < source_.size() && source_[next + 1] == '\n')
                    ? 2
                    : 1;
      start = next;
    }
    TRY(FinishLeaf());
    TRY(CloseContainers(1));
    doc_.root = std::move(stack_.front().node);
    // Inline content once every definition is known. Paragraphs were closed
    // in document order, which is the order of a depth-first walk.
    size_t next = 0;
    TRY(ParseInlines(doc_.root, next));
    return std::move(doc_);
  }

  base::Result<void> ParseInlines(MarkdownNode& node, size_t& next) {
    for (MarkdownNode& child : node.children) {
      if (child.kind == MarkdownNodeKind::kParagraph) {
        if (next >= pending_.size()) continue;
        const PendingInline& pending = pending_[next++];
        child.children =
            TRY(InlineParser(ctx_, source_, pending.text, doc_, hook_).Parse(pending.from));
      } else if (child.kind == MarkdownNodeKind::kBlockQuote ||
                 child.kind == MarkdownNodeKind::kListItem) {
        TRY(ParseInlines(child, next));
      }
    }
    return base::Ok();
  }

 private:
  struct Start {
    enum Kind { kQuote, kItem, kHeading, kFence, kHtml, kSetext, kBreak, kCode, kTable } kind;
    size_t content_start = 0, content_stop = 0;  // heading
    int content_indent = 0;
    bool blank_start = false;
    char fence_char = 0;
    size_t fence_length = 0;
    int html_kind = 0;
  };

  base::Result<void> Line(size_t start, size_t end) {
    Cursor cur;
    cur.line = source_.substr(start, end - start);
    line_start_ = start;
    // 1. Which open containers go on.
    size_t matched = 1;
    for (; matched < stack_.size(); ++matched) {
      Container& c = stack_[matched];
      cur.Scan();
      if (c.node.kind == MarkdownNodeKind::kBlockQuote) {
        if (cur.blank || cur.indent > 3 || cur.line[cur.first_nonspace] != '>') break;
        cur.AdvanceToFirstNonspace();
        cur.AdvanceBytes(1);
        if (cur.offset < cur.line.size() && IsSpaceOrTab(cur.line[cur.offset]))
          cur.AdvanceColumns(1);
      } else {
        // As cmark-gfm: enough indentation goes on even on a blank line;
        // a blank line goes on unless the item began blank and is empty.
        if (cur.indent >= c.content_indent) {
          cur.AdvanceColumns(c.content_indent);
        } else if (cur.blank && !(c.blank_start && !c.has_content)) {
          cur.AdvanceToFirstNonspace();
        } else {
          break;
        }
      }
    }
    bool all_matched = matched == stack_.size();
    cur.Scan();
    // 2. Literal leaves take their lines while every container goes on.
    if (all_matched && leaf_ == LeafKind::kFencedCode) {
      std::string_view rest = cur.line.substr(cur.first_nonspace);
      size_t run = 0;
      while (run < rest.size() && rest[run] == fence_char_) ++run;
      if (cur.indent <= 3 && run >= fence_length_ && IsBlank(rest.substr(run))) CloseLeaf(start);
      return base::Ok();
    }
    if (all_matched && leaf_ == LeafKind::kHtml) {
      if ((html_kind_ >= 6) && cur.blank) {
        CloseLeaf(start);
        return base::Ok();
      }
      if (HtmlBlockEnds(html_kind_, cur.line)) CloseLeaf(end);
      return base::Ok();
    }
    if (all_matched && leaf_ == LeafKind::kIndentedCode &&
        (cur.indent >= kCodeIndent || cur.blank)) {
      leaf_stop_ = end;
      return base::Ok();
    }
    // 3. New blocks.
    std::vector<Start> starts;
    bool maybe_lazy = leaf_ == LeafKind::kParagraph;
    bool in_paragraph = leaf_ == LeafKind::kParagraph && all_matched;
    bool in_table = leaf_ == LeafKind::kTable && all_matched;
    bool line_blank = cur.blank;  // after the containers that went on
    for (;;) {
      cur.Scan();
      if (matched + starts.size() >= kMaxMarkdownNesting) break;
      std::string_view rest = cur.line.substr(cur.first_nonspace);
      if (cur.indent >= kCodeIndent) {
        if (!maybe_lazy && !cur.blank) {
          cur.AdvanceColumns(kCodeIndent);
          starts.push_back({Start::kCode});
        }
        break;
      }
      if (cur.blank) break;
      char c = rest[0];
      if (c == '>') {
        cur.AdvanceToFirstNonspace();
        cur.AdvanceBytes(1);
        if (cur.offset < cur.line.size() && IsSpaceOrTab(cur.line[cur.offset]))
          cur.AdvanceColumns(1);
        starts.push_back({Start::kQuote});
        maybe_lazy = in_paragraph = false;
        continue;
      }
      if (c == '#') {
        size_t level = 0;
        while (level < rest.size() && rest[level] == '#') ++level;
        if (level <= 6 && (level == rest.size() || IsSpaceOrTab(rest[level]))) {
          Start s{Start::kHeading};
          size_t a = cur.first_nonspace + level;
          size_t b = cur.line.size();
          while (a < b && IsSpaceOrTab(cur.line[a])) ++a;
          while (b > a && IsSpaceOrTab(cur.line[b - 1])) --b;
          size_t hashes = b;
          while (hashes > a && cur.line[hashes - 1] == '#') --hashes;
          if (hashes == a || IsSpaceOrTab(cur.line[hashes - 1])) {
            b = hashes;
            while (b > a && IsSpaceOrTab(cur.line[b - 1])) --b;
          }
          s.content_start = start + a;
          s.content_stop = start + b;
          starts.push_back(s);
          break;
        }
      }
      if (c == '`' || c == '~') {
        size_t run = 0;
        while (run < rest.size() && rest[run] == c) ++run;
        if (run >= 3 && (c == '~' || rest.substr(run).find('`') == std::string_view::npos)) {
          Start s{Start::kFence};
          s.fence_char = c;
          s.fence_length = run;
          starts.push_back(s);
          break;
        }
      }
      if (int kind = HtmlBlockStart(rest, in_paragraph)) {
        Start s{Start::kHtml};
        s.html_kind = kind;
        starts.push_back(s);
        break;
      }
      if (in_paragraph && IsSetextUnderline(rest)) {
        starts.push_back({Start::kSetext});
        break;
      }
      if (IsThematicBreak(rest)) {
        starts.push_back({Start::kBreak});
        break;
      }
      if (std::optional<Start> item = ListItemStart(cur, rest, in_paragraph)) {
        starts.push_back(*item);
        maybe_lazy = in_paragraph = false;
        continue;
      }
      // GitHub tables: a delimiter row under a header row with as many
      // cells turns the paragraph's last line into a table.
      if (in_paragraph && IsDelimiterRow(rest) && !paragraph_lines_.empty() &&
          SplitCells(paragraph_lines_.back().first, paragraph_lines_.back().second).size() ==
              SplitCells(start + cur.first_nonspace, end).size()) {
        starts.push_back({Start::kTable});
      }
      break;
    }
    // Table rows: every line up to a blank one or another block.
    if (in_table) {
      if (starts.empty() && !line_blank) {
        AddTableRow(start + cur.first_nonspace, end);
        return base::Ok();
      }
      leaf_ = LeafKind::kNone;
      if (line_blank) return base::Ok();
    }
    if (!starts.empty() && starts.front().kind == Start::kTable) {
      std::pair<size_t, size_t> header = paragraph_lines_.back();
      std::vector<std::pair<size_t, size_t>> before(paragraph_lines_.begin(),
                                                    paragraph_lines_.end() - 1);
      leaf_ = LeafKind::kNone;
      // The lines above the header stay a paragraph, whose definitions
      // cmark-gfm does not take.
      if (!before.empty()) {
        StartParagraph();
        for (const auto& [a, b] : before) AddParagraphLine(a, b);
        TRY(FinishLeaf(Definitions::kLeave));
      }
      table_columns_ = SplitCells(start + cur.first_nonspace, end).size();
      AddTableRow(header.first, header.second);
      leaf_ = LeafKind::kTable;
      return base::Ok();
    }
    // 4. The line's text.
    if (starts.empty()) {
      // A lazy continuation line keeps its leading white space, as
      // cmark-gfm keeps it (it shows inside code spans).
      if (!all_matched && leaf_ == LeafKind::kParagraph && !cur.blank) {
        AddParagraphLine(start + cur.offset, end);
        return base::Ok();
      }
      TRY(CloseContainers(matched));
      if (leaf_ == LeafKind::kIndentedCode) TRY(FinishLeaf());
      if (cur.blank) {
        TRY(FinishLeaf());
        return base::Ok();
      }
      if (leaf_ != LeafKind::kParagraph) StartParagraph();
      AddParagraphLine(start + cur.first_nonspace, end);
      return base::Ok();
    }
    if (starts.front().kind == Start::kSetext) {
      // A paragraph of nothing but definitions makes no heading: as in
      // cmark-gfm, the definitions are taken and the underline is text.
      bool only_definitions = OnlyDefinitions();
      TRY(FinishLeaf());
      if (only_definitions) {
        StartParagraph();
        AddParagraphLine(start + cur.first_nonspace, end);
      }
      return base::Ok();
    }
    TRY(CloseContainers(matched));
    TRY(FinishLeaf());
    for (const Start& s : starts) {
      switch (s.kind) {
        case Start::kQuote:
        case Start::kItem: {
          stack_.back().has_content = true;
          Container c;
          c.node.kind =
              s.kind == Start::kQuote ? MarkdownNodeKind::kBlockQuote : MarkdownNodeKind::kListItem;
          c.node.span = {start, end};
          c.content_indent = s.content_indent;
          c.blank_start = s.blank_start;
          stack_.push_back(std::move(c));
          break;
        }
        case Start::kHeading: {
          InlineText in;
          in.AddLine(source_, s.content_start, s.content_stop);
          MarkdownNode heading;
          heading.kind = MarkdownNodeKind::kParagraph;
          heading.span = {start, end};
          pending_.push_back({std::move(in), 0});
          AddChild(std::move(heading));
          return base::Ok();
        }
        case Start::kFence:
          OpenLeaf(LeafKind::kFencedCode, start, end);
          fence_char_ = s.fence_char;
          fence_length_ = s.fence_length;
          return base::Ok();
        case Start::kHtml:
          OpenLeaf(LeafKind::kHtml, start, end);
          html_kind_ = s.html_kind;
          if (HtmlBlockEnds(html_kind_, cur.line.substr(cur.first_nonspace))) CloseLeaf(end);
          return base::Ok();
        case Start::kBreak: {
          MarkdownNode rule;
          rule.kind = MarkdownNodeKind::kThematicBreak;
          rule.span = {start, end};
          AddChild(std::move(rule));
          return base::Ok();
        }
        case Start::kCode:
          OpenLeaf(LeafKind::kIndentedCode, start, end);
          return base::Ok();
        case Start::kSetext:
          break;
      }
    }
    // The line went into new containers; the rest is a paragraph's first line.
    cur.Scan();
    if (!cur.blank) {
      StartParagraph();
      AddParagraphLine(start + cur.first_nonspace, end);
    }
    return base::Ok();
  }

  std::optional<Start> ListItemStart(Cursor& cur, std::string_view rest, bool in_paragraph) {
    size_t marker = 0;
    char c = rest[0];
    if (c == '-' || c == '+' || c == '*') {
      marker = 1;
    } else if (IsAsciiDigit(c)) {
      while (marker < rest.size() && IsAsciiDigit(rest[marker]) && marker < kMaxListDigits + 1)
        ++marker;
      if (marker > kMaxListDigits || marker >= rest.size() ||
          (rest[marker] != '.' && rest[marker] != ')')) {
        return std::nullopt;
      }
      if (in_paragraph && rest.substr(0, marker) != "1") return std::nullopt;
      ++marker;
    } else {
      return std::nullopt;
    }
    if (marker < rest.size() && !IsSpaceOrTab(rest[marker])) return std::nullopt;
    bool blank_after = IsBlank(rest.substr(marker));
    if (in_paragraph && blank_after) return std::nullopt;
    Start s{Start::kItem};
    int indent = cur.indent;
    cur.AdvanceToFirstNonspace();
    cur.AdvanceBytes(marker);
    Cursor probe = cur;
    probe.Scan();
    int spaces = probe.indent;
    if (blank_after) {
      s.content_indent = indent + static_cast<int>(marker) + 1;
      s.blank_start = true;
      cur.offset = cur.line.size();
    } else if (spaces >= 5) {
      s.content_indent = indent + static_cast<int>(marker) + 1;
      cur.AdvanceColumns(1);
    } else {
      s.content_indent = indent + static_cast<int>(marker) + spaces;
      cur.AdvanceColumns(spaces);
    }
    return s;
  }

  void AddChild(MarkdownNode node) {
    stack_.back().has_content = true;
    stack_.back().node.children.push_back(std::move(node));
  }

  void OpenLeaf(LeafKind kind, size_t start, size_t end) {
    stack_.back().has_content = true;
    leaf_ = kind;
    leaf_start_ = start;
    leaf_stop_ = end;
  }

  // Ends a literal leaf (fenced code, HTML) whose last byte is before `stop`.
  void CloseLeaf(size_t stop) {
    MarkdownNode node;
    node.kind = leaf_ == LeafKind::kFencedCode ? MarkdownNodeKind::kFencedCode
                : leaf_ == LeafKind::kHtml     ? MarkdownNodeKind::kHtmlBlock
                                               : MarkdownNodeKind::kIndentedCode;
    node.span = {leaf_start_, std::max(leaf_start_, std::max(stop, leaf_stop_))};
    leaf_ = LeafKind::kNone;
    AddChild(std::move(node));
  }

  void StartParagraph() {
    stack_.back().has_content = true;
    leaf_ = LeafKind::kParagraph;
    paragraph_ = InlineText();
    paragraph_lines_.clear();
    leaf_start_ = line_start_;
  }

  void AddParagraphLine(size_t start, size_t stop) {
    paragraph_.AddLine(source_, start, stop);
    paragraph_lines_.emplace_back(start, stop);
    leaf_stop_ = stop;
  }

  static bool IsDelimiterRow(std::string_view rest) {
    size_t cells = 0;
    size_t i = 0;
    if (i < rest.size() && rest[i] == '|') ++i;
    while (i < rest.size()) {
      while (i < rest.size() && IsSpaceOrTab(rest[i])) ++i;
      if (i >= rest.size()) break;
      if (rest[i] == ':') ++i;
      size_t dashes = 0;
      while (i < rest.size() && rest[i] == '-') ++i, ++dashes;
      if (dashes == 0) return false;
      if (i < rest.size() && rest[i] == ':') ++i;
      while (i < rest.size() && IsSpaceOrTab(rest[i])) ++i;
      ++cells;
      if (i >= rest.size()) break;
      if (rest[i] != '|') return false;
      ++i;
    }
    // One cell needs a pipe somewhere, or "---" is a rule or an underline.
    return cells > 0 && rest.find('|') != std::string_view::npos;
  }

  // The cells of a table row in the source, trimmed: split at pipes that no
  // backslash escapes, without a leading and a trailing pipe.
  std::vector<std::pair<size_t, size_t>> SplitCells(size_t start, size_t stop) const {
    std::vector<std::pair<size_t, size_t>> cells;
    while (start < stop && IsSpaceOrTab(source_[start])) ++start;
    while (stop > start && IsWhitespace(source_[stop - 1])) --stop;
    if (start < stop && source_[start] == '|') ++start;
    size_t cell = start;
    for (size_t i = start; i < stop; ++i) {
      if (source_[i] == '\\' && i + 1 < stop) {
        ++i;
        continue;
      }
      if (source_[i] == '|') {
        cells.emplace_back(cell, i);
        cell = i + 1;
      }
    }
    if (cell < stop || cells.empty()) cells.emplace_back(cell, stop);
    for (auto& [a, b] : cells) {
      while (a < b && IsSpaceOrTab(source_[a])) ++a;
      while (b > a && IsSpaceOrTab(source_[b - 1])) --b;
    }
    return cells;
  }

  // Each cell is inline content of its own, like a paragraph; cells past
  // the header's count are dropped, as cmark-gfm drops them.
  void AddTableRow(size_t start, size_t stop) {
    std::vector<std::pair<size_t, size_t>> cells = SplitCells(start, stop);
    if (cells.size() > table_columns_) cells.resize(table_columns_);
    for (const auto& [a, b] : cells) {
      if (a == b) continue;
      InlineText in;
      in.AddLine(source_, a, b);
      MarkdownNode cell;
      cell.kind = MarkdownNodeKind::kParagraph;
      cell.span = {a, b};
      pending_.push_back({std::move(in), 0});
      AddChild(std::move(cell));
    }
  }

  bool OnlyDefinitions() {
    InlineText probe = paragraph_;
    probe.TrimEnd();
    size_t at = 0;
    while (auto def = ScanDefinition(probe, at)) at = def->second;
    return at >= probe.text().size();
  }

  enum class Definitions { kTake, kLeave };

  base::Result<void> FinishLeaf(Definitions definitions = Definitions::kTake) {
    if (leaf_ == LeafKind::kNone) return base::Ok();
    if (leaf_ == LeafKind::kTable) {
      leaf_ = LeafKind::kNone;
      return base::Ok();
    }
    if (leaf_ != LeafKind::kParagraph) {
      CloseLeaf(leaf_stop_);
      return base::Ok();
    }
    leaf_ = LeafKind::kNone;
    paragraph_.TrimEnd();
    size_t at = 0;
    while (definitions == Definitions::kTake) {
      auto def = ScanDefinition(paragraph_, at);
      if (!def) break;
      MarkdownNode& node = def->first;
      std::string label = NormalizeMarkdownLabel(JoinRanges(source_, node.label));
      if (!label.empty()) {
        doc_.definitions.emplace(std::move(label),
                                 MarkdownDefinition{node.destination, node.title});
      }
      AddChild(std::move(node));
      at = def->second;
    }
    if (at >= paragraph_.text().size()) return base::Ok();
    MarkdownNode paragraph;
    paragraph.kind = MarkdownNodeKind::kParagraph;
    paragraph.span = {paragraph_.ToSource(at), leaf_stop_};
    pending_.push_back({std::move(paragraph_), at});
    AddChild(std::move(paragraph));
    return base::Ok();
  }

  // Closes the containers from index `keep` on, innermost first.
  base::Result<void> CloseContainers(size_t keep) {
    if (keep >= stack_.size()) return base::Ok();
    TRY(FinishLeaf());
    while (stack_.size() > keep) {
      MarkdownNode node = std::move(stack_.back().node);
      stack_.pop_back();
      stack_.back().node.children.push_back(std::move(node));
    }
    return base::Ok();
  }

  const base::Context& ctx_;
  std::string_view source_;
  const MarkdownInlineHook& hook_;
  MarkdownDocument doc_;
  std::vector<Container> stack_;
  LeafKind leaf_ = LeafKind::kNone;
  size_t leaf_start_ = 0;
  size_t leaf_stop_ = 0;
  size_t line_start_ = 0;
  InlineText paragraph_;
  std::vector<std::pair<size_t, size_t>> paragraph_lines_;  // source ranges
  size_t table_columns_ = 0;
  struct PendingInline {
    InlineText text;
    size_t from;  // where the inline content starts, after definitions
  };
  std::vector<PendingInline> pending_;  // in document order
  char fence_char_ = 0;
  size_t fence_length_ = 0;
  int html_kind_ = 0;
};

}  // namespace

std::string NormalizeMarkdownLabel(std::string_view label) {
  std::string collapsed;
  collapsed.reserve(label.size());
  bool space = false;
  for (char c : label) {
    if (IsWhitespace(c)) {
      space = !collapsed.empty();
      continue;
    }
    if (space) collapsed.push_back(' ');
    space = false;
    collapsed.push_back(c);
  }
  utf8proc_uint8_t* folded = nullptr;
  utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(collapsed.data()),
                   static_cast<utf8proc_ssize_t>(collapsed.size()), &folded, UTF8PROC_CASEFOLD);
  if (length < 0) {
    // Not UTF-8: fold ASCII only.
    for (char& c : collapsed) c = AsciiLower(c);
    return collapsed;
  }
  std::string out(reinterpret_cast<const char*>(folded), static_cast<size_t>(length));
  std::free(folded);
  return out;
}

std::string JoinRanges(std::string_view source, const std::vector<SourceRange>& ranges) {
  std::string out;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(source.substr(ranges[i].start, ranges[i].size()));
  }
  return out;
}

base::Result<MarkdownDocument> ReadMarkdown(const base::Context& ctx, std::string_view source,
                                            const MarkdownInlineHook& hook) {
  if (base::Error err = ctx.Err()) return err;
  return BlockParser(ctx, source, hook).Run();
}

}  // namespace vela::textmeasure
