// Markdown labels: the text layout's primitives (text pieces, rules and
// boxes) as scene nodes in one group per label, moved to the label's
// top-left and clipped to its box, with a link region per linked piece.
#include "vela/lib/textmeasure/markdown.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <utility>

#include "base/text/utf8.h"
#include "vela/lib/label/position.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velasketch/pencil_fill.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velaodarabuild {
namespace markdown_detail {

// Synthetic italics lean the text by 12 degrees.
inline constexpr double kSyntheticItalicAngle = -0.20943951023931956;

// The colour each role of kMarkdownColorRoles takes (empty: the label
// colour).
inline constexpr std::array<std::string_view, kMarkdownColorRoles.size()> kColorRoleValues = {
    "", "", "N2", "N2", "B2", "B1", "B2", "N7", "N6", "N6"};

// One row ties a font role name to the family it draws from (mono or body) and to the style and
// weight asked of that family.
struct FontRole {
  std::string_view role;
  bool mono;
  std::string_view style;
  int64_t weight;
};
// MarkdownFont keys its memo by a row's index here, not by the role's name, so each role needs one
// row and the index must keep its meaning while a builder lives.
inline constexpr FontRole kFontRoles[] = {
    {"regular", false, "regular", 400},   {"bold", false, "bold", 700},
    {"italic", false, "italic", 400},     {"semibold", false, "semibold", 600},
    {"mono", true, "regular", 400},       {"mono-bold", true, "bold", 700},
    {"mono-italic", true, "italic", 400}, {"mono-semibold", true, "semibold", 600},
};

// Case is folded on a copy, so "None" and "TRANSPARENT" count as no background. Blanks are not
// trimmed. The cast to unsigned char is needed because std::tolower is undefined for negative
// values other than EOF, which bytes above 127 can be where char is signed.
bool NoBackground(std::string_view value) {
  std::string lower(value);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower.empty() || lower == "none" || lower == "transparent";
}

// "U+%04X" of a code point.
std::string RuneCode(char32_t rune) {
  // Room enough for any 32-bit value: "U+", at most eight hex digits and the terminator make 11
  // bytes. Short values are padded to four digits, so 'A' gives U+0041.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(rune));
  return buffer;
}

// The monostate alternative stands for "no paint", which is what an unknown colour role yields in
// BuildMarkdownPrimitive.
bool HasPaint(const Paint& paint) { return !std::holds_alternative<std::monostate>(paint); }

// Each call makes its own stroke, so a node can hold it without sharing it with another.
StrokePtr PlainStroke(const Paint& paint, double width, velaodara::LineCap cap,
                      velaodara::LineJoin join) {
  auto stroke = std::make_shared<velaodara::Stroke>();
  stroke->paint = paint;
  stroke->width = width;
  stroke->cap = cap;
  stroke->join = join;
  stroke->miter_limit = 4;
  return stroke;
}

// A transform about the run's origin.
velaodara::Matrix About(double x, double y, const velaodara::Matrix& m) {
  // The rightmost factor acts first: the origin moves to 0, m acts, and the origin moves back, so
  // (x, y) itself stays put. With x = 10 and a horizontal scale of 2, 10 stays at 10 while 14
  // becomes 4, then 8, then 18.
  return velaodara::Translate(x, y).Mul(m).Mul(velaodara::Translate(-x, -y));
}

}  // namespace markdown_detail

using namespace markdown_detail;

// The pair is body first, then mono, and callers unpack it in that order. The font setting chooses
// the body family only.
std::pair<std::string, std::string> MarkdownFontFamilies(const Builder& builder,
                                                         std::string_view setting) {
  return {builder.BodyFamily(setting), builder.MonoFamily()};
}

// For callers that know the role exists: an unknown one throws. BuildMarkdownPrimitive goes
// through Find instead, so there an unknown role just means no paint.
const Paint& RolePaints::at(std::string_view role) const {
  const Paint* paint = Find(role);
  if (paint == nullptr) throw std::out_of_range("no Markdown colour role " + std::string(role));
  return *paint;
}

