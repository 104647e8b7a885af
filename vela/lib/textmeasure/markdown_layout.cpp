// Markdown layout: the measuring pass fixes the size, the painter walks the
// HTML block by block, stacks blocks with collapsed margins, indents list
// items and quotes, draws rules, and hands inline runs, code blocks, tables
// and list markers to their painters.
#include <algorithm>
#include <cmath>

#include "base/format/format.h"
#include "vela/lib/textmeasure/markdown_internal.h"

namespace vela::textmeasure {

// Halves round up for either sign: 2.5 gives 3 and -0.5 gives 0, where std::round would give -1.
double MarkdownSnap(double v) { return std::floor(v + 0.5); }

// Reads font_style alone; the bold and italic flags play no part, since SyntheticBold and
// SyntheticItalic report what the chosen face lacks. An unrecognised style falls back to
// "regular", or to "mono" in a mono context.
std::string PaintContext::FontRole() const {
  if (mono) {
    if (font_style == "bold") return "mono-bold";
    if (font_style == "italic") return "mono-italic";
    if (font_style == "semibold") return "mono-semibold";
    return "mono";
  }
  if (font_style == "bold" || font_style == "italic" || font_style == "semibold") return font_style;
  return "regular";
}

// The flag outlives the style: in strong > em, the em replaces font_style "bold" with "italic"
// while bold stays set, so the run needs its weight imitated. In em > strong the same happens to
// the slant, and SyntheticItalic is true.
bool PaintContext::SyntheticBold() const {
  return bold && font_style != "bold" && font_style != "semibold";
}
bool PaintContext::SyntheticItalic() const { return italic && font_style != "italic"; }

Font PaintContext::RulerFont() const {
  return v2udura::MakeFont(mono ? mono_font_family : font_family, font_size, font_style);
}

// Walks parents before children and stops at the first element outside the list, so the error
// names the earliest one in document order. Nodes that are not elements pass, but their children
// are still visited.
base::Result<void> ValidateMarkdownSVGNodes(const HtmlNode* node) {
  static const std::vector<std::string_view> allowed = {
      "a",     "b",     "p",     "s",      "br",     "em",        "h1",   "h2",   "h3",
      "h4",    "h5",    "h6",    "hr",     "li",     "ol",        "ul",   "td",   "th",
      "tr",    "del",   "img",   "pre",    "body",   "code",      "head", "html", "table",
      "tbody", "tfoot", "thead", "strike", "strong", "blockquote"};
  if (node->IsElement() && std::find(allowed.begin(), allowed.end(), node->data) == allowed.end()) {
    return base::Errorf("native Markdown SVG does not support HTML element <%s>", node->data);
  }
  for (const HtmlNode* c = node->first_child; c != nullptr; c = c->next_sibling) {
    TRY(ValidateMarkdownSVGNodes(c));
  }
  return base::Ok();
}

// The count is passed by value, so it covers the tables on the path from the root down to this
// node. Two tables side by side each count as 1; a table in a cell of another counts as 2.
base::Result<void> CheckMarkdownTableNesting(const HtmlNode* node, int tables) {
  if (node->IsElement("table") && ++tables > kMaxMarkdownTableNesting) {
    return base::Errorf("Markdown tables nest deeper than %d levels", kMaxMarkdownTableNesting);
  }
  for (const HtmlNode* c = node->first_child; c != nullptr; c = c->next_sibling) {
    TRY(CheckMarkdownTableNesting(c, tables));
  }
  return base::Ok();
}

// Centres the font box in the line and returns the y of the baseline. With a line height of 24, an
// ascent of 15 and a descent of 5, 4 are left over, so the baseline is top + 2 + 15. A box taller
// than the line leaves nothing to share and starts at top, running over below.
double MarkdownPainter::TextBaseline(double top, double line_height, double scale,
                                     const PaintContext& ctx) {
  Font font = ctx.RulerFont();
  double px = static_cast<double>(ctx.font_size) * scale;
  if (auto box = ruler_.CssFontBoxMetrics(font, px)) {
    return top + 0.5 * std::max(line_height - box->first - box->second, 0.0) + box->first;
  }
  // Without CSS metrics the atlas values stand in; they belong to the unscaled font size, hence
  // the factor on both.
  Ruler::AtlasInfo atlas = ruler_.AtlasMetrics(font);
  return top + 0.5 * std::max(line_height - atlas.line_height * scale, 0.0) + atlas.ascent * scale;
}

// The ruler's line-height factor is shared state and also part of the cache key, so it must match
// the context during the call and be put back afterwards. Otherwise a heading's 1.25 would leak
// into the blocks measured next.
BlockAttrs MarkdownPainter::Measure(const HtmlNode* node, const PaintContext& ctx) {
  double saved = ruler_.line_height_factor;
  ruler_.line_height_factor = ctx.line_height_factor;
  MeasureContext m;
  m.family = ctx.font_family;
  m.mono_family = ctx.mono_font_family;
  m.font_size = ctx.font_size;
  m.font_style = ctx.font_style;
  m.bold = ctx.bold;
  m.font_scale = ctx.font_scale;
  m.italic = ctx.italic;
  m.precise = true;
  // Measured on its own: the node's parent does not count.
  BlockAttrs attrs = MeasureMarkdownNode(ruler_, 0, node, m, &cache_);
  ruler_.line_height_factor = saved;
  return attrs;
}

// Starts from a copy of the parent's state, so effects of nested elements add up: a strong inside
// a link keeps the link's href, title and role.
PaintContext MarkdownPainter::ChildContext(const HtmlNode* node, const PaintContext& ctx) const {
  PaintContext child = ctx;
  if (!node->IsElement()) return child;
  const std::string& tag = node->data;
  if (tag == "a") {
    child.link = node->Attr("href");
    child.link_title = node->Attr("title");
    child.role = "accent";
  } else if (tag == "b" || tag == "strong") {
    child.font_style = "bold";
    child.bold = true;
  } else if (tag == "em") {
    child.font_style = "italic";
    child.italic = true;
  } else if (tag == "s" || tag == "del" || tag == "strike") {
    child.decoration = "line-through";
  } else if (IsMarkdownHeading(tag)) {
    child.heading = tag;
    // Multiplies the scale already in force instead of replacing it.
    child.font_scale = ctx.font_scale * HeaderToFontScale(tag);
    child.font_style = "semibold";
    // With bold cleared, an em in the heading, which swaps the semibold style for italic, gets no
    // synthetic bold.
    child.bold = false;
    child.line_height_factor = 1.25;
    if (tag == "h6") child.role = "muted";
  } else if (tag == "pre" || tag == "code") {
    child.font_family = ctx.mono_font_family;
    child.mono = true;
    // Resets the face but leaves the bold and italic flags, so code inside strong still reports
    // SyntheticBold.
    child.font_style = "regular";
    // A code directly under pre belongs to the code block and is not treated as an inline chip;
    // the test looks at the immediate parent alone.
    bool parent_pre = node->parent != nullptr && node->parent->IsElement("pre");
    child.inline_code = tag == "code" && !parent_pre;
    child.heading_code = child.inline_code && HasMarkdownHeadingAncestor(node);
  } else if (tag == "blockquote") {
    child.role = "muted";
  }
  return child;
}

// Returns the height the block takes up without its margins, which PaintFlow adds between units.
// The node is measured in the context around it, while its content is painted in the context it
// creates.
double MarkdownPainter::PaintBlock(HtmlNode* node, double x, double y, double width,
                                   const PaintContext& ctx) {
  BlockAttrs attrs = Measure(node, ctx);
  PaintContext child = ChildContext(node, ctx);
  if (!node->IsElement()) return PaintInlineNodes({node}, x, y, width, ctx);
  const std::string& tag = node->data;
  if (tag == "pre") return PaintPre(node, x, y, attrs, width, child);
  if (tag == "table") return PaintTable(node, x, y, attrs, width, child);
  if (tag == "hr") {
    // A width of zero can arrive from the clamping below when nested indents use up the room; the
    // measured width then takes over.
    double w = width > 0 ? width : attrs.width;
    MarkdownPrimitive rule;
    rule.kind = "rect";
    rule.fill_role = "border";
    rule.x = MarkdownSnap(x);
    rule.y = MarkdownSnap(y);
    // Both edges are snapped and then subtracted, so the right edge lands where a neighbour
    // starting there would begin. For x = 10.4 and w = 20.3 the edges are 10 and 31, giving 21,
    // while snapping the width alone would give 20.
    rule.width = MarkdownSnap(w + x) - rule.x;
    rule.height = MarkdownSnap(y + child.CssFontSize() * 0.25) - rule.y;
    Append(std::move(rule));
    return attrs.height;
  }
  double content_x = x;
  double content_width = width;
  double bar = 0;
  if (tag == "li") {
    // Two ems: at a font size of 16 the content moves right by 32, and the marker is painted in
    // that gutter.
    double indent = 2 * child.CssFontSize();
    PaintListMarker(node, x, y, indent, child);
    content_x = x + indent;
    content_width = std::max(width - indent, 0.0);
  } else if (tag == "blockquote") {
    // A quarter em, at least 1 so that small fonts keep a visible bar. At size 16 the bar is 4 and
    // the gap 16; the gap is taken off on both sides, so a width of 100 leaves 64 for the content.
    bar = std::max(std::floor(child.CssFontSize() * 0.25), 1.0);
    double gap = child.CssFontSize();
    content_x = x + bar + gap;
    content_width = std::max(width - bar - 2 * gap, 0.0);
  }
  double flow = PaintFlow(node, content_x, y, content_width, child);
  // Wrapping at the given width can make the content taller than it was measured; the larger value
  // keeps the next block clear of it.
  double height = std::max(attrs.height, flow);
  bool big_heading = tag == "h1" || tag == "h2";
  if (big_heading) {
    double line = child.CssFontSize() * child.line_height_factor;
    // The measured height holds one line plus the extra space of the heading. When the text wraps,
    // that extra is added below the real lines: with a line of 40, a measured height of 50 and a
    // flow of 80, the result is 90, where the maximum alone would leave 80 and lose the extra.
    if (flow > line) height = flow + attrs.height - line;
  }
  // Drawn after the content because the bar spans the final height, which is known only once the
  // flow is painted.
  if (tag == "blockquote") {
    MarkdownPrimitive r;
    r.kind = "rect";
    r.fill_role = "border";
    r.x = MarkdownSnap(x);
    r.y = MarkdownSnap(y);
    r.width = bar;
    r.height = MarkdownSnap(height + y) - r.y;
    Append(std::move(r));
  }
  if (big_heading) {
    double w = width > 0 ? width : attrs.width;
    // The rule takes the last unit inside the block's height, so it adds nothing to what is
    // returned.
    double ly = height + y - 1;
    MarkdownPrimitive r;
    r.kind = "rect";
    r.fill_role = "border-muted";
    r.x = MarkdownSnap(x);
    r.y = MarkdownSnap(ly);
    r.width = MarkdownSnap(w + x) - r.x;
    r.height = MarkdownSnap(ly + 1) - r.y;
    Append(std::move(r));
  }
  return height;
}

// Splits the children into units to stack: a block element, a run of neighbouring inline nodes, or
// a blank line with neither block nor nodes. PaintFlow tells them apart by those two fields.
std::vector<FlowUnit> MarkdownPainter::FlowUnits(HtmlNode* container, const PaintContext& ctx) {
  std::vector<FlowUnit> units;
  double line_height = ctx.CssFontSize() * ctx.line_height_factor;
  HtmlNode* first = GetNext(container->first_child);
  HtmlNode* last = GetPrev(container->last_child);
  bool quote = container->IsElement("blockquote");
  FlowUnit run;
  // Pieces of a run sit side by side, so widths add up while heights and margins take the maximum.
  // The first piece that is not empty is copied, which also sets extra.
  auto add_to_run = [&](const BlockAttrs& a) {
    bool had = run.attrs.IsNotEmpty();
    run.attrs.width += a.width;
    if (!had) {
      run.attrs.height = a.height;
      run.attrs.margin_top = a.margin_top;
      run.attrs.margin_bottom = a.margin_bottom;
      run.attrs.extra = a.extra;
    } else {
      run.attrs.height = std::max(run.attrs.height, a.height);
      run.attrs.margin_top = std::max(run.attrs.margin_top, a.margin_top);
      run.attrs.margin_bottom = std::max(run.attrs.margin_bottom, a.margin_bottom);
    }
  };
  auto flush = [&] {
    // A run whose pieces all measured empty, such as blank text between two blocks, is dropped
    // with its nodes; it would otherwise add a line between them. A kept run is given one line
    // here, and PaintFlow enlarges it if it wraps.
    if (!run.nodes.empty() && run.attrs.IsNotEmpty()) {
      run.attrs.height = line_height;
      units.push_back(std::move(run));
    }
    run = FlowUnit{};
  };
  for (HtmlNode* c = container->first_child; c != nullptr; c = c->next_sibling) {
    if (c->IsElement() && IsBlockElement(c->data)) {
      flush();
      FlowUnit unit;
      unit.block = c;
      unit.attrs = Measure(c, ctx);
      if (quote && c == first) unit.attrs.margin_top = 0;
      if (quote && c == last) unit.attrs.margin_bottom = 0;
      units.push_back(std::move(unit));
    } else if (c->IsElement("br")) {
      // After text, a br merely ends the run; with no measured text before it, it makes a blank
      // line. So "a", br, br, "b" gives three units: a, a blank line, b.
      if (!run.attrs.IsNotEmpty()) {
        FlowUnit blank;
        blank.attrs.height = line_height;
        units.push_back(std::move(blank));
      } else {
        flush();
      }
    } else {
      // Kept even when it measures empty, so that the inline painter still gets every node of the
      // run in order.
      run.nodes.push_back(c);
      BlockAttrs a = Measure(c, ctx);
      if (a.IsNotEmpty()) add_to_run(a);
    }
  }
  flush();
  return units;
}

// Stacks the units and returns the height used. Neighbouring margins collapse to the larger one:
// 16 below and 24 above give a gap of 24. The bottom margin of the last unit is left out of the
// result.
double MarkdownPainter::PaintFlow(HtmlNode* container, double x, double y, double width,
                                  const PaintContext& ctx) {
  double cursor = y;
  double previous_bottom = 0;
  std::vector<FlowUnit> units = FlowUnits(container, ctx);
  for (size_t i = 0; i < units.size(); ++i) {
    const FlowUnit& unit = units[i];
    if (i == 0) {
      // The first unit's top margin is dropped, except for a list that opens the body.
      if (container->IsElement("body") && unit.block != nullptr &&
          (unit.block->IsElement("ul") || unit.block->IsElement("ol"))) {
        cursor += unit.attrs.margin_top;
      }
    } else {
      cursor += std::max(previous_bottom, unit.attrs.margin_top);
    }
    if (unit.block != nullptr) {
      cursor += PaintBlock(unit.block, x, cursor, width, ctx);
    } else if (!unit.nodes.empty()) {
      cursor += std::max(unit.attrs.height, PaintInlineNodes(unit.nodes, x, cursor, width, ctx));
    } else {
      cursor += unit.attrs.height;
    }
    previous_bottom = unit.attrs.margin_bottom;
  }
  return cursor - y;
}

namespace {
// Puts the ruler's settings back on every way out of a layout.
struct RulerSettingsGuard {
  Ruler& ruler;
  double factor;
  bool with_dot;
  explicit RulerSettingsGuard(Ruler& r)
      : ruler(r), factor(r.line_height_factor), with_dot(r.bounds_with_dot) {}
  ~RulerSettingsGuard() {
    ruler.line_height_factor = factor;
    ruler.bounds_with_dot = with_dot;
  }
};
}  // namespace

// Every check that can fail comes before the ruler is touched and before anything is painted, so
// an error never comes with a partly filled layout. Without a body the result is an empty layout,
// not an error.
base::Result<std::shared_ptr<MarkdownLayout>> LayoutMarkdown(
    std::string_view text, Ruler& ruler, const std::optional<v2udura::FontFamily>& family,
    const std::optional<v2udura::FontFamily>& mono_family, int64_t font_size) {
  if (font_size < 0 || font_size > kMaxMarkdownFontSize) {
    return base::Errorf("Markdown font size %d is outside 0 to %d", font_size,
                        kMaxMarkdownFontSize);
  }
  RenderedMarkdown rendered = TRY(RenderMarkdownDetailed(text));
  // HTML that the renderer wrote on its own is read directly; raw HTML of
  // the input needs the full parser.
  std::optional<HtmlTree> direct;
  if (!rendered.raw_html) direct = ParseRenderedHtml(rendered.html);
  HtmlTree painted = direct ? std::move(*direct) : TRY(ParseHtmlDocument(rendered.html));
  auto layout = std::make_shared<MarkdownLayout>();
  HtmlNode* body = FirstElement(painted.document, "body");
  if (body == nullptr) return layout;
  TRY(ValidateMarkdownSVGNodes(painted.document));
  TRY(CheckMarkdownTableNesting(painted.document, 0));

  RulerSettingsGuard guard(ruler);
  ruler.line_height_factor = 1.5;
  ruler.bounds_with_dot = true;
  PaintContext ctx;
  ctx.font_family = family.value_or(std::string(v2udura::kSourceSansPro));
  ctx.mono_font_family = mono_family.value_or(std::string(v2udura::kSourceCodePro));
  ctx.font_size = font_size;
  ctx.font_scale = 1;
  ctx.font_style = "regular";
  ctx.line_height_factor = 1.5;
  ctx.role = "foreground";
  // When the text family is itself the mono family, plain text also gets the mono font roles.
  ctx.mono = ctx.font_family == ctx.mono_font_family;

  MeasureContext m;
  m.family = ctx.font_family;
  m.mono_family = ctx.mono_font_family;
  m.font_size = font_size;
  m.font_style = "regular";
  m.font_scale = 1;
  // The size comes from the tree as parsed: it is measured before the
  // painter's whitespace normalisation rewrites its text. Cells are measured
  // twice at each level; kept results keep that linear.
  MeasureCache layout_cache;
  BlockAttrs size = MeasureMarkdownNode(ruler, 0, body, m, &layout_cache);
  // Sizes are finite and far below the integer range for sizes up to
  // kMaxMarkdownFontSize and texts up to kMaxMarkdownBytes; anything else
  // would be a fault of the measuring, never worth an undefined cast.
  auto whole = [](double v) {
    // Rounds up so that the content fits: 120.2 becomes 121. NaN, infinity, zero and negative
    // values become 0.
    return std::isfinite(v) && v > 0 && v < 1e15 ? static_cast<int64_t>(std::ceil(v)) : 0;
  };
  layout->width = whole(size.width);
  layout->height = whole(size.height);

  NormalizeMarkdownWhitespaceTree(body);
  // A new cache is needed here: the keys say nothing about a node's text, which the normalisation
  // above may have rewritten since layout_cache was filled.
  MeasureCache cache;
  MarkdownPainter painter(ruler, *layout, cache);
  // Painted at the rounded-up width. The returned height is not used; the layout keeps the
  // measured one.
  painter.PaintBlock(body, 0, 0, static_cast<double>(layout->width), ctx);
  // Joins the text in paint order with nothing between the pieces.
  for (const MarkdownPrimitive& p : layout->primitives) {
    if (p.kind == "text") layout->corpus += p.text;
  }
  return layout;
}

// Runs the full layout, painting included, so the size and the errors are the same as
// LayoutMarkdown's, at the same cost.
base::Result<std::pair<int64_t, int64_t>> MeasureMarkdown(
    std::string_view text, Ruler& ruler, const std::optional<v2udura::FontFamily>& family,
    const std::optional<v2udura::FontFamily>& mono_family, int64_t font_size) {
  auto layout = TRY(LayoutMarkdown(text, ruler, family, mono_family, font_size));
  return std::make_pair(layout->width, layout->height);
}

}  // namespace vela::textmeasure
