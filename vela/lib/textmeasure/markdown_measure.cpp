// The measuring walk over rendered Markdown: every node's box with its top
// and bottom margins, in layout mode (label sizes) or painting mode (the
// painter's single nodes).
#include <algorithm>
#include <cmath>

#include "vela/lib/textmeasure/markdown_internal.h"

namespace vela::textmeasure {
namespace {

using Extra = BlockAttrs::Extra;

std::string_view ParentTag(const HtmlNode* node) {
  if (node->parent != nullptr && node->parent->IsElement()) return node->parent->data;
  return {};
}

// Plain spaces are not trimmed, so a lone space between two inline elements still counts as text
// in layout mode, while a node of only line breaks and tabs gets no box.
std::string_view TrimControls(std::string_view s) {
  auto is_trim = [](char c) { return c == '\n' || c == '\t' || c == '\b'; };
  while (!s.empty() && is_trim(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_trim(s.back())) s.remove_suffix(1);
  return s;
}

// Restores the ruler's line-height factor on every way out.
struct FactorGuard {
  Ruler& ruler;
  double saved;
  explicit FactorGuard(Ruler& r) : ruler(r), saved(r.line_height_factor) {}
  ~FactorGuard() { ruler.line_height_factor = saved; }
};

// Edge spaces are cut off and counted apart in x, the rest is measured as one string, and both are
// summed at the end. Layout mode first turns tabs and line breaks into spaces; painting mode keeps
// them.
BlockAttrs MeasureText(Ruler& ruler, const HtmlNode* node, const MeasureContext& ctx) {
  BlockAttrs empty;
  if (!ctx.precise && TrimControls(node->data).empty()) return empty;
  std::string_view parent = ParentTag(node);
  bool code_like = parent == "pre" || parent == "code";
  bool heading_code = parent == "code" && HasMarkdownHeadingAncestor(node);
  Font font = v2udura::MakeFont(ctx.family, ctx.font_size, ctx.font_style);
  std::string t;
  double x = 0;
  if (code_like) {
    t = node->data;
    if (t.empty()) return empty;
  } else {
    double sp = ruler.SpaceWidth(font) * ctx.font_scale;
    if (ctx.precise) {
      // sp already carries font_scale, because the scaling further down touches only w and h, not
      // x.
      if (auto space = ruler.MeasureFontAdvance(font, " ")) sp = *space * ctx.font_scale;
      t = node->data;
      if (t.empty()) return empty;
      // At most one space goes from each end. A text of one space is empty after the first cut, so
      // it is counted once.
      if (t.front() == ' ') {
        t.erase(0, 1);
        x += sp;
      }
      if (!t.empty() && t.back() == ' ') {
        t.pop_back();
        x += sp;
      }
    } else {
      t = node->data;
      std::replace(t.begin(), t.end(), '\n', ' ');
      std::replace(t.begin(), t.end(), '\t', ' ');
      if (!t.empty() && t.front() == ' ') {
        t.erase(0, 1);
        if (HasPrev(node)) x += sp;
      }
      if (!t.empty() && t.back() == ' ') {
        t.pop_back();
        if (HasNext(node)) x += sp;
      }
    }
  }
  FactorGuard guard(ruler);
  // The guard must exist before this override, or 1.45 would stay on the ruler and change the
  // nodes measured next.
  if (parent == "pre") ruler.line_height_factor = 1.45;
  auto [w, h] = ruler.MeasurePrecise(font, t);
  if (ctx.precise) {
    if (auto advance = ruler.MeasureFontAdvance(font, t)) {
      w = *advance;
    } else {
      w = ruler.ScaleUnicodeCSS(font, t, w);
    }
  } else if (!code_like) {
    w = ruler.ScaleUnicodeLegacy(font, t, w);
  }
  w *= ctx.font_scale;
  h *= ctx.font_scale;
  // Code text shrinks to 0.85: 100 wide by 20 high becomes 85 by 17. Code in a heading is exempt,
  // but in painting mode only.
  if (code_like && (!heading_code || !ctx.precise)) {
    w *= 0.85;
    h *= 0.85;
  }
  BlockAttrs result;
  result.width = x + w;
  result.height = h;
  result.extra = Extra::kZero;
  return result;
}

// A cell takes its content width plus 26, and the row adds one unit per cell and one more.
// Contents of 30 and 50 give widths 56 and 76 and a row of 132 + 3 = 135. A row without cells has
// width 0 but still the height of 13.
BlockAttrs MeasureRow(Ruler& ruler, int depth, const HtmlNode* row, const MeasureContext& ctx,
                      MeasureCache* cache) {
  bool header = HasAncestorElement(row, "thead");
  std::vector<double> widths;
  double row_height = 0;
  for (const HtmlNode* c = row->first_child; c != nullptr; c = c->next_sibling) {
    if (!c->IsElement("td") && !c->IsElement("th")) continue;
    MeasureContext cell = ctx;
    if (c->data == "th") {
      cell.font_style = std::string(v2udura::kFontStyleSemibold);
      cell.bold = true;
    } else {
      if (header) cell.font_style = std::string(v2udura::kFontStyleSemibold);
      cell.bold = header || ctx.bold;
    }
    BlockAttrs a = MeasureMarkdownNode(ruler, depth + 1, c, cell, cache);
    widths.push_back(a.width + 26);
    row_height = std::max(row_height, a.height);
  }
  BlockAttrs result;
  if (!widths.empty()) {
    for (double w : widths) result.width += w;
    result.width += static_cast<double>(widths.size() + 1);
  }
  result.height = row_height + 12 + 1;
  result.extra = Extra::kWidths;
  result.widths = std::move(widths);
  return result;
}

bool IsSection(const HtmlNode* n) {
  return n->IsElement("tbody") || n->IsElement("thead") || n->IsElement("tfoot");
}

// The width is that of the widest single row. MeasureTable ignores it and works from rows, since
// each column may get its width from a different row.
BlockAttrs MeasureSection(Ruler& ruler, int depth, const HtmlNode* section,
                          const MeasureContext& ctx, MeasureCache* cache) {
  BlockAttrs result;
  result.extra = Extra::kRows;
  for (const HtmlNode* c = section->first_child; c != nullptr; c = c->next_sibling) {
    if (!c->IsElement("tr")) continue;
    BlockAttrs row = MeasureMarkdownNode(ruler, depth + 1, c, ctx, cache);
    result.width = std::max(result.width, row.width);
    result.height += row.height;
    if (row.extra == Extra::kWidths) result.rows.push_back(row.widths);
  }
  return result;
}

// Columns are merged over all rows before the sum, so a table can be wider than its widest row.
// Rows of {56, 76} and {60, 40} are 135 and 103 wide alone, but merge to {60, 76}, which gives 136
// + 3 = 139.
BlockAttrs MeasureTable(Ruler& ruler, int depth, const HtmlNode* table, const MeasureContext& ctx,
                        MeasureCache* cache) {
  std::vector<double> columns;
  double height = 0;
  for (const HtmlNode* c = table->first_child; c != nullptr; c = c->next_sibling) {
    if (IsSection(c)) {
      BlockAttrs section = MeasureMarkdownNode(ruler, depth + 1, c, ctx, cache);
      height += section.height;
      for (const auto& row : section.rows) MergeColumnWidths(columns, row);
    } else if (c->IsElement("tr")) {
      BlockAttrs row = MeasureMarkdownNode(ruler, depth + 1, c, ctx, cache);
      height += row.height;
      MergeColumnWidths(columns, row.widths);
    }
  }
  BlockAttrs result;
  if (!columns.empty()) {
    for (double w : columns) result.width += w;
    result.width += static_cast<double>(columns.size() + 1);
  }
  result.height = height + 2;
  return result;
}

}  // namespace

// Keeps the larger width per column and appends the columns that only the row has: {56, 76} with
// {60, 40, 30} becomes {60, 76, 30}. A shorter row leaves the remaining columns unchanged.
void MergeColumnWidths(std::vector<double>& columns, const std::vector<double>& row) {
  for (size_t j = 0; j < row.size(); ++j) {
    if (j < columns.size()) {
      columns[j] = std::max(columns[j], row[j]);
    } else {
      columns.push_back(row[j]);
    }
  }
}

namespace {
// Numbers first: they differ more often and compare faster than the names.
bool SameContext(const MeasureContext& a, const MeasureContext& b) {
  return a.font_size == b.font_size && a.font_scale == b.font_scale && a.bold == b.bold &&
         a.italic == b.italic && a.precise == b.precise && a.font_style == b.font_style &&
         a.family == b.family && a.mono_family == b.mono_family;
}
}  // namespace

// The node is known by its index alone, so a cache must serve one tree and one ruler. The pointer
// leads into a vector that a later Store may grow, so copy the result before storing again.
const BlockAttrs* MeasureCache::Find(const HtmlNode* node, const MeasureContext& ctx,
                                     double factor) const {
  if (node->index >= entries_.size()) return nullptr;
  for (const Entry& entry : entries_[node->index]) {
    if (entry.factor == factor && SameContext(entry.ctx, ctx)) return &entry.attrs;
  }
  return nullptr;
}

void MeasureCache::Store(const HtmlNode* node, const MeasureContext& ctx, double factor,
                         BlockAttrs attrs) {
  if (node->index >= entries_.size()) entries_.resize(node->index + 1);
  entries_[node->index].push_back(Entry{ctx, factor, std::move(attrs)});
}

namespace {
BlockAttrs MeasureNodeUncached(Ruler& ruler, int depth, const HtmlNode* node,
                               const MeasureContext& ctx, MeasureCache* cache);
}  // namespace

// The line-height factor is part of the key, because the same text under the same context gets
// another height inside a heading. A null cache turns the reuse of results off for the whole
// subtree.
BlockAttrs MeasureMarkdownNode(Ruler& ruler, int depth, const HtmlNode* node,
                               const MeasureContext& ctx, MeasureCache* cache) {
  if (node == nullptr) return {};
  if (cache == nullptr) return MeasureNodeUncached(ruler, depth, node, ctx, nullptr);
  double factor = ruler.line_height_factor;
  if (const BlockAttrs* found = cache->Find(node, ctx, factor)) return *found;
  BlockAttrs attrs = MeasureNodeUncached(ruler, depth, node, ctx, cache);
  cache->Store(node, ctx, factor, attrs);
  return attrs;
}

namespace {
// Children are measured through MeasureMarkdownNode, so repeated visits can hit the cache. Step 3
// adjusts the totals of step 2, but replaces them for rows, sections, tables and layout-mode
// cells.
BlockAttrs MeasureNodeUncached(Ruler& ruler, int depth, const HtmlNode* node,
                               const MeasureContext& ctx, MeasureCache* cache) {
  if (node->type == HtmlNode::Type::kText) return MeasureText(ruler, node, ctx);
  if (!node->IsElement()) return {};
  const std::string& tag = node->data;
  FactorGuard guard(ruler);

  // Step 1: the children's context.
  MeasureContext child = ctx;
  bool is_code = false;
  if (tag == "em") {
    // Styles replace one another, so the innermost tag decides: em inside strong measures italic,
    // not bold italic, although both flags are then set.
    child.font_style = std::string(v2udura::kFontStyleItalic);
    child.italic = true;
  } else if (tag == "b" || tag == "strong") {
    child.font_style = std::string(v2udura::kFontStyleBold);
    child.bold = true;
  } else if (tag == "th") {
    child.font_style = std::string(v2udura::kFontStyleSemibold);
    child.bold = true;
  } else if (IsMarkdownHeading(tag)) {
    child.font_style = std::string(v2udura::kFontStyleSemibold);
    child.bold = false;
    ruler.line_height_factor = 1.25;
    // Painting mode keeps fractions by changing the scale, while layout mode truncates to a whole
    // font size. With a heading scale of 1.5, size 15 becomes 22.5 in painting and 22 in layout.
    if (ctx.precise) {
      child.font_scale = ctx.font_scale * HeaderToFontScale(tag);
    } else {
      child.font_size = static_cast<int64_t>(
          std::trunc(static_cast<double>(ctx.font_size) * HeaderToFontScale(tag)));
    }
  } else if (tag == "pre" || tag == "code") {
    child.family = ctx.mono_family.empty() ? std::string(v2udura::kSourceCodePro) : ctx.mono_family;
    child.font_style = std::string(v2udura::kFontStyleRegular);
    is_code = true;
  }
  double fs = static_cast<double>(child.font_size) * child.font_scale;
  double lh = ruler.line_height_factor * fs;

  // Step 2: the children, as block entries and inline runs.
  BlockAttrs result;
  if (node->first_child != nullptr) {
    const HtmlNode* first = GetNext(node->first_child);
    const HtmlNode* last = GetPrev(node->last_child);
    std::vector<BlockAttrs> entries;
    std::optional<BlockAttrs> run;
    double br_height = 0;
    auto flush = [&] {
      if (!run) return;
      // Painting mode sets the line to exactly lh, so a taller inline box cannot stretch it; in
      // layout mode lh is only the minimum. Code keeps its measured height.
      if (!is_code && run->height > 0) run->height = ctx.precise ? lh : std::max(run->height, lh);
      entries.push_back(*run);
      run.reset();
    };
    bool quote = tag == "blockquote";
    for (const HtmlNode* c = node->first_child; c != nullptr; c = c->next_sibling) {
      BlockAttrs a = MeasureMarkdownNode(ruler, depth + 1, c, child, cache);
      if (c->IsElement() && IsBlockElement(c->data)) {
        flush();
        BlockAttrs entry;
        entry.width = a.width;
        entry.height = a.height;
        entry.margin_top = (c == first && quote) ? 0 : a.margin_top;
        entry.margin_bottom = (c == last && quote) ? 0 : a.margin_bottom;
        entries.push_back(entry);
      } else if (c->IsElement("br")) {
        // A br that closes a run adds no height, since the next run is a new entry anyway; a br
        // with no open run is an empty line. For "a", br, br, "b" the second br adds one lh, which
        // makes three lines.
        if (run) {
          flush();
        } else {
          br_height += lh;
        }
      } else if (a.IsNotEmpty()) {
        if (!run) {
          run = a;
        } else {
          run->width += a.width;
          run->height = std::max(run->height, a.height);
          run->margin_top = std::max(run->margin_top, a.margin_top);
          run->margin_bottom = std::max(run->margin_bottom, a.margin_bottom);
        }
      }
    }
    flush();
    double prev = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      const BlockAttrs& e = entries[i];
      // Margins collapse: the previous bottom margin is already in the height, so only the excess
      // of the next top margin is added. A bottom of 16 before a top of 24 gives 16 + 8 = 24, the
      // larger one. The first top and last bottom margin stay out of the height and pass to the
      // parent.
      if (i == 0) {
        result.margin_top = std::max(result.margin_top, e.margin_top);
      } else if (e.margin_top - prev > 0) {
        result.height += e.margin_top - prev;
      }
      if (i + 1 == entries.size()) {
        result.margin_bottom = std::max(result.margin_bottom, e.margin_bottom);
      } else {
        result.height += e.margin_bottom;
      }
      result.height += e.height;
      result.width = std::max(result.width, e.width);
      prev = e.margin_bottom;
    }
    result.height += br_height;
  }

