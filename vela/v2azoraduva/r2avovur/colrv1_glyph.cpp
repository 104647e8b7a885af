// COLRv1 colour glyphs of the built-in emoji face: the compiled paint plan
// of one glyph becomes a tree of prepared nodes in device space (groups for
// layer lists, alpha-masked groups for source-in composites, isolated
// groups with a soft-light child, primitives for glyph outlines and for
// fills of the clip box), drawn by the ordinary prepared-tree renderer.
#include "vela/v2azoraduva/r2avovur/colrv1_glyph.h"

#include <cmath>

#include "base/format/format.h"
#include "base/text/quote.h"

namespace vela::r2avovur {
namespace {

using fontface::COLRv1Paint;

// Column order: the two coefficients that multiply x come first, then the two that multiply y,
// then the translation, so yx stands before xy. Swapping them would transpose the linear part, and
// a rotation would turn the other way.
Matrix AffineMatrix(const fontface::COLRv1Affine& a) {
  return {a.xx, a.yx, a.xy, a.yy, a.dx, a.dy};
}

// The variant's index picks the name, so the array has to list the alternatives in the order in
// which the node variant declares them. A new alternative needs its entry here, or the lookup
// reads past the end.
const char* PaintTypeName(const COLRv1Paint& p) {
  static const char* const kNames[] = {
      "fontface::COLRv1Solid",          "fontface::COLRv1LinearGradient",
      "fontface::COLRv1RadialGradient", "fontface::COLRv1Transform",
      "fontface::COLRv1Composite",      "fontface::COLRv1Layers",
      "fontface::COLRv1Glyph"};
  return kNames[p.node.index()];
}

// Offsets and colours pass through unchanged and in their given order; an empty colour line gives
// an empty list.
std::vector<GradientStop> CopyStops(const fontface::COLRv1ColorLine& line) {
  std::vector<GradientStop> stops;
  stops.reserve(line.stops.size());
  for (const fontface::COLRv1ColorStop& s : line.stops) {
    stops.push_back({s.offset, {s.color.r, s.color.g, s.color.b, s.color.a}});
  }
  return stops;
}

// Marks a gradient paint for COLRv1 interpolation (a solid one stays).
PreparedPaintPtr WithColrv1Interpolation(const PreparedPaintPtr& paint, bool radial,
                                         const std::vector<GradientStop>& stops) {
  // Null also passes through here, so the caller hands back whatever the preparation step
  // returned.
  if (!paint || paint->kind == PreparedPaintKind::kSolid) return paint;
  // The change is made on a copy, so other holders of the shared pointer keep the paint as it was.
  auto copy = std::make_shared<PreparedPaint>(*paint);
  copy->gradient.colrv1_interpolation = true;
  if (radial) copy->gradient.radial_average = AverageCOLRv1GradientColor(stops);
  return copy;
}

// Walks a paint tree recursively and carries two matrices: g_ maps the glyph's root coordinates to
// device space and stays fixed, while the parameter m gathers the transforms met on the way down.
// A null node with no error means that the subtree draws nothing. The object keeps references to
// the preflight, the font and the clip box, and a view of the id, so it must not outlive them.
class Colrv1Compiler {
 public:
  Colrv1Compiler(Preflight& p, std::string_view id, PreparedFont& font,
                 const std::optional<fontface::COLRv1ClipBox>& clip, const Matrix& g)
      : p_(p), id_(id), font_(font), clip_(clip), g_(g) {}

  base::Result<std::unique_ptr<PreparedNode>> Paint(const COLRv1Paint& paint, const Matrix& m);
  base::Result<std::unique_ptr<PreparedClip>> Clip(const Matrix& m);

