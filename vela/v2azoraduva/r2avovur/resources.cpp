// Resource planning: before drawing, the prepared tree is walked once more
// and yields an upper bound of what drawing will cost — the offscreen peak
// under the budget's accounting, even-odd coverage work, scanline work and
// the size of the one shared rasteriser. Every rule mirrors a drawing rule,
// so the plan must follow the drawing code step for step.
#include <cmath>
#include <limits>

#include "base/format/format.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"

namespace vela::r2avovur {
namespace {

constexpr int64_t kResourcesMaxInt64 = std::numeric_limits<int64_t>::max();

base::Result<void> ResourcesPoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

const base::Error& PeakOverflow() {
  static const base::Error err =
      base::Error::New("r2avovur: peak offscreen pixel storage exceeds the int64 domain");
  return err;
}

// a + b, refused when either is negative or the sum overflows.
base::Result<int64_t> Add(int64_t a, int64_t b, const base::Error& overflow) {
  // Comparing against the remaining room keeps the test itself from overflowing: with a five below
  // the maximum, b = 5 passes and b = 6 is refused.
  if (a < 0 || b < 0 || kResourcesMaxInt64 - a < b) return overflow;
  return a + b;
}

// Must follow any change to the three maxima, because the byte count is derived from them. A size
// that cannot be computed is kept as the int64 maximum and does not fail here.
void UpdateRasterizerBytes(RenderResources& plan) {
  std::optional<int64_t> bytes =
      scanline::RetainedBytes(plan.rasterizer_width, plan.rasterizer_height, plan.rasterizer_edges);
  plan.rasterizer_bytes = bytes ? *bytes : kResourcesMaxInt64;
}

// Width and height grow independently because one rasteriser has to hold every shape in turn:
// rects of 100x10 and 20x50 together ask for 100x50. Empty rects ask for nothing.
void RecordRasterizerRequirement(RenderResources& plan, const PixelRect& rect) {
  if (rect.Empty()) return;
  plan.rasterizer_width = std::max<int64_t>(plan.rasterizer_width, rect.Width());
  plan.rasterizer_height = std::max<int64_t>(plan.rasterizer_height, rect.Height());
  UpdateRasterizerBytes(plan);
}

// Takes maxima and not sums, since the shapes use the same rasteriser one after another. The bytes
// are computed afresh because the merged size can exceed what either plan needed alone.
void MergeRasterizerRequirements(RenderResources& plan, const RenderResources& other) {
  plan.rasterizer_width = std::max(plan.rasterizer_width, other.rasterizer_width);
  plan.rasterizer_height = std::max(plan.rasterizer_height, other.rasterizer_height);
  plan.rasterizer_edges = std::max(plan.rasterizer_edges, other.rasterizer_edges);
  UpdateRasterizerBytes(plan);
}

// Work accumulates over the whole render, unlike the rasteriser's size. On overflow TRY returns
// before the assignment, so the plan keeps its previous total.
base::Result<void> AddResourceWork(RenderResources& plan, int64_t work) {
  static const base::Error overflow =
      base::Error::New("r2avovur: even-odd clip work exceeds the int64 domain");
  plan.even_odd_clip_work = TRY(Add(plan.even_odd_clip_work, work, overflow));
  return base::Ok();
}

base::Result<void> AddScanlineWork(RenderResources& plan, int64_t work) {
  static const base::Error overflow =
      base::Error::New("r2avovur: scanline work exceeds the int64 domain");
  plan.scanline_work = TRY(Add(plan.scanline_work, work, overflow));
  return base::Ok();
}

// Merges a sub-plan's requirements and adds its work.
base::Result<void> Absorb(RenderResources& plan, const RenderResources& sub) {
  // The sub-plan's offscreen peak is left out here; the caller has to combine it with the bytes
  // that are held while the sub-plan's content is drawn.
  MergeRasterizerRequirements(plan, sub);
  TRY(AddScanlineWork(plan, sub.scanline_work));
  TRY(AddResourceWork(plan, sub.even_odd_clip_work));
  return base::Ok();
}

// The edge limit gets a message of its own, and both forms wrap the cause so that callers can
// still test for it.
base::Error RasterizerPlanError(std::string_view label, const base::Error& err) {
  if (base::Is(err, scanline::ErrEdgeLimit)) {
    return base::Errorf("r2avovur: %s scanline edges exceed the offscreen storage limit: %w", label,
                        err);
  }
  return base::Errorf("r2avovur: %s geometry: %w", label, err);
}

base::Result<int64_t> LayerBytes(const PixelRect& rect, int64_t bytes_per_pixel,
                                 std::string_view label) {
  base::Result<int64_t> bytes = PixelStorageBytes(rect, bytes_per_pixel);
  if (!bytes.ok()) return base::Errorf("r2avovur: %s: %w", label, bytes.error());
  return *bytes;
}

// Has to shift exactly as the drawing does, or the counted edges would belong to different
// geometry.
Matrix ResourcesShiftedBy(const Matrix& m, PixelPoint origin) {
  return velaodara::Translate(-static_cast<double>(origin.x), -static_cast<double>(origin.y))
      .Mul(m);
}

// Replays the drawing of a prepared tree against a counting rasteriser. The counter is the only
// state that changes between calls and Record resets it for each paint, so one planner can take
// the main tree and then the tiles. The context is held by reference and must outlive the planner.
class Planner {
 public:
  Planner(const base::Context& ctx, int64_t offscreen_limit, bool region_mode)
      : ctx_(ctx),
        rasterizer_(scanline::Rasterizer::NewCounter(scanline::MaxEdgesForBytes(offscreen_limit))),
        region_mode_(region_mode) {}

