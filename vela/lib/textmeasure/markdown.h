#pragma once
// Markdown labels: rendering to HTML, measuring, layout into drawing
// primitives, the SVG fragment of a layout, and link safety.
//
//   auto ruler = MUST(textmeasure::Ruler::New());
//   auto layout = textmeasure::LayoutMarkdown("# Title\n\nSome *text*", *ruler,
//                                             std::nullopt, std::nullopt, 16);
//   if (layout.ok()) svg += (*layout)->SVG({});
//
// Markdown is parsed by cmark-gfm (CommonMark with GitHub tables and
// strikethrough, raw HTML passed through); the HTML is read back by gumbo.
// Links reach the SVG only through SafeMarkdownLink.
//
// Threads: RenderMarkdown and the link checks may run on any thread; a
// layout borrows its Ruler, which belongs to one thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.h"
#include "vela/lib/textmeasure/ruler.h"

namespace vela::textmeasure {

// Longest Markdown text that is rendered or laid out. Labels are short, and
// the parser (cmark-gfm 0.29.0.gfm.6) has inputs whose time grows with the
// square of their length ("![[]()" repeated, "<?" and "<![CDATA[" runs):
// at this size the worst of them parses in about a second.
inline constexpr size_t kMaxMarkdownBytes = 64 * 1024;
// Largest font size a label is laid out at; heading sizes are computed in
// integers from it, and the ruler makes no face above 65536 px.
inline constexpr int64_t kMaxMarkdownFontSize = 4096;
// Widest table the Markdown parser is given: its table extension takes time
// that grows faster than the square of the column count (10,000 columns
// take a second), and no label has more than a few dozen.
inline constexpr int kMaxMarkdownTableColumns = 1000;
// Deepest nesting of tables (raw HTML only: Markdown tables cannot nest).
// Every table cell is painted twice, once to learn its height, so the work
// doubles with each level.
inline constexpr int kMaxMarkdownTableNesting = 4;
// Deepest element nesting of the rendered HTML that is measured and painted;
// every walk over the tree recurses once per level.
inline constexpr int kMaxMarkdownDepth = 100;

// The Markdown as HTML (raw HTML and link targets unchanged, void elements
// self-closed), with bare ampersands in double-quoted href values escaped.
// Errors: "Markdown text of %d bytes is longer than the limit of %d bytes",
// "Markdown table of %d columns is wider than the limit of %d columns", and
// the renderer's own.
base::Result<std::string> RenderMarkdown(std::string_view markdown);
// Escapes bare ampersands in every href="..." value of the HTML.
std::string SanitizeLinks(std::string_view html);

// One drawing primitive of a laid-out label; coordinates in CSS pixels, y
// down, the label's top-left at (0, 0).
struct MarkdownPrimitive {
  std::string kind;       // "text", "rect" or "line"
  double x = 0, y = 0;    // text: left end and baseline; rect: top-left; line: start
  double x2 = 0, y2 = 0;  // line: end
  double width = 0, height = 0;
  double radius = 0;
  double stroke_width = 0;
  std::string text;
  std::string font;  // "regular", "semibold", "bold", "italic", "mono", "mono-semibold", ...
  double font_size = 0;
  std::string fill_role;
  std::string stroke_role;
  std::string link;
  std::string link_title;
  std::string decoration;  // rect "line-through": a strike rule
  bool synthetic_bold = false;
  bool synthetic_italic = false;
  bool text_length = false;  // drawn stretched to exactly `width`
  friend bool operator==(const MarkdownPrimitive&, const MarkdownPrimitive&) = default;
};

// One colour role's SVG form.
struct MarkdownSVGPaint {
  std::string class_name;
  std::string color;
};

struct MarkdownSVGOptions {
  std::string class_name;  // empty: "md md-native"
  std::map<std::string, MarkdownSVGPaint> role_paint;
  std::map<std::string, std::string> font_classes;
  bool disable_links = false;
  bool underline = false;
  std::optional<double> underline_progress;
};

struct MarkdownLayout {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<MarkdownPrimitive> primitives;  // paint order
  std::string corpus;                         // the text of every text primitive

  // The layout as one SVG group.
  std::string SVG(const MarkdownSVGOptions& options) const;
  // The underline progress local to one text run.
  double RunUnderlineProgress(double progress, const MarkdownPrimitive& run) const;
};

// Lays a Markdown text out. Families default to SourceSansPro and
// SourceCodePro. The ruler's line-height factor and pen-in-bounds flag are
// changed during the call and restored. Errors: RenderMarkdown's, "Markdown
// nests deeper than %d levels", and "native Markdown SVG does not support
// HTML element <%s>", "Markdown font size %d is outside 0 to %d",
// "Markdown tables nest deeper than %d levels".
base::Result<std::shared_ptr<MarkdownLayout>> LayoutMarkdown(
    std::string_view text, Ruler& ruler, const std::optional<v2udura::FontFamily>& family,
    const std::optional<v2udura::FontFamily>& mono_family, int64_t font_size);
// The size of LayoutMarkdown's result.
base::Result<std::pair<int64_t, int64_t>> MeasureMarkdown(
    std::string_view text, Ruler& ruler, const std::optional<v2udura::FontFamily>& family,
    const std::optional<v2udura::FontFamily>& mono_family, int64_t font_size);

// Strike-through transitions: a label that changes only by gaining or losing
// strike-through animates its rules instead of swapping its text.
//
// Whether the two Markdown texts differ in their strike-through only.
bool MarkdownStrikeChanged(std::string_view old_markdown, std::string_view new_markdown);
// Byte ranges [start, end) of the plain text that the Markdown strikes
// through; none unless the Markdown is one paragraph of exactly that text
// and plain strike tags.
std::optional<std::vector<std::pair<size_t, size_t>>> PlainMarkdownStrikes(
    std::string_view plain, std::string_view markdown);
// The ranges as increasing, non-overlapping fractions of the text's advance
// in that font; none for ranges out of order, cutting a character, or a
// face the ruler lacks.
std::optional<std::vector<std::pair<double, double>>> StrikeAdvances(
    Ruler* ruler, std::string_view text, const std::vector<std::pair<size_t, size_t>>& ranges,
    const v2udura::FontFamily& family, const v2udura::FontStyle& style, int64_t size);
// One frame of the transition from the old to the new label at a progress
// from 0 to 1: new rules grow from their left end, removed ones shrink.
base::Result<std::shared_ptr<MarkdownLayout>> LayoutMarkdownStrikeFrame(
    std::string_view old_markdown, std::string_view new_markdown, Ruler& ruler,
    const std::optional<v2udura::FontFamily>& family,
    const std::optional<v2udura::FontFamily>& mono_family, int64_t font_size, double progress);
// Merges the strike rules of two layouts at a progress; the base is the new
// layout when present.
MarkdownLayout TweenMarkdownStrike(const MarkdownLayout* old_layout,
                                   const MarkdownLayout* new_layout, double progress);

// The trimmed link when it is safe, else the empty text.
std::string SafeMarkdownLink(std::string_view link);
// Whether the link, once its character references, percent escapes,
// controls and white space are decoded away, runs script or data.
bool IsDangerousLink(std::string_view link);
// Writes numbers with exactly three decimals ("0.000" below 0.0005).
std::string MdFloat(double number);

// Installs the target diagram's Markdown measurer (one Ruler per thread).
void InstallMarkdownMeasurer();

}  // namespace vela::textmeasure
