/*
 * Turns the inline text of a Markdown paragraph into nodes for text, code spans, autolinks, raw
 * HTML, links and images, and reads link reference definitions. The scanners take a text and an
 * index and return where a construct ends, or npos or nullopt, so after a failed attempt the
 * caller still holds its old position. ParseInlines runs one InlineParser, which walks the text
 * once, keeps open brackets on a stack and decides at each "]" whether a link ends there.
 * References are looked up in the document's definitions during that walk, so a definition must be
 * in the map before the text that uses it is parsed. Positions are offsets in the joined inline
 * text and become source ranges only when a node is filled in.
 */
#include "vela/lib/textmeasure/substitution_inline_internal.h"

namespace vela::textmeasure::reader {
namespace substitution_inline_detail {  // this file's helpers

// Parentheses nested deeper in a link destination make no link (cmark-gfm's
// limit, which also keeps the scan short).
constexpr int kMaxDestinationParentheses = 32;
// CommonMark: URI schemes have 2 to 32 characters.
constexpr size_t kMaxSchemeLength = 32;

// ---------------------------------------------------------------------------
// Raw HTML (shared by inline HTML and HTML block condition 7).

enum MemoKind : size_t { kComment, kInstruction, kDeclaration, kCdata, kDouble, kSingle };

size_t SkipHtmlSpace(std::string_view t, size_t i) {
  while (i < t.size() && IsWhitespace(t[i])) ++i;
  return i;
}

}  // namespace substitution_inline_detail

// The end of an open or closing tag starting at t[i] == '<', or npos.
size_t ScanTag(std::string_view t, size_t i, SearchMemo& memo) {
  using namespace substitution_inline_detail;
  size_t j = i + 1;
  bool closing = j < t.size() && t[j] == '/';
  if (closing) ++j;
  if (j >= t.size() || !IsAsciiLetter(t[j])) return std::string_view::npos;
  while (j < t.size() && (IsAsciiAlnum(t[j]) || t[j] == '-')) ++j;
  // A closing tag has no attributes: after its name only white space and ">" may follow.
  if (closing) {
    j = SkipHtmlSpace(t, j);
    return j < t.size() && t[j] == '>' ? j + 1 : std::string_view::npos;
  }
  // Each round reads one attribute, with j at the end of what has been accepted so far. In `<a
  // href="x">` at 0, j is 2 after the tag name, the attribute name ends at 7, the closing quote is
  // at 10, j becomes 11, and the ">" there gives the end 12.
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
    // j stays right after the name while v looks ahead for "=". When there is none, as in `<a b
    // c>`, the white space after "b" is still ahead of j and can separate the next attribute.
    j = k;
    size_t v = SkipHtmlSpace(t, k);
    if (v < t.size() && t[v] == '=') {
      v = SkipHtmlSpace(t, v + 1);
      if (v >= t.size()) return std::string_view::npos;
      if (t[v] == '"' || t[v] == '\'') {
        // Each quote character has its own memo kind, so one kind goes with one search string.
        size_t close =
            memo.Find(t, std::string_view(&t[v], 1), v + 1, t[v] == '"' ? kDouble : kSingle);
        if (close == std::string_view::npos) return std::string_view::npos;
        j = close + 1;
      } else {
        // An unquoted value needs at least one character. strchr also matches the terminating NUL,
        // so a NUL byte ends the value as well.
        size_t u = v;
        while (u < t.size() && !IsWhitespace(t[u]) && std::strchr("\"'=<>`", t[u]) == nullptr) ++u;
        if (u == v) return std::string_view::npos;
        j = u;
      }
    }
  }
}

