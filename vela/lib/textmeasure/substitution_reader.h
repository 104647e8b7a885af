#pragma once
// A Markdown reader for variable substitution: CommonMark's block structure
// and the inline constructs that decide where text may change (code spans,
// links and images with their reference forms, autolinks, raw HTML), each
// with its byte ranges in the source. Emphasis, strike-through, entities and
// escapes are left inside text; nothing is rendered.
//
//   MarkdownReader reader(source);
//   Result<MarkdownDocument> doc = reader.Read(ctx);
//   for (const MarkdownNode& node : doc->root.children) ...
//
// Internal to textmeasure (substitution.cpp and its tests).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"

namespace vela::textmeasure {

// Byte offsets into the source; stop is exclusive.
struct SourceRange {
  size_t start = 0;
  size_t stop = 0;
  bool operator==(const SourceRange&) const = default;
  size_t size() const { return stop - start; }
};

enum class MarkdownNodeKind {
  kDocument,
  kBlockQuote,
  kListItem,
  kParagraph,     // also headings and table rows: inline content
  kIndentedCode,  // code: never changed
  kFencedCode,    // literal, no inline content
  kHtmlBlock,     // literal
  kThematicBreak,
  kDefinition,  // a link reference definition
  kText,
  kCodeSpan,
  kLink,
  kImage,
  kAutolink,
  kRawHtml,
};

enum class ReferenceForm { kNone, kFull, kCollapsed, kShortcut };

struct MarkdownNode {
  MarkdownNodeKind kind = MarkdownNodeKind::kDocument;
  // The whole node: a link from "[" (or "![") to its last bracket or
  // parenthesis; a code span including its backticks.
  SourceRange span;
  // Text: its range (one line). Autolink: between the angle brackets. Code
  // span: its content, first to last range.
  SourceRange text;
  // Link, image, definition: the destination and title (for a reference,
  // the very ranges of the definition it resolves to).
  SourceRange destination;
  std::vector<SourceRange> title;  // one range per line
  ReferenceForm form = ReferenceForm::kNone;
  // Definition: its label. Full reference: between the second brackets.
  // Collapsed: between "[]" (empty). Shortcut: the link text. One range per
  // line.
  std::vector<SourceRange> label;
  // Code span: its content, one range per line.
  std::vector<SourceRange> content;
  std::vector<MarkdownNode> children;
};

// The label as CommonMark compares labels: trimmed, inner white space
// collapsed to one space, Unicode case folded.
std::string NormalizeMarkdownLabel(std::string_view label);

// An inline parser run before the built-in ones at "$" and "\": shown the
// source offset and the rest of the current line, it either consumes bytes
// (returning how many, as one text node) or returns 0.
using MarkdownInlineHook = std::function<size_t(size_t offset, std::string_view line)>;

struct MarkdownDefinition {
  SourceRange destination;
  std::vector<SourceRange> title;
};

struct MarkdownDocument {
  MarkdownNode root;
  // Normalised label -> the first definition with it.
  std::unordered_map<std::string, MarkdownDefinition> definitions;
};

// Nesting deeper than this (block quotes, list items, images inside
// images) is read as text: every level costs work per line and a level of
// recursion when the tree is walked.
inline constexpr size_t kMaxMarkdownNesting = 64;
// CommonMark's own limit on link labels.
inline constexpr size_t kMaxMarkdownLabelBytes = 999;

// Reads `source` (kept by the caller for as long as the document is used).
// Fails only when the context is cancelled (polled every 1024 lines and
// every 1024 inline items) or the hook reports an error by throwing nothing
// and leaving it for the caller: the reader itself has no input errors.
base::Result<MarkdownDocument> ReadMarkdown(const base::Context& ctx, std::string_view source,
                                            const MarkdownInlineHook& hook = nullptr);

// The raw source of a list of ranges, joined by line feeds.
std::string JoinRanges(std::string_view source, const std::vector<SourceRange>& ranges);

}  // namespace vela::textmeasure
