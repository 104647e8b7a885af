// The appendix: every tooltip and link text of the board as a numbered row
// below the diagram, under a separator, with numbered badges on the shapes
// that point to their rows.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "base/text/utf8.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velaodarabuild/shared_shaping_internal.h"
#include "vela/v2azoraduva/velasvg/drawing.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velagraph/dimensions.h"

namespace vela::velaodarabuild {
namespace appendix_detail {

// Bounds for the integer layout arithmetic below: sums are compared against them beforehand or
// made with the overflow builtins, since signed overflow is undefined behaviour in C++.
inline constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kMinInt = std::numeric_limits<int64_t>::min();

// The one wording for range failures in the layout and drawing code; the argument names the
// quantity that would not fit.
base::Error Domain(std::string_view what) {
  return base::Errorf("scene: appendix %s exceeds the platform integer domain", what);
}

// Makes a new stroke on each call. The badges keep one of these in their shared style, the
// separator gets its own.
StrokePtr ThinStroke(const Paint& paint) {
  auto stroke = std::make_shared<velaodara::Stroke>();
  stroke->paint = paint;
  stroke->width = 1;
  stroke->cap = velaodara::LineCap::kCapButt;
  stroke->join = velaodara::LineJoin::kJoinMiter;
  stroke->miter_limit = 4;
  return stroke;
}

// The size at which rows are measured. BuildAppendix sets 16 again on the font it draws with, so
// the two must change together or the measured widths and heights no longer fit the drawn text.
constexpr int64_t kRowFontSize = 16;

// The rows' texts measured by the ruler in their order, or the sizes an
// earlier build measured for them: rows repeat between builds of a board,
// and the ruler's built-in faces measure a text the same every time. The
// rows are looked up in the shared cache a batch at a time.
class RowMeasures {
 public:
  // Keeps references only, so the ruler and the items must outlive this object, and the items must
  // not change while rows are being measured.
  RowMeasures(textmeasure::Ruler& ruler, const std::vector<AppendixItem>& items)
      : ruler_(ruler), items_(items) {}

  // The size of the next row's text.
  std::optional<v2irizoz::TextDimensions> Next() {
    // Both counters start at 0, so the first call looks up a batch too. Nothing here checks for
    // the end of the items: call this at most once per item.
    if (used_ == answered_) LookUp();
    const size_t at = used_++;
    const std::string_view text = items_[next_++].text;
    SharedShaping::Found& found = found_[at];
    // A cached size returns at once, without touching the ruler.
    if (found.text) return v2irizoz::TextDimensions{found.text->width, found.text->height};
    std::optional<v2irizoz::TextDimensions> size = velagraph::GetTextDimensionsWithMono(
        velagraph::MeasuredTexts(), &ruler_,
        velagraph::TextKey{.text = text, .font_size = kRowFontSize}, std::nullopt, std::nullopt);
    // Only a text that the cache reports as seen before is stored, so a text met once takes no
    // entry. A failed measurement is never stored; the caller receives the empty result.
    if (size && found.seen_before) {
      SharedShapedText kept;
      kept.key = asked_[at].bytes;
      kept.width = size->width;
      kept.height = size->height;
      shared_.Store(std::move(kept));
    }
    return size;
  }

 private:
  // The rows from the next on, up to a batch: the cache answers them
  // until one of its look-ups changes it, and the rest are asked for again.
  // The key of row r is made once, in keys_[r % kSharedLookupBatch].
  void LookUp() {
    const size_t count = std::min(kSharedLookupBatch, items_.size() - next_);
    // Rows left unanswered by the last look-up already have keys, so only new ones are made. With
    // a batch of 8 and 3 answers, next_ is 3 and keyed_ is 8: rows 8 to 10 get keys in slots 0 to
    // 2, which belonged to the finished rows 0 to 2. No slot of a waiting row is overwritten,
    // because keyed_ never runs more than one batch ahead of next_.
    for (; keyed_ < next_ + count; ++keyed_) {
      std::string& key = keys_[keyed_ % kSharedLookupBatch];
      SharedMeasureKey(key, kRowFontSize, items_[keyed_].text);
      fingerprints_[keyed_ % kSharedLookupBatch] = SharedShaping::KeyOf(key).fingerprint;
    }
    // The key slots form a ring, but asked_ starts at the next row. That puts found_[i] and
    // asked_[i] on the same row, which Next relies on when it indexes both with one number.
    for (size_t i = 0; i < count; ++i) {
      const size_t at = (next_ + i) % kSharedLookupBatch;
      asked_[i] = {keys_[at], fingerprints_[at]};
    }
    // Fewer answers than questions are fine, but Next reads found_[0] straight after this, so it
    // counts on at least one.
    answered_ = shared_.FindBatch(std::span(asked_).first(count), found_);
    used_ = 0;
  }

