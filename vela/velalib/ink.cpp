// Ink transitions: underlines, strike-throughs and sketch fills that change
// on a shape or connection that stays in place, given a progress per frame.
#include "base/text/html_escape.h"
#include "vela/lib/color/color.h"
#include "vela/lib/textmeasure/markdown.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velaast/text.h"
#include "vela/velalib/transitions_internal.h"

namespace vela::velalib::internal {
namespace ink_detail {

// Plans the underline, strike-through and sketch fill changes between two boards, then applies
// them to frames for a progress x. PlanBoardInk pairs shapes and connections by ID, asks
// LabelInkPlanner::Plan and PlanSketchFill about each pair, and keeps only entries with something
// to animate. BoardInk::Apply finds the frame's elements by the same IDs and leaves the plan
// unchanged, so one plan can serve many frames. The text ruler is made on first need and reused
// for the planner's later labels.
constexpr std::string_view kMarkdown = "markdown";

// Folds only A to Z, so "Mono" equals "mono", while bytes outside ASCII must match exactly.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// Which shape pairs compare their labels: the same type, or a plain
// rectangle label turned into a Markdown text and back.
bool Comparable(const v2irizoz::Shape& p, const v2irizoz::Shape& n) {
  if (p.type == n.type) return true;
  if (p.type == "rectangle" && p.language.empty() && n.type == "text" && n.language == kMarkdown) {
    return true;
  }
  return p.type == "text" && p.language == kMarkdown && n.type == "rectangle" && n.language.empty();
}

}  // namespace ink_detail

LabelInkPlanner::LabelInkPlanner(const v2irizoz::Diagram& board) : board_(board) {}
LabelInkPlanner::~LabelInkPlanner() = default;

std::vector<std::pair<double, double>> LabelInkPlanner::PlainStrikeRanges(
    const std::vector<std::pair<size_t, size_t>>& ranges, const v2irizoz::Text& plain) {
  // A strike over the whole label needs no measuring: the range 0 to 4 of "done" is simply 0.0 to
  // 1.0.
  if (ranges.size() == 1 && ranges[0].first == 0 && ranges[0].second == plain.label.size()) {
    return {{0.0, 1.0}};
  }
  // The flag remembers a failed attempt, so later labels don't try to create the ruler again.
  if (ruler_ == nullptr && !ruler_failed_) {
    auto ruler = textmeasure::Ruler::New();
    if (ruler.ok()) {
      ruler_ = std::move(*ruler);
    } else {
      ruler_failed_ = true;
    }
  }
  // An empty result tells Plan to drop the strike.
  if (ruler_ == nullptr) return {};
  v2udura::FontFamily family =
      board_.font_family.value_or(v2udura::FontFamily(v2udura::kSourceSansPro));
  if (ink_detail::EqualIgnoringAsciiCase(plain.font_family, "mono")) {
    family = board_.mono_font_family.value_or(v2udura::FontFamily(v2udura::kSourceCodePro));
  } else {
    std::string lower = velaast::ToLower(plain.font_family);
    auto it = v2udura::FontKeywords().find(lower);
    // An unknown font name or "default" keeps the board's font chosen above.
    if (it != v2udura::FontKeywords().end() && lower != "default") family = it->second;
  }
  // Bold wins when a text is both bold and italic.
  std::string_view style = plain.bold     ? v2udura::kFontStyleBold
                           : plain.italic ? v2udura::kFontStyleItalic
                                          : v2udura::kFontStyleRegular;
  auto advances = textmeasure::StrikeAdvances(ruler_.get(), plain.label, ranges, family,
                                              v2udura::FontStyle(style), plain.font_size);
  if (!advances) return {};
  return *advances;
}

// An empty `label` in the result means there is nothing to animate. Otherwise it holds the new
// text, which LabelInk::Apply compares with the frame's text.
LabelInk LabelInkPlanner::Plan(const v2irizoz::Text& p, const v2irizoz::Text& n) {
  using ink_detail::kMarkdown;
  LabelInk ink;
  if (n.label.empty()) return ink;
  if (p.language == n.language && (n.language.empty() || n.language == kMarkdown)) {
    if (n.language == kMarkdown && p.label != n.label &&
        textmeasure::MarkdownStrikeChanged(p.label, n.label)) {
      ink.strike_from = p.label;
    }
    // An underline is animated only if the text is the same or a Markdown strike changed with it.
    // A plain label with new wording gets no ink.
    if (p.label == n.label || !ink.strike_from.empty()) ink.underline = p.underline != n.underline;
    if (ink.underline || !ink.strike_from.empty()) {
      ink.label = n.label;
    } else {
      ink = LabelInk{};
    }
    return ink;
  }
  bool to_markdown = p.language.empty() && n.language == kMarkdown;
  bool to_plain = p.language == kMarkdown && n.language.empty();
  if (!to_markdown && !to_plain) return ink;
  const v2irizoz::Text& plain = to_markdown ? p : n;
  const v2irizoz::Text& markdown = to_markdown ? n : p;
  bool u = p.underline != n.underline;
  // Without "~" or "<" the Markdown text has no strike markup, so the comparison below can be
  // skipped unless the underline changed.
  if (!u && markdown.label.find_first_of("~<") == std::string::npos) return ink;
  auto strikes = textmeasure::PlainMarkdownStrikes(plain.label, markdown.label);
  if (!strikes || (strikes->empty() && !u)) return ink;
  ink.label = n.label;
  ink.underline = u;
  if (strikes->empty()) return ink;
  if (to_markdown) {
    // The plain text is escaped because it now serves as HTML: "a<b" becomes "<p>a&lt;b</p>".
    ink.strike_from = "<p>" + base::EscapeHtml(plain.label) + "</p>";
    return ink;
  }
  ink.plain_ranges = PlainStrikeRanges(*strikes, plain);
  // If the ranges couldn't be measured, the strike is dropped but a changed underline still runs.
  if (!ink.plain_ranges.empty()) {
    ink.strike_from = markdown.label;
  } else if (!u) {
    return LabelInk{};
  }
  return ink;
}

// Compares the spelling first and the parsed colours second. Two different strings that don't both
// parse count as different.
bool SameSketchFill(std::string_view a, std::string_view b) {
  if (ink_detail::EqualIgnoringAsciiCase(a, b)) return true;
  auto [ca, oka] = color::ParseRGBA(a);
  auto [cb, okb] = color::ParseRGBA(b);
  return oka && okb && ca == cb;
}

std::optional<v2irizoz::SketchFillTransition> PlanSketchFill(const v2irizoz::Shape& p,
                                                             const v2irizoz::Shape& n,
                                                             const v2irizoz::Shape* tween) {
  if (p.fill == n.fill && (tween == nullptr || tween->fill == n.fill)) return std::nullopt;
  // Both ends must support shading, since the transition draws from one fill to the other.
  if (!v2irizoz::CanShadeSketchFill(p) || !v2irizoz::CanShadeSketchFill(n)) return std::nullopt;
  if (!SameSketchFill(p.fill, n.fill)) {
    // The progress of 0 is a starting value that BoardInk::Apply replaces with x.
    return v2irizoz::SketchFillTransition{.from = p.fill, .to = n.fill, .progress = 0};
  }
  if (tween == nullptr || SameSketchFill(tween->fill, n.fill)) return std::nullopt;
  // The boards agree but the first tween frame has another fill. Equal ends with progress 1 hold
  // the final fill from the start, and BoardInk::Apply leaves that progress alone.
  return v2irizoz::SketchFillTransition{.from = n.fill, .to = n.fill, .progress = 1};
}

// Returns null when there is no previous board or no entry to animate, so a plan that exists is
// never empty.
std::shared_ptr<BoardInk> PlanBoardInk(const v2irizoz::Diagram* previous,
                                       const v2irizoz::Diagram& board, bool sketch,
                                       bool fills_only) {
  if (previous == nullptr) return nullptr;
  auto before = GridEdgeShapeMap(*previous);
  std::unordered_map<std::string, const v2irizoz::Shape*> first_frame;
  // Tween frames only matter for sketch fills, so the map stays empty otherwise and the lookups
  // below find nothing.
  if (sketch && !board.tween_frames.empty()) first_frame = GridEdgeShapeMap(*board.tween_frames[0]);
  LabelInkPlanner labels(board);
  auto ink = std::make_shared<BoardInk>();
  if (board.shapes) {
    for (const v2irizoz::Shape& n : *board.shapes) {
      auto it = before.find(n.id);
      if (it == before.end() || !ink_detail::Comparable(*it->second, n)) continue;
      const v2irizoz::Shape& p = *it->second;
      ShapeInk shape;
      if (!fills_only && n.type != "class" && n.type != "sql_table") {
        shape.label = labels.Plan(p, n);
      }
      // Labels may be compared between a rectangle and a Markdown text, but fills need the same
      // shape type.
      if (sketch && p.type == n.type) {
        auto tween = first_frame.find(n.id);
        shape.fill = PlanSketchFill(p, n, tween != first_frame.end() ? tween->second : nullptr);
      }
      if (shape.fill || !shape.label.label.empty()) ink->shapes[n.id] = std::move(shape);
    }
  }
  if (!fills_only && board.connections && previous->connections) {
    std::unordered_map<std::string, const v2irizoz::Connection*> edges;
    for (const v2irizoz::Connection& c : *previous->connections) edges.insert_or_assign(c.id, &c);
    for (const v2irizoz::Connection& n : *board.connections) {
      auto it = edges.find(n.id);
      if (it == edges.end()) continue;
      LabelInk label = labels.Plan(*it->second, n);
      // A plain connection label with a link on either board doesn't animate its underline. The
      // entry is then kept only if a strike remains.
      if (n.language.empty() && (!n.link.empty() || !it->second->link.empty())) {
        label.underline = false;
      }
      if (label.underline || !label.strike_from.empty()) ink->edges[n.id] = std::move(label);
    }
  }
  if (ink->shapes.empty() && ink->edges.empty()) return nullptr;
  return ink;
}

void LabelInk::Apply(v2irizoz::Text& text, double x) const {
  // A frame may show other wording than the planned one, and ink made for one text must not be
  // laid over another.
  if (label.empty() || label != text.label) return;
  // At x 0.25 a new underline is a quarter drawn, while a vanishing one still has 0.75 left.
  if (underline) text.underline_progress = text.underline ? x : 1 - x;
  if (!strike_from.empty()) {
    v2irizoz::MarkdownStrikeTransition strike;
    strike.from = strike_from;
    strike.progress = x;
    for (const auto& [start, end] : plain_ranges) strike.plain_ranges.push_back({start, end});
    text.markdown_strike = std::move(strike);
  }
}

void BoardInk::Apply(v2irizoz::Diagram& frame, double x) const {
  // Lists are written (and so copied from the base they share) only when
  // they hold an entry of the plan.
  const v2irizoz::Diagram& read = frame;
  if (!shapes.empty() && read.shapes) {
    // Walks by index through the const view, because the write below may give the frame a list of
    // its own. An iterator kept from before would still refer to the shared list.
    for (size_t i = 0; i < read.shapes->size(); ++i) {
      auto it = shapes.find((*read.shapes)[i].id);
      if (it == shapes.end()) continue;
      v2irizoz::Shape& s = (*frame.shapes)[i];
      it->second.label.Apply(s, x);
      if (it->second.fill) {
        v2irizoz::SketchFillTransition fill = *it->second.fill;
        // Equal ends mark a fill that is held, so its planned progress of 1 must not be
        // overwritten.
        if (fill.from != fill.to) fill.progress = x;
        s.sketch_fill_transition = std::move(fill);
      }
    }
  }
  if (!edges.empty() && read.connections) {
    for (size_t i = 0; i < read.connections->size(); ++i) {
      auto it = edges.find((*read.connections)[i].id);
      if (it != edges.end()) it->second.Apply((*frame.connections)[i], x);
    }
  }
}

}  // namespace vela::velalib::internal
