#pragma once
// Package-private parts of the Markdown code: the HTML node tree, the
// measuring walk, and the painter shared by the block, inline, code, table
// and list painting.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/errors/result.h"
#include "vela/lib/textmeasure/markdown.h"
#include "vela/lib/textmeasure/ruler.h"

namespace vela::textmeasure {

// A node of parsed HTML. Nodes are owned by their HtmlTree.
struct HtmlNode {
  enum class Type { kDocument, kElement, kText, kComment, kOther };
  Type type = Type::kOther;
  std::string data;  // element: lower-case tag name; text: characters
  std::vector<std::pair<std::string, std::string>> attributes;
  HtmlNode* parent = nullptr;
  HtmlNode* first_child = nullptr;
  HtmlNode* last_child = nullptr;
  HtmlNode* prev_sibling = nullptr;
  HtmlNode* next_sibling = nullptr;
  size_t index = 0;  // position in the owning tree's node list

  bool IsElement() const { return type == Type::kElement; }
  bool IsElement(std::string_view tag) const { return type == Type::kElement && data == tag; }
  // The value of the first attribute with that key, empty when none.
  std::string Attr(std::string_view key) const;
};

struct HtmlTree {
  std::vector<std::unique_ptr<HtmlNode>> nodes;
  HtmlNode* document = nullptr;
};

// Parses a whole HTML document (html, head and body made up when absent).
// Error: "Markdown nests deeper than %d levels".
base::Result<HtmlTree> ParseHtmlDocument(std::string_view html);
// RenderMarkdown, telling whether the Markdown held raw HTML.
struct RenderedMarkdown {
  std::string html;
  bool raw_html = false;
};
base::Result<RenderedMarkdown> RenderMarkdownDetailed(std::string_view markdown);
// Reads HTML that the Markdown renderer wrote from Markdown without raw HTML
// (well-nested tags, quoted attributes, character references) into the tree
// that ParseHtmlDocument builds from it; none for anything else, which
// then goes to the full HTML parser.
std::optional<HtmlTree> ParseRenderedHtml(std::string_view html);
// One line per node, depth-first: for comparing trees.
std::string DumpHtmlTree(const HtmlNode* node);
// The first element with that tag below the node, depth-first pre-order.
HtmlNode* FirstElement(HtmlNode* node, std::string_view tag);

// Tree functions.
bool IsBlank(std::string_view data);
bool HasPrev(const HtmlNode* node);
bool HasNext(const HtmlNode* node);
HtmlNode* GetNext(HtmlNode* node);
HtmlNode* GetPrev(HtmlNode* node);
bool HasAncestorElement(const HtmlNode* node, std::string_view tag);
bool HasMarkdownHeadingAncestor(const HtmlNode* node);
bool IsMarkdownHeading(std::string_view tag);
bool IsBlockElement(std::string_view tag);
int MarkdownPreLineCount(std::string_view text);
std::string MarkdownNodeText(const HtmlNode* node);
void NormalizeMarkdownWhitespaceTree(HtmlNode* root);
double HeaderToFontScale(std::string_view tag);

// The measured box of one node.
struct BlockAttrs {
  enum class Extra { kNone, kZero, kWidths, kRows };
  double width = 0;
  double height = 0;
  double margin_top = 0;
  double margin_bottom = 0;
  Extra extra = Extra::kNone;
  std::vector<double> widths;             // kWidths: a table row's cell widths
  std::vector<std::vector<double>> rows;  // kRows: a table section's rows

  bool IsNotEmpty() const {
    return width != 0 || height != 0 || margin_top != 0 || margin_bottom != 0 ||
           extra != Extra::kNone;
  }
};

struct MeasureContext {
  v2udura::FontFamily family;
  v2udura::FontFamily mono_family;
  int64_t font_size = 0;
  v2udura::FontStyle font_style;
  bool bold = false;
  double font_scale = 1;
  bool italic = false;
  bool precise = false;  // painting mode when set, layout mode when clear
  friend bool operator==(const MeasureContext&, const MeasureContext&) = default;
};

// Results of painting-mode measurements within one layout, keyed by node,
// context and the ruler's line-height factor: the painter asks for the same
// subtree at every level of its walk.
class MeasureCache {
 public:
  const BlockAttrs* Find(const HtmlNode* node, const MeasureContext& ctx, double factor) const;
  void Store(const HtmlNode* node, const MeasureContext& ctx, double factor, BlockAttrs attrs);

 private:
  struct Entry {
    MeasureContext ctx;
    double factor;
    BlockAttrs attrs;
  };
  // By node index; a node is measured in a few contexts at most.
  std::vector<std::vector<Entry>> entries_;
};

BlockAttrs MeasureMarkdownNode(Ruler& ruler, int depth, const HtmlNode* node,
                               const MeasureContext& ctx, MeasureCache* cache = nullptr);
// Column j takes the larger of both; a longer row adds columns.
void MergeColumnWidths(std::vector<double>& columns, const std::vector<double>& row);

// The paint state an element hands to its content.
struct PaintContext {
  v2udura::FontFamily font_family;
  v2udura::FontFamily mono_font_family;
  int64_t font_size = 0;
  double font_scale = 1;
  v2udura::FontStyle font_style;
  bool bold = false;
  bool italic = false;
  double line_height_factor = 1.5;
  bool mono = false;
  bool inline_code = false;
  bool heading_code = false;
  std::string heading;
  std::string role;
  std::string link;
  std::string link_title;
  std::string decoration;
  int decoration_group = 0;
  std::string decoration_role;
  bool table_cell = false;
  std::string text_align;