// Roles and paints are matched by index, so kColorRoleValues must keep the order of
// kMarkdownColorRoles. Only the roles with an empty value depend on the label colour; the rest
// resolve to the same theme colour whatever the label's is. The first colour that fails to resolve
// ends the whole call.
base::Result<RolePaints> MarkdownRolePaints(Builder& builder, std::string_view color) {
  RolePaints paints;
  for (size_t i = 0; i < kMarkdownColorRoles.size(); ++i) {
    std::string_view value = kColorRoleValues[i].empty() ? color : kColorRoleValues[i];
    paints[i] = TRY(builder.PaintOf(value, "Markdown " + std::string(kMarkdownColorRoles[i])));
  }
  return paints;
}

// Only the last size is remembered, so a run of labels of one size shares a single extras value.
// The reference points into the builder and is overwritten by the next call with another size, so
// a caller must take its share at once, as BuildMarkdownLabel does.
const base::CopyOnWrite<velaodara::NodeExtras>& Builder::MarkdownLabelExtras(double width,
                                                                             double height) {
  LabelExtras& last = markdown_label_extras_;
  // Sizes compare by their bits, so that 0 and -0 stay apart.
  if (!last.extras || std::bit_cast<uint64_t>(last.width) != std::bit_cast<uint64_t>(width) ||
      std::bit_cast<uint64_t>(last.height) != std::bit_cast<uint64_t>(height)) {
    base::CopyOnWrite<velaodara::NodeExtras> extras;
    // The clip starts at 0, 0 because it applies within the label's group, whose transform carries
    // it to the label's place; that is why size alone can be the key.
    extras.Mutable().clip = BoxClip(0, 0, width, height);
    last = {width, height, std::move(extras)};
  }
  return *last.extras;
}

// The pointer leads into the builder's memo and holds until a later call evicts that colour, so it
// must not be kept past the label being built. A colour that fails is not stored, and as the
// eviction comes after the paints resolve, a failure costs no kept entry either.
base::Result<const RolePaints*> SharedMarkdownRolePaints(Builder& builder, std::string_view color) {
  auto& shared = builder.MarkdownPaints();
  if (auto it = shared.find(color); it != shared.end()) return &it->second;
  RolePaints paints = TRY(MarkdownRolePaints(builder, color));
  if (shared.size() >= kMaxPaintMemoEntries) {
    // One kept colour makes room: a label holds its map only while it is
    // built.
    shared.erase(shared.begin());
  }
  return &shared.emplace(color, std::move(paints)).first->second;
}

// Finds the role's row, then looks for a font already made for the same row, size and both family
// names before asking the builder for a new one. Both families are part of the key even though a
// row uses just one of them. An unknown role is an error, not a fallback to regular.
base::Result<velaodara::Font> MarkdownFont(Builder& builder, std::string_view role,
                                           const std::string& body, const std::string& mono,
                                           double size) {
  for (size_t at = 0; at < std::size(kFontRoles); ++at) {
    const FontRole& row = kFontRoles[at];
    if (row.role != role) continue;
    // Sizes compare by their bits, so that 0 and -0 stay apart.
    const auto bits = std::bit_cast<uint64_t>(size);
    std::vector<Builder::MarkdownFontEntry>& made = builder.MarkdownFonts();
    for (const Builder::MarkdownFontEntry& entry : made) {
      if (entry.role == at && std::bit_cast<uint64_t>(entry.size) == bits && entry.body == body &&
          entry.mono == mono) {
        return entry.font;
      }
    }
    velaodara::Font font =
        TRY(builder.EmbeddedFont(row.mono ? mono : body, std::string(row.style), row.weight, size));
    // When the memo is full nothing is evicted: later fonts are still made and returned, only not
    // remembered.
    if (made.size() < kMaxFontMemoEntries) made.push_back({at, size, body, mono, font});
    return font;
  }
  return base::Errorf("unknown font role %s", base::Quote(role));
}

double MarkdownEstimatedAdvance(std::string_view text, double size) {
  if (text.empty()) return std::max(1.0, size * 0.25);
  int64_t runes = 0;
  while (!text.empty()) {
    // At least one byte goes each round, so the loop ends even if a decode reports a width of
    // zero.
    text.remove_prefix(std::max<size_t>(1, base::DecodeRune(text).width));
    ++runes;
  }
  return std::max(1.0, static_cast<double>(runes) * size * 0.6);
}

