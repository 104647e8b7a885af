// Strike-through transitions between two Markdown labels.
#include <algorithm>
#include <cmath>

#include "base/text/utf8.h"
#include "vela/internal/htmlentity/htmlentity.h"
#include "vela/lib/textmeasure/markdown_internal.h"

namespace vela::textmeasure {
namespace {

// One token of an HTML fragment.
struct HtmlToken {
  enum class Kind { kText, kStartTag, kEndTag, kSelfClosingTag, kComment, kDoctype };
  Kind kind = Kind::kText;
  // A view into the tokenizer's input, brackets included, so that string must outlive the token.
  std::string_view raw;
  std::string name;  // tags: lower-case name
  bool has_attributes = false;
};

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Tokenizes HTML as a fragment: text, tags, comments and doctypes. Markup
// cut off by the end of the input ends the input, as the HTML tokenizer
// does.
class HtmlTokenizer {
 public:
  explicit HtmlTokenizer(std::string_view html) : html_(html) {}

  // False at the end of the input.
  bool Next(HtmlToken& token) {
    if (at_ >= html_.size()) return false;
    size_t start = at_;
    if (StartsMarkup(at_)) return ReadMarkup(token);
    size_t end = at_ + 1;
    while (end < html_.size() && !StartsMarkup(end)) ++end;
    token = HtmlToken{};
    token.kind = HtmlToken::Kind::kText;
    token.raw = html_.substr(start, end - start);
    at_ = end;
    return true;
  }

 private:
  // A "<" opens markup only before a letter, "!", "?", or a slash followed by a letter or ">", so
  // "a < b" and a "<" at the very end stay text. ReadMarkup relies on these checks when it reads
  // the bytes after the "<".
  bool StartsMarkup(size_t i) const {
    if (html_[i] != '<' || i + 1 >= html_.size()) return false;
    char c = html_[i + 1];
    if (IsAsciiAlpha(c) || c == '!' || c == '?') return true;
    return c == '/' && i + 2 < html_.size() && (IsAsciiAlpha(html_[i + 2]) || html_[i + 2] == '>');
  }

  bool ReadMarkup(HtmlToken& token) {
    token = HtmlToken{};
    size_t start = at_;
    // Comments are tested before the "!" case, which would end one at the first ">" inside it.
    if (html_.substr(at_, 4) == "<!--") {
      size_t end = html_.find("-->", at_ + 4);
      if (end == std::string_view::npos) return Stop();
      at_ = end + 3;
      token.kind = HtmlToken::Kind::kComment;
    } else if (html_[at_ + 1] == '!' || html_[at_ + 1] == '?' ||
               (html_[at_ + 1] == '/' && html_[at_ + 2] == '>')) {
      size_t end = html_.find('>', at_);
      if (end == std::string_view::npos) return Stop();
      at_ = end + 1;
      token.kind = HtmlTokenKindOfBang();
    } else {
      bool closing = html_[at_ + 1] == '/';
      size_t i = at_ + (closing ? 2 : 1);
      while (i < html_.size() && !IsTagSpace(html_[i]) && html_[i] != '/' && html_[i] != '>') {
        token.name += static_cast<char>(std::tolower(static_cast<unsigned char>(html_[i])));
        ++i;
      }
      // Attributes, with quoted values that may hold ">".
      bool self_closing = false;
      char quote = 0;
      for (;; ++i) {
        if (i >= html_.size()) return Stop();
        char c = html_[i];
        // Inside quotes a ">" belongs to the value, and only the same quote character ends it.
        if (quote != 0) {
          if (c == quote) quote = 0;
          continue;
        }
        if (c == '"' || c == '\'') {
          quote = c;
          token.has_attributes = true;
          continue;
        }
        if (c == '>') {
          self_closing = i > start && html_[i - 1] == '/';
          break;
        }
        if (!IsTagSpace(c) && c != '/') token.has_attributes = true;
      }
      at_ = i + 1;
      token.kind = closing        ? HtmlToken::Kind::kEndTag
                   : self_closing ? HtmlToken::Kind::kSelfClosingTag
                                  : HtmlToken::Kind::kStartTag;
    }
    token.raw = html_.substr(start, at_ - start);
    return true;
  }