  double CssFontSize() const { return static_cast<double>(font_size) * font_scale; }
  std::string FontRole() const;
  bool SyntheticBold() const;
  bool SyntheticItalic() const;
  // The ruler font of runs in this context.
  Font RulerFont() const;
};

struct InlineToken {
  bool break_line = false;
  bool break_before = false;
  bool break_after_soft_hyphen = false;
  bool soft_hyphen_end = false;
  bool discretionary_hyphen = false;
  bool padding = false;
  bool leading_padding = false;
  std::string text;
  double width = 0;
  double height = 0;
  std::shared_ptr<const PaintContext> ctx;
  int code_group = 0;
  double code_height = 0;
  int decoration_group = 0;
};

struct FlowUnit {
  HtmlNode* block = nullptr;
  std::vector<HtmlNode*> nodes;
  BlockAttrs attrs;
};

struct TableRow {
  std::vector<HtmlNode*> cells;
  bool header = false;
  double height = 0;
  std::vector<double> widths;
  std::vector<double> heights;
  bool stripe = false;
};

double MarkdownSnap(double v);

class MarkdownPainter {
 public:
  MarkdownPainter(Ruler& ruler, MarkdownLayout& layout, MeasureCache& cache)
      : ruler_(ruler), layout_(layout), cache_(cache) {}

  BlockAttrs Measure(const HtmlNode* node, const PaintContext& ctx);
  PaintContext ChildContext(const HtmlNode* node, const PaintContext& ctx) const;
  double PaintBlock(HtmlNode* node, double x, double y, double width, const PaintContext& ctx);
  double PaintFlow(HtmlNode* container, double x, double y, double width, const PaintContext& ctx);
  std::vector<FlowUnit> FlowUnits(HtmlNode* container, const PaintContext& ctx);
  double TextBaseline(double top, double line_height, double scale, const PaintContext& ctx);

  // Inline layout.
  double PaintInlineNodes(const std::vector<HtmlNode*>& nodes, double x, double y, double width,
                          const PaintContext& ctx);
  void CollectInlineTokens(HtmlNode* node, std::vector<InlineToken>& tokens, int& code_counter,
                           int& decoration_counter, int code_group, double code_height,
                           const std::shared_ptr<const PaintContext>& ctx);
  double InlineTextAdvance(std::string_view text, double measured, const PaintContext& ctx);
  std::vector<InlineToken> AtomizeInlineTokens(const std::vector<InlineToken>& tokens);
  std::vector<std::vector<InlineToken>> WrapInlineTokens(const std::vector<InlineToken>& tokens,
                                                         double max_width);
  bool SplitInlineTokenAtWidth(bool reserve_last, double available, const InlineToken& atom,
                               InlineToken& head, InlineToken& tail);
  double MarkdownInlineLineHeight(const std::vector<InlineToken>& line, const PaintContext& ctx);
  double InlineCodeVerticalShift(double line_height, double code_height,
                                 const PaintContext& line_ctx, const PaintContext& code_ctx);

  // Code blocks, tables and lists.
  double PaintPre(HtmlNode* node, double x, double y, const BlockAttrs& attrs, double width,
                  const PaintContext& ctx);
  double PaintTable(HtmlNode* node, double x, double y, const BlockAttrs& attrs, double width,
                    const PaintContext& ctx);
  void PaintListMarker(HtmlNode* li, double x, double y, double marker_width,
                       const PaintContext& ctx);
  double ListMarkerBaseline(HtmlNode* li, double y, const PaintContext& ctx);
  double MarkdownMinContentWidth(HtmlNode* cell, const PaintContext& ctx);

  void Append(MarkdownPrimitive primitive) { layout_.primitives.push_back(std::move(primitive)); }

 private:
  void AppendInlineTextAtoms(std::vector<InlineToken>& atoms, std::string_view piece,
                             InlineToken token);
  Ruler& ruler_;
  MarkdownLayout& layout_;
  MeasureCache& cache_;
  int depth_ = 0;  // block nesting of the current paint walk
};

std::vector<TableRow> CollectMarkdownTableRows(HtmlNode* table);
PaintContext MarkdownTableCellContext(const PaintContext& ctx, const TableRow& row,
                                      const HtmlNode* cell);
std::vector<double> FitMarkdownTableColumns(const std::vector<double>& widths,
                                            const std::vector<double>& minimums, double target);
std::string MarkdownListMarker(const HtmlNode* li);
std::string OrderedListMarker(int64_t number, std::string_view type);
std::string LowerAlpha(int64_t number);
std::string LowerRoman(int64_t number);
std::string ExpandMarkdownTabs(std::string_view line);

base::Result<void> ValidateMarkdownSVGNodes(const HtmlNode* node);
// Error "Markdown tables nest deeper than %d levels" past the limit.
base::Result<void> CheckMarkdownTableNesting(const HtmlNode* node, int tables);

// Link safety internals.
std::pair<std::string, bool> NormalizeLinkForSafety(std::string_view link);
// Whether the link is printable ASCII without spaces, "&" or "%", which
// NormalizeLinkForSafety gives back unchanged.
bool NormalizesToItself(std::string_view link);
bool HasURLScheme(std::string_view text);
std::string DecodeLinkPercentEscapes(std::string_view text);

}  // namespace vela::textmeasure