namespace substitution_inline_detail {  // this file's helpers

// The end of inline raw HTML starting at t[i] == '<', or npos.
size_t ScanRawHtml(std::string_view t, size_t i, SearchMemo& memo) {
  std::string_view rest = t.substr(i);
  if (rest.starts_with("<!--")) {
    std::string_view body = t.substr(i + 4);
    // `<!-->` and `<!--->` are not taken as comments.
    if (body.starts_with(">") || body.starts_with("->")) return std::string_view::npos;
    size_t dashes = memo.Find(t, "--", i + 4, kComment);
    if (dashes == std::string_view::npos) return std::string_view::npos;
    // The first "--" in the body must be the one that closes, so `<!--a--b-->` is rejected and not
    // searched further.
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
  // This prefix also fits comments and CDATA, so it has to be tested after both; their next
  // character would fail the capital letter test below.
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
    // A one-letter scheme as in `<a:b>` fails here, and then fails as an e-mail address too,
    // because ":" is not allowed in the local part.
    if (length >= 2 && length <= kMaxSchemeLength && s < t.size() && t[s] == ':') {
      size_t k = s + 1;
      // The cast keeps bytes from 0x80 up above the space, so UTF-8 text passes while control
      // characters end the scan. Backslashes have no special meaning here.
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

// A backslash at t[j] that escapes the punctuation after it.
bool IsEscapedPunctuation(std::string_view t, size_t j) {
  // Reads t[j] unchecked, so j must lie inside t. A backslash at the very end, or before a letter,
  // escapes nothing.
  return t[j] == '\\' && j + 1 < t.size() && IsAsciiPunctuation(t[j + 1]);
}

// A link label starting at t[i] == '['. Returns the index of its "]" or
// npos; the label may not hold an unescaped "[" nor pass the label limit.
size_t ScanLabel(std::string_view t, size_t i) {
  size_t j = i + 1;
  while (j < t.size()) {
    // The limit counts raw bytes, backslashes included, and also bounds the work when a "[" has no
    // partner.
    if (j - (i + 1) > kMaxMarkdownLabelBytes) return std::string_view::npos;
    char c = t[j];
    if (IsEscapedPunctuation(t, j)) {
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
  // A second line feed is left in place, so a blank line shows up to the caller as a character
  // that fits none of the link pieces.
  return i;
}

// For `<a b>` at 0, start is 1, stop is 4 and end is 5. Without angle brackets stop and end are
// equal.
struct Destination {
  size_t start, stop;  // the destination itself
  size_t end;          // after it (and its angle brackets)
};

// The form in angle brackets may hold spaces but no line feed. The bare form ends at a space, a
// control character or a ")" that has no partner, so "a(b)c)" gives "a(b)c" and leaves the last
// ")" to close the link.
std::optional<Destination> ScanDestination(std::string_view t, size_t i) {
  if (i < t.size() && t[i] == '<') {
    size_t j = i + 1;
    while (j < t.size()) {
      char c = t[j];
      if (IsEscapedPunctuation(t, j)) {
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
    if (IsEscapedPunctuation(t, j)) {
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
  // An empty bare destination is refused here; a caller that allows one, as in "[a]()", must
  // handle it before calling.
  if (depth != 0 || j == i) return std::nullopt;
  return Destination{i, j, j};
}

// start and stop enclose the text between the delimiters, and end is the position after the
// closing one.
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
    if (IsEscapedPunctuation(t, j)) {
      j += 2;
      continue;
    }
    if (c == close) return Title{i + 1, j, j + 1};
    // A title in parentheses may hold "(" only when it is escaped, whereas quoted titles may hold
    // it freely.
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
  // Turns false when a link is completed inside this bracket. The entry stays on the stack so that
  // its own "]" still pairs with it, and that "]" then becomes text.
  bool active;
};

// Good for one Parse call, which moves the nodes out. It keeps references and views to its
// arguments, so they must outlive it. Brackets refer to entries of nodes_ by index, so nodes_ may
// be cut back only to an opener that has just been popped.
class InlineParser {
 public:
  InlineParser(const base::Context& ctx, std::string_view source, const InlineText& text,
               const MarkdownDocument& doc, const MarkdownInlineHook& hook)
      : ctx_(ctx), source_(source), in_(text), t_(text.text()), doc_(doc), hook_(hook) {}

  // Throughout the loop, [text_start, i) is plain text that has no node yet. Each branch that adds
  // a node must flush that range first and then move text_start past what it consumed, or text
  // would be lost, doubled or out of order.
  base::Result<std::vector<MarkdownNode>> Parse(size_t from) {
    size_t i = from;
    size_t text_start = from;
    size_t polled = from;
    while (i < t_.size()) {
      // i can jump over a whole code span or link, so the distance since the last poll is
      // compared, not an exact position.
      if (i - polled >= kReaderPollStride) {
        polled = i;
        if (base::Error err = ctx_.Err()) return err;
      }
      char c = t_[i];
      // The hook is asked before Markdown gives "$" or a backslash a meaning, so it can claim a
      // reference together with its escapes. It gets the source position and the rest of the line,
      // and returns the bytes it takes, or 0 for none. Code spans, autolinks, raw HTML and
      // completed link destinations are stepped over whole, so it is not asked inside them.
      if ((c == '$' || c == '\\') && hook_) {
        size_t line_end = t_.find('\n', i);
        if (line_end == std::string_view::npos) line_end = t_.size();
        size_t taken = hook_(in_.ToSource(i), t_.substr(i, line_end - i));
        if (taken > 0) {
          // Text nodes stay within one line, so the claim is cut at the line end.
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
          // Stepping over the escaped character keeps it from opening or closing anything, so the
          // bracket in "\[" reaches no case below.
          i += (i + 1 < t_.size() && (IsAsciiPunctuation(t_[i + 1]) || t_[i + 1] == '\n')) ? 2 : 1;
          continue;
        case '`': {
          size_t run = 1;
          while (i + run < t_.size() && t_[i + run] == '`') ++run;
          size_t close = FindBacktickRun(i + run, run);
          if (close == std::string_view::npos) {
            // The whole run is skipped when nothing closes it. Moving on by one would let the tail
            // of "``a`" open a code span that should not exist.
            i += run;
            continue;
          }
          Flush(text_start, i);
          MarkdownNode code;
          code.kind = MarkdownNodeKind::kCodeSpan;
          // The span includes the backticks, while text and content cover only the inside. For
          // "``a`b``" the run is 2, close is 5, the span is 0 to 7 and the text is 2 to 5.
          code.span = in_.Range(i, close + run);
          code.text = in_.Range(i + run, close);
          code.content = in_.Ranges(i + run, close);
          nodes_.push_back(std::move(code));
          i = close + run;
          text_start = i;
          continue;
        }
        case '<': {
          // Autolinks go first; what is not one may still be a tag, comment or other raw HTML.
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
            // The index is taken after the flush and before the push, so it names the text node
            // added on the next line. That node remains as plain text if the bracket never makes a
            // link.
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
          // The text before "]" must be a node by now, because CloseBracket takes the nodes after
          // the opener as the link's children.
          Flush(text_start, i);
          size_t end = CloseBracket(i);
          // With 0, CloseBracket has already added the "]" as a text node, so text starts again
          // after it.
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
    // Line feeds go into no node: "a\nb" gives "a" and "b". Start may end up one past stop, which
    // also ends the loop.
    while (start < stop) {
      size_t line_end = t_.find('\n', start);
      if (line_end == std::string_view::npos || line_end > stop) line_end = stop;
      if (line_end > start) nodes_.push_back(TextNode(start, line_end));
      start = line_end + 1;
    }
  }

  // Finds the next run of exactly `run` backticks; longer and shorter runs are stepped over whole.
  // A failed search is remembered by run length, so a later one of the same length from the same
  // place or further on returns at once, and many unmatched runs do not each scan to the end.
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
    // Definitions are keyed by normalized label, so the reference has to pass through the same
    // function before the lookup.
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
      // If any piece of the inline form fails, end stays 0 and the reference forms get their turn:
      // "[a](b c)" can still be a shortcut reference to "a", with "(b c)" left as text.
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
        // A title counts only after white space. In `[a](<b>"c")` k equals dest->end, no title is
        // read, and the quote where ")" is needed makes the inline form fail.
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
      // A non-empty second label decides alone: if "b" is undefined in "[a][b]", "a" is not tried,
      // and "[b]" is then parsed by itself. With "[]" or no valid label after it, the link text
      // serves as the label.
      if (label_close != std::string_view::npos && label_close > after + 1) {
        if (const MarkdownDefinition* def = Lookup(after + 1, label_close)) {
          link.form = ReferenceForm::kFull;
          link.label = in_.Ranges(after + 1, label_close);
          // Destination and title come from the definition, so their ranges point there and not
          // into this link.
          link.destination = def->destination;
          link.title = def->title;
          end = label_close + 1;
        }
      } else if (const MarkdownDefinition* def = Lookup(text_start, i)) {
        bool collapsed = label_close == after + 1;
        link.form = collapsed ? ReferenceForm::kCollapsed : ReferenceForm::kShortcut;
        // The collapsed form keeps the empty range between its second brackets, the shortcut form
        // the link text itself.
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
    // Everything added after the opener's node moves into the link. The resize then drops the
    // moved-from entries and the opener's own text node, and the link takes its place.
    link.children.assign(std::make_move_iterator(nodes_.begin() + opener.node_index + 1),
                         std::make_move_iterator(nodes_.end()));
    nodes_.resize(opener.node_index);
    MergeText(link.children);
    nodes_.push_back(std::move(link));
    // Links do not nest, so open "[" brackets around a finished link can no longer make one. Open
    // images stay active, since their text may hold links, and a finished image disables nothing.
    if (!opener.image) {
      for (Bracket& b : brackets_) {
        if (!b.image) b.active = false;
      }
    }
    return end;
  }

  // Joins neighbouring text nodes in place, with out as the number of nodes kept. Only ranges that
  // touch in the source are joined, so an unused "[" merges with the word after it, while texts on
  // two lines stay apart because the line feed lies between them.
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
  // Indexed by run length; holds the start of a search that found no closing run, or npos where
  // none has failed.
  std::vector<size_t> failed_backticks_;
  SearchMemo memo_;
};

}  // namespace substitution_inline_detail

// A link reference definition at t[i]; returns the definition node and the
// position after it, or nullopt.
std::optional<std::pair<MarkdownNode, size_t>> ScanDefinition(const InlineText& in, size_t i) {
  using namespace substitution_inline_detail;
  std::string_view t = in.text();
  if (i >= t.size() || t[i] != '[') return std::nullopt;
  size_t label_close = ScanLabel(t, i);
  if (label_close == std::string_view::npos || label_close + 1 >= t.size() ||
      t[label_close + 1] != ':') {
    return std::nullopt;
  }
  // A label of white space alone defines nothing.
  if (IsBlank(t.substr(i + 1, label_close - i - 1))) return std::nullopt;
  size_t j = SkipSpaceAndOneLine(t, label_close + 2);
  std::optional<Destination> dest;
  if (j + 1 < t.size() && t[j] == '<' && t[j + 1] == '>') {
    dest = Destination{j + 1, j + 1, j + 2};
  } else {
    dest = ScanDestination(t, j);
  }
  if (!dest) return std::nullopt;
  // Gives the position after the line feed, or the end of the text, when only spaces and tabs
  // remain on the line; otherwise nothing.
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
    // A title is kept only if its line ends after it. In "[a]: b" followed by a line `"t" x`, the
    // definition ends after "b" and the second line is left over. With all of it on one line, the
    // check after the destination fails too and there is no definition.
    if (std::optional<Title> title = ScanTitle(t, k)) {
      if (std::optional<size_t> end = at_line_end(title->end)) {
        def.title = in.Ranges(title->start, title->stop);
        // The span stops at the title itself, while the returned position is past the line end,
        // ready for whatever follows.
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

base::Result<std::vector<MarkdownNode>> ParseInlines(const base::Context& ctx,
                                                     std::string_view source,
                                                     const InlineText& text,
                                                     const MarkdownDocument& doc,
                                                     const MarkdownInlineHook& hook, size_t from) {
  using namespace substitution_inline_detail;
  // A new parser for each call keeps the bracket stack and the memos from carrying positions of
  // one text over to another.
  return InlineParser(ctx, source, text, doc, hook).Parse(from);
}

}  // namespace vela::textmeasure::reader