// Measures text from the face itself, adding each glyph's advance and the kerning with the glyph
// before it. The sum is kept as an integer in 64ths of a pixel and divided once at the end, so no
// floating-point error builds up over a long run. An empty text measures 0, which the textLength
// branch of BuildMarkdownPrimitive refuses.
base::Result<double> MarkdownFontAdvance(const base::Context& ctx,
                                         const fontface::OutlineFace* face, std::string_view text,
                                         double size) {
  if (face == nullptr) return base::Error::New("nil font");
  // The size in 64ths of a pixel, rounded to the nearest: 16 becomes 1024, and 16.3 (1043.2)
  // becomes 1043.
  const int32_t size26 = static_cast<int32_t>(std::round(size * 64));
  int64_t sum = 0;
  uint32_t previous = 0;
  bool first = true;
  while (!text.empty()) {
    // Checked at each rune, so a long text can be abandoned midway. The caller then reports the
    // cancellation itself rather than a measuring failure.
    if (base::Error err = ctx.Err()) return err;
    base::DecodedRune decoded = base::DecodeRune(text);
    text.remove_prefix(std::max<size_t>(1, decoded.width));
    const char32_t rune = decoded.rune;
    const uint32_t glyph = face->GlyphIndex(rune);
    // Glyph 0 is a font's "missing" glyph. Its advance would give a width that has nothing to do
    // with the text, so the measurement fails and names the code point.
    if (glyph == 0) return base::Errorf("missing glyph %s", RuneCode(rune));
    if (!first) {
      int32_t units = face->KerningUnits(previous, glyph);
      // The clamp comes before the narrowing to 16 bits, which would otherwise wrap: 40000 would
      // turn into -25536 and pull the glyphs together instead of apart.
      sum += textmeasure::KernScale(static_cast<int16_t>(std::clamp(units, -32768, 32767)), size26,
                                    face->UnitsPerEm() * 64);
    }
    base::Result<int32_t> advance = face->Advance(glyph, size26);
    if (!advance.ok()) {
      return base::Errorf("advance %s: %w", RuneCode(rune), advance.error());
    }
    sum += *advance;
    previous = glyph;
    first = false;
  }
  return static_cast<double>(sum) / 64;
}

// Boxes that merely touch do not intersect: 0 to 10 and 10 to 20 give x0 = x1 = 10 and an invalid
// result. The negated comparisons also reject a NaN that reaches them. Callers must test valid
// before using the result.
velaodara::Bounds IntersectMarkdownBounds(const velaodara::Bounds& a, const velaodara::Bounds& b) {
  if (!a.valid || !b.valid) return {};
  const double x0 = std::max(a.min.x, b.min.x), y0 = std::max(a.min.y, b.min.y);
  const double x1 = std::min(a.max.x, b.max.x), y1 = std::min(a.max.y, b.max.y);
  if (!(x0 < x1) || !(y0 < y1)) return {};
  return velaodara::NewBounds(x0, y0, x1, y1);
}

// Adds a link region and the appendix item for its title together or not at all. The budget and
// the fields are checked before any state changes, and a failure of the second addition undoes the
// first.
base::Error AddMarkdownLinkRegion(Builder& builder, std::string_view subject, int64_t index,
                                  std::string_view link, std::string_view title,
                                  const velaodara::Box& box) {
  const LinkBudget& budget = builder.Options().link_budget;
  if (budget.max_regions < 1 || budget.max_string_bytes < 1) {
    return InvalidField("options", "linkBudget",
                        base::Sprintf("{%d %d}", budget.max_regions, budget.max_string_bytes),
                        "must provide positive MaxRegions and MaxStringBytes for Markdown links");
  }
  const std::string label = base::Sprintf("%s Markdown primitive %d", subject, index);
  if (base::Error err = ValidateLinkFields(builder, label, link, title)) return err;
  MetadataState& state = builder.Metadata();
  // Taken before the region is added, as the point to return to if the appendix item fails.
  const size_t regions = state.links.size();
  const int64_t bytes = state.link_bytes;
  if (base::Error err =
          AddLinkRegion(builder, label, link, title, "", box.x, box.y, box.width, box.height)) {
    return err;
  }
  if (base::Error err = AddAppendixItem(builder, label, "linkTitle", title)) {
    // Both the list and its byte count go back; restoring only one would leave the link budget
    // counting bytes of a region that is gone, or the reverse.
    state.links.resize(regions);
    state.link_bytes = bytes;
    return err;
  }
  return {};
}

