// The retained vector asset check run at the end of the asset pass.
#include "vela/v2azoraduva/r2avovur/vector_validation.h"

#include <algorithm>
#include <cmath>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/v2azoraduva/r2avovur/filters.h"
#include "vela/v2azoraduva/r2avovur/later_preparation.h"
#include "vela/v2azoraduva/r2avovur/text.h"
#include "vela/v2azoraduva/velaodara/exact_matrix.h"
#include "vela/v2azoraduva/velaodara/path.h"

namespace vela::r2avovur {
namespace {

using velaodara::PathCommandKind;

// Cancellation is polled before every this many path commands, stops and
// dashes.
constexpr size_t kRetainedPollEvery = 256;

// Turns the context's error state into a Result, so that a cancelled run ends at the nearest TRY
// instead of after the whole walk.
base::Result<void> RetainedPoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

// Merges a child one level down into its parent. Node height grows by one for the step down,
// import height does not, since a child node is no import: {0, 1} folded with {2, 3} gives {2, 4}.
void Fold(RetainedHeights& acc, const RetainedHeights& child) {
  acc.import_height = std::max(acc.import_height, child.import_height);
  acc.node_height = std::max(acc.node_height, child.node_height + 1);
}

// Merges two results that hang at the same level, such as a shape's fill and stroke, so unlike
// Fold it adds no step.
RetainedHeights Larger(const RetainedHeights& a, const RetainedHeights& b) {
  return {std::max(a.import_height, b.import_height), std::max(a.node_height, b.node_height)};
}

// Run for paints in object bounding box units, whose coordinates are fractions of this box; a side
// of zero would collapse that mapping. Shapes without geometry arrive here as an all-zero box and
// are refused by the same test.
base::Result<void> ObjectBoxCheck(const std::optional<velaodara::Box>& box) {
  if (!box) return base::Ok();
  base::Result<void> ok = velaodara::ValidateBox(*box);
  if (!ok.ok()) return base::Errorf("invalid object bounding box: %w", ok.error());
  if (box->width == 0 || box->height == 0) {
    return base::Error::New("object bounding box has zero width or height");
  }
  return base::Ok();
}

}  // namespace

// Unites the render bounds of the glyphs with the decoration strip, in the coordinates of the run.
// The shift moves the start for the anchor: with an advance of 40 it is -20 for middle, -40 for
// end and 0 otherwise.
base::Result<velaodara::Box> TextObjectBounds(const base::Context& ctx, const TextGlyphs& text,
                                              const velaodara::TextRun& run) {
  const double shift = run.anchor == velaodara::TextAnchor::kAnchorMiddle ? -text.advance * 0.5
                       : run.anchor == velaodara::TextAnchor::kAnchorEnd  ? -text.advance
                                                                          : 0.0;
  velaodara::Bounds bounds;
  for (size_t i = 0; i < text.glyphs.size(); i++) {
    if (base::Error err = ctx.Err()) return err;
    const PositionedGlyph& g = text.glyphs[i];
    // Empty glyphs must not reach the union: they have no ink, and a box at their position could
    // widen the result.
    if (g.empty) continue;
    base::Result<fontface::ParsedFace::RenderBounds> r = GlyphRenderBounds(g.font, g.id, text.size);
    if (!r.ok()) {
      return base::Errorf("load glyph %d (ID %d) render bounds from font asset %s: %w", i, g.id,
                          base::Quote(g.asset), r.error());
    }
    // The face reports bounds in 64ths of a unit, hence the divisions below: a min_x of 96 lies
    // 1.5 units right of the glyph's position. The anchor shift applies to x alone.
    double x0 = run.origin.x + shift + g.position.x, y0 = run.origin.y + g.position.y;
    bounds = bounds.Union(
        velaodara::NewBounds(x0 + r->bounds.min_x / 64.0, y0 + r->bounds.min_y / 64.0,
                             x0 + r->bounds.max_x / 64.0, y0 + r->bounds.max_y / 64.0));
  }
  // An explicit progress wins over the plain underline flag, even when it is 0 and so hides the
  // line. It is clamped to [0, 1], and a NaN ends as 0 because the v > 0 test fails for it.
  double progress = 0;
  if (run.underline_progress) {
    double v = *run.underline_progress;
    progress = v > 0 ? std::min(v, 1.0) : 0;
  } else if (run.underline) {
    progress = 1;
  }
  // Progress only decides whether the strip counts, not how long it is: an underline drawn to 0.3
  // still adds the full advance, so the box does not change while the line grows. The strip is
  // 0.0625 of the font size high, 1 unit at size 16.
  if ((progress > 0 || run.strike) && text.advance > 0) {
    double x = run.origin.x + shift;
    bounds = bounds.Union(velaodara::NewBounds(x, run.origin.y, x + text.advance,
                                               run.origin.y + 0.0625 * run.font.size));
  }
  // Text with neither ink nor decoration yields the zero box, which ObjectBoxCheck then rejects
  // for paints that depend on it.
  return bounds.valid ? bounds.Box() : velaodara::Box{};
}

// Tells Primitive whether a path or text run needs its bounds computed at all. Solid and absent
// paints carry no units and give false.
bool PaintUsesObjectBoundingBox(const velaodara::Paint& paint) {
  using velaodara::PaintUnits;
  if (const auto* l = velaodara::PaintIf<velaodara::LinearGradient>(paint))
    return l->units == PaintUnits::kUnitsObjectBoundingBox;
  if (const auto* r = velaodara::PaintIf<velaodara::RadialGradient>(paint))
    return r->units == PaintUnits::kUnitsObjectBoundingBox;
  if (const auto* p = velaodara::PaintIf<velaodara::PatternPaint>(paint))
    return p->units == PaintUnits::kUnitsObjectBoundingBox;
  return false;
}

// Walks the assets in the order of sorted_ids, so the first error reported does not depend on the
// map's order; ids that name no vector asset are skipped. One validator serves the whole loop, so
// an asset already reached through another one is answered from its summary. The depths 1 and 2
// are those an asset would get from an image on a root node: one import deep, its root one node
// below the image.
base::Result<void> ValidateRetainedVectorAssets(Preflight& preflight,
                                                const std::vector<velaodara::AssetID>& sorted_ids) {
  if (preflight.Vectors().empty()) return base::Ok();
  RetainedVectorValidator validator(preflight);
  for (const velaodara::AssetID& id : sorted_ids) {
    TRY(RetainedPoll(preflight.Ctx()));
    if (!preflight.Vectors().count(id)) continue;
    TRY(validator.Asset(id, 1, 2));
  }
  return base::Ok();
}

// Checks a finished asset at a new place without walking it again. Both heights count their own
// first level, hence the -1: an asset of node height 5 whose root sits at depth 4 reaches down to
// 4 + 5 - 1 = 8. The import depth works the same way.
base::Result<void> RetainedVectorValidator::CheckSummaryDepths(std::string_view id,
                                                               const RetainedVectorSummary& s,
                                                               int64_t a, int64_t b) {
  int64_t i = s.import_height + a - 1;
  if (i > p_.options_.max_import_depth) {
    return base::Errorf("r2avovur: vector asset %s import depth %d exceeds limit %d",
                        base::Quote(id), i, p_.options_.max_import_depth);
  }
  int64_t n = s.node_height + b - 1;
  if (n > p_.options_.max_depth) {
    return base::Errorf("r2avovur: vector asset %s composed node depth %d exceeds limit %d",
                        base::Quote(id), n, p_.options_.max_depth);
  }
  return base::Ok();
}

// Here a is the import depth of this asset and b the depth its root node gets in the composed
// tree. The subtree is walked at most once to success; later references only compare the stored
// heights with the limits.
base::Result<RetainedHeights> RetainedVectorValidator::Asset(const velaodara::AssetID& id,
                                                             int64_t a, int64_t b) {
  TRY(RetainedPoll(p_.ctx_));
  if (a > p_.options_.max_import_depth) {
    return base::Errorf("r2avovur: vector asset %s import depth %d exceeds limit %d",
                        base::Quote(id), a, p_.options_.max_import_depth);
  }
  // Must come before the summary lookup and the walk: an asset still being walked has no summary
  // yet, and entering it again would recurse until the import depth limit stops it with a less
  // telling message.
  if (active_assets_.count(id)) {
    return base::Errorf("r2avovur: cyclic vector asset reference at %s", base::Quote(id));
  }
  if (auto it = summaries_.find(id); it != summaries_.end()) {
    TRY(CheckSummaryDepths(id, it->second, a, b));
    return RetainedHeights{it->second.import_height, it->second.node_height};
  }
  auto vector = p_.vectors_.find(id);
  if (vector == p_.vectors_.end()) {
    return base::Errorf("r2avovur: missing vector asset %s", base::Quote(id));
  }
  // The walk starts at node depth 1 and with an invertible chain, whatever the place of the
  // reference, because its summary is reused for other places. The composed depth b is therefore
  // checked afterwards from the heights. The saved flag and the active mark are restored before
  // the error test, so failure and success leave the same state.
  active_assets_.insert(id);
  bool saved = chain_invertible_;
  chain_invertible_ = true;
  base::Result<RetainedHeights> root = Node(vector->second.root.get(), 1, a);
  chain_invertible_ = saved;
  active_assets_.erase(id);
  if (!root.ok()) {
    return base::Errorf("r2avovur: vector asset %s retained validation: %w", base::Quote(id),
                        root.error());
  }
  // Adds this asset's own import level: an asset that imports nothing has height 1, one that
  // imports such an asset has 2.
  RetainedVectorSummary summary{root->import_height + 1, root->node_height};
  summaries_[id] = summary;
  TRY(CheckSummaryDepths(id, summary, a, b));
  return RetainedHeights{summary.import_height, summary.node_height};
}

// Validates one node in a fixed order: entry and filters, primitive, clip, mask, then children, so
// the first fault in that order is the one reported. Returns the heights measured from this node,
// which itself counts as node height 1. The depth is relative to the enclosing asset or pattern
// root.
base::Result<RetainedHeights> RetainedVectorValidator::Node(const velaodara::Node* node,
                                                            int64_t depth, int64_t import_depth) {
  TRY(RetainedPoll(p_.ctx_));
  if (node == nullptr) return base::Error::New("r2avovur: nil retained vector node");
  std::string_view id = node->id;
  Preflight::Entered entered = TRY(p_.EnterNode(*node, depth));
  TRY(NormalizeNodeFilters(p_.ctx_, id, node->Filters(), entered.overrides.shadows));
  // Within a subtree the flag can only go from true to false: once one transform is singular,
  // everything below is too, whatever its own transform. The old value is saved before the change
  // so that siblings are not affected.
  const bool saved = chain_invertible_;
  if (chain_invertible_)
    chain_invertible_ = velaodara::FiniteLinearTransformInvertible(entered.local);
  p_.active_.insert(node);
  // Undoes the active mark and the chain flag on each of the many early returns below. It is set
  // up only after the entry and filter checks, so a failure in those has nothing to undo.
  struct Leave {
    RetainedVectorValidator& v;
    const velaodara::Node* node;
    bool saved;
    ~Leave() {
      v.p_.active_.erase(node);
      v.chain_invertible_ = saved;
    }
  } leave{*this, node, saved};

  const AnimatedOverrides& o = entered.overrides;
  PrimitiveResult primitive = TRY(Primitive(id, node->primitive, o, depth, import_depth));
  // An animated colour or dash offset needs a paint or stroke to act on. With a primitive present,
  // the finer check, whether that very paint or stroke exists, is left to Paint and Stroke.
  if (!primitive.present && (o.fill_color || o.stroke_color || o.dash_offset)) {
    return base::Errorf("r2avovur: node %s has a paint or stroke animation but no primitive",
                        base::Quote(id));
  }
  if (node->Clip()) {
    const velaodara::Clip& clip = *node->Clip();
    if (!clip.transform.IsFinite()) {
      return base::Errorf("r2avovur: node %s has invalid clip transform", base::Quote(id));
    }
    int rule = static_cast<int>(clip.path.fill_rule);
    if (rule > 1) {
      return base::Errorf("r2avovur: node %s clip has invalid fill rule %d", base::Quote(id), rule);
    }
    // Clip commands are charged to the same budget as drawn paths. A clip holds no nodes, so it
    // adds nothing to the heights.
    base::Result<void> ok = Path(clip.path);
    if (!ok.ok()) return base::Errorf("r2avovur: node %s clip: %w", base::Quote(id), ok.error());
  }
  // The primitive's node height counts what lies below this node: 0 for a plain shape gives 1
  // here, and an image whose vector asset is 3 nodes high gives 4.
  RetainedHeights heights{primitive.heights.import_height, primitive.heights.node_height + 1};
  if (node->Mask()) {
    const velaodara::Mask& mask = *node->Mask();
    if (!mask.transform.IsFinite() || static_cast<int>(mask.type) > 1 || !mask.root) {
      return base::Errorf("r2avovur: node %s has invalid mask", base::Quote(id));
    }
    // The mask's transform applies to its content alone, so the flag must be put back before the
    // children are visited. The content is treated like a child, one node deeper and at the same
    // import depth.
    bool before = chain_invertible_;
    chain_invertible_ = before && velaodara::FiniteLinearTransformInvertible(mask.transform);
    base::Result<RetainedHeights> content = Node(mask.root.get(), depth + 1, import_depth);
    chain_invertible_ = before;
    if (!content.ok()) {
      return base::Errorf("r2avovur: node %s mask: %w", base::Quote(id), content.error());
    }
    Fold(heights, *content);
  }
  // Child errors pass up unchanged, so a message names the failing node itself and not the chain
  // of parents above it.
  for (size_t i = 0; i < node->children.size(); i++) {
    TRY(RetainedPoll(p_.ctx_));
    const velaodara::NodePtr& child = node->children[i];
    if (!child) return base::Errorf("r2avovur: node %s child %d is nil", base::Quote(id), i);
    Fold(heights, TRY(Node(child.get(), depth + 1, import_depth)));
  }
  return heights;
}

// Checks the geometry of the primitive, then hands its paints to Shape with the box that bounding
// box units refer to. The present flag is false only for a node without a primitive.
base::Result<RetainedVectorValidator::PrimitiveResult> RetainedVectorValidator::Primitive(
    std::string_view id, const velaodara::Primitive& p, const AnimatedOverrides& o, int64_t depth,
    int64_t import_depth) {
  if (std::holds_alternative<std::monostate>(p)) return PrimitiveResult{};
  if (const auto* rect = std::get_if<velaodara::Rect>(&p)) {
    base::Result<void> box = velaodara::ValidateBox(rect->box);
    if (!box.ok()) {
      return base::Errorf("r2avovur: node %s rectangle: %w", base::Quote(id), box.error());
    }
    if (!Finite(rect->radius_x) || !Finite(rect->radius_y) || rect->radius_x < 0 ||
        rect->radius_y < 0) {
      return base::Errorf("r2avovur: node %s rectangle has invalid corner radius", base::Quote(id));
    }
    return PrimitiveResult{
        TRY(Shape(id, "rectangle", rect->fill, rect->stroke, rect->box, o, depth, import_depth)),
        true};
  }
  if (const auto* e = std::get_if<velaodara::Ellipse>(&p)) {
    if (!velaodara::FinitePoint(e->center) || !Finite(e->radius_x) || !Finite(e->radius_y) ||
        e->radius_x < 0 || e->radius_y < 0) {
      return base::Errorf("r2avovur: node %s ellipse has invalid geometry", base::Quote(id));
    }
    // The box runs from centre minus radius over twice the radius: centre x 10 with radius 4 gives
    // x 6 and width 8. Sums that overflow are not caught here; the box is looked at only when a
    // paint uses bounding box units.
    velaodara::Box box{e->center.x - e->radius_x, e->center.y - e->radius_y,
                       e->radius_x + e->radius_x, e->radius_y + e->radius_y};
    return PrimitiveResult{
        TRY(Shape(id, "ellipse", e->fill, e->stroke, box, o, depth, import_depth)), true};
  }
  if (const auto* path = std::get_if<velaodara::Path>(&p)) {
    int rule = static_cast<int>(path->fill_rule);
    if (rule > 1) {
      return base::Errorf("r2avovur: node %s path has invalid fill rule %d", base::Quote(id), rule);
    }
    // The commands are validated before the bounds are computed, so GeometryBounds never sees a
    // malformed path from here.
    base::Result<void> ok = Path(*path);
    if (!ok.ok()) return base::Errorf("r2avovur: node %s path: %w", base::Quote(id), ok.error());
    std::optional<velaodara::Box> box;
    if (PaintUsesObjectBoundingBox(path->fill) ||
        (path->stroke && PaintUsesObjectBoundingBox(path->stroke->paint))) {
      base::Result<velaodara::Bounds> b = velaodara::GeometryBounds(*path);
      if (!b.ok()) {
        return base::Errorf("r2avovur: node %s path bounds: %w", base::Quote(id), b.error());
      }
      // A path without valid bounds gets the zero box rather than none, because ObjectBoxCheck
      // lets a missing box pass but refuses a zero one.
      box = b->valid ? velaodara::Box{b->min.x, b->min.y, b->max.x - b->min.x, b->max.y - b->min.y}
                     : velaodara::Box{};
    }
    return PrimitiveResult{
        TRY(Shape(id, "path", path->fill, path->stroke, box, o, depth, import_depth)), true};
  }
  if (const auto* image = std::get_if<velaodara::Image>(&p)) {
    return PrimitiveResult{TRY(ImagePrimitive(id, *image, o, depth, import_depth)), true};
  }
  // Whatever was not matched above is taken to be text, so a new kind of primitive needs its own
  // branch before this line.
  const velaodara::TextRun& run = velaodara::TextRunOf(p);
  TextGlyphs glyphs = TRY(p_.TextRunGlyphs(id, run));
  std::optional<velaodara::Box> box;
  // Ink bounds stored with the run take precedence over measured ones. The glyphs are resolved
  // before this in either case, so a run whose glyphs cannot be resolved fails even if it carries
  // its ink.
  if (run.ink.valid) {
    box = run.ink.Box();
  } else if (PaintUsesObjectBoundingBox(run.fill) ||
             (run.stroke && PaintUsesObjectBoundingBox(run.stroke->paint))) {
    base::Result<velaodara::Box> b = TextObjectBounds(p_.ctx_, glyphs, run);
    if (!b.ok())
      return base::Errorf("r2avovur: node %s text bounds: %w", base::Quote(id), b.error());
    box = *b;
  }
  return PrimitiveResult{TRY(Shape(id, "text", run.fill, run.stroke, box, o, depth, import_depth)),
                         true};
}

// Checks the fill before the stroke, so a fault in the fill is reported first. Both get the same
// box, that of the geometry without the stroke's width.
base::Result<RetainedHeights> RetainedVectorValidator::Shape(
    std::string_view id, const char* what, const velaodara::Paint& fill,
    const velaodara::StrokePtr& stroke, const std::optional<velaodara::Box>& box,
    const AnimatedOverrides& o, int64_t depth, int64_t import_depth) {
  base::Result<std::pair<RetainedHeights, bool>> f =
      Paint(fill, o.fill_color.has_value(), box, depth, import_depth);
  if (!f.ok())
    return base::Errorf("r2avovur: node %s %s fill: %w", base::Quote(id), what, f.error());
  base::Result<RetainedHeights> s = Stroke(stroke, o.stroke_color.has_value(),
                                           o.dash_offset.has_value(), box, depth, import_depth);
  if (!s.ok()) {
    return base::Errorf("r2avovur: node %s %s stroke: %w", base::Quote(id), what, s.error());
  }
  return Larger(f->first, *s);
}

base::Result<RetainedHeights> RetainedVectorValidator::ImagePrimitive(std::string_view id,
                                                                      const velaodara::Image& image,
                                                                      const AnimatedOverrides& o,
                                                                      int64_t depth,
                                                                      int64_t import_depth) {
  Preflight::ImageAssetRef ref = TRY(p_.ImageAsset(id, image, o));
  if (ref.raster) return RetainedHeights{};
  // A box without area, or a chain that is already singular, cannot give an invertible mapping, so
  // the aspect ratio check is skipped rather than failed. The asset is still validated below and
  // still counts toward the depths.
  if (image.box.width != 0 && image.box.height != 0 && chain_invertible_) {
    base::Result<Matrix> n = velaodara::AspectRatioMatrix(ref.vector->view_box, image.box,
                                                          image.aspect.align, image.aspect.fit);
    if (!n.ok()) {
      return base::Errorf("r2avovur: node %s vector asset %s aspect ratio: %w", base::Quote(id),
                          base::Quote(image.asset), n.error());
    }
    if (!velaodara::FiniteLinearTransformInvertible(*n)) {
      return base::Errorf(
          "r2avovur: node %s vector asset %s aspect ratio: mapping is singular in the finite "
          "numeric domain",
          base::Quote(id), base::Quote(image.asset));
    }
  }
  // The asset's root sits one import and one node below this image: an image at node depth 3 and
  // import depth 1 calls Asset with 2 and 4.
  return Asset(image.asset, import_depth + 1, depth + 1);
}

// Charges the commands to the preflight's running total, then checks their order and numbers. The
// limit is tested by subtraction, which keeps a huge count from overflowing a sum: with a limit of
// 1000 and 900 used, 100 commands pass and 101 do not.
base::Result<void> RetainedVectorValidator::Path(const velaodara::Path& path) {
  const int64_t n = static_cast<int64_t>(path.commands.size());
  if (p_.options_.max_path_commands - p_.path_segments_ < n) {
    return base::Errorf("path command count exceeds limit %d", p_.options_.max_path_commands);
  }
  p_.path_segments_ += n;
  // Set by the first move and never cleared, so drawing may go on after a close without a new
  // move.
  bool moved = false;
  auto finite = [](const Point& q) { return velaodara::FinitePoint(q); };
  for (size_t i = 0; i < path.commands.size(); i++) {
    if (i % kRetainedPollEvery == 0) TRY(RetainedPoll(p_.ctx_));
    const velaodara::PathCommand& c = path.commands[i];
    // Lines and curves leave the switch with their name and a finite flag and share the two tests
    // after it, where a missing move is reported ahead of a bad point. Moves, arcs and closes do
    // their own tests and continue with the next command.
    const char* before = nullptr;
    bool ok = true;
    switch (c.kind) {
      case PathCommandKind::kPathMove:
        if (!finite(c.p1)) return base::Errorf("command %d: non-finite point", i);
        moved = true;
        continue;
      case PathCommandKind::kPathLine:
        before = "line";
        ok = finite(c.p1);
        break;
      case PathCommandKind::kPathQuadratic:
        before = "quadratic";
        ok = finite(c.p1) && finite(c.p2);
        break;
      case PathCommandKind::kPathCubic:
        before = "cubic";
        ok = finite(c.p1) && finite(c.p2) && finite(c.p3);
        break;
      case PathCommandKind::kPathArc:
        if (!moved) return base::Errorf("command %d: arc before move", i);
        if (!finite(c.p1) || !Finite(c.radius_x) || !Finite(c.radius_y) || !Finite(c.rotation)) {
          return base::Errorf("command %d: non-finite arc", i);
        }
        continue;
      case PathCommandKind::kPathClose:
        if (!moved) return base::Errorf("command %d: close before move", i);
        continue;
      default:
        return base::Errorf("command %d: unknown kind %d", i, static_cast<int>(c.kind));
    }
    if (!moved) return base::Errorf("command %d: %s before move", i, before);
    if (!ok) return base::Errorf("command %d: non-finite point", i);
  }
  return base::Ok();
}

// The flag in the result says whether there is a paint at all, which Stroke uses to decide on its
// style check. Only a pattern can give heights other than zero, and only a solid paint may be the
// target of a colour animation.
base::Result<std::pair<RetainedHeights, bool>> RetainedVectorValidator::Paint(
    const velaodara::Paint& paint, bool color_animated, const std::optional<velaodara::Box>& box,
    int64_t depth, int64_t import_depth) {
  (void)depth;
  using Out = std::pair<RetainedHeights, bool>;
  if (std::holds_alternative<std::monostate>(paint)) {
    if (color_animated) return base::Error::New("color animation targets missing paint");
    return Out{{}, false};
  }
  if (std::holds_alternative<velaodara::SolidPaint>(paint)) return Out{{}, true};
  if (const auto* l = velaodara::PaintIf<velaodara::LinearGradient>(paint)) {
    if (color_animated) return base::Error::New("color animation targets non-solid paint");
    if (!velaodara::FinitePoint(l->start) || !velaodara::FinitePoint(l->end)) {
      return base::Error::New("linear gradient has non-finite geometry");
    }
    base::Result<void> common = GradientCommon(l->units, l->stops, l->spread, box, l->transform);
    if (!common.ok()) return base::Errorf("linear gradient: %w", common.error());
    // Finite end points are not enough, since the squared length can still overflow: dx = 1e200
    // squares to infinity and is refused. A gradient of zero length passes.
    double dx = l->end.x - l->start.x, dy = l->end.y - l->start.y;
    if (!Finite(dx * dx + dy * dy)) {
      return base::Error::New("linear gradient vector is outside the finite numeric domain");
    }
    return Out{{}, true};
  }
  if (const auto* r = velaodara::PaintIf<velaodara::RadialGradient>(paint)) {
    if (color_animated) return base::Error::New("color animation targets non-solid paint");
    if (!velaodara::FinitePoint(r->center) || !velaodara::FinitePoint(r->focal) ||
        !Finite(r->radius) || !Finite(r->focal_radius)) {
      return base::Error::New("radial gradient has non-finite geometry");
    }
    if (r->radius < 0 || r->focal_radius < 0) {
      return base::Error::New("radial gradient has negative radius");
    }
    base::Result<void> common = GradientCommon(r->units, r->stops, r->spread, box, r->transform);
    if (!common.ok()) return base::Errorf("radial gradient: %w", common.error());
    // With a single stop there is nothing to interpolate, so the cone between the two circles does
    // not matter and its range is not checked.
    if (r->stops.size() == 1) return Out{{}, true};
    // These are the terms of the quadratic that places a point on the cone. Squaring can overflow
    // even for finite radii, and infinity minus infinity gives NaN, so the combined value is
    // tested rather than its parts.
    double dx = r->center.x - r->focal.x, dy = r->center.y - r->focal.y;
    double dr = r->radius - r->focal_radius;
    if (!Finite(dx * dx + dy * dy - dr * dr) || !Finite(dr)) {
      return base::Error::New("radial gradient cone is outside the finite numeric domain");
    }
    return Out{{}, true};
  }
  const auto& pattern = velaodara::PaintAs<velaodara::PatternPaint>(paint);
  if (color_animated) return base::Error::New("color animation targets pattern paint");
  return Out{TRY(Pattern(pattern, box, import_depth)), true};
}

// Checks what linear and radial gradients have in common; the caller puts the gradient's kind in
// front of the message.
base::Result<void> RetainedVectorValidator::GradientCommon(
    velaodara::PaintUnits units, const std::vector<velaodara::GradientStop>& stops,
    velaodara::SpreadMethod spread, const std::optional<velaodara::Box>& box,
    const Matrix& transform) {
  if (static_cast<int>(units) > 1) {
    return base::Errorf("invalid paint units %d", static_cast<int>(units));
  }
  if (!transform.IsFinite()) return base::Error::New("non-finite gradient transform");
  // The chain flag is part of this test, so the message can also stem from a singular transform on
  // a node or mask above, with the gradient's own transform intact.
  if (!velaodara::FiniteLinearTransformInvertible(transform) || !chain_invertible_) {
    return base::Error::New("singular gradient transform");
  }
  if (units == velaodara::PaintUnits::kUnitsObjectBoundingBox) TRY(ObjectBoxCheck(box));
  if (stops.empty()) return base::Error::New("gradient has no stops");
  // Offsets must be finite; their range and order are not checked here.
  for (size_t i = 0; i < stops.size(); i++) {
    if (i % kRetainedPollEvery == 0) TRY(RetainedPoll(p_.ctx_));
    if (!Finite(stops[i].offset)) {
      return base::Errorf("gradient stop %d has non-finite offset", i);
    }
  }
  if (static_cast<int>(spread) > 2) {
    return base::Errorf("invalid spread method %d", static_cast<int>(spread));
  }
  return base::Ok();
}

base::Result<RetainedHeights> RetainedVectorValidator::Pattern(
    const velaodara::PatternPaint& pattern, const std::optional<velaodara::Box>& box,
    int64_t import_depth) {
  const velaodara::Box& tile = pattern.tile;
  base::Result<void> tile_ok = velaodara::ValidateBox(tile);
  if (!tile_ok.ok()) return base::Errorf("pattern tile: %w", tile_ok.error());
  if (tile.width == 0 || tile.height == 0) {
    return base::Error::New("pattern tile has zero width or height");
  }
  // The corner can overflow although position and size are finite: 1e308 + 1e308 is infinite in a
  // double.
  if (!Finite(tile.x + tile.width) || !Finite(tile.y + tile.height)) {
    return base::Error::New("pattern tile endpoints are non-finite");
  }
  if (static_cast<int>(pattern.units) > 1) {
    return base::Errorf("invalid paint units %d", static_cast<int>(pattern.units));
  }
  if (!pattern.transform.IsFinite()) return base::Error::New("non-finite pattern transform");
  if (!velaodara::FiniteLinearTransformInvertible(pattern.transform) || !chain_invertible_) {
    return base::Error::New("singular pattern transform");
  }
  if (pattern.units == velaodara::PaintUnits::kUnitsObjectBoundingBox) TRY(ObjectBoxCheck(box));
  if (!pattern.root) return base::Error::New("pattern has no root node");
  // The tile's content is walked as a tree of its own, from node depth 1 and with a fresh chain;
  // the chain outside was already required to be invertible above. It counts as one import level
  // deeper, which also bounds patterns nested in patterns.
  bool saved = chain_invertible_;
  chain_invertible_ = true;
  base::Result<RetainedHeights> root = Node(pattern.root.get(), 1, import_depth + 1);
  chain_invertible_ = saved;
  if (!root.ok()) return base::Errorf("pattern root: %w", root.error());
  // Node height is 0 because the content's depth started anew. The pattern's import level counts
  // only if the content imports something: a pattern in an asset at depth 1 is walked at 2 and an
  // asset in it at 3, and in heights that asset's 1 becomes 2 here and 3 for the outer asset,
  // which again reaches depth 3.
  return RetainedHeights{root->import_height > 0 ? root->import_height + 1 : 0, 0};
}

// Checks the numbers, the paint and the dashes even for a stroke of width 0. A missing stroke is
// fine unless an animation targets it.
base::Result<RetainedHeights> RetainedVectorValidator::Stroke(
    const velaodara::StrokePtr& stroke, bool color_animated, bool dash_animated,
    const std::optional<velaodara::Box>& box, int64_t depth, int64_t import_depth) {
  if (!stroke) {
    if (color_animated || dash_animated) {
      return base::Error::New("stroke animation targets missing stroke");
    }
    return RetainedHeights{};
  }
  if (!Finite(stroke->width) || stroke->width < 0 || !Finite(stroke->miter_limit) ||
      !Finite(stroke->dash_offset)) {
    return base::Error::New("invalid stroke");
  }
  auto [heights, present] = TRY(Paint(stroke->paint, color_animated, box, depth, import_depth));
  double total = 0;
  for (size_t i = 0; i < stroke->dashes.size(); i++) {
    if (i % kRetainedPollEvery == 0) TRY(RetainedPoll(p_.ctx_));
    double dash = stroke->dashes[i];
    // A dash of zero is refused along with negative ones. The sum is tested at each step because
    // finite dashes can still add up to infinity.
    if (!Finite(dash) || dash <= 0) return base::Error::New("invalid stroke dash");
    total += dash;
    if (!Finite(total)) return base::Error::New("invalid stroke dash total");
  }
  // The style matters only for a stroke that is drawn, so it is not checked when the width is 0 or
  // there is no paint.
  if (stroke->width != 0 && present) TRY(StrokeStyleError(*stroke));
  return heights;
}

}  // namespace vela::r2avovur