  textmeasure::Ruler& ruler_;
  const std::vector<AppendixItem>& items_;
  SharedShaping& shared_ = SharedShaping::Process();
  size_t next_ = 0;                                   // the next row
  size_t answered_ = 0, used_ = 0;                    // of the batch
  size_t keyed_ = 0;                                  // the rows whose keys were made
  std::array<std::string, kSharedLookupBatch> keys_;  // reused storage
  std::array<uint64_t, kSharedLookupBatch> fingerprints_;
  std::array<SharedShaping::Key, kSharedLookupBatch> asked_;
  std::array<SharedShaping::Found, kSharedLookupBatch> found_;
};

// Printable ASCII with single spaces only between words: a row's usual
// text, which renders as it is.
bool RendersAsItIs(std::string_view text) {
  // Returns true for an empty text and false for one with a blank at either end.
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return text.empty();
  char before = 0;
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    // A refusal only sends the text down the slower path, which may still leave it unchanged, as
    // it does with a well-formed accented letter.
    if (byte < 0x20 || byte >= 0x7f || (ch == ' ' && before == ' ')) return false;
    before = ch;
  }
  return true;
}

}  // namespace appendix_detail

using namespace appendix_detail;

// Turns each run of spaces, tabs and line breaks into one space and drops those at both ends: "  a
// \t b " becomes "a b". BuildAppendix splits a row at its line feeds first, because this would
// merge the lines.
std::string LegendRenderedText(std::string_view text) {
  if (RendersAsItIs(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  while (!text.empty()) {
    // ASCII, most of what rows hold, is its own rune.
    char32_t rune = static_cast<unsigned char>(text[0]);
    if (rune < 0x80) {
      text.remove_prefix(1);
    } else {
      base::DecodedRune r = base::DecodeRune(text);
      // Removes at least one byte even if the decoder reports a width of 0, so the loop always
      // ends.
      text.remove_prefix(std::max<size_t>(1, r.width));
      rune = r.rune;
    }
    if (rune == ' ' || rune == '\t' || rune == '\n' || rune == '\r') {
      // The blank is only remembered here and written before the next visible rune. Leading blanks
      // are dropped because the output is still empty, trailing ones because no rune follows.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    if (rune < 0x80) {
      out += static_cast<char>(rune);
    } else {
      base::AppendRune(out, rune);
    }
  }
  return out;
}

// Checks the tooltip and link texts against the link budget and stops at the first failure. With
// the appendix off, a limit below 1 or no shapes, it succeeds without checking and leaves
// appendix_texts_checked as it was.
base::Error PreflightAppendix(Builder& builder) {
  const LinkBudget& budget = builder.Options().link_budget;
  if (!builder.Options().appendix || budget.max_regions < 1 || budget.max_string_bytes < 1) {
    return {};
  }
  const v2irizoz::Diagram& diagram = builder.Diagram();
  if (!diagram.shapes) return {};
  // A shape can give two items, a tooltip and a link, so 3 regions allow 6 items and the seventh
  // fails. Past half the integer range the doubling would overflow, so the limit becomes the
  // largest integer instead.
  const int64_t item_limit = budget.max_regions > kMaxInt / 2 ? kMaxInt : 2 * budget.max_regions;
  int64_t count = 0, bytes = 0;
  for (size_t i = 0; i < diagram.shapes->size(); ++i) {
    if (base::Error err = builder.Cancelled()) return err;
    const v2irizoz::Shape& s = (*diagram.shapes)[i];
    struct Candidate {
      const char* field;
      bool present;
      const std::string* text;
    };
    // A link without a pretty form is checked by its raw text, still under the field name
    // "prettyLink".
    const Candidate candidates[] = {
        {"tooltip", !s.tooltip.empty(), &s.tooltip},
        {"prettyLink", !s.link.empty(), s.pretty_link.empty() ? &s.link : &s.pretty_link}};
    for (const Candidate& c : candidates) {
      if (!c.present) continue;
      if (++count > item_limit) {
        return base::Errorf("scene: appendix item count exceeds limit %d", item_limit);
      }
      if (c.text->empty()) continue;
      // The owner is named only in an error: a text that passes without it
      // passes with it.
      if (ValidateLinkString(builder.Context(), "", c.field, *c.text)) {
        const std::string owner =
            base::Sprintf("shape[%d] %s", static_cast<int64_t>(i), base::Quote(s.id));
        return ValidateLinkString(builder.Context(), owner, c.field, *c.text);
      }
      // The sum is compared after each text, so it never runs more than one text past the limit.
      // With a limit of 10, texts of 6 and 4 bytes pass, while 6 and 5 fail.
      bytes += static_cast<int64_t>(c.text->size());
      if (bytes > budget.max_string_bytes) {
        return base::Errorf("scene: appendix string bytes exceed limit %d",
                            budget.max_string_bytes);
      }
    }
  }
  if (base::Error err = builder.Cancelled()) return err;
  // Set only once every shape has passed; each error return above leaves it alone.
  builder.Metadata().appendix_texts_checked = true;
  return {};
}

// Stacks the rows below the box given by the four bounds, or returns an empty optional when the
// appendix is off or has no items. With max_y 200 and texts 20 and 40 high, the rows get y 300 and
// 352 and heights 32 and 40; the offset ends at 112 and the layout height is 132.
base::Result<std::optional<AppendixLayout>> MeasureAppendixLayout(Builder& builder, int64_t min_x,
                                                                  int64_t min_y, int64_t max_x,
                                                                  int64_t max_y) {
  if (!builder.Options().appendix) return std::optional<AppendixLayout>{};
  if (base::Error err = builder.Cancelled()) return err;
  const std::vector<AppendixItem>& items = builder.Metadata().appendix_items;
  if (items.empty()) return std::optional<AppendixLayout>{};
  base::Result<textmeasure::Ruler*> ruler = builder.MarkdownRuler();
  if (!ruler.ok()) return base::Errorf("scene: appendix text ruler: %w", ruler.error());
  if (*ruler == nullptr) return base::Error::New("scene: appendix text ruler is nil");

  AppendixLayout layout;
  layout.top_left = {min_x, min_y};
  layout.bottom_right = {max_x, max_y};
  int64_t offset = 0, number = 1;
  // Sizes come back in item order, so the loop must call Next exactly once per item; skipping one
  // would give later rows the wrong size.
  RowMeasures measures(**ruler, items);
  for (const AppendixItem& item : items) {
    if (base::Error err = builder.Cancelled()) return err;
    std::optional<v2irizoz::TextDimensions> size = measures.Next();
    if (!size || size->width < 0 || size->height < 0) {
      return base::Errorf("scene: %s appendix %s has invalid measured text dimensions", item.owner,
                          item.field);
    }
    // Must come before the next addition: 100 + offset is plain arithmetic, evaluated before the
    // builtin can check anything.
    if (offset > kMaxInt - 100) return Domain("row offset");
    int64_t y = 0;
    if (__builtin_add_overflow(max_y, 100 + offset, &y)) return Domain("row y position");
    if (y > kMaxInt - 5) return Domain("row text baseline");
    if (size->width > kMaxInt - 48) return Domain("row width");
    int64_t lines = 1;
    for (char ch : item.text) lines += ch == '\n';
    AppendixRow row;
    row.number = number;
    row.text = item.text;
    row.y = y;
    // Text starts at x 48, after the badge that covers 0 to 32, so this is the row's right edge
    // counted from x 0 rather than the width of its text.
    row.width = size->width + 48;
    // A row is never lower than its badge, a circle of radius 16.
    row.height = std::max<int64_t>(size->height, 32);
    // Uses the measured height, not the raised one: 60 over three lines gives 20. The line count
    // starts at 1, so the divisor is never 0.
    row.line_height = static_cast<double>(size->height) / static_cast<double>(lines);
    layout.max_width = std::max(layout.max_width, row.width);
    if (row.height > kMaxInt - 20) return Domain("row height");
    // Leaves 20 between this row and the next.
    if (__builtin_add_overflow(offset, row.height + 20, &offset)) return Domain("total height");
    layout.rows.push_back(std::move(row));
    ++number;
  }
  if (layout.rows.empty()) return std::optional<AppendixLayout>{};
  if (__builtin_add_overflow(offset, 20, &layout.height)) return Domain("total height");
  if (base::Error err = builder.Cancelled()) return err;
  return std::optional<AppendixLayout>{std::move(layout)};
}

// Stores the result for the later steps. An empty layout is stored as well, replacing whatever was
// there.
base::Result<void> MeasureAppendix(Builder& builder, const v2irizoz::IntBounds& full) {
  builder.Metadata().appendix_layout =
      TRY(MeasureAppendixLayout(builder, full.x1, full.y1, full.x2, full.y2));
  return {};
}

// Grows a view box to take in the rows, keeping its origin; without a layout the box comes back
// unchanged.
base::Result<std::array<int64_t, 4>> ExpandAppendixViewBox(
    const std::optional<AppendixLayout>& layout, int64_t x, int64_t y, int64_t width,
    int64_t height) {
  if (!layout) return std::array<int64_t, 4>{x, y, width, height};
  int64_t d = 0, reach = 0;
  // Finds the width needed from the box's left edge to the widest row's right edge, plus 80. With
  // x -100 and max_width 300 that is 480: a width of 450 grows to it, one of 600 stays.
  if (__builtin_sub_overflow(layout->max_width, x, &d) || __builtin_add_overflow(d, 80, &reach)) {
    return Domain("width expansion");
  }
  width = std::max(width, reach);
  int64_t grown = 0;
  // The second addition runs only if the first did not overflow, and it updates its own operand. A
  // height of 400 with a layout of 132 becomes 582.
  if (__builtin_add_overflow(height, layout->height, &grown) ||
      __builtin_add_overflow(grown, 50, &grown) || width < 0 || grown < 0) {
    return Domain("height expansion");
  }
  return std::array<int64_t, 4>{x, y, width, grown};
}

// The first point is for the tooltip badge, the second for the link badge. Both are rounded up to
// whole coordinates: 10.2 becomes 11 and -10.2 becomes -10.
base::Result<std::pair<velaodara::Point, velaodara::Point>> AppendixIconCenters(
    const v2irizoz::Shape& shape) {
  shape::Shape outline = v2irizoz::Geometry(shape);
  velasvg::AppendixIconPoints points = velasvg::AppendixIconCenters(outline, shape);
  if (!points.traced)
    return base::Error::New("shape border trace did not resolve to a finite point");
  return std::pair<velaodara::Point, velaodara::Point>{
      {std::ceil(points.tooltip.x), std::ceil(points.tooltip.y)},
      {std::ceil(points.link.x), std::ceil(points.link.y)}};
}

// Draws the badges on the shapes as well as those heading the rows, which keeps a number looking
// the same in both places. The circle is added before the number so that its fill does not cover
// the digits.
base::Result<NodePtr> BuildNumberedAppendixIcon(Builder& builder, std::string_view id,
                                                int64_t number, double cx, double cy) {
  // Every badge of a build looks the same: the first one makes the style,
  // and its labels name it in any error.
  std::optional<MetadataState::AppendixIconStyle>& shared = builder.Metadata().appendix_icon_style;
  if (!shared) {
    MetadataState::AppendixIconStyle style;
    style.fill = TRY(builder.PaintOf("#ffffff", std::string(id) + " fill"));
    Paint border = TRY(builder.PaintOf("#DEE1EB", std::string(id) + " border"));
    style.ink = TRY(builder.PaintOf("#000000", std::string(id) + " number"));
    v2irizoz::Text text;
    text.font_size = 16;
    text.bold = true;
    base::Result<velaodara::Font> font = builder.FontOf(text);
    if (!font.ok()) return base::Errorf("scene: %s: %w", id, font.error());
    style.border = ThinStroke(border);
    style.font = std::move(*font);
    velaodara::DropShadow shadow;
    shadow.sigma_x = 32;
    shadow.sigma_y = 32;
    shadow.color = {31, 36, 58, 26};
    velaodara::NodeExtras& extras = style.extras.Mutable();
    extras.classes.emplace_back("appendix-icon");
    extras.filters.assign(1, shadow);
    // Filled in last, so an error on the way leaves no half-made style behind and the next badge
    // starts afresh.
    shared = std::move(style);
  }
  const MetadataState::AppendixIconStyle& style = *shared;

  NodePtr group = velaodara::NewNode(id, {});
  group->ShareExtras(style.extras);
  group->children.reserve(2);
  velaodara::Ellipse circle;
  circle.center = {cx, cy};
  circle.radius_x = 16;
  circle.radius_y = 16;
  circle.fill = style.fill;
  // All badges hold this same stroke object, so a change made through one would show on all of
  // them.
  circle.stroke = style.border;
  group->children.push_back(PrimitiveNode(JoinedID(id, ":circle"), std::move(circle)));
  NodePtr number_node = velaodara::NewNode(
      JoinedID(id, ":number"), velaodara::Primitive(std::in_place_type<velaodara::TextRunHolder>));
  velaodara::TextRun& run = velaodara::MutableTextRunOf(number_node->primitive);
  run.text = std::to_string(number);
  // The baseline lies 5 below the centre, as it does for a row's first line of text, so number and
  // text line up.
  run.origin = {cx, cy + 5};
  run.anchor = velaodara::TextAnchor::kAnchorMiddle;
  run.font = style.font;
  run.fill = style.ink;
  // The bounds are those of the circle, not measured from the digits.
  run.ink = velaodara::NewBounds(cx - 16, cy - 16, cx + 16, cy + 16);
  group->children.push_back(std::move(number_node));
  return group;
}

// The two numbers must be those of the shape's rows in the layout; they are drawn as given, with
// no check here.
base::Result<std::vector<NodePtr>> BuildAppendixIcons(Builder& builder,
                                                      const std::optional<AppendixLayout>& layout,
                                                      size_t index, int64_t tooltip_number,
                                                      int64_t link_number,
                                                      const v2irizoz::Shape& shape) {
  std::vector<NodePtr> nodes;
  if (!layout || (shape.tooltip.empty() && shape.link.empty())) return nodes;
  base::Result<std::pair<velaodara::Point, velaodara::Point>> centres = AppendixIconCenters(shape);
  if (!centres.ok()) {
    return base::Errorf("scene: shape[%d] %s appendix icons: %w", static_cast<int64_t>(index),
                        base::Quote(shape.id), centres.error());
  }
  const JoinedID prefix("appendix:shape:", "", static_cast<int64_t>(index));
  nodes.reserve(2);
  // A tooltip with a position of its own gets no badge, while the shape's link still gets one.
  if (!shape.tooltip.empty() && shape.tooltip_position.empty()) {
    nodes.push_back(
        TRY(BuildNumberedAppendixIcon(builder, JoinedID(prefix, ":tooltip"), tooltip_number,
                                      centres->first.x, centres->first.y)));
  }
  if (!shape.link.empty()) {
    nodes.push_back(TRY(BuildNumberedAppendixIcon(builder, JoinedID(prefix, ":link"), link_number,
                                                  centres->second.x, centres->second.y)));
  }
  return nodes;
}

// Draws the separator and the rows from the stored layout without measuring again. Without a
// layout it returns a null node and no error, so callers must test for that.
base::Result<NodePtr> BuildAppendix(Builder& builder, const std::optional<AppendixLayout>& layout) {
  if (!layout) return NodePtr{};
  Paint separator_paint = TRY(builder.PaintOf("B2", "appendix separator"));
  Paint text_paint = TRY(builder.PaintOf("N1", "appendix text"));
  v2irizoz::Text style;
  style.font_size = 16;
  base::Result<velaodara::Font> font = builder.FontOf(style);
  if (!font.ok()) return base::Errorf("scene: appendix text: %w", font.error());

  NodePtr group = velaodara::NewNode("appendix", {});
  group->SetClasses({"appendix"});
  // These checks are made on integers, before the sums below are formed and turned into doubles.
  if (layout->bottom_right.y > kMaxInt - 50) return Domain("separator y");
  if (layout->top_left.x < kMinInt + 40) return Domain("separator left edge");
  // The line reaches 40 beyond the box on the left, and 40 beyond the box or the widest row,
  // whichever is further, on the right. A box from 0 to 200 with a row width of 300 gives a line
  // from -40 to 340.
  const int64_t widest = std::max(layout->bottom_right.x, layout->max_width);
  if (widest > kMaxInt - 40) return Domain("separator right edge");
  // Halfway between the bottom of the box and the centre of the first badge, which lies 100 below
  // it.
  const double s = static_cast<double>(layout->bottom_right.y + 50);
  velaodara::Path line;
  line.commands = {velaodara::MoveTo({static_cast<double>(layout->top_left.x - 40), s}),
                   velaodara::LineTo({static_cast<double>(widest + 40), s})};
  line.stroke = ThinStroke(separator_paint);
  group->children.push_back(PrimitiveNode("appendix:separator", std::move(line)));

  for (const AppendixRow& row : layout->rows) {
    if (base::Error err = builder.Cancelled()) return err;
    const JoinedID row_id("appendix:row:", "", row.number);
    NodePtr row_node = velaodara::NewNode(row_id, {});
    const double y = static_cast<double>(row.y);
    // One line more than line feeds: an empty text is one empty line.
    const size_t line_count =
        1 + static_cast<size_t>(std::count(row.text.begin(), row.text.end(), '\n'));
    row_node->children.reserve(1 + line_count);
    // The badge is centred at x 16 whatever the left edge of the box is, and the row's y is its
    // centre, not its top.
    row_node->children.push_back(
        TRY(BuildNumberedAppendixIcon(builder, JoinedID(row_id, ":icon"), row.number, 16, y)));
    std::string_view rest = row.text;
    // Counts lines instead of running until the text is used up, so "a\n" still yields its second,
    // empty line.
    for (size_t i = 0; i < line_count; ++i) {
      if (base::Error err = builder.Cancelled()) return err;
      const size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      // The last line has no line feed. Adding 1 to npos would wrap to 0 and remove nothing, hence
      // the separate case.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      std::string t = LegendRenderedText(line);
      // A blank line within a longer text becomes a single space; a row that is one empty line
      // keeps its empty text.
      if (t.empty() && line_count > 1) t = " ";
      const double step = static_cast<double>(i) * row.line_height;
      NodePtr text_node =
          velaodara::NewNode(JoinedID(row_id, ":text:", static_cast<int64_t>(i)),
                             velaodara::Primitive(std::in_place_type<velaodara::TextRunHolder>));
      velaodara::TextRun& run = velaodara::MutableTextRunOf(text_node->primitive);
      run.text = std::move(t);
      // With y 300 and a line height of 20, the baselines are at 305, 325 and 345.
      run.origin = {48, y + 5 + step};
      run.anchor = velaodara::TextAnchor::kAnchorStart;
      run.font = *font;
      run.fill = text_paint;
      const double top = y + 5 - static_cast<double>(row.height) + step;
      // An empty text may measure 0 wide, which makes row.width 48, the same as the left edge. The
      // 49 here and the 1.0 below keep the bounds at least one unit wide and high.
      run.ink = velaodara::NewBounds(48, top, static_cast<double>(std::max<int64_t>(row.width, 49)),
                                     top + std::max(1.0, row.line_height));
      row_node->children.push_back(std::move(text_node));
    }
    group->children.push_back(std::move(row_node));
  }
  if (base::Error err = builder.Cancelled()) return err;
  return group;
}

}  // namespace vela::velaodarabuild
