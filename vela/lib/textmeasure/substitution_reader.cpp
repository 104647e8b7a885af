/*
 * Turns Markdown source into a tree of block nodes in two passes. The first goes over the source
 * line by line, with a stack of open containers and one open leaf, and gathers link definitions
 * and a queue of inline texts. The second walks the finished tree and gives each queued text to
 * the inline parser, which by then can see definitions that stand later in the document. The walk
 * and the queue must agree in order, so a paragraph node and its queue entry are added together.
 * Labels are normalized before they become definition keys, and errors from the context end the
 * read.
 */
#include "vela/lib/textmeasure/substitution_reader.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "vela/lib/textmeasure/substitution_inline_internal.h"

namespace vela::textmeasure {
namespace substitution_reader_detail {  // this file's helpers

using namespace reader;

constexpr int kTabStop = 4;
// CommonMark: a code block starts at this indentation.
constexpr int kCodeIndent = 4;
// CommonMark: ordered list markers have at most nine digits.
constexpr size_t kMaxListDigits = 9;

// ---------------------------------------------------------------------------
// Blocks.

// A position in one line that knows its column (tabs to multiples of 4).
struct Cursor {
  std::string_view line;
  size_t offset = 0;
  int column = 0;
  // Set while offset still rests on a tab of which some columns are used up, so column is then
  // ahead of the bytes.
  bool partial_tab = false;
  // Filled by Scan().
  size_t first_nonspace = 0;
  int first_nonspace_column = 0;
  int indent = 0;
  bool blank = false;

  // Looks ahead without moving offset or column. Tabs are measured from the current column: a tab
  // met at column 1 reaches column 4, so indent is 3. Call it again after each advance, as the
  // fields it fills go stale.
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
  // Consumes columns, not bytes, and may stop inside a tab. For a tab at column 1 (3 wide) and
  // count 1, column becomes 2 and offset stays on the tab; the next Scan() then measures the 2
  // columns that are left.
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
  // Uses the results of the last Scan(), which must have been made from the current position.
  void AdvanceToFirstNonspace() {
    AdvanceColumns(first_nonspace_column - column);
    offset = first_nonspace;
    column = first_nonspace_column;
    partial_tab = false;
  }
  // Counts one column per byte, so the bytes passed over must not include a tab; callers use it
  // for ">" and list markers.
  void AdvanceBytes(size_t count) {
    offset += count;
    column += static_cast<int>(count);
    partial_tab = false;
  }
};

// At least three of one mark, with spaces or tabs allowed between: "* * *" is a rule, "*-*" is
// not.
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

// One unbroken run of "=" or "-" with nothing but white space after it: "-- " passes, "- -" does
// not.
bool IsSetextUnderline(std::string_view rest) {
  if (rest.empty() || (rest[0] != '=' && rest[0] != '-')) return false;
  size_t i = 0;
  while (i < rest.size() && rest[i] == rest[0]) ++i;
  return IsBlank(rest.substr(i));
}

// Names must be in lower case, because the tag read from the line is lowered before it is
// compared.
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
      // The name has to end here, so "<pre>" opens kind 1 while "<prefix>" falls through to the
      // later tests.
      if (n == rest.size() || IsWhitespace(rest[n]) || rest[n] == '>') return 1;
    }
  }
  if (rest.starts_with("<!--")) return 2;
  if (rest.starts_with("<?")) return 3;
  if (rest.size() > 2 && rest[1] == '!' && rest[2] >= 'A' && rest[2] <= 'Z') return 4;
  if (rest.starts_with("<![CDATA[")) return 5;
  // A closing tag opens a block too: in "</div>" the name starts at 2, in "<div>" at 1.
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
  // Kind 7, a lone complete tag of some other name, may not interrupt a paragraph; the kinds above
  // may.
  if (in_paragraph) return 0;
  SearchMemo memo;
  size_t tag_end = ScanTag(rest, 0, memo);
  if (tag_end == std::string_view::npos ||
      rest.substr(0, tag_end).find('\n') != std::string_view::npos) {
    return 0;
  }
  // Reached by forms that the first test did not take, such as "</pre>"; these open no block.
  if (tag == "script" || tag == "style" || tag == "pre") return 0;
  return IsBlank(rest.substr(tag_end)) ? 7 : 0;
}