 private:
  base::Result<std::unique_ptr<PreparedNode>> UnboundedFill(const COLRv1Paint& paint,
                                                            const Matrix& m);
  base::Result<std::unique_ptr<PreparedNode>> Glyph(uint32_t glyph, PreparedPaintPtr fill,
                                                    const Matrix& m);
  base::Result<PreparedPaintPtr> GlyphFill(const COLRv1Paint& paint, const Matrix& m);
  base::Result<std::unique_ptr<PreparedNode>> Composite(const fontface::COLRv1Composite& c,
                                                        const Matrix& m);
  // Turns a missing primitive or one with empty bounds into a null node, the same "nothing
  // visible" result that the callers already handle for absent paints.
  static std::unique_ptr<PreparedNode> NodeOf(std::unique_ptr<PreparedPrimitive> prim) {
    if (!prim || prim->bounds.Empty()) return nullptr;
    auto node = std::make_unique<PreparedNode>();
    node->bounds = node->content_bounds = prim->bounds;
    node->primitive = std::move(prim);
    return node;
  }

  Preflight& p_;
  std::string_view id_;
  PreparedFont& font_;
  const std::optional<fontface::COLRv1ClipBox>& clip_;
  Matrix g_;
};

// Dispatches on the paint's alternative. Transforms recurse with a longer matrix, bare colours and
// gradients fill the clip box, layers and composites recurse into their children, and what remains
// must be a glyph, since std::get throws for anything else.
base::Result<std::unique_ptr<PreparedNode>> Colrv1Compiler::Paint(const COLRv1Paint& paint,
                                                                  const Matrix& m) {
  if (base::Error err = p_.Ctx().Err()) return err;
  if (const auto* t = std::get_if<fontface::COLRv1Transform>(&paint.node)) {
    // The inner matrix goes on the right, so it acts on points first: a scale by 2 inside a
    // translation by 10 takes x = 3 to 6 and then to 16.
    Matrix mm = m.Mul(AffineMatrix(t->matrix));
    // Tested after each multiplication, because two finite matrices can overflow when composed.
    // The test precedes the null check, so a bad matrix is an error even above an absent paint.
    if (!mm.IsFinite()) return base::Error::New("non-finite composed transform");
    if (!t->paint) return std::unique_ptr<PreparedNode>();
    return Paint(*t->paint, mm);
  }
  if (std::holds_alternative<fontface::COLRv1Solid>(paint.node) ||
      std::holds_alternative<fontface::COLRv1LinearGradient>(paint.node) ||
      std::holds_alternative<fontface::COLRv1RadialGradient>(paint.node)) {
    return UnboundedFill(paint, m);
  }
  if (const auto* layers = std::get_if<fontface::COLRv1Layers>(&paint.node)) {
    auto group = std::make_unique<PreparedNode>();
    for (size_t i = 0; i < layers->paints.size(); i++) {
      // Absent layers are skipped but still counted, so the index in an error is the position in
      // the plan's list.
      if (!layers->paints[i]) continue;
      base::Result<std::unique_ptr<PreparedNode>> child = Paint(*layers->paints[i], m);
      if (!child.ok()) return base::Errorf("layer %d: %w", i, child.error());
      AppendPreparedChild(group.get(), std::move(*child));
    }
    // Bounds that are still empty mean that no child was kept, so the group itself is dropped.
    if (group->bounds.Empty()) return std::unique_ptr<PreparedNode>();
    return group;
  }
  if (const auto* c = std::get_if<fontface::COLRv1Composite>(&paint.node)) return Composite(*c, m);
  const auto& glyph = std::get<fontface::COLRv1Glyph>(paint.node);
  // An absent fill is an error, while an absent paint below a transform in this method simply
  // draws nothing.
  if (!glyph.paint)
    return base::Errorf("glyph %d fill: %w", glyph.glyph_id,
                        base::Error::New("unsupported glyph fill <nil>"));
  // The fill is prepared before the outline is loaded, so a bad fill is reported even for a glyph
  // without contours. Transforms inside the fill extend m for the fill alone; the outline keeps m.
  base::Result<PreparedPaintPtr> fill = GlyphFill(*glyph.paint, m);
  if (!fill.ok()) return base::Errorf("glyph %d fill: %w", glyph.glyph_id, fill.error());
  return Glyph(glyph.glyph_id, *fill, m);
}

// A colour or gradient without an outline has no edge of its own, so the root clip box serves as
// its shape; without that box the paint is refused.
base::Result<std::unique_ptr<PreparedNode>> Colrv1Compiler::UnboundedFill(const COLRv1Paint& paint,
                                                                          const Matrix& m) {
  if (!clip_) {
    return base::Errorf("unbounded %s paint has no static root clip", PaintTypeName(paint));
  }
  // The paint follows m but the rectangle below is drawn through g_ alone: the box is stated in
  // root coordinates, so inner transforms move the gradient and not the filled area.
  PreparedPaintPtr fill = TRY(GlyphFill(paint, m));
  const fontface::COLRv1ClipBox& c = *clip_;
  Subpath region{{{c.x_min, c.y_min}, {c.x_max, c.y_min}, {c.x_max, c.y_max}, {c.x_min, c.y_max}},
                 true};
  // One segment is charged for each side of the box, before the primitive is built.
  for (int i = 0; i < 4; i++) TRY(p_.AddPathSegment());
  std::unique_ptr<PreparedPrimitive> prim =
      TRY(p_.FinishPrimitive(id_, {std::move(region)}, fill, nullptr, g_));
  return NodeOf(std::move(prim));
}

base::Result<std::unique_ptr<PreparedNode>> Colrv1Compiler::Glyph(uint32_t glyph,
                                                                  PreparedPaintPtr fill,
                                                                  const Matrix& m) {
  // Glyph 0 is refused as well. A font with 100 glyphs accepts 1 to 99.
  if (glyph < 1 || glyph > 65535 || glyph >= static_cast<uint32_t>(font_.outline->NumGlyphs())) {
    return base::Errorf("glyph ID %d is out of range", glyph);
  }
  // One em is requested at as many pixels as it has font units, with 64 as the 26.6 factor, so one
  // font unit becomes one pixel. With 1000 units per em the size is 64000. This keeps the outline
  // in the units of the plan's matrices and clip box.
  base::Result<fontface::GlyphOutline> outline =
      font_.outline->LoadOutline(glyph, font_.outline->UnitsPerEm() * 64);
  if (!outline.ok()) return base::Errorf("load glyph %d: %w", glyph, outline.error());
  // Glyphs without contours, such as a space, draw nothing and are no error.
  if (outline->segments.empty()) return std::unique_ptr<PreparedNode>();
  // The flip acts first and turns the outline's y axis to match the plan's upward y, in which m is
  // expressed. The negative y scale inside g_ then turns it down again for the device.
  Matrix d = g_.Mul(m).Mul(Matrix{1, 0, 0, -1, 0, 0});
  // Flattening happens in outline units, so the tolerance is derived from the full matrix d; a
  // strongly enlarged glyph would otherwise show its line segments.
  base::Result<std::vector<Subpath>> subpaths = FlattenGlyph(
      p_.Ctx(), outline->segments, [this] { return p_.AddPathSegment(); }, 0, 0,
      FlattenTolerance(d));
  if (!subpaths.ok()) return base::Errorf("flatten glyph %d: %w", glyph, subpaths.error());
  std::unique_ptr<PreparedPrimitive> prim =
      TRY(p_.FinishPrimitive(id_, std::move(*subpaths), std::move(fill), nullptr, d));
  return NodeOf(std::move(prim));
}

// Prepares what may fill an outline: a solid colour, a gradient, or transforms around one of
// these. Layers, composites and nested glyphs end in the error at the bottom. Transforms collect
// in m, which places gradients; a solid colour ignores it.
base::Result<PreparedPaintPtr> Colrv1Compiler::GlyphFill(const COLRv1Paint& paint,
                                                         const Matrix& m) {
  if (base::Error err = p_.Ctx().Err()) return err;
  if (const auto* s = std::get_if<fontface::COLRv1Solid>(&paint.node)) {
    auto solid = std::make_shared<PreparedPaint>();
    solid->kind = PreparedPaintKind::kSolid;
    solid->solid = {s->color.r, s->color.g, s->color.b, s->color.a};
    return PreparedPaintPtr(solid);
  }
  if (const auto* l = std::get_if<fontface::COLRv1LinearGradient>(&paint.node)) {
    return PrepareCOLRv1LinearGradient(*l, g_.Mul(m));
  }
  if (const auto* r = std::get_if<fontface::COLRv1RadialGradient>(&paint.node)) {
    return PrepareCOLRv1RadialGradient(*r, g_.Mul(m));
  }
  if (const auto* t = std::get_if<fontface::COLRv1Transform>(&paint.node)) {
    Matrix mm = m.Mul(AffineMatrix(t->matrix));
    if (!mm.IsFinite()) return base::Error::New("non-finite composed paint transform");
    // Unlike in Paint, an absent child is an error here, because the outline would be left without
    // a fill.
    if (!t->paint) return base::Error::New("unsupported glyph fill <nil>");
    return GlyphFill(*t->paint, mm);
  }
  return base::Errorf("unsupported glyph fill %s", PaintTypeName(paint));
}

// Both sides are compiled with the same matrix before the mode is looked at, so an error in either
// one is reported even if the other draws nothing.
base::Result<std::unique_ptr<PreparedNode>> Colrv1Compiler::Composite(
    const fontface::COLRv1Composite& c, const Matrix& m) {
  std::unique_ptr<PreparedNode> b, s;
  if (c.backdrop) {
    base::Result<std::unique_ptr<PreparedNode>> r = Paint(*c.backdrop, m);
    if (!r.ok()) return base::Errorf("composite backdrop: %w", r.error());
    b = std::move(*r);
  }
  if (c.source) {
    base::Result<std::unique_ptr<PreparedNode>> r = Paint(*c.source, m);
    if (!r.ok()) return base::Errorf("composite source: %w", r.error());
    s = std::move(*r);
  }
  switch (c.mode) {
    case fontface::COLRv1CompositeMode::kSourceIn: {
      // The source shows just where the backdrop has alpha, so with either side missing nothing is
      // left.
      if (!s || !b) return std::unique_ptr<PreparedNode>();
      // Source columns 0 to 10 over backdrop columns 6 to 20 leave 6 to 10. This must be computed
      // before the two nodes are moved into the group, since both pointers are null afterwards.
      PixelRect bounds = s->bounds.Intersect(b->bounds);
      if (bounds.Empty()) return std::unique_ptr<PreparedNode>();
      auto group = std::make_unique<PreparedNode>();
      group->content_bounds = s->bounds;
      group->bounds = bounds;
      group->mask = std::make_unique<PreparedMask>();
      group->mask->kind = velaodara::MaskType::kMaskAlpha;
      // The backdrop serves purely as an alpha mask; its colours are not drawn.
      group->mask->root = std::move(b);
      group->children.push_back(std::move(s));
      return group;
    }
    case fontface::COLRv1CompositeMode::kSoftLight: {
      // With one side absent there is nothing to blend, so the other is returned with its blend
      // mode untouched.
      if (!b) return s;
      if (!s) return b;
      // The mode belongs to the source node, as it takes effect when that node is composited onto
      // what the group already holds. The backdrop must therefore be appended first.
      s->blend = 255;
      auto group = std::make_unique<PreparedNode>();
      // Isolation makes the source blend with this backdrop alone and not with whatever lies
      // beneath the glyph.
      group->isolated = true;
      AppendPreparedChild(group.get(), std::move(b));
      AppendPreparedChild(group.get(), std::move(s));
      return group;
    }
  }
  return base::Errorf("unsupported compiled composite mode %d", static_cast<int>(c.mode));
}

// Maps the box corner by corner instead of mapping its extent, so under a rotation the clip stays
// a tilted quadrilateral. Without a box the result is a null clip and no error.
base::Result<std::unique_ptr<PreparedClip>> Colrv1Compiler::Clip(const Matrix& m) {
  if (!clip_) return std::unique_ptr<PreparedClip>();
  const fontface::COLRv1ClipBox& c = *clip_;
  Matrix gm = g_.Mul(m);
  Subpath device{{}, true};
  for (Point corner : {Point{c.x_min, c.y_min}, Point{c.x_max, c.y_min}, Point{c.x_max, c.y_max},
                       Point{c.x_min, c.y_max}}) {
    Point d = gm.Point(corner);
    // Each corner is checked before it is charged and stored, so the path holds nothing but
    // coordinates that passed validation.
    TRY(ValidateRasterPoint(d.x, d.y));
    TRY(p_.AddPathSegment());
    device.points.push_back(d);
  }
  auto clip = std::make_unique<PreparedClip>();
  clip->subpaths.push_back(std::move(device));
  clip->fill_rule = velaodara::FillRule::kFillNonZero;
  // The corners are already in device space, hence the identity matrix.
  clip->bounds =
      SubpathPixelBounds(clip->subpaths, p_.PreparationBounds(), velaodara::Identity(), 0);
  clip->edges = 4;
  return clip;
}

}  // namespace

// Takes ownership in any case: a child that is null or has empty bounds is destroyed, not stored.
// Both bounds of the group are set to the same union, so a narrower bounds value set earlier would
// overwrite a wider content_bounds. The order of the calls is the drawing order.
void AppendPreparedChild(PreparedNode* group, std::unique_ptr<PreparedNode> child) {
  if (group == nullptr || !child || child->bounds.Empty()) return;
  group->bounds = group->content_bounds = UnionRect(group->bounds, child->bounds);
  group->children.push_back(std::move(child));
}

velaodara::Bounds TransformedCOLRv1ClipBounds(const std::optional<fontface::COLRv1ClipBox>& clip,
                                              const Matrix& m) {
  velaodara::Bounds b;
  if (!clip) return b;
  // All four corners are needed, because a rotation can make any of them extreme. A quarter turn
  // taking (x, y) to (-y, x) maps the box 0..10 by 0..20 to x -20..0 and y 0..10.
  for (Point corner : {Point{clip->x_min, clip->y_min}, Point{clip->x_max, clip->y_min},
                       Point{clip->x_max, clip->y_max}, Point{clip->x_min, clip->y_max}}) {
    b = b.Include(m.Point(corner));
  }
  return b;
}

// The third point gives the direction along which the colour stays constant. The end point is
// moved so that the gradient runs at a right angle to it, which gives an ordinary two-point
// gradient. With p0 (0, 0), p1 (10, 10) and p2 (0, 5), t is 50 / 25 = 2, q is (10, 0) and the
// gradient ends at (10, 0).
base::Result<PreparedPaintPtr> PrepareCOLRv1LinearGradient(const fontface::COLRv1LinearGradient& g,
                                                           const Matrix& m) {
  Point p0{g.x0, g.y0}, p1{g.x1, g.y1}, p2{g.x2, g.y2};
  Point v{p2.x - p0.x, p2.y - p0.y};
  double vv = v.x * v.x + v.y * v.y;
  // Zero when p2 coincides with p0, which leaves no direction and would divide by zero below;
  // infinite or NaN when the coordinates are too large or not finite.
  if (vv == 0 || !std::isfinite(vv)) {
    return base::Error::New("ill-formed linear gradient rotation vector");
  }
  Point w{p1.x - p0.x, p1.y - p0.y};
  double t = (w.x * v.x + w.y * v.y) / vv;
  Point q{w.x - t * v.x, w.y - t * v.y};
  // Nothing remains when p1 equals p0 or lies on the line through p0 and p2. The limit is on the
  // squared length, so it stands for a length of 1e-12.
  if (q.x * q.x + q.y * q.y <= 1e-24) {
    return base::Error::New("ill-formed linear gradient projection");
  }
  std::vector<GradientStop> stops = CopyStops(g.color_line);
  velaodara::LinearGradient scene{.start = p0,
                                  .end = {p0.x + q.x, p0.y + q.y},
                                  .stops = stops,
                                  .units = velaodara::PaintUnits::kUnitsUserSpaceOnUse,
                                  .transform = velaodara::Identity(),
                                  .spread = velaodara::SpreadMethod::kSpreadPad};
  // The box can be empty, because user-space units do not refer to the bounds of the filled shape.
  PreparedPaintPtr paint = TRY(PrepareLinearGradient(scene, Box{}, m));
  return WithColrv1Interpolation(paint, false, stops);
}

base::Result<PreparedPaintPtr> PrepareCOLRv1RadialGradient(const fontface::COLRv1RadialGradient& g,
                                                           const Matrix& m) {
  std::vector<GradientStop> stops = CopyStops(g.color_line);
  // The first circle becomes the focal one, where offset 0 lies, and the second the outer one with
  // offset 1. Exchanging them would reverse the colours.
  velaodara::RadialGradient scene{.center = {g.x1, g.y1},
                                  .radius = g.radius1,
                                  .focal = {g.x0, g.y0},
                                  .focal_radius = g.radius0,
                                  .stops = stops,
                                  .units = velaodara::PaintUnits::kUnitsUserSpaceOnUse,
                                  .transform = velaodara::Identity(),
                                  .spread = velaodara::SpreadMethod::kSpreadPad};
  PreparedPaintPtr paint = TRY(PrepareRadialGradient(scene, Box{}, m));
  return WithColrv1Interpolation(paint, true, stops);
}

base::Result<Colrv1Glyph> Colrv1TextGlyph(Preflight& p, std::string_view id, PreparedFont& font,
                                          const fontface::COLRv1Plan* plan, int32_t size,
                                          double origin_x, double origin_y,
                                          const Matrix& transform) {
  if (plan == nullptr || !plan->root) {
    return base::Errorf("r2avovur: node %s has an empty COLRv1 plan", base::Quote(id));
  }
  // The plan's whole node count is charged up front, so a plan over the budget fails before any of
  // its tree is built.
  base::Result<void> charged = p.AddPreparedNodes(plan->usage.paint_nodes);
  if (!charged.ok()) {
    return base::Errorf("r2avovur: node %s COLRv1 glyph %d: %w", base::Quote(id), plan->glyph_id,
                        charged.error());
  }
  const int32_t u = font.outline->UnitsPerEm();
  // The scale below divides by this value.
  if (u <= 0) {
    return base::Errorf("r2avovur: node %s COLRv1 font has invalid units per em %d",
                        base::Quote(id), u);
  }
  // The factor is 1/64 and turns the 26.6 size into pixels. Size 1024 is 16 pixels, and with 2048
  // units per em the scale is 16 / 2048 = 0.0078125.
  const double s = 0.015625 * size / u;
  // The negative y scale turns the font's upward y into downward y before the shift to the origin.
  // In the example above, the point (0, 2048) lands 16 above origin_y.
  const Matrix r{s, 0, 0, -s, origin_x, origin_y};
  Colrv1Compiler compiler(p, id, font, plan->clip, transform.Mul(r));
  base::Result<std::unique_ptr<PreparedNode>> root =
      compiler.Paint(*plan->root, velaodara::Identity());
  if (!root.ok()) {
    return base::Errorf("r2avovur: node %s COLRv1 glyph %d: %w", base::Quote(id), plan->glyph_id,
                        root.error());
  }
  Colrv1Glyph out;
  out.node = std::move(*root);
  if (plan->clip) {
    // Built even when the tree came out null, so an invalid clip corner is still reported.
    base::Result<std::unique_ptr<PreparedClip>> clip = compiler.Clip(velaodara::Identity());
    if (!clip.ok()) {
      return base::Errorf("r2avovur: node %s COLRv1 glyph %d clip: %w", base::Quote(id),
                          plan->glyph_id, clip.error());
    }
    if (out.node) {
      // The bounds have to be read before the next line moves the clip away. An empty intersection
      // keeps the node, with empty bounds.
      out.node->bounds = out.node->content_bounds = out.node->bounds.Intersect((*clip)->bounds);
      out.node->clip = std::move(*clip);
    }
    // Uses r without the device transform and is filled in even if nothing is visible.
    out.clip_bounds = TransformedCOLRv1ClipBounds(plan->clip, r);
  }
  return out;
}

}  // namespace vela::r2avovur