  // Declarations, "?" markup and an empty end tag share this kind. MarkdownWithoutStrike copies
  // them as they are; PlainMarkdownStrikes gives up on them.
  HtmlToken::Kind HtmlTokenKindOfBang() const { return HtmlToken::Kind::kDoctype; }

  bool Stop() {
    at_ = html_.size();
    return false;
  }

  std::string_view html_;
  size_t at_ = 0;
};

bool IsStrikeTag(const std::string& name) {
  return name == "s" || name == "strike" || name == "del";
}

// Spares a render when neither character occurs. A hit proves nothing, since "5 < 6" passes as
// well.
bool MayContainStrike(std::string_view text) {
  return text.find('~') != std::string_view::npos || text.find('<') != std::string_view::npos;
}

struct WithoutStrike {
  std::string html;
  // Byte offsets into html after the strike tags are gone, with entities still escaped.
  std::vector<std::pair<size_t, size_t>> ranges;
  bool ok = false;
};

// For a p element holding "a " and a struck "b", html keeps the p tags around "a b" and the range
// is 5 to 6, as the opening p tag takes three bytes. A failed render leaves ok false.
WithoutStrike MarkdownWithoutStrike(std::string_view markdown) {
  WithoutStrike result;
  auto html = RenderMarkdown(markdown);
  if (!html.ok()) return result;
  HtmlTokenizer tokenizer(*html);
  HtmlToken token;
  int depth = 0;
  while (tokenizer.Next(token)) {
    bool tag = token.kind == HtmlToken::Kind::kStartTag || token.kind == HtmlToken::Kind::kEndTag;
    if (tag && IsStrikeTag(token.name)) {
      depth = token.kind == HtmlToken::Kind::kStartTag ? depth + 1 : std::max(depth - 1, 0);
      continue;
    }
    if (token.kind == HtmlToken::Kind::kText && !token.raw.empty() && depth > 0) {
      size_t start = result.html.size();
      // Struck texts that touch in the output become one range, so two adjacent strikes equal one
      // long strike. Any other tag between them keeps the ranges apart.
      if (!result.ranges.empty() && result.ranges.back().second == start) {
        result.ranges.back().second = start + token.raw.size();
      } else {
        result.ranges.emplace_back(start, start + token.raw.size());
      }
    }
    result.html.append(token.raw);
  }
  result.ok = true;
  return result;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsTagSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsTagSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// True only when strikes are the sole difference: both texts render, agree once the strike tags
// are gone, and differ in their ranges. A failed render or any other edit gives false.
bool MarkdownStrikeChanged(std::string_view old_markdown, std::string_view new_markdown) {
  if (old_markdown == new_markdown) return false;
  if (!MayContainStrike(old_markdown) && !MayContainStrike(new_markdown)) return false;
  WithoutStrike a = MarkdownWithoutStrike(old_markdown);
  WithoutStrike b = MarkdownWithoutStrike(new_markdown);
  if (!a.ok || !b.ok || a.html != b.html) return false;
  return a.ranges != b.ranges;
}

// Walks the rendered text and plain in step and returns byte offsets into plain. For "a b" with a
// struck "b" the range is 2 to 3. A mismatch or any tag but a bare strike gives nullopt, while a
// match without strikes gives an empty list.
std::optional<std::vector<std::pair<size_t, size_t>>> PlainMarkdownStrikes(
    std::string_view plain, std::string_view markdown) {
  if (plain.empty() || plain.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  auto html = RenderMarkdown(markdown);
  if (!html.ok()) return std::nullopt;
  std::string_view inner = TrimSpace(*html);
  if (inner.size() < 7 || inner.substr(0, 3) != "<p>" || inner.substr(inner.size() - 4) != "</p>") {
    return std::nullopt;
  }
  inner = inner.substr(3, inner.size() - 7);
  std::vector<std::pair<size_t, size_t>> ranges;
  size_t cursor = 0, start = 0;
  int depth = 0;
  HtmlTokenizer tokenizer(inner);
  HtmlToken token;
  while (tokenizer.Next(token)) {
    switch (token.kind) {
      case HtmlToken::Kind::kText: {
        // Offsets count plain bytes, so entities are decoded first: an escaped ampersand is five
        // bytes in the HTML and one in plain. The cursor moves only past matched text and so never
        // leaves plain.
        std::string text = htmlentity::Unescape(std::string(token.raw));
        if (plain.substr(cursor, text.size()) != text) return std::nullopt;
        cursor += text.size();
        break;
      }
      case HtmlToken::Kind::kStartTag:
        if (!IsStrikeTag(token.name) || token.has_attributes) return std::nullopt;
        // In nested strikes only the outermost pair makes a range.
        if (depth == 0) start = cursor;
        ++depth;
        break;
      case HtmlToken::Kind::kEndTag:
        if (!IsStrikeTag(token.name) || token.has_attributes || depth == 0) return std::nullopt;
        if (depth == 1 && start < cursor) ranges.emplace_back(start, cursor);
        --depth;
        break;
      default:
        return std::nullopt;
    }
  }
  if (cursor != plain.size() || depth != 0) return std::nullopt;
  return ranges;
}

// Returns each range as fractions of the full text width: with a total of 200, a range from x 50
// to 100 becomes 0.25 to 0.5. Ranges must be non-empty, in order, without overlap and on character
// boundaries, or the result is nullopt.
std::optional<std::vector<std::pair<double, double>>> StrikeAdvances(
    Ruler* ruler, std::string_view text, const std::vector<std::pair<size_t, size_t>>& ranges,
    const v2udura::FontFamily& family, const v2udura::FontStyle& style, int64_t size) {
  if (ruler == nullptr || size <= 0 || !ruler->HasFace(family, style)) return std::nullopt;
  Font font = v2udura::MakeFont(family, size, style);
  ruler->MeasurePrecise(font, "");
  auto starts_rune = [&](size_t at) {
    // The end of the text has no byte to look at, so it is tested first. Elsewhere a UTF-8
    // continuation byte means the offset would split a character.
    return at == text.size() || (static_cast<uint8_t>(text[at]) & 0xC0) != 0x80;
  };
  auto feed = [&](std::string_view piece) {
    // The position is not reset here between pieces, so the result is the distance from the start
    // of the text, and pieces must be fed in order without gaps.
    ruler->Feed(piece);
    ruler->DrawBuf(font);
    return ruler->dot.x - ruler->orig.x;
  };
  std::vector<std::pair<double, double>> kept;
  size_t a = 0;
  for (const auto& [start, end] : ranges) {
    if (!(a <= start && start < end && end <= text.size()) || !starts_rune(start) ||
        !starts_rune(end)) {
      return std::nullopt;
    }
    double x0 = feed(text.substr(a, start - a));
    double x1 = feed(text.substr(start, end - start));
    if (x0 < x1) kept.emplace_back(x0, x1);
    a = end;
  }
  double total = feed(text.substr(a));
  // The negated test also stops not-a-number before the divisions below.
  if (!(total > 0)) return std::nullopt;
  std::vector<std::pair<double, double>> fractions;
  double prev = 0;
  for (const auto& [x0, x1] : kept) {
    // The bounds keep the fractions in order and at most 1, even if a position falls behind an
    // earlier one.
    double s = std::max(x0 / total, prev);
    double e = std::min(x1 / total, 1.0);
    if (e > s) {
      fractions.emplace_back(s, e);
      prev = e;
    }
  }
  return fractions;
}

namespace {

struct Boundary {
  double y;
  double x;
  std::string paint;
  // How the counts of old and new rules change at this x: 1 at a left edge, -1 at a right edge.
  int from;
  int to;
};

bool IsStrikeRule(const MarkdownPrimitive& p) {
  return p.kind == "rect" && p.decoration == "line-through";
}

// Not-a-number sorts before every number.
int CompareNumbers(double a, double b) {
  bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

// Sweeps the rule edges of each line from left to right. Pieces covered by both layouts stay
// whole, old-only pieces shrink and new-only pieces grow, each from its own left edge. With an old
// rule from 0 to 100, a new one from 40 to 140 and progress 0.25, the pieces are 40 * 0.75 = 30
// wide at 0, 60 at 40, and 40 * 0.25 = 10 at 100.
MarkdownLayout TweenMarkdownStrike(const MarkdownLayout* a, const MarkdownLayout* b,
                                   double progress) {
  std::vector<Boundary> boundaries;
  auto collect = [&](const MarkdownLayout* layout, bool old) {
    if (layout == nullptr) return;
    for (const MarkdownPrimitive& p : layout->primitives) {
      if (!IsStrikeRule(p) || !(p.width > 0)) continue;
      boundaries.push_back({p.y, p.x, p.fill_role, old ? 1 : 0, old ? 0 : 1});
      boundaries.push_back({p.y, p.x + p.width, p.fill_role, old ? -1 : 0, old ? 0 : -1});
    }
  };
  collect(a, true);
  collect(b, false);
  std::stable_sort(boundaries.begin(), boundaries.end(), [](const Boundary& l, const Boundary& r) {
    if (int c = CompareNumbers(l.y, r.y)) return c < 0;
    if (l.paint != r.paint) return l.paint < r.paint;
    return CompareNumbers(l.x, r.x) < 0;
  });
  MarkdownLayout result;
  // Apart from the strike rules nothing is blended: all else comes from b, or from a when b is
  // null.
  const MarkdownLayout* base = b != nullptr ? b : a;
  if (base != nullptr) {
    result.width = base->width;
    result.height = base->height;
    result.corpus = base->corpus;
    for (const MarkdownPrimitive& p : base->primitives) {
      if (!IsStrikeRule(p)) result.primitives.push_back(p);
    }
  }
  int f = 0, t = 0;
  for (size_t i = 0; i + 1 < boundaries.size(); ++i) {
    const Boundary& here = boundaries[i];
    f += here.from;
    t += here.to;
    // A rule's two edges share y and paint, so both counts are back at 0 when a line's group ends,
    // and no piece reaches into the next group.
    if (f == 0 && t == 0) continue;
    double g = boundaries[i + 1].x - here.x;
    if (f == 0) {
      g *= progress;
    } else if (t == 0) {
      g *= 1 - progress;
    }
    if (!(g > 0)) continue;
    MarkdownPrimitive rule;
    rule.kind = "rect";
    rule.decoration = "line-through";
    rule.height = 1;
    rule.x = here.x;
    rule.y = here.y;
    rule.width = g;
    rule.fill_role = here.paint;
    result.primitives.push_back(std::move(rule));
  }
  return result;
}

base::Result<std::shared_ptr<MarkdownLayout>> LayoutMarkdownStrikeFrame(
    std::string_view old_markdown, std::string_view new_markdown, Ruler& ruler,
    const std::optional<v2udura::FontFamily>& family,
    const std::optional<v2udura::FontFamily>& mono_family, int64_t font_size, double progress) {
  if (progress <= 0) return LayoutMarkdown(old_markdown, ruler, family, mono_family, font_size);
  if (progress >= 1) return LayoutMarkdown(new_markdown, ruler, family, mono_family, font_size);
  std::shared_ptr<MarkdownLayout> a;
  // A text that cannot hold a strike needs no layout for its rules. If that is the old one, a
  // stays null and all rules grow; if only the new one, the old layout is the base and its rules
  // shrink.
  if (MayContainStrike(old_markdown)) {
    a = TRY(LayoutMarkdown(old_markdown, ruler, family, mono_family, font_size));
    if (!MayContainStrike(new_markdown)) {
      return std::make_shared<MarkdownLayout>(TweenMarkdownStrike(a.get(), nullptr, progress));
    }
  }
  auto b = TRY(LayoutMarkdown(new_markdown, ruler, family, mono_family, font_size));
  return std::make_shared<MarkdownLayout>(TweenMarkdownStrike(a.get(), b.get(), progress));
}

}  // namespace vela::textmeasure