// Tells whether the line holds the terminator of kinds 1 to 5. Kinds 6 and 7 get false, since
// Line() ends them at a blank line. For kind 1 any of the three closing tags will do, whichever
// tag opened the block. The needles must be lower case, as only the line's side is lowered.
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

// The open leaf belongs to the innermost open container. It has no node in the tree until it is
// closed, except that table cells are added row by row.
enum class LeafKind { kNone, kParagraph, kIndentedCode, kFencedCode, kHtml, kTable };

struct Container {
  MarkdownNode node;
  // The columns of indentation, counted from where the parent's content starts, that a line needs
  // to stay in the item.
  int content_indent = 0;  // list items
  // Together with has_content this decides about a blank line: an item whose first line held only
  // the marker ends at a blank line if nothing has been added since.
  bool blank_start = false;
  bool has_content = false;
};

// Serves one Run(), which moves the document out. It keeps references to the context and the hook
// and a view of the source, so all three must outlive it.
class BlockParser {
 public:
  BlockParser(const base::Context& ctx, std::string_view source, const MarkdownInlineHook& hook)
      : ctx_(ctx), source_(source), hook_(hook) {
    // The root stays at stack_[0] and is never popped, so stack_.back() is valid throughout.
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
      // The range leaves out the line ending, so the line's text holds no "\n" or "\r".
      TRY(Line(start, end));
      size_t next = end;
      // "\r\n" counts as one ending: in "ab\r\nc" the line ends at 2 and the next starts at 4.
      // Counting it as two would add a blank line and split paragraphs.
      if (next < source_.size())
        next += (source_[next] == '\r' && next + 1 < source_.size() && source_[next + 1] == '\n')
                    ? 2
                    : 1;
      start = next;
    }
    // Needed for a leaf directly under the root, because CloseContainers(1) returns at once when
    // no container is open.
    TRY(FinishLeaf());
    TRY(CloseContainers(1));
    doc_.root = std::move(stack_.front().node);
    // Inline content once every definition is known. Paragraphs were closed
    // in document order, which is the order of a depth-first walk.
    size_t next = 0;
    TRY(ParseInlines(doc_.root, next));
    return std::move(doc_);
  }

  // Pairs the nth paragraph node of the walk with the nth queue entry. The recursion shares `next`
  // by reference, so a nested container picks up where its parent stopped. Headings and table
  // cells are paragraph nodes as well and take entries in the same way.
  base::Result<void> ParseInlines(MarkdownNode& node, size_t& next) {
    for (MarkdownNode& child : node.children) {
      if (child.kind == MarkdownNodeKind::kParagraph) {
        if (next >= pending_.size()) continue;
        const PendingInline& pending = pending_[next++];
        child.children =
            TRY(reader::ParseInlines(ctx_, source_, pending.text, doc_, hook_, pending.from));
      } else if (child.kind == MarkdownNodeKind::kBlockQuote ||
                 child.kind == MarkdownNodeKind::kListItem) {
        TRY(ParseInlines(child, next));
      }
    }
    return base::Ok();
  }

 private:
  // One block that the current line opens. A line can open several, as "> - # x" opens a quote, an
  // item and a heading. Only quotes and items can be followed by more; each other kind ends the
  // search.
  struct Start {
    enum Kind { kQuote, kItem, kHeading, kFence, kHtml, kSetext, kBreak, kCode, kTable } kind;
    size_t content_start = 0, content_stop = 0;  // heading
    int content_indent = 0;
    bool blank_start = false;
    char fence_char = 0;
    size_t fence_length = 0;
    int html_kind = 0;
  };

  // Decides first which containers go on and what the line opens, and closes nothing that failed
  // to match until it is known that the line is not a lazy continuation of the open paragraph.
  // Offsets kept in nodes are source offsets, while Cursor positions are relative to the line,
  // hence the many `start +`.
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
        // The blank test comes first, so that first_nonspace is a valid index into the line.
        if (cur.blank || cur.indent > 3 || cur.line[cur.first_nonspace] != '>') break;
        cur.AdvanceToFirstNonspace();
        cur.AdvanceBytes(1);
        // One column after ">" belongs to the marker. If it is part of a tab, the tab's other
        // columns still count as indentation of the content.
        if (cur.offset < cur.line.size() && IsSpaceOrTab(cur.line[cur.offset]))
          cur.AdvanceColumns(1);
      } else {
        // As cmark-gfm: enough indentation goes on even on a blank line;
        // a blank line goes on unless the item began blank and is empty.
        if (cur.indent >= c.content_indent) {
          // Takes exactly the item's indentation; what is left over counts for the blocks inside.
          // After "- a" the content indent is 2, so a line with six spaces keeps an indent of 4.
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
      // A closing fence has the opener's character, is at least as long and has nothing after it:
      // "```" does not close "````". Other lines, blank ones included, are content and never reach
      // the block tests below.
      if (cur.indent <= 3 && run >= fence_length_ && IsBlank(rest.substr(run))) CloseLeaf(start);
      return base::Ok();
    }
    if (all_matched && leaf_ == LeafKind::kHtml) {
      // Kinds 1 to 5 run on over blank lines until their terminator appears.
      if ((html_kind_ >= 6) && cur.blank) {
        CloseLeaf(start);
        return base::Ok();
      }
      // The line with the terminator is part of the block, hence `end` and not `start`.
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
    // This one holds even if some containers did not match, because the line may still be a lazy
    // continuation, and then deep indentation must not open a code block. in_paragraph is
    // narrower: it applies the rules on interrupting a paragraph, which matter only if the line
    // stands in the paragraph's own container.
    bool maybe_lazy = leaf_ == LeafKind::kParagraph;
    bool in_paragraph = leaf_ == LeafKind::kParagraph && all_matched;
    bool in_table = leaf_ == LeafKind::kTable && all_matched;
    // Saved now because the loop below moves the cursor.
    bool line_blank = cur.blank;  // after the containers that went on
    for (;;) {
      cur.Scan();
      // At the nesting limit the rest of the line is treated as text, which bounds the depth of
      // the stack and of the recursive walk over the tree. The root counts as one level.
      if (matched + starts.size() >= kMaxMarkdownNesting) break;
      std::string_view rest = cur.line.substr(cur.first_nonspace);
      if (cur.indent >= kCodeIndent) {
        if (!maybe_lazy && !cur.blank) {
          cur.AdvanceColumns(kCodeIndent);
          starts.push_back({Start::kCode});
        }
        break;
      }
      // From here on `rest` has a first character.
      if (cur.blank) break;
      char c = rest[0];
      if (c == '>') {
        cur.AdvanceToFirstNonspace();
        cur.AdvanceBytes(1);
        if (cur.offset < cur.line.size() && IsSpaceOrTab(cur.line[cur.offset]))
          cur.AdvanceColumns(1);
        starts.push_back({Start::kQuote});
        // Inside a new container the old paragraph can neither go on nor be interrupted.
        maybe_lazy = in_paragraph = false;
        continue;
      }
      if (c == '#') {
        size_t level = 0;
        while (level < rest.size() && rest[level] == '#') ++level;
        // "#x" and a run of seven are text; "#" alone is an empty heading.
        if (level <= 6 && (level == rest.size() || IsSpaceOrTab(rest[level]))) {
          Start s{Start::kHeading};
          size_t a = cur.first_nonspace + level;
          size_t b = cur.line.size();
          while (a < b && IsSpaceOrTab(cur.line[a])) ++a;
          while (b > a && IsSpaceOrTab(cur.line[b - 1])) --b;
          size_t hashes = b;
          while (hashes > a && cur.line[hashes - 1] == '#') --hashes;
          // A closing run counts only after a space or tab, or when there is nothing else: "# a
          // ##" gives "a", while "# a#" keeps "a#".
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
        // A backtick fence may have no backtick later in its line, so that "```a```" stays an
        // inline code span.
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
      // Must come before the test for a rule: "---" under a paragraph is a heading underline, and
      // a rule elsewhere.
      if (in_paragraph && IsSetextUnderline(rest)) {
        starts.push_back({Start::kSetext});
        break;
      }
      // Must come before the list test, or "* * *" would open nested items.
      if (IsThematicBreak(rest)) {
        starts.push_back({Start::kBreak});
        break;
      }
      // On success the call has moved the cursor past the marker, so the loop looks for further
      // blocks inside the item; on nullopt the cursor is unchanged.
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
        // in_paragraph is still true only if the line has opened no container, so this is the sole
        // entry in `starts`. The test of starts.front() below relies on that, as does the one for
        // setext underlines.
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
      // The table's cells are already in the tree, so forgetting the leaf is all it takes to end
      // it.
      leaf_ = LeafKind::kNone;
      if (line_blank) return base::Ok();
    }
    if (!starts.empty() && starts.front().kind == Start::kTable) {
      // Copied out, like the lines before it, because StartParagraph() clears paragraph_lines_.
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
      // Must be set before the header row is added, since AddTableRow() cuts rows to this count.
      // The delimiter row itself yields no cells.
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
        // The unmatched containers stay open: in "> a" followed by "b", the "b" joins the
        // paragraph inside the quote.
        AddParagraphLine(start + cur.offset, end);
        return base::Ok();
      }
      TRY(CloseContainers(matched));
      // CloseContainers() does nothing when every container matched, so code that ends through
      // lesser indentation is closed here, before a paragraph takes over the leaf state.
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
      // The probe has to come before this call, which takes the definitions and may move
      // paragraph_ away. For "[a]: /u" over "===" the definition is kept and "===" starts a new
      // paragraph.
      TRY(FinishLeaf());
      if (only_definitions) {
        StartParagraph();
        AddParagraphLine(start + cur.first_nonspace, end);
      }
      return base::Ok();
    }
    // Old blocks are finished before new ones are added, or the children and the queue would fall
    // out of document order. The second call covers a leaf whose containers all matched.
    TRY(CloseContainers(matched));
    TRY(FinishLeaf());
    for (const Start& s : starts) {
      switch (s.kind) {
        case Start::kQuote:
        case Start::kItem: {
          // Marks the parent here, as the child joins it only when it is closed.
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
          // The heading's text goes through the same queue as paragraphs, one entry for its one
          // node.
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
          // A block can end on the line that opens it, as "<!-- x -->" does.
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
        case Start::kTable:  // both were taken before the loop
          break;
      }
    }
    // The line went into new containers; the rest is a paragraph's first line.
    cur.Scan();
    // A line such as "-" or ">" opens its container and leaves no paragraph.
    if (!cur.blank) {
      StartParagraph();
      AddParagraphLine(start + cur.first_nonspace, end);
    }
    return base::Ok();
  }

  // Expects a cursor fresh from Scan() and a `rest` that is not empty. All the refusals come
  // before the first advance, so a failed try has no effect on the cursor.
  std::optional<Start> ListItemStart(Cursor& cur, std::string_view rest, bool in_paragraph) {
    size_t marker = 0;
    char c = rest[0];
    if (c == '-' || c == '+' || c == '*') {
      marker = 1;
    } else if (IsAsciiDigit(c)) {
      // Reads up to ten digits, one more than allowed, so that a number that is too long is told
      // from one of nine digits.
      while (marker < rest.size() && IsAsciiDigit(rest[marker]) && marker < kMaxListDigits + 1)
        ++marker;
      if (marker > kMaxListDigits || marker >= rest.size() ||
          (rest[marker] != '.' && rest[marker] != ')')) {
        return std::nullopt;
      }
      // Only the number 1 may interrupt a paragraph, so a wrapped line that begins with "1986. "
      // stays text.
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
    // A copy measures the space after the marker, since how much of it to consume depends on its
    // width.
    Cursor probe = cur;
    probe.Scan();
    int spaces = probe.indent;
    if (blank_after) {
      // With no text to measure, the content is taken to start one column after the marker.
      s.content_indent = indent + static_cast<int>(marker) + 1;
      s.blank_start = true;
      cur.offset = cur.line.size();
    } else if (spaces >= 5) {
      // Five or more columns mean that the item starts with indented code. The marker takes one of
      // them: "-" and six spaces give a content indent of 2 and leave 5 columns, enough for the
      // loop to open a code block.
      s.content_indent = indent + static_cast<int>(marker) + 1;
      cur.AdvanceColumns(1);
    } else {
      // For "- a" this is 0 + 1 + 1 = 2; for "  10.  b" it is 2 + 3 + 2 = 7.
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

  // Discards the previous paragraph's text and lines, so the caller must have finished or copied
  // them.
  void StartParagraph() {
    stack_.back().has_content = true;
    leaf_ = LeafKind::kParagraph;
    paragraph_ = InlineText();
    paragraph_lines_.clear();
    leaf_start_ = line_start_;
  }

  // Keeps the joined text and the source ranges in step; the ranges let the last line be taken
  // back as a table header.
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
      // Each cell needs a dash, so "a|b" and "||" are refused, while "|:--|--:|" passes with two
      // cells.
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
        // Skips the escaped character, so "| a \\| b | c |" has the two cells "a \\| b" and "c".
        // The backslash stays in the cell's text.
        ++i;
        continue;
      }
      if (source_[i] == '|') {
        cells.emplace_back(cell, i);
        cell = i + 1;
      }
    }
    // Text after the last pipe is a cell, but a closing pipe adds no empty one. The result has at
    // least one cell, even for an empty range.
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
      // An empty cell gets neither a node nor a queue entry, which keeps the two in step.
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
    // Works on a copy because TrimEnd() changes the text, and the real paragraph may still be
    // needed as it is.
    InlineText probe = paragraph_;
    probe.TrimEnd();
    size_t at = 0;
    while (auto def = ScanDefinition(probe, at)) at = def->second;
    return at >= probe.text().size();
  }

  enum class Definitions { kTake, kLeave };

  base::Result<void> FinishLeaf(Definitions definitions = Definitions::kTake) {
    if (leaf_ == LeafKind::kNone) return base::Ok();
    // Each row was added as it was read, so there is no node left to make.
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
    // Definitions count only at the head of the paragraph; the first position that does not hold
    // one ends the search, and the rest is text.
    while (definitions == Definitions::kTake) {
      auto def = ScanDefinition(paragraph_, at);
      if (!def) break;
      MarkdownNode& node = def->first;
      // The label, destination and title are read before the node is moved into the tree below.
      std::string label = NormalizeMarkdownLabel(JoinRanges(source_, node.label));
      if (!label.empty()) {
        doc_.definitions.emplace(std::move(label),
                                 MarkdownDefinition{node.destination, node.title});
      }
      AddChild(std::move(node));
      at = def->second;
    }
    // A paragraph made up of definitions leaves no paragraph node and no queue entry.
    if (at >= paragraph_.text().size()) return base::Ok();
    MarkdownNode paragraph;
    paragraph.kind = MarkdownNodeKind::kParagraph;
    // Has to be computed before paragraph_ is moved into the queue on the next line. The
    // definitions are skipped through `at` and not cut from the text, so offsets still map to the
    // source.
    paragraph.span = {paragraph_.ToSource(at), leaf_stop_};
    pending_.push_back({std::move(paragraph_), at});
    AddChild(std::move(paragraph));
    return base::Ok();
  }

  // Closes the containers from index `keep` on, innermost first.
  base::Result<void> CloseContainers(size_t keep) {
    // Returning before FinishLeaf() lets an open paragraph go on when the line closes no
    // container.
    if (keep >= stack_.size()) return base::Ok();
    TRY(FinishLeaf());
    while (stack_.size() > keep) {
      MarkdownNode node = std::move(stack_.back().node);
      stack_.pop_back();
      // After the pop, back() is the parent. This needs `keep` to be at least 1, so that the root
      // remains.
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

}  // namespace substitution_reader_detail

std::string NormalizeMarkdownLabel(std::string_view label) {
  std::string collapsed;
  collapsed.reserve(label.size());
  bool space = false;
  for (char c : label) {
    if (reader::IsWhitespace(c)) {
      // White space is only noted here and written before the next visible character, so none is
      // left at either end: " Foo \n BAR " becomes "Foo BAR", then "foo bar" after folding.
      space = !collapsed.empty();
      continue;
    }
    if (space) collapsed.push_back(' ');
    space = false;
    collapsed.push_back(c);
  }
  utf8proc_uint8_t* folded = nullptr;
  // The length is passed explicitly, so the text needs no terminator. On success the library
  // allocates the result, which is freed below once it has been copied.
  utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(collapsed.data()),
                   static_cast<utf8proc_ssize_t>(collapsed.size()), &folded, UTF8PROC_CASEFOLD);
  if (length < 0) {
    // Not UTF-8: fold ASCII only.
    for (char& c : collapsed) c = reader::AsciiLower(c);
    return collapsed;
  }
  std::string out(reinterpret_cast<const char*>(folded), static_cast<size_t>(length));
  std::free(folded);
  return out;
}

// The line feed between ranges keeps words on separate lines apart. A label split over two lines
// of a quote is joined without the "> ", and NormalizeMarkdownLabel() turns the line feed into a
// space.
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
  // The line loop looks at the context only at every 1024th line, so this check stops short
  // documents whose context has already ended.
  if (base::Error err = ctx.Err()) return err;
  return substitution_reader_detail::BlockParser(ctx, source, hook).Run();
}

}  // namespace vela::textmeasure