// For callers that keep their primitive: it passes a copy of p.text, where the overload below may
// be handed the text itself, and it always asks for the bounds of a text.
base::Result<MarkdownPrimitiveNode> BuildMarkdownPrimitive(
    Builder& builder, std::string_view id, int64_t index, const std::string& body,
    const std::string& mono, const RolePaints& paints, const textmeasure::MarkdownPrimitive& p,
    bool underline, std::optional<double> underline_progress) {
  return BuildMarkdownPrimitive(builder, id, index, body, mono, paints, p, p.text, underline,
                                underline_progress, TextBounds::kWanted);
}

// Turns one primitive into a node and its bounds, in the label's own coordinates. A piece with
// nothing to draw comes back as a null node without an error, so callers must test the node. The
// text is a parameter of its own because BuildMarkdownLabel moves it out of p; p.text may be empty
// by now and must not be read here.
base::Result<MarkdownPrimitiveNode> BuildMarkdownPrimitive(
    Builder& builder, std::string_view id, int64_t index, const std::string& body,
    const std::string& mono, const RolePaints& paints, const textmeasure::MarkdownPrimitive& p,
    std::string text, bool underline, std::optional<double> underline_progress,
    TextBounds text_bounds) {
  // Static because the lambda returns a reference to it, which has to outlive the call.
  static const Paint kNoPaint;
  auto role = [&](std::string_view name) -> const Paint& {
    const Paint* paint = paints.Find(name);
    return paint == nullptr ? kNoPaint : *paint;
  };
  const Paint& fill = role(p.fill_role);
  const Paint& stroke_paint = role(p.stroke_role);
  const JoinedID node_id(id, ":primitive:", index);
  MarkdownPrimitiveNode out;
  // Compared as views: their lengths first, without measuring the literals.
  const std::string_view kind = p.kind;
  // Texts, most of a label's pieces, are told first.
  const bool text_piece = kind == "text";
  if (!text_piece && kind == "line") {
    // An unpainted or zero-width line is left out: null node, invalid bounds, no error. Writing
    // the test as !(width > 0) makes a NaN width count as nothing to draw too.
    if (!HasPaint(stroke_paint) || !(p.stroke_width > 0)) return out;
    velaodara::Path path;
    path.commands = {velaodara::MoveTo({p.x, p.y}), velaodara::LineTo({p.x2, p.y2})};
    path.stroke = PlainStroke(stroke_paint, p.stroke_width, velaodara::LineCap::kCapButt,
                              velaodara::LineJoin::kJoinMiter);
    out.node = PrimitiveNode(node_id, std::move(path));
    // The bounds grow by half the stroke on every side, as a line has no thickness of its own: a
    // horizontal one at y = 20 with width 2 covers 19 to 21.
    const double half = p.stroke_width / 2;
    out.bounds = velaodara::NewBounds(p.x, p.y, p.x2, p.y2).Expand(half, half);
    return out;
  }
  if (!text_piece && kind == "rect") {
    velaodara::Rect rect;
    rect.box = {p.x, p.y, p.width, p.height};
    rect.radius_x = p.radius;
    rect.radius_y = p.radius;
    rect.fill = fill;
    // Unlike a line, a rect always yields a node; only its stroke depends on having both a paint
    // and a positive width.
    if (HasPaint(stroke_paint) && p.stroke_width > 0) {
      rect.stroke = PlainStroke(stroke_paint, p.stroke_width, velaodara::LineCap::kCapButt,
                                velaodara::LineJoin::kJoinMiter);
    }
    out.node = PrimitiveNode(node_id, std::move(rect));
    out.bounds = velaodara::NewBounds(p.x, p.y, p.x + p.width, p.y + p.height);
    return out;
  }
  if (!text_piece) return base::Errorf("unknown primitive kind %s", base::Quote(kind));

  // The run is written where its node keeps it.
  NodePtr node = velaodara::NewNode(
      node_id, velaodara::Primitive(std::in_place_type<velaodara::TextRunHolder>));
  velaodara::TextRun& run = velaodara::MutableTextRunOf(node->primitive);
  run.font = TRY(MarkdownFont(builder, p.font, body, mono, p.font_size));
  const double advance = p.width > 0 ? p.width : MarkdownEstimatedAdvance(text, p.font_size);
  const double height = p.height > 0 ? p.height : p.font_size;
  // The origin's y is the baseline, so the ink reaches a full height above it and a quarter of the
  // font size below. With y = 30, size 16 and no height given, that is 14 to 34.
  const velaodara::Bounds ink =
      velaodara::NewBounds(p.x, p.y - height, p.x + advance, p.y + p.font_size * 0.25);
  // Bold is imitated by outlining the glyphs in their own fill. The width is 1/32 of the font size
  // with a floor of 0.35: size 16 gives 0.5, while size 8 would give 0.25 and gets 0.35.
  if (p.synthetic_bold && HasPaint(fill)) {
    run.stroke = PlainStroke(fill, std::max(0.35, p.font_size / 32), velaodara::LineCap::kCapRound,
                             velaodara::LineJoin::kJoinRound);
  }
  run.text = std::move(text);
  run.origin = {p.x, p.y};
  run.anchor = velaodara::TextAnchor::kAnchorStart;
  run.fill = fill;
  run.underline = underline;
  run.underline_progress = underline_progress;
  run.strike = std::string_view(p.decoration) == "line-through";
  run.ink = ink;
  velaodara::Matrix transform = velaodara::Identity();
  // textLength asks for the text to fill exactly p.width, so its natural advance is measured and
  // the run is scaled horizontally: a width of 120 over a measured 100 gives 1.2. Scaling about
  // the origin keeps the left edge and the baseline where they are.
  if (p.text_length && p.width > 0) {
    base::Result<const fontface::ParsedFace*> face = builder.FontFace(run.font.asset);
    if (!face.ok()) return base::Errorf("measure textLength: %w", face.error());
    // Measures run.text, since text was moved into the run above.
    base::Result<double> measured =
        MarkdownFontAdvance(builder.Context(), (*face)->outline.get(), run.text, p.font_size);
    if (!measured.ok()) {
      // A cancellation surfaces as the measuring error too; asking the builder first returns it as
      // itself, without the textLength wording.
      if (base::Error err = builder.Cancelled()) return err;
      return base::Errorf("measure textLength: %w", measured.error());
    }
    if (!(*measured > 0)) return base::Error::New("textLength source has zero advance");
    const double scale = p.width / *measured;
    // The division can still overflow to infinity or underflow to zero with extreme widths, and
    // such a matrix would make the run undrawable.
    if (!std::isfinite(scale) || !(scale > 0)) {
      return base::Errorf("textLength produces invalid horizontal scale %v", scale);
    }
    transform = About(p.x, p.y, velaodara::Scale(scale, 1));
  }
  // The scale acts first and the lean second, so the slant is the same angle whether or not the
  // run was stretched; the other order would stretch the slant along. Points on the baseline do
  // not move.
  if (p.synthetic_italic) {
    transform = About(p.x, p.y, velaodara::SkewX(kSyntheticItalicAngle)).Mul(transform);
  }
  node->SetTransform(transform);
  out.node = std::move(node);
  if (text_bounds == TextBounds::kWanted) out.bounds = ink.Transform(transform);
  return out;
}