  // Step 3: the element's own rules.
  auto raise = [](double& v, double n) { v = std::max(v, n); };
  if (tag == "p") {
    if (ParentTag(node) == "li") raise(result.margin_top, 16);
    raise(result.margin_bottom, 16);
  } else if (IsMarkdownHeading(tag)) {
    raise(result.margin_top, 24);
    raise(result.margin_bottom, 16);
    if (tag == "h1" || tag == "h2") result.height += 1 + 0.3 * fs;
  } else if (tag == "hr") {
    result.height += 0.25 * fs;
    raise(result.margin_top, 24);
    raise(result.margin_bottom, 24);
  } else if (tag == "ul" || tag == "ol") {
    if (HasAncestorElement(node, "ul") || HasAncestorElement(node, "ol")) {
      // Assigned, not raised, so margins that came up from the list's own items go too.
      result.margin_top = 0;
      result.margin_bottom = 0;
    } else {
      raise(result.margin_bottom, 16);
    }
  } else if (tag == "li") {
    result.width += 2 * fs;
    if (ctx.precise && result.height == 0) result.height = lh;
    if (HasPrev(node)) raise(result.margin_top, 0.25 * fs);
  } else if (tag == "td" || tag == "th") {
    // Layout mode discards the size from step 2 and stacks the direct children without margins:
    // inline children 20 and 30 wide give a width of 30, not 50.
    if (!ctx.precise) {
      double width = 0, height = 0;
      for (const HtmlNode* c = node->first_child; c != nullptr; c = c->next_sibling) {
        BlockAttrs a = MeasureMarkdownNode(ruler, depth + 1, c, child, cache);
        width = std::max(width, a.width);
        height += a.height;
      }
      result.width = width;
      result.height = height;
    }
  } else if (tag == "tr" || IsSection(node) || tag == "table") {
    BlockAttrs own = tag == "tr"      ? MeasureRow(ruler, depth, node, ctx, cache)
                     : tag == "table" ? MeasureTable(ruler, depth, node, ctx, cache)
                                      : MeasureSection(ruler, depth, node, ctx, cache);
    result.width = own.width;
    result.height = own.height;
    result.extra = own.extra;
    result.widths = std::move(own.widths);
    result.rows = std::move(own.rows);
    if (tag == "table" && ctx.precise) raise(result.margin_bottom, 16);
  } else if (tag == "pre") {
    if (ctx.precise) {
      int n = MarkdownPreLineCount(MarkdownNodeText(node));
      // The line count sets a minimum before the 32 is added: three lines at fs 16 need 1.45 * 3 *
      // 0.85 * 16 = 59.16, so 91.16 in all.
      if (n > 0) raise(result.height, 1.45 * n * 0.85 * fs);
    }
    result.width += 32;
    result.height += 32;
    raise(result.margin_bottom, 16);
  } else if (tag == "code" && ParentTag(node) != "pre") {
    if (!ctx.precise) {
      result.width += 0.8 * fs;
      result.height += 0.4 * fs;
    } else if (HasMarkdownHeadingAncestor(node)) {
      result.width += 0.4 * fs;
      result.height = lh;
    } else {
      // The padding follows the shrunk code size: at fs 16, cs is 13.6, which adds 10.88 to the
      // width and 5.44 to the height. Without box metrics the height from step 2 is the base.
      double cs = 0.85 * fs;
      result.width += 0.8 * cs;
      Font regular = v2udura::MakeFont(child.family, child.font_size, v2udura::kFontStyleRegular);
      if (auto box = ruler.CssFontBoxMetrics(regular, cs)) result.height = box->first + box->second;
      result.height += 0.4 * cs;
    }
  } else if (tag == "blockquote") {
    double b = 0.25 * fs;
    if (ctx.precise) b = std::max(std::floor(b), 1.0);
    result.width += b + 2 * fs;
    raise(result.margin_bottom, 16);
  }

  // Step 4.
  if (!ctx.precise && result.height > 0 && result.height < lh) result.height = lh;
  return result;
}
}  // namespace

}  // namespace vela::textmeasure
