// Code blocks, tables and list markers of the Markdown painter.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vela/lib/textmeasure/markdown_internal.h"
#include "vela/lib/textmeasure/unicode.h"

namespace vela::textmeasure {
namespace {

constexpr double kCodePadding = 16;
constexpr double kCellPaddingX = 13;
constexpr double kCellPaddingY = 6;

// Unlike a plain split, a final newline opens no further line: "a\n" is one line and "a\n\n" is
// two. Empty text has no lines. The views point into the text, which must outlive them.
std::vector<std::string_view> CodeLines(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t at = text.find('\n', start);
    if (at == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return lines;
}

}  // namespace

// Tab stops lie every 4 columns, counted in display cells: in "ab\tc" the tab starts at column 2
// and becomes 2 spaces, while a tab already on a stop becomes 4. Zero-width clusters count as one
// column.
std::string ExpandMarkdownTabs(std::string_view line) {
  if (line.find('\t') == std::string_view::npos) return std::string(line);
  std::string out;
  int64_t column = 0;
  for (const Grapheme& g : Graphemes(line)) {
    if (g.str == "\t") {
      int64_t spaces = 4 - column % 4;
      out.append(static_cast<size_t>(spaces), ' ');
      column += spaces;
      continue;
    }
    out.append(g.str);
    column += g.width > 0 ? g.width : 1;
  }
  return out;
}

double MarkdownPainter::PaintPre(HtmlNode* node, double x, double y, const BlockAttrs& attrs,
                                 double width, const PaintContext& ctx) {
  // The background must come before the text in paint order, but its height is known only after
  // the lines are counted. Its index is kept rather than a reference, because appending can move
  // the primitives.
  size_t background = layout_.primitives.size();
  MarkdownPrimitive rect;
  rect.kind = "rect";
  rect.x = x;
  rect.y = y;
  rect.width = std::max(attrs.width, width);
  rect.radius = 6;
  rect.fill_role = "canvas-subtle";
  Append(std::move(rect));
  std::string text = MarkdownNodeText(node);
  std::vector<std::string_view> lines = CodeLines(text);
  double size = 0.85 * ctx.CssFontSize();
  double line_height = 1.45 * size;
  // At a font size of 16 the code size is 13.6 and a line is 19.72 high, so three lines take 59.16
  // + 32 = 91.16. Lines are not wrapped.
  double height = static_cast<double>(lines.size()) * line_height + 2 * kCodePadding;
  layout_.primitives[background].height = height;
  for (size_t i = 0; i < lines.size(); ++i) {
    // An empty line needs no primitive but keeps its height, since positions come from the index
    // i.
    if (lines[i].empty()) continue;
    MarkdownPrimitive run;
    run.kind = "text";
    run.x = x + kCodePadding;
    run.y = TextBaseline(y + kCodePadding + static_cast<double>(i) * line_height, line_height,
                         0.85 * ctx.font_scale, ctx);
    run.text = ExpandMarkdownTabs(lines[i]);
    run.font = ctx.FontRole();
    run.font_size = size;
    run.fill_role = ctx.role;
    run.synthetic_bold = ctx.SyntheticBold();
    run.synthetic_italic = ctx.SyntheticItalic();
    Append(std::move(run));
  }
  return height;
}

namespace {
// Gathers rows in document order and does not descend into a row, so tables nested in cells keep
// their rows to themselves. The header flag passes down from a thead to whatever is inside it.
void VisitTableRows(HtmlNode* element, bool header, std::vector<TableRow>& rows) {
  const std::string& tag = element->data;
  if (tag == "thead" || tag == "tbody" || tag == "tfoot" || tag == "table") {
    if (tag == "thead") header = true;
    int index = 0;
    for (HtmlNode* c = element->first_child; c != nullptr; c = c->next_sibling) {
      if (!c->IsElement()) continue;
      if (c->data == "tr") {
        TableRow row;
        for (HtmlNode* cell = c->first_child; cell != nullptr; cell = cell->next_sibling) {
          if (cell->IsElement("td") || cell->IsElement("th")) row.cells.push_back(cell);
        }
        row.header = header || std::any_of(row.cells.begin(), row.cells.end(),
                                           [](const HtmlNode* n) { return n->data == "th"; });
        // The index starts again in each section, so the second, fourth and further even rows of
        // every tbody are striped, whatever the length of the head.
        row.stripe = index % 2 == 1;
        ++index;
        rows.push_back(std::move(row));
      } else {
        VisitTableRows(c, header, rows);
      }
    }
    return;
  }
  for (HtmlNode* c = element->first_child; c != nullptr; c = c->next_sibling) {
    if (c->IsElement()) VisitTableRows(c, header, rows);
  }
}
}  // namespace

std::vector<TableRow> CollectMarkdownTableRows(HtmlNode* table) {
  std::vector<TableRow> rows;
  VisitTableRows(table, false, rows);
  return rows;
}

// Used for measuring, for the scratch paint and for the final paint alike; the three must agree,
// or text would wrap differently from the height reserved for it.
PaintContext MarkdownTableCellContext(const PaintContext& ctx, const TableRow& row,
                                      const HtmlNode* cell) {
  PaintContext c = ctx;
  c.table_cell = true;
  c.line_height_factor = 1.25;
  bool header = row.header || cell->data == "th";
  if (header) {
    c.font_style = "semibold";
    c.bold = true;
  }
  c.text_align = cell->Attr("align");
  // An explicit align attribute wins over the centring of header cells.
  if (c.text_align.empty() && header) c.text_align = "center";
  return c;
}

// Chooses column widths for a target that also holds n + 1 one-pixel rules. Natural widths stay
// when they fit; otherwise columns shrink toward their minimums, and when even those do not fit
// the minimums are used and the table grows past the target.
std::vector<double> FitMarkdownTableColumns(const std::vector<double>& w,
                                            const std::vector<double>& m, double target) {
  size_t n = w.size();
  if (n == 0) return w;
  std::vector<double> result = w;
  double available = std::max(target - static_cast<double>(n + 1), 0.0);
  // The small tolerance keeps rounding errors in the sums from forcing a shrink.
  double limit = available + 0.001;
  double sum = 0;
  for (double v : w) sum += v;
  if (sum <= limit) return result;
  std::vector<double> minimum(n, 0);
  double total = 0, slack = 0;
  for (size_t j = 0; j < n; ++j) {
    if (j < m.size()) minimum[j] = std::min(w[j], m[j]);
    total += minimum[j];
    slack += w[j] - minimum[j];
  }
  if (total <= limit && slack > 0) {
    for (size_t j = 0; j < n; ++j) {
      // Each column gives up width in proportion to its slack. With w = {100, 200}, m = {50, 50}
      // and target 203, available is 200, the excess 100 and the slack 200, so the columns become
      // 75 and 125.
      result[j] = w[j] - (w[j] - minimum[j]) * (sum - available) / slack;
    }
    return result;
  }
  if (total > limit) {
    for (size_t j = 0; j < n && j < m.size(); ++j) result[j] = std::min(w[j], m[j]);
    return result;
  }
  double nd = static_cast<double>(n);
  if (available <= 26 * nd) {
    for (double& v : result) v = available / nd;
    return result;
  }
  double extra = 0;
  for (double v : w) extra += std::max(v - 26, 0.0);
  for (size_t j = 0; j < n; ++j) {
    result[j] = extra == 0 ? 26 + (available - 26 * nd) / nd
                           : 26 + std::max(w[j] - 26, 0.0) / extra * (available - 26 * nd);
  }
  return result;
}

// Finds the widest piece that cannot be broken across lines, which is the narrowest content width
// without overflow. Nested blocks count with their full measured width.
double MarkdownPainter::MarkdownMinContentWidth(HtmlNode* cell, const PaintContext& ctx) {
  double widest = 0;
  for (const FlowUnit& unit : FlowUnits(cell, ctx)) {
    if (unit.block != nullptr) {
      widest = std::max(widest, Measure(unit.block, ctx).width);
      continue;
    }
    std::vector<InlineToken> tokens;
    int code_counter = 0, decoration_counter = 0;
    auto shared = std::make_shared<const PaintContext>(ctx);
    for (HtmlNode* node : unit.nodes) {
      CollectInlineTokens(node, tokens, code_counter, decoration_counter, 0, 0, shared);
    }
    // a is the width of the current unbroken piece; b is leading padding still waiting for the
    // atom it belongs to.
    double a = 0, b = 0;
    const PaintContext* remembered = nullptr;
    for (const InlineToken& atom : AtomizeInlineTokens(tokens)) {
      if (atom.break_line || (!atom.padding && atom.text == " ")) {
        widest = std::max(widest, a + b);
        a = b = 0;
        remembered = nullptr;
        continue;
      }
      if (atom.padding && atom.leading_padding) {
        b += atom.width;
        continue;
      }
      // A break closes the piece without the waiting padding, which moves on with the next atom.
      // With a = 20, b = 5 and an 18 wide atom, the closed piece is 20 and the new one 23. After a
      // soft hyphen a third of the font size is added for the visible hyphen.
      if (!atom.padding && atom.break_before) {
        double h = atom.break_after_soft_hyphen && remembered != nullptr
                       ? remembered->CssFontSize() / 3
                       : 0;
        widest = std::max(widest, a + h);
        a = 0;
        remembered = nullptr;
      }
      a = a + b + atom.width;
      b = 0;
      if (!atom.padding) remembered = atom.ctx.get();
    }
    widest = std::max(widest, a + b);
  }
  return widest;
}

// Works in passes that depend on each other: column widths from all cells, row heights from those
// widths, then backgrounds, cell contents and rules at the final positions.
double MarkdownPainter::PaintTable(HtmlNode* node, double x, double y, const BlockAttrs& attrs,
                                   double width, const PaintContext& ctx) {
  std::vector<TableRow> rows = CollectMarkdownTableRows(node);
  // Natural and minimum column widths.
  std::vector<double> columns, minimums;
  for (TableRow& row : rows) {
    std::vector<double> row_minimums;
    for (HtmlNode* cell : row.cells) {
      PaintContext cc = MarkdownTableCellContext(ctx, row, cell);
      row.widths.push_back(Measure(cell, cc).width + 2 * kCellPaddingX);
      row_minimums.push_back(MarkdownMinContentWidth(cell, cc) + 2 * kCellPaddingX);
    }
    MergeColumnWidths(columns, row.widths);
    MergeColumnWidths(minimums, row_minimums);
  }
  double target = attrs.width;
  if (width > 0) target = std::min(attrs.width, width);
  target = std::max(target, 1.0);
  columns = FitMarkdownTableColumns(columns, minimums, target);
  double column_sum = 0;
  for (double c : columns) column_sum += c;
  // The table fills the target even when its columns need less, and exceeds it when they need
  // more.
  double table_width = std::max(target, static_cast<double>(columns.size() + 1) + column_sum);

  // Row heights from a scratch paint of every cell.
  for (TableRow& row : rows) {
    row.height = 1;
    for (size_t i = 0; i < row.cells.size(); ++i) {
      PaintContext cc = MarkdownTableCellContext(ctx, row, row.cells[i]);
      MarkdownLayout scratch;
      // Paints into a throwaway layout just to learn the height, so nothing reaches the real one;
      // the cache is shared with the main painter.
      MarkdownPainter measurer(ruler_, scratch, cache_);
      double column = i < columns.size() ? columns[i] : 0;
      double h =
          measurer.PaintFlow(row.cells[i], 0, 0, std::max(column - 2 * kCellPaddingX, 0.0), cc);
      row.heights.push_back(h);
      // Padding above and below plus one pixel for the rule: content 20 high needs a row of 33.
      // The tallest cell decides.
      row.height = std::max(row.height, h + 2 * kCellPaddingY + 1);
    }
  }
  double rows_height = 0;
  for (const TableRow& row : rows) rows_height += row.height;
  double left = MarkdownSnap(x), top = MarkdownSnap(y);
  double right = MarkdownSnap(x + table_width - 1), bottom = MarkdownSnap(y + rows_height);

  auto rect = [](double rx, double ry, double rw, double rh, std::string role) {
    MarkdownPrimitive p;
    p.kind = "rect";
    p.x = rx;
    p.y = ry;
    p.width = rw;
    p.height = rh;
    p.fill_role = std::move(role);
    return p;
  };
  Append(rect(left, top, right - left + 1, bottom - top + 1, "canvas"));
  double row_y = y;
  for (const TableRow& row : rows) {
    if (row.stripe) {
      // The height is the difference of two snapped edges, not a snapped height, so a stripe ends
      // exactly where the next row begins.
      Append(rect(left + 1, MarkdownSnap(row_y), std::max(right - left - 1, 0.0),
                  MarkdownSnap(row_y + row.height) - MarkdownSnap(row_y), "canvas-subtle"));
    }
    row_y += row.height;
  }
  // Rules are collected here and appended after the cells, so that stripes and cell contents
  // cannot cover them.
  std::vector<MarkdownPrimitive> borders;
  borders.push_back(rect(left, top, right - left + 1, 1, "border"));
  borders.push_back(rect(left, top, 1, bottom - top + 1, "border"));
  borders.push_back(rect(right, top, 1, bottom - top + 1, "border"));
  row_y = y;
  for (const TableRow& row : rows) {
    double cell_x = x + 1;
    for (size_t i = 0; i < row.cells.size(); ++i) {
      PaintContext cc = MarkdownTableCellContext(ctx, row, row.cells[i]);
      double column = i < columns.size() ? columns[i] : 0;
      // Centres the content vertically: in a row of 53, content 20 high has 53 - 12 - 1 - 20 = 20
      // to spare and starts 10 below the padding.
      double content_y = row_y + kCellPaddingY + 1 +
                         std::max(row.height - 2 * kCellPaddingY - 1 - row.heights[i], 0.0) / 2;
      PaintFlow(row.cells[i], cell_x + kCellPaddingX, content_y, column - 2 * kCellPaddingX, cc);
      double right_edge = cell_x + column;
      // The last cell draws no rule on its right; the table's own right border closes the row.
      if (i + 1 < row.cells.size()) {
        borders.push_back(rect(MarkdownSnap(right_edge), MarkdownSnap(row_y), 1,
                               MarkdownSnap(row_y + row.height) - MarkdownSnap(row_y), "border"));
      }
      cell_x = right_edge + 1;
    }
    borders.push_back(rect(left, MarkdownSnap(row_y + row.height), right - left + 1, 1, "border"));
    row_y += row.height;
  }
  for (MarkdownPrimitive& b : borders) Append(std::move(b));
  return bottom - top + 1;
}

// Counts in letters without a zero digit, hence the decrement before each step: 26 is "z", 27 is
// "aa" and 28 is "ab". Numbers below 1 stay decimal.
std::string LowerAlpha(int64_t number) {
  if (number < 1) return std::to_string(number);
  std::string out;
  while (number > 0) {
    --number;
    out.insert(out.begin(), static_cast<char>('a' + number % 26));
    number /= 26;
  }
  return out;
}

// Takes the largest value that still fits, with the subtractive pairs in the table: 1994 gives m,
// cm, xc, iv. Outside 1 to 3999 the number stays decimal.
std::string LowerRoman(int64_t number) {
  if (number < 1 || number > 3999) return std::to_string(number);
  static const std::pair<int, const char*> numerals[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string out;
  for (const auto& [value, text] : numerals) {
    while (number >= value) {
      out += text;
      number -= value;
    }
  }
  return out;
}

// The type is compared without regard to case, and one other than "a" or "i" gives a decimal
// number.
std::string OrderedListMarker(int64_t number, std::string_view type) {
  std::string lower(type);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "a") return LowerAlpha(number) + ".";
  if (lower == "i") return LowerRoman(number) + ".";
  return std::to_string(number) + ".";
}

namespace {
// Reads a decimal start attribute; none when it is not one.
std::optional<int64_t> ParseStart(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoll reports overflow only through errno and does not clear it, so an older error must be
  // reset first.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be the number, so "3x" is refused. strtoll skips leading white space by
  // itself, which is why that is tested separately; a sign is accepted.
  if (errno != 0 || end != text.c_str() + text.size() ||
      std::isspace(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  return static_cast<int64_t>(v);
}

// Counts the lists around this one, not the list itself: an outermost list has depth 0.
int ListDepth(const HtmlNode* list) {
  int depth = 0;
  for (const HtmlNode* p = list->parent; p != nullptr; p = p->parent) {
    if (p->IsElement("ol") || p->IsElement("ul")) ++depth;
  }
  return depth;
}
}  // namespace

// The number is the list's start, or 1 when that is absent or unreadable, plus the li elements
// before this one: the third item of a list starting at 5 is "7.". Items outside an ol give empty
// text.
std::string MarkdownListMarker(const HtmlNode* li) {
  const HtmlNode* list = li->parent;
  if (list == nullptr || !list->IsElement("ol")) return "";
  int64_t number = ParseStart(list->Attr("start")).value_or(1);
  // Saturates: a start near the integer limit cannot overflow.
  for (const HtmlNode* s = li->prev_sibling; s != nullptr; s = s->prev_sibling) {
    if (s->IsElement("li") && number < INT64_MAX) ++number;
  }
  std::string type = list->Attr("type");
  if (!type.empty()) return OrderedListMarker(number, type);
  int depth = ListDepth(list);
  // Without a type the style follows nesting: decimal, then roman, then letters from depth 2 on.
  return OrderedListMarker(number, depth == 0 ? "1" : depth == 1 ? "i" : "a");
}

double MarkdownPainter::ListMarkerBaseline(HtmlNode* li, double y, const PaintContext& ctx) {
  double em = ctx.CssFontSize();
  double baseline = TextBaseline(y, em * ctx.line_height_factor, ctx.font_scale, ctx);
  HtmlNode* first = GetNext(li->first_child);
  // An item that opens with a heading has a taller first line, so the marker takes the lower of
  // the two baselines to sit level with the heading text.
  if (first != nullptr && first->IsElement() && IsMarkdownHeading(first->data)) {
    PaintContext heading = ChildContext(first, ctx);
    double other = TextBaseline(y, heading.CssFontSize() * heading.line_height_factor,
                                heading.font_scale, heading);
    baseline = std::max(baseline, other);
  }
  return baseline;
}

void MarkdownPainter::PaintListMarker(HtmlNode* li, double x, double y, double marker_width,
                                      const PaintContext& ctx) {
  double em = ctx.CssFontSize();
  if (li->parent != nullptr && li->parent->IsElement("ul")) {
    double baseline = ListMarkerBaseline(li, y, ctx);
    // Rounded to whole pixels and at least 3, so bullets stay visible in small text: 16 gives 5.
    double size = std::max(std::floor(0.3 * em + 0.5), 3.0);
    MarkdownPrimitive bullet;
    bullet.kind = "rect";
    bullet.x = std::floor(x + marker_width - 0.5 * em - 6.5 - 0.5 * size + 0.5);
    bullet.y = baseline - std::floor(1.5 * size);
    bullet.width = bullet.height = size;
    // A filled disc at the outermost level, a ring drawn by its stroke at the next, and a filled
    // square below that, where the radius stays 0.
    int depth = ListDepth(li->parent);
    if (depth == 0) {
      bullet.radius = size / 2;
      bullet.fill_role = ctx.role;
    } else if (depth == 1) {
      bullet.radius = size / 2;
      bullet.stroke_width = 1;
      bullet.stroke_role = ctx.role == "muted" ? "muted-stroke" : "foreground-stroke";
    } else {
      bullet.fill_role = ctx.role;
    }
    Append(std::move(bullet));
    return;
  }
  std::string marker = MarkdownListMarker(li);
  if (marker.empty()) return;
  double baseline = ListMarkerBaseline(li, y, ctx);
  Font font = ctx.RulerFont();
  auto [w, h] = ruler_.MeasurePrecise(font, marker);
  double s = ruler_.SpaceWidth(font);
  MarkdownPrimitive run;
  run.kind = "text";
  // Aligns the marker to the right, one space before the content edge, so that the dots of "9."
  // and "10." line up. The ruler measures the unscaled font, so both widths are multiplied by
  // font_scale.
  run.x = x + marker_width - w * ctx.font_scale - s * ctx.font_scale;
  run.y = baseline;
  run.width = w * ctx.font_scale;
  run.height = h * ctx.font_scale;
  run.text = marker;
  run.font = ctx.FontRole();
  run.font_size = em;
  run.fill_role = ctx.role;
  run.synthetic_bold = ctx.SyntheticBold();
  run.synthetic_italic = ctx.SyntheticItalic();
  Append(std::move(run));
}

}  // namespace vela::textmeasure