namespace markdown_detail {

// How many shapes' Markdown labels are laid out together, and how many
// source bytes those after the first may hold in all. A label's layout and
// then its nodes each push the other's data out of cache; laid out
// together, the next labels' layouts are made while the layout's tables,
// cache entries and allocator bins are in, each as it would be in its turn
// (it reads its label, the diagram's fonts and the ruler alone), and taken
// in their turns, an error too.
constexpr size_t kMarkdownLayoutsAhead = 16;
constexpr size_t kMarkdownAheadSourceBytes = 64 * 1024;

// A zero or negative size means 16. Plain layouts, made ahead or alone, and strike frames all take
// their size from here, so they agree.
int64_t MarkdownFontSize(const v2irizoz::Text& text) {
  return text.font_size > 0 ? text.font_size : 16;
}

base::Result<std::shared_ptr<textmeasure::MarkdownLayout>> LayOutMarkdown(
    const Builder& builder, const v2irizoz::Text& text, textmeasure::Ruler& ruler) {
  auto [body, mono] = MarkdownFontFamilies(builder, text.font_family);
  return textmeasure::LayoutMarkdown(text.label, ruler, body, mono, MarkdownFontSize(text));
}

// Lists, in drawing order, the shapes whose labels may be laid out ahead. Labels with a strike
// frame are left out because BuildMarkdownLabel lays those out by another route.
void ListMarkdownShapes(const Builder& builder, MarkdownLayoutsAhead& ahead) {
  ahead.listed = true;
  for (const DiagramObject& object : DrawingOrder(builder.Diagram())) {
    const v2irizoz::Shape* shape = object.shape;
    if (shape == nullptr || shape->language != "markdown" || shape->label.empty() ||
        shape->markdown_strike) {
      continue;
    }
    // The size read before the push is the index this shape is about to get. The key is the
    // address of the shape's Text part, as the lookup has only a Text reference; the shapes must
    // therefore stay where they are while the list is in use.
    ahead.places.emplace(static_cast<const v2irizoz::Text*>(shape), ahead.shapes.size());
    ahead.shapes.push_back(shape);
  }
}

// The layout of a label without a strike frame: a shape's comes from those
// laid out ahead, which its turn lays out with the next ones when it finds
// none; others (a connection's, a label met again) are laid out alone.
base::Result<std::shared_ptr<textmeasure::MarkdownLayout>> MarkdownLayoutOf(
    Builder& builder, const v2irizoz::Text& text, textmeasure::Ruler& ruler) {
  MarkdownLayoutsAhead& ahead = builder.MarkdownAhead();
  if (!ahead.listed) ListMarkdownShapes(builder, ahead);
  // Found by address, not by content: a copy of a shape's text is not in the list and is laid out
  // alone.
  auto found = ahead.places.find(&text);
  if (found == ahead.places.end()) return LayOutMarkdown(builder, text, ruler);
  const size_t at = found->second;
  // Those of shapes whose labels were not built are dropped.
  while (ahead.taken < ahead.laid.size() && ahead.laid[ahead.taken].place < at) ++ahead.taken;
  if (ahead.taken == ahead.laid.size()) {
    // Places before next have had their chance in an earlier batch, so this label is met again or
    // out of order. Starting a batch from it would step back and lay out its followers a second
    // time.
    if (at < ahead.next) return LayOutMarkdown(builder, text, ruler);
    ahead.laid.clear();
    ahead.taken = 0;
    size_t bytes = 0;
    // A batch starts at the asked place, skipping unasked ones before it. From place 0 with short
    // labels it covers 0 to 15 and leaves next at 16. When a limit stops it, next stays on the
    // shape not laid out, which can then open the next batch.
    for (ahead.next = at;
         ahead.next < ahead.shapes.size() && ahead.laid.size() < kMarkdownLayoutsAhead;
         ++ahead.next) {
      const v2irizoz::Shape& shape = *ahead.shapes[ahead.next];
      // The first label is laid out whatever its size, since it is needed now. Those after it
      // share the byte limit: with three labels of 40 KiB the second brings the count to 40 and
      // the third to 80, past 64, so the batch ends at two.
      if (!ahead.laid.empty()) {
        bytes += shape.label.size();
        if (bytes > kMarkdownAheadSourceBytes || builder.Cancelled()) break;
      }
      ahead.laid.push_back({ahead.next, LayOutMarkdown(builder, shape, ruler)});
    }
  }
  MarkdownLayoutsAhead::Laid& laid = ahead.laid[ahead.taken];
  // The batch has moved on to a later place, so this label's layout was already given away. It is
  // made anew and the batch is left untouched for its owners.
  if (laid.place != at) return LayOutMarkdown(builder, text, ruler);
  ++ahead.taken;
  // Each layout is handed out once: the caller moves the texts out of it, so a second taker would
  // find them empty. An error made ahead is returned here as well, in the turn of the label it
  // belongs to.
  return std::move(laid.layout);
}

}  // namespace markdown_detail