  base::Result<RenderResources> NodeResources(const PreparedNode* node, const PixelRect& region);

 private:
  base::Result<RenderResources> PrimitiveResources(const PreparedPrimitive* p,
                                                   const PixelRect& region);
  // Feeds one shape to the counter; `stroke` selects stroke runs.
  base::Result<void> Record(RenderResources& plan, const PixelRect& rect, const Matrix& m,
                            const std::vector<Subpath>& shapes, const PreparedStroke* stroke,
                            std::string_view label, PixelPoint origin);

  const base::Context& ctx_;
  scanline::Rasterizer rasterizer_;
  // Selects the same origins as region_filters does in the scratch; plan and drawing agree only
  // while both flags have the same value.
  bool region_mode_;
};

// Replays one paint's shapes and then reads the edge count and the work bound off the counter. The
// matrix must already be shifted by origin; origin is passed as well because region mode needs its
// distance from rect.
base::Result<void> Planner::Record(RenderResources& plan, const PixelRect& rect, const Matrix& m,
                                   const std::vector<Subpath>& shapes, const PreparedStroke* stroke,
                                   std::string_view label, PixelPoint origin) {
  RecordRasterizerRequirement(plan, rect);
  rasterizer_.Reset(static_cast<int>(rect.Width()), static_cast<int>(rect.Height()));
  if (region_mode_) {
    rasterizer_.SetOriginOffset(static_cast<double>(origin.x - rect.min.x),
                                static_cast<double>(origin.y - rect.min.y));
  }
  for (size_t i = 0; i < shapes.size(); i++) {
    if (stroke != nullptr) {
      TRY(AddStrokeRun(ctx_, rasterizer_, shapes[i].points, shapes[i].closed, *stroke, m));
    } else {
      // Fills poll once per 256 subpaths to keep the cost low; strokes pass the context down with
      // each run.
      if (i % 256 == 0) TRY(ResourcesPoll(ctx_));
      AddFillSubpath(rasterizer_, shapes[i].points, m);
    }
    // Tested after each shape, so a path that hits the edge cap stops there and the rest is not
    // replayed.
    if (rasterizer_.Err()) return RasterizerPlanError(label, rasterizer_.Err());
  }
  plan.rasterizer_edges = std::max(plan.rasterizer_edges, rasterizer_.EdgeCount());
  UpdateRasterizerBytes(plan);
  std::optional<int64_t> work = rasterizer_.WorkBound();
  if (!work) return base::Errorf("r2avovur: %s scanline work exceeds the int64 domain", label);
  return AddScanlineWork(plan, *work);
}

// Follows the branches of DrawPrimitive. Only the even-odd mask adds peak bytes of its own here;
// the other fills and the strokes add rasteriser size, edges and scanline work, and a vector
// primitive is planned as the tree it holds.
base::Result<RenderResources> Planner::PrimitiveResources(const PreparedPrimitive* p,
                                                          const PixelRect& region) {
  RenderResources plan;
  if (p == nullptr) return plan;
  if (p->vector) return NodeResources(p->vector.get(), region);
  const Matrix& m = p->transform;
  if (p->fill) {
    PixelRect rect = SubpathPixelBounds(p->subpaths, region, m, 0);
    if (p->fill_rule == velaodara::FillRule::kFillEvenOdd) {
      // The mask takes one byte per pixel, so a 200x100 rect costs 20000 bytes.
      plan.peak_offscreen_bytes = TRY(LayerBytes(rect, 1, "even-odd fill mask"));
      TRY(AddResourceWork(plan, TRY(EvenOddMaskWork(rect, p->even_odd_edges))));
    } else if (p->fill->kind == PreparedPaintKind::kSolid) {
      // The origin is picked by the same rule as in DrawPrimitive, and the rect is the whole
      // region because a solid fill rasterises over the whole canvas.
      PixelPoint origin = region_mode_ ? p->reference_bounds.min : region.min;
      TRY(Record(plan, region, ResourcesShiftedBy(m, origin), p->subpaths, nullptr, "solid fill",
                 origin));
    } else if (!rect.Empty()) {
      PixelPoint origin =
          region_mode_ ? SubpathPixelBounds(p->subpaths, p->reference_bounds, m, 0).min : rect.min;
      TRY(Record(plan, rect, ResourcesShiftedBy(m, origin), p->subpaths, nullptr, "gradient fill",
                 origin));
    }
  }
  if (p->stroke) {
    const PreparedStroke& stroke = *p->stroke;
    if (stroke.paint->kind == PreparedPaintKind::kSolid) {
      PixelPoint origin = region_mode_ ? stroke.reference_bounds.min : region.min;
      TRY(Record(plan, region, ResourcesShiftedBy(m, origin), p->StrokeRuns(), &stroke,
                 "solid stroke", origin));
    } else {
      // A gradient stroke needs just the rectangle it paints, while a solid stroke is recorded
      // over the full region. If nothing of the stroke is visible, no requirement arises.
      PixelRect rect = PaintedStrokePixelBounds(p->StrokeRuns(), stroke, region, m);
      if (!rect.Empty()) {
        PixelPoint origin =
            region_mode_
                ? PaintedStrokePixelBounds(p->StrokeRuns(), stroke, stroke.reference_bounds, m).min
                : rect.min;
        TRY(Record(plan, rect, ResourcesShiftedBy(m, origin), p->StrokeRuns(), &stroke,
                   "gradient stroke", origin));
      }
    }
  }
  return plan;
}

// Follows a node through content, filters, clip and mask, and returns the highest number of
// offscreen bytes held at once. A plain node has no layer, so its peak is simply the largest among
// its primitive and children.
base::Result<RenderResources> Planner::NodeResources(const PreparedNode* node,
                                                     const PixelRect& region) {
  RenderResources plan;
  if (node == nullptr || node->opacity == 0) return plan;
  TRY(ResourcesPoll(ctx_));
  PixelRect visible = node->bounds.Intersect(region);
  if (visible.Empty()) return plan;
  // Nodes with filters are left out because RegionalFilters narrows their input further down.
  if (region_mode_ && node->filters.empty() && node->IsEffect()) {
    visible = TRY(EffectRenderBounds(ctx_, node, region));
    if (visible.Empty()) return plan;
  }
  // layer is held while the content is drawn, kept is what remains for the clip and mask steps,
  // and peak is the running maximum. target is the rectangle the content is drawn into.
  int64_t layer = 0, kept = 0, peak = 0;
  PixelRect target = region;
  if (!node->filters.empty()) {
    // The same filters and input rectangle the drawing uses.
    if (node->content_bounds.Empty()) return plan;
    PixelRect input = node->content_bounds;
    std::vector<PreparedFilter> regional;
    const std::vector<PreparedFilter>* filters = &node->filters;
    if (region_mode_) {
      auto [copies, need] = TRY(RegionalFilters(node->filters, node->content_bounds, visible));
      regional = std::move(copies);
      filters = &regional;
      input = need;
    }
    layer = TRY(LayerBytes(input, 4, "filter input layer"));
    auto [filter_peak, filter_kept] = TRY(PlanFilterResources(*filters, input));
    peak = filter_peak;
    kept = filter_kept;
    target = input;
  } else if (node->IsEffect()) {
    layer = TRY(LayerBytes(visible, 4, "effect layer"));
    // Without filters the one layer stays from the content through to the mask, so all three
    // values start equal: a visible area of 100x50 at four bytes per pixel gives 20000.
    peak = layer;
    kept = layer;
    target = visible;
  }
  // Siblings are drawn one after another, so their peaks compete and do not add up: over a layer
  // of 20000, children peaking at 5000 and 8000 raise the peak to 25000 and then 28000.
  auto raise = [&](int64_t base_bytes, int64_t sub_peak) -> base::Result<void> {
    peak = std::max(peak, TRY(Add(base_bytes, sub_peak, PeakOverflow())));
    return base::Ok();
  };
  if (node->primitive && node->primitive->bounds.Overlaps(target)) {
    RenderResources p = TRY(PrimitiveResources(node->primitive.get(), target));
    TRY(raise(layer, p.peak_offscreen_bytes));
    TRY(Absorb(plan, p));
  }
  for (const auto& child : node->children) {
    TRY(ResourcesPoll(ctx_));
    RenderResources c = TRY(NodeResources(child.get(), target));
    TRY(raise(layer, c.peak_offscreen_bytes));
    TRY(Absorb(plan, c));
  }
  // The clip applies to finished content, so its mask is counted on top of kept and not of layer.
  // A nonzero clip asks for rasteriser work and no mask bytes; its matrix is the identity plus the
  // shift.
  if (node->clip) {
    const PreparedClip& clip = *node->clip;
    if (clip.fill_rule == velaodara::FillRule::kFillEvenOdd) {
      int64_t mask = TRY(LayerBytes(visible, 1, "clip mask"));
      TRY(raise(kept, mask));
      TRY(AddResourceWork(plan, TRY(EvenOddMaskWork(visible, clip.edges))));
    } else if (clip.bounds.Overlaps(visible)) {
      PixelPoint origin = region_mode_ ? clip.reference_bounds.min : visible.min;
      TRY(Record(plan, visible, ResourcesShiftedBy(velaodara::Identity(), origin), clip.subpaths,
                 nullptr, "clip", origin));
    }
  }
  if (node->mask) {
    PixelRect m = TRY(MaskRenderBounds(ctx_, *node->mask, visible, region_mode_));
    int64_t mask_layer = TRY(LayerBytes(m, 4, "scene mask"));
    RenderResources content = TRY(NodeResources(node->mask->root.get(), m));
    // The node's result and the mask layer exist together while the mask's content is drawn: 20000
    // kept, 20000 for the mask and 6000 within its content make 46000.
    int64_t both = TRY(Add(kept, mask_layer, PeakOverflow()));
    TRY(raise(both, content.peak_offscreen_bytes));
    TRY(Absorb(plan, content));
  }
  plan.peak_offscreen_bytes = peak;
  return plan;
}

}  // namespace

// Narrow rects and short edge lists are costed as 16 units per pixel and edge: 10x10 with 4 edges
// gives 6400. Otherwise the cost goes by strips: 256x100 with 40 edges has 2 strips, 11 * 40 * 2 +
// 4 * 256 = 1904, times 4 * 100 gives 761600.
base::Result<int64_t> EvenOddMaskWork(const PixelRect& rect, int64_t edges) {
  static const base::Error overflow =
      base::Error::New("r2avovur: even-odd clip work exceeds the int64 domain");
  if (rect.Empty() || edges == 0) return 0;
  int64_t width = rect.Width(), height = rect.Height();
  auto mul = [&](int64_t a, int64_t b) -> base::Result<int64_t> {
    // Dividing first avoids the overflow being tested for, and the check for zero keeps the
    // division defined.
    if (a < 0 || b < 0 || (a != 0 && kResourcesMaxInt64 / a < b)) return overflow;
    return a * b;
  };
  if (width < 16 || edges < 32) {
    return TRY(mul(TRY(mul(TRY(mul(width, height)), 16)), edges));
  }
  // Rounds up to whole strips of 128 pixels: a width of 128 gives 1 and 129 gives 2.
  int64_t strips = (width + 127) / 128;
  int64_t inner = TRY(mul(TRY(mul(11, edges)), strips));
  inner = TRY(Add(inner, TRY(mul(4, width)), overflow));
  return TRY(mul(TRY(mul(4, height)), inner));
}

// Plans the tree, then the tiles in list order, with finished tiles held throughout. Tiles of 100
// and 200 bytes with inner peaks of 50 and 10 need 150 and then 310; a tree peaking at 40 needs
// 340 beside both tiles, so 340 plus the rasteriser bytes is the result.
base::Result<RenderResources> PlanRenderResourcesRegion(
    const base::Context& ctx, const PreparedNode* root, const PixelRect& region,
    int64_t offscreen_limit, bool region_mode, const std::vector<PreparedPatternTile*>& tiles) {
  static const base::Error tile_overflow =
      base::Error::New("r2avovur: pattern tile storage exceeds the int64 domain");
  Planner planner(ctx, offscreen_limit, region_mode);
  RenderResources tree = TRY(planner.NodeResources(root, region));
  // tree stays as it is because its own peak is needed after the tiles have been absorbed into
  // result.
  RenderResources result = tree;
  int64_t tile_bytes = 0, pattern_peak = 0;
  for (PreparedPatternTile* tile : tiles) {
    TRY(ResourcesPoll(ctx));
    if (tile == nullptr) return base::Error::New("r2avovur: internal nil prepared pattern");
    RenderResources t = TRY(planner.NodeResources(tile->root.get(), tile->bounds));
    // The tile's own storage counts while its content is drawn, in addition to the tiles before
    // it.
    int64_t during = TRY(Add(tile_bytes, tile->tile_bytes, tile_overflow));
    during = TRY(Add(during, t.peak_offscreen_bytes, PeakOverflow()));
    TRY(Absorb(result, t));
    tile_bytes = TRY(Add(tile_bytes, tile->tile_bytes, tile_overflow));
    pattern_peak = std::max(pattern_peak, during);
  }
  int64_t tree_with_tiles = TRY(Add(tree.peak_offscreen_bytes, tile_bytes, PeakOverflow()));
  // Uses the merged rasteriser size, since the same rasteriser serves the tiles and the tree and
  // lives beside whichever peak is larger.
  result.peak_offscreen_bytes =
      TRY(Add(result.rasterizer_bytes, std::max(tree_with_tiles, pattern_peak), PeakOverflow()));
  return result;
}

}  // namespace vela::r2avovur