using namespace markdown_detail;

// Builds the label in its own coordinates, from 0, 0 to its width and height, and lets the group's
// transform place it. Layout comes before paints and nodes, so a source that fails to lay out is
// reported even for a label of zero size. With object_link set, the pieces get no link regions of
// their own.
base::Result<NodePtr> BuildMarkdownLabel(Builder& builder, std::string_view subject,
                                         std::string_view id, std::string_view color,
                                         std::string_view background, const v2irizoz::Text& text,
                                         bool object_link, geo::Point top_left) {
  if (base::Error err = builder.Cancelled()) return err;
  NodePtr group = velaodara::NewNode(id, {});
  group->SetTransform(velaodara::Translate(top_left.x, top_left.y));

  auto [body, mono] = MarkdownFontFamilies(builder, text.font_family);
  base::Result<textmeasure::Ruler*> ruler = builder.MarkdownRuler();
  if (!ruler.ok()) return base::Errorf("scene: %s Markdown ruler: %w", subject, ruler.error());
  const int64_t size = MarkdownFontSize(text);
  // The null pointer only gives the result a value to start from; both branches below assign it
  // before it is read.
  base::Result<std::shared_ptr<textmeasure::MarkdownLayout>> layout =
      std::shared_ptr<textmeasure::MarkdownLayout>{};
  if (text.markdown_strike) {
    const int64_t from = static_cast<int64_t>(text.markdown_strike->from.size());
    if (from > kMaxMarkdownSourceBytes) {
      return InvalidField(subject, "markdownStrike.from", from, "Markdown source exceeds limit");
    }
    layout =
        textmeasure::LayoutMarkdownStrikeFrame(text.markdown_strike->from, text.label, **ruler,
                                               body, mono, size, text.markdown_strike->progress);
  } else {
    layout = MarkdownLayoutOf(builder, text, **ruler);
  }
  if (!layout.ok()) return base::Errorf("scene: %s Markdown layout: %w", subject, layout.error());
  textmeasure::MarkdownLayout& laid = **layout;  // this label's own: its texts are moved out
  const int64_t count = static_cast<int64_t>(laid.primitives.size());
  if (count > kMaxMarkdownPrimitives) {
    return base::Errorf("scene: %s Markdown primitive count %d exceeds limit %d", subject, count,
                        kMaxMarkdownPrimitives);
  }
  if (base::Error err = builder.Cancelled()) return err;
  // A label without area is an empty group rather than an error or a null node, so callers can add
  // it like any other.
  if (text.label_width == 0 || text.label_height == 0) return group;

  base::Result<const RolePaints*> paints = SharedMarkdownRolePaints(builder, color);
  if (!paints.ok()) return base::Errorf("scene: %s Markdown paints: %w", subject, paints.error());
  const double width = static_cast<double>(text.label_width);
  const double height = static_cast<double>(text.label_height);
  group->ShareExtras(builder.MarkdownLabelExtras(width, height));
  if (!NoBackground(background)) {
    Paint fill = TRY(builder.PaintOf(background, subject, " Markdown background"));
    if (HasPaint(fill)) {
      velaodara::Rect rect;
      rect.box = {0, 0, width, height};
      rect.fill = std::move(fill);
      // Pushed before the pieces so that it lies beneath them.
      group->children.push_back(PrimitiveNode(std::string(id) + ":background", std::move(rect)));
    }
  }
  const velaodara::Bounds label_box = velaodara::NewBounds(0, 0, width, height);
  group->children.reserve(group->children.size() + laid.primitives.size());
  for (int64_t i = 0; i < count; ++i) {
    if (i % 256 == 0) {
      if (base::Error err = builder.Cancelled()) return err;
    }
    textmeasure::MarkdownPrimitive& p = laid.primitives[static_cast<size_t>(i)];
    std::optional<double> progress = text.underline_progress;
    // The label's progress covers all its text, so each text piece gets the share that falls to
    // it. Other kinds take the label's value unchanged.
    if (progress && p.kind == "text") progress = laid.RunUnderlineProgress(*progress, p);
    // Only a linked piece's bounds are read, and only without an object link.
    const TextBounds bounds =
        object_link || p.link.empty() ? TextBounds::kLeftOut : TextBounds::kWanted;
    // Only the text is moved out of p; its link and title are still needed below. The index goes
    // into the node's id and, further down, into the link region's label, so both name the same
    // piece.
    base::Result<MarkdownPrimitiveNode> built =
        BuildMarkdownPrimitive(builder, id, i, body, mono, **paints, p, std::move(p.text),
                               text.underline, progress, bounds);
    if (!built.ok()) {
      if (base::Error err = builder.Cancelled()) return err;
      return base::Errorf("scene: %s Markdown primitive %d: %w", subject, i, built.error());
    }
    if (built->node) group->children.push_back(std::move(built->node));
    if (object_link || !built->bounds.valid) continue;
    // An empty result covers both a piece without a link and a link that is turned down; either
    // way the piece is still drawn, just without a region.
    std::string link = textmeasure::SafeMarkdownLink(p.link);
    if (link.empty()) continue;
    // The clip hides what lies outside the label, so the region is cut to match, and only then
    // moved to the label's place. In a label 100 wide at x = 50, a piece from 80 to 130 is cut to
    // 80 to 100 and its region spans 130 to 150.
    velaodara::Bounds inside = IntersectMarkdownBounds(built->bounds, label_box);
    if (!inside.valid) continue;
    velaodara::Box box = inside.Translate(top_left.x, top_left.y).Box();
    if (base::Error err = AddMarkdownLinkRegion(builder, subject, i, link, p.link_title, box)) {
      return err;
    }
  }
  return group;
}

// An unset position counts as the middle of the shape. A position that resolves to no point gives
// an empty optional, not an error, and the caller decides what that means.
base::Result<std::optional<geo::Point>> MarkdownShapeLabelTopLeft(const v2irizoz::Shape& shape) {
  label::Position position = label::FromString(shape.label_position);
  if (position == label::kUnset) position = label::kInsideMiddleCenter;
  geo::Box box = ShapeLabelBox(position, shape);
  geo::PointRef at = v2irizoz::LabelTopLeft(shape, position, box);
  if (!at) return std::optional<geo::Point>{};
  return std::optional<geo::Point>{*at};
}

base::Result<std::vector<NodePtr>> BuildShapeMarkdown(Builder& builder,
                                                      const v2irizoz::Shape& shape) {
  const ShapeSubject subject(shape);
  std::optional<geo::Point> at = TRY(MarkdownShapeLabelTopLeft(shape));
  if (!at) {
    return InvalidField(subject, "labelPosition", shape.label_position,
                        "does not resolve to a finite Markdown viewport");
  }
  // In sketch mode a fill being shaded in shows through an inside label.
  const std::string background = velasketch::MarkdownBackground(builder.Options().sketch, shape);
  // A shape with a link of its own passes object_link, so links inside its label add no regions to
  // compete with the shape's.
  NodePtr node = TRY(BuildMarkdownLabel(builder, subject, JoinedID(shape.id, ":markdown"),
                                        v2irizoz::GetFontColor(shape), background, shape,
                                        !shape.link.empty(), *at));
  return std::vector<NodePtr>{std::move(node)};
}

base::Result<NodePtr> BuildConnectionMarkdown(Builder& builder, const v2irizoz::Connection& c,
                                              geo::Point point) {
  // Temporary strings made for the id and colour live until the call returns, which is long enough
  // for the views BuildMarkdownLabel takes.
  return BuildMarkdownLabel(builder, ConnectionLabel(c), c.id + ":markdown",
                            c.color.empty() ? "N1" : c.color, c.fill, c, !c.link.empty(), point);
}

}  // namespace vela::velaodarabuild
